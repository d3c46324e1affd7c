// The key-operation methods searched after the once-built ones.
#include "fipsmodule/evp/internal.h"

namespace ozm_lc {

const EvpPkeyMethod *const *evp_pkey_extra_methods(void) {
  static const EvpPkeyMethod *const table[EVP_PKEY_EXTRA_METHOD_COUNT] = {
      evp_pkey_x25519_method(),
      evp_pkey_dh_method(),
      evp_pkey_dsa_method(),
  };
  return table;
}

}  // namespace ozm_lc
