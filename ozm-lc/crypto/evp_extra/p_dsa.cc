// The DSA key-operation method is not built yet: contexts of its type are
// refused as an unsupported algorithm until it lands.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyMethod *evp_pkey_dsa_method(void) {
  return nullptr;
}

}  // namespace ozm_lc
