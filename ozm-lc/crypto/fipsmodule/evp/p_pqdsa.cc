// The post-quantum signature key-operation method. None is built yet:
// contexts of type 993 are refused as an unsupported algorithm until it
// lands.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyMethod *evp_pkey_pqdsa_method(void) {
  return nullptr;
}

}  // namespace ozm_lc
