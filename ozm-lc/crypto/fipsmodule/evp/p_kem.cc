// The KEM key-operation method. None is built yet: contexts of type 970 are
// refused as an unsupported algorithm until it lands.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyMethod *evp_pkey_kem_method(void) {
  return nullptr;
}

}  // namespace ozm_lc
