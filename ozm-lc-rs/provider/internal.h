// What the provider's operation files share: the provider context, the
// readers and writers of parameter arrays, error reporting through the core
// and one table per operation.
//
// Nothing here calls libcrypto: the provider is built into the program, whose
// `get-credentials` path must not load libcrypto, and also as a module that
// libcrypto loads. It reads and writes OSSL_PARAM arrays itself and reports
// errors through the functions the core hands over at init.
#ifndef OZM_LC_RS_PROVIDER_INTERNAL_H
#define OZM_LC_RS_PROVIDER_INTERNAL_H

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ozm_lc_rs/digest.h"

namespace ozm_lc_rs::provider {

// The property definition of every algorithm.
inline constexpr const char* kProperties = "provider=ozmlc";

// One per provider instance (one per library context it is loaded into);
// read-only after init.
struct ProviderContext {
  const OSSL_CORE_HANDLE* handle = nullptr;
  // The core's library context of this instance, for fetches the provider
  // itself makes (null when the core did not offer it).
  OPENSSL_CORE_CTX* core_libctx = nullptr;
  OSSL_FUNC_core_get_params_fn* core_get_params = nullptr;
  OSSL_FUNC_core_new_error_fn* core_new_error = nullptr;
  OSSL_FUNC_core_set_error_debug_fn* core_set_error_debug = nullptr;
  OSSL_FUNC_core_vset_error_fn* core_vset_error = nullptr;
};

// Puts one error with |reason| and the printf-style |format| on the calling
// thread's queue, attributed to the provider; no-op when the core gave no
// error functions. |provctx| may be null.
void raise_error(const ProviderContext* provctx, int reason, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// Reason codes the provider reports (its own numbering; the text says more).
enum Reason : int {
  kReasonInvalidArgument = 1,
  kReasonUnsupported = 2,
  kReasonOperationFailed = 3,
  kReasonKeyTooLong = 4,
};

// Parameter arrays. Finders return null for a null array or a missing key.
// Keys compare exactly, as the core's own locate does.
const OSSL_PARAM* param_find(const OSSL_PARAM* params, const char* key);
OSSL_PARAM* param_find(OSSL_PARAM* params, const char* key);

// Readers: false when |p| is null, of another type, or out of range for the
// destination. Integers are read from signed or unsigned parameters of 1, 2,
// 4 or 8 bytes.
bool param_get_int(const OSSL_PARAM* p, int* out);
bool param_get_uint(const OSSL_PARAM* p, unsigned* out);
bool param_get_size_t(const OSSL_PARAM* p, std::size_t* out);
bool param_get_uint64(const OSSL_PARAM* p, std::uint64_t* out);
// Octet strings and octet pointers; the span borrows the caller's memory.
bool param_get_octets(const OSSL_PARAM* p, std::span<const std::uint8_t>* out);
// UTF-8 strings and pointers; a string stops at its first NUL byte.
bool param_get_utf8(const OSSL_PARAM* p, std::string_view* out);

// Writers, as the core's: the value's size goes to return_size; a null data
// pointer asks for the size only and succeeds; a buffer too small or a
// parameter of another type fails.
bool param_set_int(OSSL_PARAM* p, int value);
bool param_set_uint(OSSL_PARAM* p, unsigned value);
bool param_set_size_t(OSSL_PARAM* p, std::size_t value);
bool param_set_octets(OSSL_PARAM* p, std::span<const std::uint8_t> value);
// Adds a terminating NUL when the buffer has room for it.
bool param_set_utf8(OSSL_PARAM* p, std::string_view value);

// Algorithm names match without regard to ASCII case, as the core's do.
bool name_equals(std::string_view a, std::string_view b);

// The digest a name given in a parameter means (any of the names the digest
// table lists, in any case), or null. SHA-1 is among them: callers that key
// or sign refuse it themselves.
const DigestAlgorithm* find_digest(std::string_view name);

// The operation tables, each ending in an entry of nulls. Every name is its
// own entry: libssl 3.0 fetches by one name and finds no other.
const OSSL_ALGORITHM* digest_algorithms();
const OSSL_ALGORITHM* mac_algorithms();
const OSSL_ALGORITHM* kdf_algorithms();
const OSSL_ALGORITHM* rand_algorithms();
const OSSL_ALGORITHM* cipher_algorithms();
const OSSL_ALGORITHM* keymgmt_algorithms();
const OSSL_ALGORITHM* signature_algorithms();
const OSSL_ALGORITHM* keyexch_algorithms();
const OSSL_ALGORITHM* kem_algorithms();

// The "TLS-GROUP" and "TLS-SIGALG" capabilities: |cb| once per entry with
// its parameters; 0 when |cb| refused one. Other capabilities give 1 and no
// entry.
int get_capabilities(void* provctx, const char* capability, OSSL_CALLBACK* cb, void* arg);

}  // namespace ozm_lc_rs::provider

#endif  // OZM_LC_RS_PROVIDER_INTERNAL_H
