// Owning handles of the key envelope tests.
#ifndef OZM_LC_TESTS_EVP_TEST_UTIL_H
#define OZM_LC_TESTS_EVP_TEST_UTIL_H

#include <memory>

#include "ozm_lc/evp.h"

namespace ozm_lc_test {

// Deleters that let unique_ptr own an EVP_PKEY or an EvpPkeyCtx: each handle calls its library
// release function once at scope end, even when a failed assertion returns early.
struct EnvelopeFree {
  void operator()(ozm_lc::EVP_PKEY *key) const { ozm_lc::evp_pkey_release(key); }
};
using Envelope = std::unique_ptr<ozm_lc::EVP_PKEY, EnvelopeFree>;
struct CtxFree {
  void operator()(ozm_lc::EvpPkeyCtx *ctx) const { ozm_lc::evp_pkey_ctx_free(ctx); }
};
using Ctx = std::unique_ptr<ozm_lc::EvpPkeyCtx, CtxFree>;

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_EVP_TEST_UTIL_H
