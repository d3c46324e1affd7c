// The OpenSSL 3 provider "ozmlc" over the safe interface, and the library
// context the program's TLS runs on.
//
//   ozm_lc_rs::provider::CryptoEntries entries{...};   // from the connector's table
//   const auto& lib = ozm_lc_rs::provider::library_context(entries);
//   if (lib.ctx == nullptr) fail(lib.error);
//   SSL_CTX* ctx = SSL_CTX_new_ex(lib.ctx, nullptr, TLS_client_method());
//
// The context is made once per process and holds only this provider and
// OpenSSL's "base" (key decoders); its random generator is the provider's.
// The provider takes libcrypto's entries from the caller, so linking it
// does not make the program load libcrypto.
#ifndef OZM_LC_RS_PROVIDER_H
#define OZM_LC_RS_PROVIDER_H

#include <openssl/core.h>

#include <string>

namespace ozm_lc_rs::provider {

inline constexpr const char* kProviderName = "ozmlc";
// The generator's algorithm name, for RAND_set_DRBG_type.
inline constexpr const char* kRandName = "OZMLC-RAND";

// The libcrypto functions the context is made with.
struct CryptoEntries {
  OSSL_LIB_CTX* (*lib_ctx_new)(void);
  void (*lib_ctx_free)(OSSL_LIB_CTX*);
  int (*provider_add_builtin)(OSSL_LIB_CTX*, const char*, OSSL_provider_init_fn*);
  OSSL_PROVIDER* (*provider_load)(OSSL_LIB_CTX*, const char*);
  int (*rand_set_drbg_type)(OSSL_LIB_CTX*, const char*, const char*, const char*, const char*);
};

struct LibraryContext {
  OSSL_LIB_CTX* ctx = nullptr;  // null when it could not be made
  std::string error;            // why, then
};

// The process's context, made at the first call with |entries| (later calls
// return the same and do not use theirs). Never freed: connections may use
// it while the process exits.
const LibraryContext& library_context(const CryptoEntries& entries);

}  // namespace ozm_lc_rs::provider

extern "C" {
// The provider's init function, for OSSL_PROVIDER_add_builtin.
int ozmlc_provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in,
                        const OSSL_DISPATCH** out, void** provctx);
}

#endif  // OZM_LC_RS_PROVIDER_H
