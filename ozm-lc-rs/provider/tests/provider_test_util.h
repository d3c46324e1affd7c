// The two library contexts the provider tests compare: the program's (only
// ozmlc and base) and one with OpenSSL's default provider as the reference.
#ifndef OZM_LC_RS_PROVIDER_TESTS_PROVIDER_TEST_UTIL_H
#define OZM_LC_RS_PROVIDER_TESTS_PROVIDER_TEST_UTIL_H

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <string>

#include "ozm_lc_rs/provider.h"

namespace ozm_lc_rs::provider::test {

inline CryptoEntries libcrypto_entries() {
  return {OSSL_LIB_CTX_new, OSSL_LIB_CTX_free, OSSL_PROVIDER_add_builtin, OSSL_PROVIDER_load,
          RAND_set_DRBG_type};
}

inline OSSL_LIB_CTX* ours() {
  const LibraryContext& lib = library_context(libcrypto_entries());
  EXPECT_NE(lib.ctx, nullptr) << lib.error;
  return lib.ctx;
}

inline OSSL_LIB_CTX* reference() {
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c != nullptr && OSSL_PROVIDER_load(c, "default") == nullptr) return (OSSL_LIB_CTX*)nullptr;
    return c;
  }();
  EXPECT_NE(ctx, nullptr);
  return ctx;
}

// The texts of the errors on this thread's queue, which is then empty.
inline std::string take_errors() {
  std::string out;
  const char* data = nullptr;
  int flags = 0;
  while (unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &data, &flags)) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof(buf));
    if (!out.empty()) out += "; ";
    out += buf;
    if (data != nullptr && (flags & ERR_TXT_STRING) != 0) out += std::string(" (") + data + ")";
  }
  return out;
}

}  // namespace ozm_lc_rs::provider::test

#endif  // OZM_LC_RS_PROVIDER_TESTS_PROVIDER_TEST_UTIL_H
