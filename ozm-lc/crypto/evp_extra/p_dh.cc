// The Diffie-Hellman key-operation method is not built yet: contexts of its type are
// refused as an unsupported algorithm until it lands.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyMethod *evp_pkey_dh_method(void) {
  return nullptr;
}

}  // namespace ozm_lc
