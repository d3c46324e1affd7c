// Certificates parsed in the provider's library context, their keys decoded
// into its key managers and their signatures checked with its verifiers,
// against the default provider on the same bytes: the provider may refuse
// what the default provider takes (its RSA window, PSS salts, digests), never
// the other way round. The input is a two-byte big-endian length, the
// issuer's DER certificate, then the subject's.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ozm_lc_rs/provider.h"

namespace {

OSSL_LIB_CTX* ours() {
  static OSSL_LIB_CTX* const ctx =
      ozm_lc_rs::provider::library_context({OSSL_LIB_CTX_new, OSSL_LIB_CTX_free,
                                            OSSL_PROVIDER_add_builtin, OSSL_PROVIDER_load,
                                            RAND_set_DRBG_type})
          .ctx;
  return ctx;
}

OSSL_LIB_CTX* reference() {
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

X509* parse(OSSL_LIB_CTX* libctx, const std::uint8_t* data, std::size_t len) {
  X509* cert = X509_new_ex(libctx, nullptr);
  const unsigned char* p = data;
  if (cert == nullptr || d2i_X509(&cert, &p, static_cast<long>(len)) == nullptr) return nullptr;
  return cert;
}

// 1 verified, 0 refused, -1 not parsed or no usable key.
int verify(OSSL_LIB_CTX* libctx, const std::uint8_t* issuer, std::size_t issuer_len,
           const std::uint8_t* subject, std::size_t subject_len) {
  X509* i = parse(libctx, issuer, issuer_len);
  X509* s = parse(libctx, subject, subject_len);
  int result = -1;
  EVP_PKEY* key = i != nullptr ? X509_get0_pubkey(i) : nullptr;
  if (s != nullptr && key != nullptr) {
    // The key's own figures, as libssl reads them for its security checks.
    (void)EVP_PKEY_get_bits(key);
    (void)EVP_PKEY_get_security_bits(key);
    (void)EVP_PKEY_get_size(key);
    result = X509_verify(s, key) == 1 ? 1 : 0;
  }
  X509_free(i);
  X509_free(s);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (ours() == nullptr) std::abort();
  if (size < 2) return 0;
  const std::size_t issuer_len = (std::size_t{data[0]} << 8) | data[1];
  if (issuer_len > size - 2) return 0;
  const std::uint8_t* issuer = data + 2;
  const std::uint8_t* subject = issuer + issuer_len;
  const std::size_t subject_len = size - 2 - issuer_len;
  const int mine = verify(ours(), issuer, issuer_len, subject, subject_len);
  const int theirs = verify(reference(), issuer, issuer_len, subject, subject_len);
  if (mine == 1 && theirs != 1) {
    std::fprintf(stderr, "the provider verified a signature the default provider refuses\n");
    std::abort();
  }
  while (ERR_get_error() != 0) {
  }
  return 0;
}
