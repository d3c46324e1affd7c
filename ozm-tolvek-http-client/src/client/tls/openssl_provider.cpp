/*
 * Loads OpenSSL 3 at run time and builds from it what a TLS client connection needs. The steps
 * build on one another: a table of bound functions, then a library context probed for its
 * algorithms, then a store of root certificates, and at last an SSL_CTX that joins them. The
 * server name and the application protocols are set afterwards on each SSL, before its handshake.
 * The shared pieces are function-local statics, made once on first use and kept until exit, so a
 * failure to load is remembered too and not tried again. OpenSSL queues its errors per thread, so
 * the code drains or clears that queue where a leftover could pass for a later call's failure.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/x509v3.h>

#include "ozm_lc_rs/provider.h"
#include "ozm_tolvek_http_client/client/tls.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "platform/shared_library.h"
#include "platform/ascii.h"

namespace ozm_tolvek_http_client::client::tls {

namespace ev = ozm_tolvek_types;

namespace {

// Used in two ways: the bundle read when no variable names another, and the file that
// SSL_CERT_FILE is compared with.
constexpr std::string_view kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
// A C string and not a view, since the lookup call takes a terminated pointer.
constexpr const char* kSystemHashedFolder = "/etc/ssl/certs";

// Binary mode hands the bytes to the PEM parser unchanged. A file that cannot be opened gives an
// error with its path and the errno text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::unexpected("cannot read " + p.string() + ": " + std::strerror(errno));
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Appends to what earlier files gave. An unreadable file adds one error and leaves the
// certificates found so far in place, and one file may add both certificates and errors.
void add_file(Certificates& all, const std::filesystem::path& p) {
  auto text = read_file(p);
  if (!text) {
    all.errors.push_back(text.error());
    return;
  }
  // The path goes along as the source, so an error reads like "certificate 2 of /some/file is not
  // valid base64".
  auto found = parse_pem_certificates(*text, p.string());
  all.der.insert(all.der.end(), std::make_move_iterator(found.der.begin()),
                 std::make_move_iterator(found.der.end()));
  all.errors.insert(all.errors.end(), found.errors.begin(), found.errors.end());
}

// Gives a list of errors the debug form that ev::to_debug prints. It holds only a reference, so
// the vector must outlive it.
struct ErrorList {
  const std::vector<std::string>& errors;
  void debug(ev::DebugWriter& w) const {
    auto l = w.list();
    for (const auto& e : errors) l.entry(e);
    l.finish();
  }
};

// Whether `dir` holds a root under a hashed name ("5ad8a5d6.0"), as the
// system's certificate tools make them.
bool has_hashed_names(const char* dir) {
  // With an error code the iterator does not throw here: a folder that is missing or cannot be
  // opened gives an empty range, and the answer is false.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    // "5ad8a5d6.0" has 10 characters: hex digits at 0 to 7 and ".0" from 8. The size is tested
    // first, which keeps compare(8, ...) and begin() + 8 in range. Looking for ".0" is enough, as
    // higher numbers are for further certificates with the same hash.
    if (name.size() == 10 && name.compare(8, 2, ".0") == 0 &&
        std::all_of(name.begin(), name.begin() + 8, platform::is_ascii_hex_digit))
      return true;
  }
  return false;
}

// Where the roots are the system's, they stay in its hashed folder
// and each verification reads only those it looks up by subject, in the
// verifying context's library context as the bundle's are parsed: parsing
// the whole bundle cost a short run (a command that posts one event) more
// than all the rest of its request. nullptr: read the bundle instead.
X509_STORE* hashed_system_store(const LibSsl& lib) {
  // A variable that names the system's own bundle or folder (as some
  // environments set them for every tool) leaves the roots to the system.
  auto names = [](const char* value, std::string_view system) {
    // Compares the files themselves and not the spelling of their paths, so a symbolic link to the
    // system's bundle counts as the bundle. A path that cannot be resolved gives false.
    std::error_code ec;
    return std::filesystem::equivalent(value, system, ec);
  };
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  // SSL_CERT_FILE decides alone when it is set, and SSL_CERT_DIR counts only without it, the same
  // precedence as in load_system_certificates(). With neither set, the roots are the system's.
  const bool systems = file ? names(file, kSystemBundle) : !dir || names(dir, kSystemHashedFolder);
  if (!systems || !has_hashed_names(kSystemHashedFolder)) return nullptr;
  X509_STORE* s = lib.store_new();
  if (s == nullptr) return nullptr;
  // The lookup belongs to the store, so freeing the store below frees it as well.
  X509_LOOKUP* lookup = lib.store_add_lookup(s, lib.lookup_hash_dir());
  // This only records the folder; no certificate is read until a verification looks for an issuer.
  // 1 is success.
  if (lookup == nullptr || lib.lookup_ctrl(lookup, X509_L_ADD_DIR, kSystemHashedFolder,
                                           X509_FILETYPE_PEM, nullptr) != 1) {
    // The caller falls back to the bundle, so the failure must not stay on the thread's error
    // queue.
    lib.store_free(s);
    lib.err_clear_error();
    return nullptr;
  }
  return s;
}

}  // namespace

// Loads libcrypto first and then libssl, and returns one table with the functions of both, or the
// error of whichever load failed. Initialisation of the static is thread-safe, so concurrent first
// callers wait for one load.
const std::expected<LibSsl, std::string>& libssl() {
  // Never destroyed: connections may still call in while the process exits.
  static const auto& lib =
      *new std::expected<LibSsl, std::string>([&]() -> std::expected<LibSsl, std::string> {
        // The library context and fetch functions bound below exist only from OpenSSL 3 on, hence
        // the exact soname.
        auto crypto = platform::load_library<LibSsl>(
            "libcrypto.so.3", [](platform::SymbolBinder& bind, LibSsl& f) {
              bind(f.d2i_x509, "d2i_X509");
              bind(f.x509_free, "X509_free");
              bind(f.store_new, "X509_STORE_new");
              bind(f.store_add_cert, "X509_STORE_add_cert");
              bind(f.store_free, "X509_STORE_free");
              bind(f.store_add_lookup, "X509_STORE_add_lookup");
              bind(f.lookup_hash_dir, "X509_LOOKUP_hash_dir");
              bind(f.lookup_ctrl, "X509_LOOKUP_ctrl");
              bind(f.param_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc");
              bind(f.param_set_hostflags, "X509_VERIFY_PARAM_set_hostflags");
              bind(f.err_get_error, "ERR_get_error");
              bind(f.err_error_string_n, "ERR_error_string_n");
              bind(f.err_clear_error, "ERR_clear_error");
              bind(f.verify_error_string, "X509_verify_cert_error_string");
              bind(f.bio_get_new_index, "BIO_get_new_index");
              bind(f.bio_meth_new, "BIO_meth_new");
              bind(f.bio_meth_set_write_ex, "BIO_meth_set_write_ex");
              bind(f.bio_meth_set_read_ex, "BIO_meth_set_read_ex");
              bind(f.bio_meth_set_ctrl, "BIO_meth_set_ctrl");
              bind(f.bio_meth_set_create, "BIO_meth_set_create");
              bind(f.bio_new, "BIO_new");
              bind(f.bio_free, "BIO_free");
              bind(f.bio_set_data, "BIO_set_data");
              bind(f.bio_get_data, "BIO_get_data");
              bind(f.bio_set_init, "BIO_set_init");
              bind(f.bio_set_flags, "BIO_set_flags");
              bind(f.bio_clear_flags, "BIO_clear_flags");
              bind(f.lib_ctx_new, "OSSL_LIB_CTX_new");
              bind(f.lib_ctx_free, "OSSL_LIB_CTX_free");
              bind(f.provider_add_builtin, "OSSL_PROVIDER_add_builtin");
              bind(f.provider_load, "OSSL_PROVIDER_load");
              bind(f.rand_set_drbg_type, "RAND_set_DRBG_type");
              bind(f.x509_new_ex, "X509_new_ex");
              bind(f.md_fetch, "EVP_MD_fetch");
              bind(f.md_free, "EVP_MD_free");
              bind(f.cipher_fetch, "EVP_CIPHER_fetch");
              bind(f.cipher_free, "EVP_CIPHER_free");
              bind(f.mac_fetch, "EVP_MAC_fetch");
              bind(f.mac_free, "EVP_MAC_free");
              bind(f.kdf_fetch, "EVP_KDF_fetch");
              bind(f.kdf_free, "EVP_KDF_free");
              bind(f.keymgmt_fetch, "EVP_KEYMGMT_fetch");
              bind(f.keymgmt_free, "EVP_KEYMGMT_free");
              bind(f.signature_fetch, "EVP_SIGNATURE_fetch");
              bind(f.signature_free, "EVP_SIGNATURE_free");
              bind(f.keyexch_fetch, "EVP_KEYEXCH_fetch");
              bind(f.keyexch_free, "EVP_KEYEXCH_free");
              bind(f.kem_fetch, "EVP_KEM_fetch");
              bind(f.kem_free, "EVP_KEM_free");
              bind(f.rand_fetch, "EVP_RAND_fetch");
              bind(f.rand_free, "EVP_RAND_free");
            });
        if (!crypto) return crypto;
        LibSsl from_crypto = *crypto;
        auto ssl = platform::load_library<LibSsl>(
            "libssl.so.3", [&](platform::SymbolBinder& bind, LibSsl& f) {
              // This has to come before the binds. After them it would overwrite the libssl
              // pointers with those of the first table, where none was bound.
              f = from_crypto;
              bind(f.client_method, "TLS_client_method");
              bind(f.ctx_new_ex, "SSL_CTX_new_ex");
              bind(f.ctx_free, "SSL_CTX_free");
              bind(f.ctx_ctrl, "SSL_CTX_ctrl");
              bind(f.ctx_set_ciphersuites, "SSL_CTX_set_ciphersuites");
              bind(f.ctx_set_cipher_list, "SSL_CTX_set_cipher_list");
              bind(f.ctx_set_security_level, "SSL_CTX_set_security_level");
              bind(f.ctx_set_verify, "SSL_CTX_set_verify");
              bind(f.ctx_set1_cert_store, "SSL_CTX_set1_cert_store");
              bind(f.ctx_set_options, "SSL_CTX_set_options");
              bind(f.ssl_new, "SSL_new");
              bind(f.ssl_free, "SSL_free");
              bind(f.ssl_ctrl, "SSL_ctrl");
              bind(f.ssl_set1_host, "SSL_set1_host");
              bind(f.ssl_get0_param, "SSL_get0_param");
              bind(f.ssl_set_alpn_protos, "SSL_set_alpn_protos");
              bind(f.ssl_set_bio, "SSL_set_bio");
              bind(f.ssl_set_connect_state, "SSL_set_connect_state");
              bind(f.ssl_do_handshake, "SSL_do_handshake");
              bind(f.ssl_get_error, "SSL_get_error");
              bind(f.ssl_read_ex, "SSL_read_ex");
              bind(f.ssl_has_pending, "SSL_has_pending");
              bind(f.ssl_get_shutdown, "SSL_get_shutdown");
              bind(f.ssl_write_ex, "SSL_write_ex");
              bind(f.ssl_get_verify_result, "SSL_get_verify_result");
              bind(f.ssl_get0_alpn_selected, "SSL_get0_alpn_selected");
            });
        return ssl;
      }());
  return lib;
}

// The sources replace each other and are never merged: SSL_CERT_FILE, else SSL_CERT_DIR, else the
// system bundle. Problems are gathered in errors beside whatever certificates could be read.
Certificates load_system_certificates() {
  Certificates all;
  if (const char* file = std::getenv("SSL_CERT_FILE")) {
    add_file(all, file);
    return all;
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR")) {
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    // Symbolic links to regular files pass this test, so linked certificates are read; subfolders
    // are not entered.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
      if (e.is_regular_file(ec)) files.push_back(e.path());
    if (ec) all.errors.push_back("cannot list " + std::string(dir) + ": " + ec.message());
    // A folder is listed in no set order. Sorting keeps the order of certificates and errors the
    // same from run to run.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) add_file(all, f);
    return all;
  }
  add_file(all, std::filesystem::path(kSystemBundle));
  return all;
}

// The DER bytes of the roots, loaded once, so the warnings are logged at most once per process.
// Errors do not discard the roots that did parse, and an empty list is returned as it is.
const std::vector<std::string>& system_root_certificates() {
  static const auto& roots = *new std::vector<std::string>([] {
    auto found = load_system_certificates();
    if (!found.errors.empty())
      ev::event(ev::Level::Warn, kTarget, [&] {
        return "native root CA certificate loading errors: " +
               ev::to_debug(ErrorList{found.errors});
      });
    if (found.der.empty())
      ev::event(ev::Level::Warn, kTarget, "no native root CA certificates found!");
    // A member of a local is not moved implicitly; without the move the whole list would be
    // copied.
    return std::move(found.der);
  }());
  return roots;
}

// Fetches each algorithm by name and returns the first that is absent, such as "KEM
// X25519MLKEM768", or nullopt when all are there. A gap thus shows while the context is set up and
// not in the middle of a handshake. An entry added to the list becomes compulsory:
// tls_library_context() fails without it.
std::optional<std::string> missing_algorithm(OSSL_LIB_CTX* libctx) {
  const auto& lib = libssl();
  if (!lib) return lib.error();
  // What a handshake of ours fetches: transcript and certificate hashes, the
  // record ciphers, the key schedules, keys, signatures and key exchanges.
  struct Need {
    // Must be one of the words compared in the loop below; any other word is fetched as a random
    // generator.
    std::string_view kind;
    const char* name;
  };
  static constexpr Need kNeeds[] = {
      {"digest", "SHA1"},
      {"digest", "SHA256"},
      {"digest", "SHA384"},
      {"digest", "SHA512"},
      {"cipher", "AES-128-GCM"},
      {"cipher", "AES-256-GCM"},
      {"cipher", "ChaCha20-Poly1305"},
      {"MAC", "HMAC"},
      {"KDF", "HKDF"},
      {"KDF", "TLS13-KDF"},
      {"KDF", "TLS1-PRF"},
      {"key manager", "EC"},
      {"key manager", "X25519"},
      {"key manager", "ED25519"},
      {"key manager", "RSA"},
      {"key manager", "RSA-PSS"},
      {"key manager", "X25519MLKEM768"},
      {"signature", "RSA"},
      {"signature", "ECDSA"},
      {"signature", "ED25519"},
      {"key exchange", "ECDH"},
      {"key exchange", "X25519"},
      {"KEM", "X25519MLKEM768"},
      {"random generator", ozm_lc_rs::provider::kRandName},
  };
  for (const auto& n : kNeeds) {
    bool found = false;
    if (n.kind == "digest") {
      // The fetch is only a test, so its reference is given back at once. OpenSSL's free functions
      // accept null, so a failed fetch needs no branch of its own.
      EVP_MD* a = lib->md_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->md_free(a);
    } else if (n.kind == "cipher") {
      EVP_CIPHER* a = lib->cipher_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->cipher_free(a);
    } else if (n.kind == "MAC") {
      EVP_MAC* a = lib->mac_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->mac_free(a);
    } else if (n.kind == "KDF") {
      EVP_KDF* a = lib->kdf_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->kdf_free(a);
    } else if (n.kind == "key manager") {
      EVP_KEYMGMT* a = lib->keymgmt_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->keymgmt_free(a);
    } else if (n.kind == "signature") {
      EVP_SIGNATURE* a = lib->signature_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->signature_free(a);
    } else if (n.kind == "key exchange") {
      EVP_KEYEXCH* a = lib->keyexch_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->keyexch_free(a);
    } else if (n.kind == "KEM") {
      EVP_KEM* a = lib->kem_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->kem_free(a);
    } else {
      EVP_RAND* a = lib->rand_fetch(libctx, n.name, nullptr);
      found = a != nullptr;
      lib->rand_free(a);
    }
    if (!found) {
      // The failed fetch left an error on the queue, and the returned name already says what is
      // wrong.
      lib->err_clear_error();
      return std::string(n.kind) + " " + n.name;
    }
  }
  return std::nullopt;
}

// The one library context behind the roots and every SSL_CTX made here. It is handed out only
// after missing_algorithm() has found nothing absent; otherwise callers get the reason as text.
const std::expected<OSSL_LIB_CTX*, std::string>& tls_library_context() {
  static const auto& made = *new std::expected<OSSL_LIB_CTX*, std::string>(
      []() -> std::expected<OSSL_LIB_CTX*, std::string> {
        const auto& lib = libssl();
        if (!lib) return std::unexpected(lib.error());
        // The functions are passed by position, so their order must match the members of the
        // receiving struct.
        const auto& context = ozm_lc_rs::provider::library_context(
            {lib->lib_ctx_new, lib->lib_ctx_free, lib->provider_add_builtin, lib->provider_load,
             lib->rand_set_drbg_type});
        if (context.ctx == nullptr) return std::unexpected(context.error);
        if (auto missing = missing_algorithm(context.ctx))
          return std::unexpected("the TLS library context has no " + *missing);
        return context.ctx;
      }());
  return made;
}

// One store shared by all contexts. It prefers the hashed folder, which reads roots on demand, and
// otherwise parses each root from system_root_certificates(). It is null when the library or its
// context could not be had.
X509_STORE* native_root_store() {
  static X509_STORE* const store = []() -> X509_STORE* {
    const auto& lib = libssl();
    const auto& libctx = tls_library_context();
    if (!lib || !libctx) return nullptr;
    if (X509_STORE* hashed = hashed_system_store(*lib)) return hashed;
    X509_STORE* s = lib->store_new();
    for (const auto& der : system_root_certificates()) {
      // d2i moves this pointer past what it has read, so it gets a copy and the buffer's own start
      // stays put.
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      // Parsed in the TLS context, so that their keys are the provider's.
      X509* cert = lib->x509_new_ex(*libctx, nullptr);
      if (cert == nullptr) continue;
      // Given an existing object, d2i fills it instead of making a new one, which keeps the
      // library context it was created with.
      if (!lib->d2i_x509(&cert, &p, static_cast<long>(der.size()))) {
        // d2i frees what it was given on failure.
        continue;  // skipped without a word
      }
      // The store takes its own reference, so ours is released right after.
      lib->store_add_cert(s, cert);
      lib->x509_free(cert);
    }
    // Roots that did not parse have left errors behind, which do not concern the caller.
    lib->err_clear_error();
    return s;
  }();
  return store;
}

// A context that is not null can only come from a loaded library, so the result of libssl() needs
// no test here.
void ContextFree::operator()(SSL_CTX* ctx) const {
  if (ctx) libssl()->ctx_free(ctx);
}

// Empties this thread's OpenSSL queue into one line, oldest error first, joined with "; ". Call it
// right after the failing call and on the same thread. An empty queue gives an empty string, and a
// library that did not load gives its load error.
std::string take_errors() {
  const auto& lib = libssl();
  if (!lib) return lib.error();
  std::string out;
  while (unsigned long e = lib->err_get_error()) {
    char buf[256];
    // Cuts the text to the buffer's size and always terminates it.
    lib->err_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

// The members of kGroups that the library accepts, in the order of kGroups. Each is tried alone,
// because one unknown name makes OpenSSL refuse a whole list.
const std::vector<std::string>& supported_groups() {
  static const auto& groups = *new std::vector<std::string>([] {
    std::vector<std::string> out;
    const auto& lib = libssl();
    const auto& libctx = tls_library_context();
    if (!lib || !libctx) return out;
    // A throwaway context that only serves to test the names.
    SSL_CTX* probe = lib->ctx_new_ex(*libctx, nullptr, lib->client_method());
    for (auto g : kGroups) {
      // The control call takes a pointer to non-const, so it gets a string of our own, which is
      // then moved into the result.
      std::string name(g);
      if (lib->ctx_ctrl(probe, SSL_CTRL_SET_GROUPS_LIST, 0, name.data()) == 1)
        out.push_back(std::move(name));
    }
    lib->ctx_free(probe);
    lib->err_clear_error();
    return out;
  }());
  return groups;
}

// A library or library context that is unavailable comes back as an error the caller can handle,
// while a setting that OpenSSL refuses ends in the invariant. The returned context owns its
// SSL_CTX and shares the root store.
std::expected<TlsContext, std::string> make_tls_context() {
  const auto& lib = libssl();
  if (!lib) return std::unexpected(lib.error());
  const auto& libctx = tls_library_context();
  if (!libctx) return std::unexpected(libctx.error());
  X509_STORE* roots = native_root_store();
  TlsContext ctx(lib->ctx_new_ex(*libctx, nullptr, lib->client_method()));
  // A context follows the system's configuration as far as it can, and
  // leaves on the thread's queue what it could not (a group the provider
  // lacks): not this context's failure, and not one for a later call.
  if (ctx) lib->err_clear_error();
  // A refusal here is a fault of this program, not of the peer: it stops.
  auto refused = [&](std::string_view what) -> std::unexpected<std::string> {
    // This must not return, as the lambda has no return statement. Its declared type only lets the
    // checks below write "return refused(...)".
    ozm_tolvek_types::invariant(
        "Error with the TLS configuration. Please file a bug report under "
        "https://support.morvane.cloud/sdk/issues (" +
        std::string(what) + ": " + take_errors() + ")");
  };
  if (!ctx) return refused("no context");
  std::string tls13, tls12;
  // OpenSSL configures TLS 1.3 suites apart from the older ones, so the table is split into two
  // lists. Each keeps the table's order, and two suites A and B give "A:B".
  for (const auto& s : kAllowedCipherSuites) {
    std::string& list = s.tls13 ? tls13 : tls12;
    if (!list.empty()) list += ':';
    list += s.library;
  }
  std::string groups;
  for (const auto& g : supported_groups()) groups += (groups.empty() ? "" : ":") + g;
  // The functions named for this in OpenSSL are macros over SSL_CTX_ctrl, with no symbol to bind,
  // so the control codes are passed directly.
  if (lib->ctx_ctrl(ctx.get(), SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr) != 1 ||
      lib->ctx_ctrl(ctx.get(), SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_3_VERSION, nullptr) != 1)
    return refused("protocol versions");
  if (lib->ctx_set_ciphersuites(ctx.get(), tls13.c_str()) != 1 ||
      lib->ctx_set_cipher_list(ctx.get(), tls12.c_str()) != 1)
    return refused("cipher suites");
  // An empty list means that none of our groups was accepted, which is refused before OpenSSL is
  // asked.
  if (groups.empty() || lib->ctx_ctrl(ctx.get(), SSL_CTRL_SET_GROUPS_LIST, 0, groups.data()) != 1)
    return refused("groups");
  std::string schemes(kSignatureSchemes);
  if (lib->ctx_ctrl(ctx.get(), SSL_CTRL_SET_SIGALGS_LIST, 0, schemes.data()) != 1)
    return refused("signature schemes");
  // Level 2 demands at least 112 bits of security, which rules out RSA keys shorter than 2048
  // bits, for example.
  lib->ctx_set_security_level(ctx.get(), 2);
  lib->ctx_set_options(ctx.get(), SSL_OP_NO_RENEGOTIATION);
  // On a client this ends the handshake when the server's chain does not verify. There is no
  // callback to overrule that verdict. Which name the certificate must carry is set per connection
  // in set_server_name().
  lib->ctx_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  // set1 takes a reference of its own, so freeing this context leaves the shared store alive for
  // the others.
  if (roots) lib->ctx_set1_cert_store(ctx.get(), roots);
  // Setting the groups may succeed and still leave an error on this
  // thread's queue, where a later TLS read on the same worker would take it
  // for its own failure.
  lib->err_clear_error();
  return ctx;
}

// Sets the name or address that the server's certificate must match, and for a DNS name also the
// one sent in the handshake. It has to run before the handshake starts.
std::expected<void, std::string> set_server_name(SSL* ssl, std::string_view host) {
  const auto& lib = libssl();
  if (!lib) return std::unexpected(lib.error());
  // An IPv6 host in a URL has brackets: "[::1]" becomes "::1". "[]" is too short to be stripped
  // and is refused below, since a bracket is no part of a DNS name.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string name(host);
  // Room for an IPv6 address, the larger of the two. Only whether the text parses matters; the
  // bytes are not used.
  unsigned char addr[16];
  const bool ip =
      inet_pton(AF_INET, name.c_str(), addr) == 1 || inet_pton(AF_INET6, name.c_str(), addr) == 1;
  auto invalid = [&](std::string_view why) {
    return std::unexpected("invalid server name for TLS handshake: " + std::string(why));
  };
  if (ip) {
    // Matched against the certificate's IP address entries. No server name is sent, because that
    // extension carries DNS names only.
    if (lib->param_set1_ip_asc(lib->ssl_get0_param(ssl), name.c_str()) != 1)
      return invalid(take_errors());
    return {};
  }
  // A DNS name: letters, digits, hyphens and dots, no empty label.
  bool ok = !name.empty() && name.size() <= 253 && name.front() != '.';
  for (std::size_t i = 0; ok && i < name.size(); ++i) {
    const char c = name[i];
    // name[i - 1] is in range because a leading dot was ruled out above, so a dot has i of at
    // least 1. In "a..b" the second dot, at i = 2, follows another and fails. Underscores pass
    // too, as some host names have them.
    ok = platform::is_ascii_alnum(c) || c == '-' || c == '_' || (c == '.' && name[i - 1] != '.');
  }
  if (!ok) return invalid("not a DNS name or an IP address");
  // The subject's common name never counts, only the alternative names do. A wildcard must be a
  // whole label: "*.example.com" can match, "w*.example.com" cannot.
  lib->param_set_hostflags(lib->ssl_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT |
                                                         X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  // OpenSSL copies the name in both calls, so the local string may go when this function returns.
  if (lib->ssl_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, name.data()) !=
          1 ||
      lib->ssl_set1_host(ssl, name.c_str()) != 1)
    return invalid(take_errors());
  return {};
}

// Offers HTTP/2 first and HTTP/1.1 second; the server picks one during the handshake, so this must
// be set before it.
std::expected<void, std::string> offer_h2_and_http11(SSL* ssl) {
  const auto& lib = libssl();
  if (!lib) return std::unexpected(lib.error());
  // The wire form is a length byte before each name and no terminator: 2 and "h2", then 8 and
  // "http/1.1", 3 + 9 = 12 bytes.
  static constexpr unsigned char kProtocols[] = {2,   'h', '2', 8,   'h', 't',
                                                 't', 'p', '/', '1', '.', '1'};
  // Zero is success here.
  if (lib->ssl_set_alpn_protos(ssl, kProtocols, sizeof kProtocols) != 0)
    return std::unexpected("cannot offer application protocols: " + take_errors());
  return {};
}

// The same offer with HTTP/1.1 alone, so that a server cannot select HTTP/2 on this connection.
std::expected<void, std::string> offer_http11(SSL* ssl) {
  const auto& lib = libssl();
  if (!lib) return std::unexpected(lib.error());
  static constexpr unsigned char kProtocols[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // As above, this call returns zero on success, unlike the other setters used here.
  if (lib->ssl_set_alpn_protos(ssl, kProtocols, sizeof kProtocols) != 0)
    return std::unexpected("cannot offer application protocols: " + take_errors());
  return {};
}

}  // namespace ozm_tolvek_http_client::client::tls
