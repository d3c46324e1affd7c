// The SDK's TLS client configuration and the system's root certificates.
//
//   auto ctx = make_tls_context();                 // on our crypto library's provider
//   if (!ctx) fail(ctx.error());                   // libssl or an algorithm is missing
//   SSL* ssl = libssl()->ssl_new(ctx->get());
//   if (auto r = set_server_name(ssl, "api.example.com"); !r) fail(r.error());
//
// Every context runs on one library context that holds only the ozmlc
// provider (our crypto library) and OpenSSL's base provider (key decoders):
// TLS 1.2 and 1.3 only, the seven allowed suites in order, groups
// X25519MLKEM768, X25519, P-256, P-384, the signature schemes our verifiers
// check, security level 2 (RSA keys under 2048 bits and SHA-1 signatures
// refused), peers verified against one process-wide store of the system's
// roots: SSL_CERT_FILE, else every file in SSL_CERT_DIR, read once (blocks
// that do not parse are skipped), else, or where they name the system's
// own bundle or folder, the system's hashed certificate folder, from which
// a handshake reads only the roots it looks up (the system bundle, read
// whole, where that folder has no hashed names).
//
// libssl and libcrypto are opened at the first call, so paths that never
// build a connector load nothing of them.
#pragma once

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace ozm_tolvek_http_client::client::tls {

inline constexpr std::string_view kTarget =
    "ozm_tolvek_http_client::client::tls::openssl_provider::build_connector";

// The client's suites in order of preference, with their library names.
struct Suite {
  std::string_view iana;
  std::string_view library;
  bool tls13;
};
inline constexpr std::array<Suite, 7> kAllowedCipherSuites = {{
    {"TLS13_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {"TLS13_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
}};
inline constexpr std::array<std::string_view, 4> kGroups = {"X25519MLKEM768", "X25519", "P-256",
                                                            "P-384"};
// The signature schemes offered, in order: those the provider verifies.
inline constexpr std::string_view kSignatureSchemes =
    "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ed25519:rsa_pss_rsae_sha256:"
    "rsa_pss_rsae_sha384:rsa_pss_rsae_sha512:rsa_pkcs1_sha256:rsa_pkcs1_sha384:rsa_pkcs1_sha512";

struct LibSsl {
  decltype(&::TLS_client_method) client_method;
  decltype(&::SSL_CTX_new_ex) ctx_new_ex;
  decltype(&::SSL_CTX_free) ctx_free;
  decltype(&::SSL_CTX_ctrl) ctx_ctrl;
  decltype(&::SSL_CTX_set_ciphersuites) ctx_set_ciphersuites;
  decltype(&::SSL_CTX_set_cipher_list) ctx_set_cipher_list;
  decltype(&::SSL_CTX_set_security_level) ctx_set_security_level;
  decltype(&::SSL_CTX_set_verify) ctx_set_verify;
  decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store;
  decltype(&::SSL_CTX_set_options) ctx_set_options;
  decltype(&::SSL_new) ssl_new;
  decltype(&::SSL_free) ssl_free;
  decltype(&::SSL_ctrl) ssl_ctrl;
  decltype(&::SSL_set1_host) ssl_set1_host;
  decltype(&::SSL_get0_param) ssl_get0_param;
  decltype(&::SSL_set_alpn_protos) ssl_set_alpn_protos;
  decltype(&::SSL_set_bio) ssl_set_bio;
  decltype(&::SSL_set_connect_state) ssl_set_connect_state;
  decltype(&::SSL_do_handshake) ssl_do_handshake;
  decltype(&::SSL_get_error) ssl_get_error;
  decltype(&::SSL_read_ex) ssl_read_ex;
  decltype(&::SSL_has_pending) ssl_has_pending;
  decltype(&::SSL_get_shutdown) ssl_get_shutdown;
  decltype(&::SSL_write_ex) ssl_write_ex;
  decltype(&::SSL_get_verify_result) ssl_get_verify_result;
  decltype(&::SSL_get0_alpn_selected) ssl_get0_alpn_selected;
  // From libcrypto.
  decltype(&::d2i_X509) d2i_x509;
  decltype(&::X509_free) x509_free;
  decltype(&::X509_STORE_new) store_new;
  decltype(&::X509_STORE_add_cert) store_add_cert;
  decltype(&::X509_STORE_free) store_free;
  decltype(&::X509_STORE_add_lookup) store_add_lookup;
  decltype(&::X509_LOOKUP_hash_dir) lookup_hash_dir;
  decltype(&::X509_LOOKUP_ctrl) lookup_ctrl;
  decltype(&::X509_VERIFY_PARAM_set1_ip_asc) param_set1_ip_asc;
  decltype(&::X509_VERIFY_PARAM_set_hostflags) param_set_hostflags;
  decltype(&::ERR_get_error) err_get_error;
  decltype(&::ERR_error_string_n) err_error_string_n;
  decltype(&::ERR_clear_error) err_clear_error;
  decltype(&::X509_verify_cert_error_string) verify_error_string;
  decltype(&::BIO_get_new_index) bio_get_new_index;
  decltype(&::BIO_meth_new) bio_meth_new;
  decltype(&::BIO_meth_set_write_ex) bio_meth_set_write_ex;
  decltype(&::BIO_meth_set_read_ex) bio_meth_set_read_ex;
  decltype(&::BIO_meth_set_ctrl) bio_meth_set_ctrl;
  decltype(&::BIO_meth_set_create) bio_meth_set_create;
  decltype(&::BIO_new) bio_new;
  decltype(&::BIO_free) bio_free;
  decltype(&::BIO_set_data) bio_set_data;
  decltype(&::BIO_get_data) bio_get_data;
  decltype(&::BIO_set_init) bio_set_init;
  decltype(&::BIO_set_flags) bio_set_flags;
  decltype(&::BIO_clear_flags) bio_clear_flags;
  // The provider's library context, and the fetches that check it.
  decltype(&::OSSL_LIB_CTX_new) lib_ctx_new;
  decltype(&::OSSL_LIB_CTX_free) lib_ctx_free;
  decltype(&::OSSL_PROVIDER_add_builtin) provider_add_builtin;
  decltype(&::OSSL_PROVIDER_load) provider_load;
  decltype(&::RAND_set_DRBG_type) rand_set_drbg_type;
  decltype(&::X509_new_ex) x509_new_ex;
  decltype(&::EVP_MD_fetch) md_fetch;
  decltype(&::EVP_MD_free) md_free;
  decltype(&::EVP_CIPHER_fetch) cipher_fetch;
  decltype(&::EVP_CIPHER_free) cipher_free;
  decltype(&::EVP_MAC_fetch) mac_fetch;
  decltype(&::EVP_MAC_free) mac_free;
  decltype(&::EVP_KDF_fetch) kdf_fetch;
  decltype(&::EVP_KDF_free) kdf_free;
  decltype(&::EVP_KEYMGMT_fetch) keymgmt_fetch;
  decltype(&::EVP_KEYMGMT_free) keymgmt_free;
  decltype(&::EVP_SIGNATURE_fetch) signature_fetch;
  decltype(&::EVP_SIGNATURE_free) signature_free;
  decltype(&::EVP_KEYEXCH_fetch) keyexch_fetch;
  decltype(&::EVP_KEYEXCH_free) keyexch_free;
  decltype(&::EVP_KEM_fetch) kem_fetch;
  decltype(&::EVP_KEM_free) kem_free;
  decltype(&::EVP_RAND_fetch) rand_fetch;
  decltype(&::EVP_RAND_free) rand_free;
};

// Opened once per process; every later call gives the same result.
const std::expected<LibSsl, std::string>& libssl();

// The certificates of a PEM text in DER form, in order, and why any block
// was skipped.
struct Certificates {
  std::vector<std::string> der;
  std::vector<std::string> errors;
};
Certificates parse_pem_certificates(std::string_view text, std::string_view source);

// SSL_CERT_FILE, else the regular files of SSL_CERT_DIR (in name order),
// else the system bundle.
Certificates load_system_certificates();

// The system's roots, read once per process with a WARN for errors and
// another when none was found; never fails, may be empty.
const std::vector<std::string>& system_root_certificates();

// The first algorithm the TLS contexts need that |libctx| cannot fetch
// ("cipher AES-128-GCM"), or nothing when all are there.
std::optional<std::string> missing_algorithm(OSSL_LIB_CTX* libctx);

// The library context of every SDK connection, made once; why not, when it
// cannot be made or lacks an algorithm.
const std::expected<OSSL_LIB_CTX*, std::string>& tls_library_context();

// The one store of the roots that parse (in the TLS library context),
// shared by every context; nullptr when that context cannot be had. With
// the system's roots it starts empty and looks them up by subject in the
// hashed folder as chains are verified, in the verifying context.
X509_STORE* native_root_store();

struct ContextFree {
  void operator()(SSL_CTX* ctx) const;
};
using TlsContext = std::unique_ptr<SSL_CTX, ContextFree>;

// Every SSL_CTX of the SDK comes from here. Fails only without the TLS
// library; a configuration the library refuses stops the program.
std::expected<TlsContext, std::string> make_tls_context();

// The groups the library accepts, of `kGroups`, in order.
const std::vector<std::string>& supported_groups();

// Names the peer for verification: SNI and host check for a DNS name, an
// address check without SNI for an IP literal (brackets removed). A name
// matches the certificate's DNS names only, never its subject, and a
// wildcard only as a whole first label ("*.example.test", not "a*").
std::expected<void, std::string> set_server_name(SSL* ssl, std::string_view host);

// Offers "h2" then "http/1.1", as direct connections do; connections to or
// through a proxy offer none.
std::expected<void, std::string> offer_h2_and_http11(SSL* ssl);

// Offers "http/1.1" alone.
std::expected<void, std::string> offer_http11(SSL* ssl);

// The library's error queue as text, emptied.
std::string take_errors();

}  // namespace ozm_tolvek_http_client::client::tls
