// The entry libcrypto looks up when it loads the provider as a module
// (`-provider ozmlc -provider-path ...`).
#include "ozm_lc_rs/provider.h"

extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(
    const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
    void** provctx) {
  return ozmlc_provider_init(handle, in, out, provctx);
}
