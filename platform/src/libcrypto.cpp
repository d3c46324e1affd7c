/*
 * Computes SHA-1, SHA-256 and HMAC-SHA256 through a libcrypto loaded at run time. The function
 * table comes first, then a library context holding the default provider, then the algorithms
 * fetched from that context; these are shared by the process. The working contexts belong to one
 * thread each. A failure at an earlier stage reaches the caller as an error text from the hash
 * function.
 */
#include "platform/libcrypto.h"

#include <openssl/core_names.h>

#include "platform/shared_library.h"

namespace platform {

const std::expected<LibCrypto, std::string>& libcrypto() {
  // The OpenSSL 3 ABI the header describes.
  // Never destroyed: threads may still call in while the process exits.
  static const auto& lib = *new std::expected<LibCrypto, std::string>(
      load_library<LibCrypto>("libcrypto.so.3", [](SymbolBinder& bind, LibCrypto& f) {
        bind(f.lib_ctx_new, "OSSL_LIB_CTX_new");
        bind(f.lib_ctx_free, "OSSL_LIB_CTX_free");
        bind(f.provider_load, "OSSL_PROVIDER_load");
        bind(f.md_fetch, "EVP_MD_fetch");
        bind(f.md_ctx_new, "EVP_MD_CTX_new");
        bind(f.md_ctx_free, "EVP_MD_CTX_free");
        bind(f.digest_init, "EVP_DigestInit_ex2");
        bind(f.digest_update, "EVP_DigestUpdate");
        bind(f.digest_final, "EVP_DigestFinal_ex");
        bind(f.mac_fetch, "EVP_MAC_fetch");
        bind(f.mac_ctx_new, "EVP_MAC_CTX_new");
        bind(f.mac_ctx_free, "EVP_MAC_CTX_free");
        bind(f.mac_ctx_set_params, "EVP_MAC_CTX_set_params");
        bind(f.mac_init, "EVP_MAC_init");
        bind(f.mac_update, "EVP_MAC_update");
        bind(f.mac_final, "EVP_MAC_final");
        bind(f.param_utf8_string, "OSSL_PARAM_construct_utf8_string");
        bind(f.param_end, "OSSL_PARAM_construct_end");
      }));
  return lib;
}

// Fetches go through this context and not the process-wide default one, so providers loaded
// elsewhere into the default do not affect them. A failure is stored like a success and is not
// retried.
const std::expected<OSSL_LIB_CTX*, std::string>& digest_library_context() {
  // Never destroyed, like the library table; the provider stays loaded in
  // it for the life of the process.
  static const auto& made = *new std::expected<OSSL_LIB_CTX*, std::string>(
      []() -> std::expected<OSSL_LIB_CTX*, std::string> {
        const auto& c = libcrypto();
        if (!c) return std::unexpected(c.error());
        OSSL_LIB_CTX* ctx = c->lib_ctx_new();
        if (ctx == nullptr) return std::unexpected(std::string("cannot make a library context"));
        if (c->provider_load(ctx, "default") == nullptr) {
          // Nothing else refers to the context yet, so it has to be freed here or it would leak.
          c->lib_ctx_free(ctx);
          return std::unexpected(std::string("cannot load OpenSSL's default provider"));
        }
        return ctx;
      }());
  return made;
}

namespace {

template <typename T>
using Result = std::expected<T, std::string>;

// Fetched once; nullptr when the library, the context or the algorithm is
// missing.
EVP_MD* fetch_md(const char* name) {
  const auto& c = libcrypto();
  const auto& ctx = digest_library_context();
  return c && ctx ? c->md_fetch(*ctx, name, nullptr) : nullptr;
}

// A null result is cached as well; ThreadContexts then has no MAC context and leaves mac_ready
// false.
EVP_MAC* hmac_mac() {
  static EVP_MAC* mac = [] {
    const auto& c = libcrypto();
    const auto& ctx = digest_library_context();
    return c && ctx ? c->mac_fetch(*ctx, "HMAC", nullptr) : nullptr;
  }();
  return mac;
}

// Per thread, so that no call waits for another; freed with the thread.
struct ThreadContexts {
  // The destructor calls through this reference at thread exit, which works because the table is
  // never destroyed.
  const LibCrypto& lib;
  EVP_MD_CTX* md = nullptr;
  EVP_MAC_CTX* mac = nullptr;
  // True once the digest has been accepted. A null mac leaves it false, so hmac_sha256 needs to
  // test just this flag.
  bool mac_ready = false;

  explicit ThreadContexts(const LibCrypto& l) : lib(l) {
    md = lib.md_ctx_new();
    if (EVP_MAC* m = hmac_mac()) mac = lib.mac_ctx_new(m);
    if (mac != nullptr) {
      // The digest is chosen once here and stays set across later mac_init calls. The parameter
      // takes a non-const char pointer, hence the array, and length 0 makes OpenSSL measure the
      // string itself.
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {lib.param_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             lib.param_end()};
      mac_ready = lib.mac_ctx_set_params(mac, params) == 1;
    }
  }
  // Both free functions accept null, so a partly built object needs no special case.
  ~ThreadContexts() {
    lib.md_ctx_free(md);
    lib.mac_ctx_free(mac);  // also clears the key material it held
  }
  // A copy would free the same two contexts a second time.
  ThreadContexts(const ThreadContexts&) = delete;
  ThreadContexts& operator=(const ThreadContexts&) = delete;
};

// Both shared results are checked before the thread_local is built, since its constructor needs a
// loaded table. The pointer refers to the calling thread's object and must not be handed to
// another thread.
Result<ThreadContexts*> contexts() {
  const auto& c = libcrypto();
  if (!c) return std::unexpected(c.error());
  const auto& lib_ctx = digest_library_context();
  if (!lib_ctx) return std::unexpected(lib_ctx.error());
  thread_local ThreadContexts ctx(*c);
  return &ctx;
}

// N must equal the output size of md, because digest_final writes the whole digest into out. A
// null md from a failed fetch is turned into an error here, and digest_init restarts the context,
// so an earlier failed call leaves nothing behind.
template <std::size_t N>
Result<std::array<std::uint8_t, N>> digest(EVP_MD* md, const char* name,
                                           std::span<const std::uint8_t> data) {
  auto ctx = contexts();
  if (!ctx) return std::unexpected(ctx.error());
  const LibCrypto& lib = (*ctx)->lib;
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  if (md == nullptr || (*ctx)->md == nullptr || lib.digest_init((*ctx)->md, md, nullptr) != 1 ||
      lib.digest_update((*ctx)->md, data.data(), data.size()) != 1 ||
      lib.digest_final((*ctx)->md, out.data(), &len) != 1 || len != N)
    return std::unexpected(std::string(name) + " failed in libcrypto");
  return out;
}

}  // namespace

Result<std::array<std::uint8_t, 20>> sha1(std::span<const std::uint8_t> data) {
  // The fetched algorithm is read-only and shared by all threads; the state that changes is in the
  // per-thread context.
  static EVP_MD* md = fetch_md("SHA1");
  return digest<20>(md, "SHA-1", data);
}

Result<std::array<std::uint8_t, 32>> sha256(std::span<const std::uint8_t> data) {
  static EVP_MD* md = fetch_md("SHA256");
  return digest<32>(md, "SHA-256", data);
}

Result<std::array<std::uint8_t, 32>> hmac_sha256(std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data) {
  auto ctx = contexts();
  if (!ctx) return std::unexpected(ctx.error());
  const LibCrypto& lib = (*ctx)->lib;
  std::array<std::uint8_t, 32> out{};
  std::size_t len = 0;
  // An empty key still has to replace the previous one.
  static const std::uint8_t zero = 0;
  // EVP_MAC_init takes a null key pointer to mean "keep the current key", and data() of an empty
  // span may be null. A real address with length 0 avoids that.
  const std::uint8_t* k = key.empty() ? &zero : key.data();
  if (!(*ctx)->mac_ready || lib.mac_init((*ctx)->mac, k, key.size(), nullptr) != 1 ||
      lib.mac_update((*ctx)->mac, data.data(), data.size()) != 1 ||
      lib.mac_final((*ctx)->mac, out.data(), &len, out.size()) != 1 || len != out.size())
    return std::unexpected(std::string("HMAC-SHA256 failed in libcrypto"));
  return out;
}

Result<std::string> sha256_hex(std::string_view bytes) {
  auto d = sha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  if (!d) return std::unexpected(d.error());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * d->size());
  for (std::uint8_t b : *d) {
    // High nibble first: 0x3f gives '3' and then 'f'.
    out += kHex[b >> 4];
    out += kHex[b & 0xf];
  }
  return out;
}

}  // namespace platform
