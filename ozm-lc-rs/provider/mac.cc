// HMAC on the library's HMAC context, which the MAC context keeps keyed: a
// new message under the same key and digest rewinds it to the keyed state
// instead of keying it again, and the message goes straight into it. Keys
// are at most 64 bytes (the key schedule's are HKDF outputs); a longer one
// is refused with an error rather than hashed down. SHA-1 keys nothing.
#include <algorithm>
#include <array>
#include <new>

#include "internal.h"
#include "ozm_lc_rs/hmac.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs::provider {
namespace {

// Invariant: running is set only together with keyed, and whatever clears keyed clears running
// too. After mac_final the context is keyed but not running, which is the state the next mac_init
// rewinds from. The key bytes stay here after keying so that a change of digest can build a new
// schedule without the caller supplying the key again.
struct MacCtx {
  ProviderContext* provctx = nullptr;
  const DigestAlgorithm* algorithm = nullptr;
  std::array<std::uint8_t, MAX_HMAC_KEY_LEN> key{};
  std::size_t key_len = 0;
  // Kept apart from key_len because a zero-length key counts as a key: length 0 alone cannot tell
  // an empty key from none.
  bool key_set = false;
  // |hmac| holds the key's schedule for |algorithm|.
  bool keyed = false;
  // A message was begun by init and not yet finished.
  bool running = false;
  LcHmacCtx hmac;

  // Runs for every delete, so mac_freectx needs no wiping of its own.
  ~MacCtx() { wipe(key); }
};

// Allocation must not throw, since the caller reaches this through a C function table; failure
// comes back as null.
void* mac_newctx(void* provctx) {
  auto* ctx = new (std::nothrow) MacCtx;
  if (ctx != nullptr) ctx->provctx = static_cast<ProviderContext*>(provctx);
  return ctx;
}

void mac_freectx(void* vctx) {
  delete static_cast<MacCtx*>(vctx);
}

// Copies the flags together with the HMAC state they describe, so a duplicate taken in mid-message
// can go on from the same point. The provider context is shared, not copied.
void* mac_dupctx(void* vctx) {
  const auto* from = static_cast<const MacCtx*>(vctx);
  auto* ctx = new (std::nothrow) MacCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = from->provctx;
  ctx->algorithm = from->algorithm;
  ctx->key = from->key;
  ctx->key_len = from->key_len;
  ctx->key_set = from->key_set;
  ctx->keyed = from->keyed;
  ctx->running = from->running;
  ozm_lc::hmac_ctx_copy_raw(ctx->hmac.get(), from->hmac.get());
  return ctx;
}

// Compares every byte whatever they hold: the key is secret.
bool same_bytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) {
  // Differences gather in diff and no byte ends the loop early. Bytes 0x0f and 0x0d give 0x02, and
  // later equal bytes cannot clear that bit.
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < len; ++i) diff |= a[i] ^ b[i];
  return diff == 0;
}

// A refused key leaves the stored key and schedule untouched. The key_set test matters for an
// empty key on a fresh context: its length equals the initial key_len of 0, and without the test
// it would pass as a repeat and never be recorded.
bool set_key(MacCtx* ctx, std::span<const std::uint8_t> key) {
  if (key.size() > MAX_HMAC_KEY_LEN) {
    raise_error(ctx->provctx, kReasonKeyTooLong, "HMAC key of %zu bytes: at most %zu are taken",
                key.size(), MAX_HMAC_KEY_LEN);
    return false;
  }
  // The same key again keeps its schedule.
  if (ctx->key_set && key.size() == ctx->key_len &&
      same_bytes(key.data(), ctx->key.data(), key.size())) {
    return true;
  }
  // Clears the whole array first, so a 32-byte key placed over a 64-byte one leaves none of the
  // old key in bytes 32 to 63.
  wipe(ctx->key);
  std::copy(key.begin(), key.end(), ctx->key.begin());
  ctx->key_len = key.size();
  ctx->key_set = true;
  // The schedule belongs to the old key. Dropping running as well makes mac_update and mac_final
  // refuse until mac_init has run again.
  ctx->keyed = false;
  ctx->running = false;
  return true;
}

// Parameters that are absent, or a null array, change nothing and still count as success.
int mac_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (const OSSL_PARAM* p = param_find(params, OSSL_MAC_PARAM_DIGEST)) {
    std::string_view name;
    if (!param_get_utf8(p, &name)) return 0;
    const DigestAlgorithm* algorithm = find_digest(name);
    if (algorithm == nullptr || algorithm == &SHA1_FOR_HASHING_ONLY) {
      raise_error(ctx->provctx, kReasonUnsupported, "HMAC digest %.*s not offered",
                  static_cast<int>(name.size()), name.data());
      return 0;
    }
    // Naming the digest already in use keeps the schedule and any message in progress; another
    // digest makes the schedule useless, though the stored key remains good for the next mac_init.
    if (algorithm != ctx->algorithm) {
      ctx->algorithm = algorithm;
      ctx->keyed = false;
      ctx->running = false;
    }
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_MAC_PARAM_KEY)) {
    std::span<const std::uint8_t> key;
    if (!param_get_octets(p, &key) || !set_key(ctx, key)) return 0;
  }
  return 1;
}

// Parameters go first and the key argument second, so the argument wins when both carry a key.
// Digest and key may also have been set by earlier calls; only their presence by now counts. With
// a null key and no parameters this restarts under the current key.
int mac_init(void* vctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (params != nullptr && !mac_set_ctx_params(ctx, params)) return 0;
  if (key != nullptr && !set_key(ctx, {key, keylen})) return 0;
  if (ctx->algorithm == nullptr || !ctx->key_set) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "HMAC needs a digest and a key");
    return 0;
  }
  // The keying branch passes the array's address, which is non-null even for an empty key, so the
  // library cannot take that case for a rewind.
  const ozm_lc::DigestMethod* md = digest_method_for(ctx->algorithm->id);
  // Keyed: no key makes the library rewind to the keyed state.
  int ok = ctx->keyed
               ? ozm_lc::hmac_init_ex(ctx->hmac.get(), nullptr, 0, md, nullptr)
               : ozm_lc::hmac_init_ex(ctx->hmac.get(), ctx->key.data(), ctx->key_len, md, nullptr);
  // A failed init clears both flags, so the next mac_init keys from the stored bytes instead of
  // rewinding a doubtful state.
  ctx->keyed = ok == 1;
  ctx->running = ok == 1;
  if (ok != 1) raise_error(ctx->provctx, kReasonOperationFailed, "HMAC keying failed");
  return ok == 1 ? 1 : 0;
}

int mac_update(void* vctx, const unsigned char* data, size_t len) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (!ctx->running) return 0;
  // An empty piece succeeds without reaching the library, so data may be null when len is 0.
  if (len == 0) return 1;
  return ozm_lc::HMAC_Update(ctx->hmac.get(), data, len) == 1 ? 1 : 0;
}

int mac_final(void* vctx, unsigned char* out, size_t* outl, size_t outsize) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  // The caller hands the length on even when the call fails.
  *outl = 0;
  if (!ctx->running) return 0;
  // Checked before running is cleared: a call with too small a buffer fails but leaves the message
  // open, and it can be finished with a larger one.
  if (outsize < ctx->algorithm->output_len) return 0;
  unsigned len = 0;
  // Cleared before the library call, so the message is over whether or not that call succeeds.
  // Keyed stays set for the next mac_init.
  ctx->running = false;
  if (ozm_lc::HMAC_Final(ctx->hmac.get(), out, &len) != 1 || len > MAX_OUTPUT_LEN) return 0;
  *outl = len;
  return 1;
}

// Both sizes read as 0 until a digest has been chosen.
int mac_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<MacCtx*>(vctx);
  if (OSSL_PARAM* p = param_find(params, OSSL_MAC_PARAM_SIZE);
      p != nullptr && !param_set_size_t(p, ctx->algorithm ? ctx->algorithm->output_len : 0)) {
    return 0;
  }
  if (OSSL_PARAM* p = param_find(params, OSSL_MAC_PARAM_BLOCK_SIZE);
      p != nullptr && !param_set_size_t(p, ctx->algorithm ? ctx->algorithm->block_len : 0)) {
    return 0;
  }
  return 1;
}

const OSSL_PARAM* mac_gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_MAC_PARAM_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_MAC_PARAM_BLOCK_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

const OSSL_PARAM* mac_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_MAC_PARAM_DIGEST, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_MAC_PARAM_PROPERTIES, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_MAC_PARAM_KEY, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

using VoidFn = void (*)();

// The core finds functions by id, and the zero id ends the table. Each cast must match the
// signature OpenSSL defines for that id, as the compiler no longer checks it.
const OSSL_DISPATCH kHmacFunctions[] = {
    {OSSL_FUNC_MAC_NEWCTX, reinterpret_cast<VoidFn>(mac_newctx)},
    {OSSL_FUNC_MAC_DUPCTX, reinterpret_cast<VoidFn>(mac_dupctx)},
    {OSSL_FUNC_MAC_FREECTX, reinterpret_cast<VoidFn>(mac_freectx)},
    {OSSL_FUNC_MAC_INIT, reinterpret_cast<VoidFn>(mac_init)},
    {OSSL_FUNC_MAC_UPDATE, reinterpret_cast<VoidFn>(mac_update)},
    {OSSL_FUNC_MAC_FINAL, reinterpret_cast<VoidFn>(mac_final)},
    {OSSL_FUNC_MAC_GET_CTX_PARAMS, reinterpret_cast<VoidFn>(mac_get_ctx_params)},
    {OSSL_FUNC_MAC_GETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(mac_gettable_ctx_params)},
    {OSSL_FUNC_MAC_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(mac_set_ctx_params)},
    {OSSL_FUNC_MAC_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(mac_settable_ctx_params)},
    {0, nullptr},
};

const OSSL_ALGORITHM kMacs[] = {
    {"HMAC", kProperties, kHmacFunctions, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* mac_algorithms() {
  return kMacs;
}

}  // namespace ozm_lc_rs::provider
