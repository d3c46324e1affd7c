// Key derivation for libssl: HKDF, the TLS 1.3 key schedule's "TLS13-KDF"
// and the TLS 1.2 PRF, over the safe interface.
//
// The safe interface holds salts of at most 80 bytes and PRKs and HMAC keys
// of at most 64 (the key schedule never makes longer ones) and treats more
// as fatal; these KDFs refuse longer inputs with an error first. SHA-1
// derives nothing.
#include <openssl/kdf.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

#include "internal.h"
#include "ozm_lc_rs/hkdf.h"
#include "ozm_lc_rs/hmac.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs::provider {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The kind is fixed when a context is made and picks which parameters are read, which digests are
// allowed and which derive function runs. Hkdf and Tls13 share the mode, key and salt; TlsPrf has
// no mode.
enum class Kind { Hkdf, Tls13, TlsPrf };

// One context serves all three kinds, so some fields have two uses: for TlsPrf, key holds the
// secret and info the joined seeds. Setters fill the fields and kdf_derive reads them without
// clearing them, so values persist from one derivation to the next until reset. A field added here
// must be copied in kdf_dupctx too.
struct KdfCtx {
  ProviderContext* provctx = nullptr;
  // A placeholder until kdf_newctx sets the real kind; reset keeps whatever is here.
  Kind kind = Kind::Hkdf;
  // Null until a digest is set. kdf_derive refuses a null one before any derive function
  // dereferences it.
  const DigestAlgorithm* algorithm = nullptr;
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  SecretBytes key;  // HKDF's input keying material or PRK; the PRF's secret
  // Tells a key that was given with no bytes from a key that was never given. TLS13 extraction
  // uses zeros only in the second case.
  bool key_set = false;
  SecretBytes salt;
  // For Tls13 this flag, not the salt's length, decides whether the "derived" expansion runs
  // before extraction.
  bool salt_set = false;
  // HKDF's info, or the PRF's seeds (its label first), joined.
  SecretBytes info;
  // TLS13-KDF's label parts.
  SecretBytes prefix, label, data;

  // Returns every setting to its default but keeps what ties the context to its algorithm and
  // provider. Both are saved first because the assignment replaces the whole object.
  void reset() {
    Kind k = kind;
    ProviderContext* p = provctx;
    *this = KdfCtx();
    kind = k;
    provctx = p;
    // The member default, extract and expand, is a mode that Tls13 refuses in kdf_set_ctx_params,
    // so this kind must start from another one.
    if (kind == Kind::Tls13) mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  }
};

// Builds a new buffer and leaves both inputs alone, so the caller may assign the result to the
// object that a views, as append_all does.
SecretBytes joined(Bytes a, Bytes b) {
  SecretBytes out(a.size() + b.size());
  std::copy(a.begin(), a.end(), out.data());
  std::copy(b.begin(), b.end(), out.data() + a.size());
  return out;
}

template <Kind K>
void* kdf_newctx(void* provctx) {
  // A failed allocation becomes a null return, as the C caller expects, rather than an exception
  // crossing the dispatch table.
  auto* ctx = new (std::nothrow) KdfCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<ProviderContext*>(provctx);
  ctx->kind = K;
  // Must come after the kind is set: reset picks the starting mode from it, and Tls13 would
  // otherwise begin with extract and expand.
  ctx->reset();
  return ctx;
}

void kdf_freectx(void* vctx) {
  // Deleting a null pointer does nothing, so a null context is accepted here.
  delete static_cast<KdfCtx*>(vctx);
}

void kdf_reset(void* vctx) {
  static_cast<KdfCtx*>(vctx)->reset();
}

// Copies field by field, giving the duplicate its own secret buffers built from spans of the old
// ones. The two contexts can then be changed, reset or freed independently. The set flags travel
// with their buffers so that an empty key stays distinct from an absent one.
void* kdf_dupctx(void* vctx) {
  const auto* from = static_cast<const KdfCtx*>(vctx);
  auto* ctx = new (std::nothrow) KdfCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = from->provctx;
  ctx->kind = from->kind;
  ctx->algorithm = from->algorithm;
  ctx->mode = from->mode;
  ctx->key = SecretBytes(from->key.span());
  ctx->key_set = from->key_set;
  ctx->salt = SecretBytes(from->salt.span());
  ctx->salt_set = from->salt_set;
  ctx->info = SecretBytes(from->info.span());
  ctx->prefix = SecretBytes(from->prefix.span());
  ctx->label = SecretBytes(from->label.span());
  ctx->data = SecretBytes(from->data.span());
  return ctx;
}

// Accepts the mode as a name or as a number and writes it only on success. An unknown name fails
// at once instead of being tried as a number.
bool read_mode(const OSSL_PARAM* p, int* mode) {
  std::string_view text;
  if (p->data_type == OSSL_PARAM_UTF8_STRING && param_get_utf8(p, &text)) {
    if (name_equals(text, "EXTRACT_AND_EXPAND"))
      *mode = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
    else if (name_equals(text, "EXTRACT_ONLY"))
      *mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    else if (name_equals(text, "EXPAND_ONLY"))
      *mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    else
      return false;
    return true;
  }
  int value = 0;
  // The range test relies on the three mode constants being consecutive, from extract and expand
  // (0) through extract only (1) to expand only (2).
  if (!param_get_int(p, &value) || value < EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND ||
      value > EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    return false;
  }
  *mode = value;
  return true;
}

// Takes the octets of parameter |key| into |to| and marks |set|, when it is
// there; false when it is there but no octet string.
bool read_octets(const OSSL_PARAM params[], const char* key, SecretBytes* to, bool* set = nullptr) {
  const OSSL_PARAM* p = param_find(params, key);
  // An absent parameter is success and leaves both the old value and its flag as they were, so
  // callers can set parameters over several calls.
  if (p == nullptr) return true;
  Bytes bytes;
  if (!param_get_octets(p, &bytes)) return false;
  *to = SecretBytes(bytes);
  if (set != nullptr) *set = true;
  return true;
}

// Appends the octets of every parameter |key|, in their order, to |to|.
bool append_all(const OSSL_PARAM params[], const char* key, SecretBytes* to) {
  // The search resumes one entry past each match, which is how repeated parameters are found. With
  // pieces "ab" and "cd" and an empty target, the target becomes "ab", then "abcd". On a bad
  // piece, the pieces before it have already been appended.
  for (const OSSL_PARAM* p = param_find(params, key); p != nullptr; p = param_find(p + 1, key)) {
    Bytes piece;
    if (!param_get_octets(p, &piece)) return false;
    *to = joined(to->span(), piece);
  }
  return true;
}

// Applies parameters in a fixed order: digest, mode, key and salt, then those of the kind. A
// failure stops there, and settings already applied by the same call stay in the context.
// kdf_derive runs this too, so parameters given at derivation last as long as those set earlier.
int kdf_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  if (params == nullptr) return 1;
  if (const OSSL_PARAM* p = param_find(params, OSSL_KDF_PARAM_DIGEST)) {
    std::string_view name;
    if (!param_get_utf8(p, &name)) return 0;
    const DigestAlgorithm* algorithm = find_digest(name);
    bool offered = algorithm != nullptr && algorithm != &SHA1_FOR_HASHING_ONLY;
    // Replaces the general answer rather than narrowing it: the PRF takes SHA-256 and SHA-384
    // alone, while the other kinds take whatever find_digest knows except SHA-1. An unknown name
    // gives null, which matches neither address.
    if (ctx->kind == Kind::TlsPrf) offered = algorithm == &SHA256 || algorithm == &SHA384;
    if (!offered) {
      raise_error(ctx->provctx, kReasonUnsupported, "digest %.*s not offered for this KDF",
                  static_cast<int>(name.size()), name.data());
      return 0;
    }
    ctx->algorithm = algorithm;
  }
  if (ctx->kind != Kind::TlsPrf) {
    if (const OSSL_PARAM* p = param_find(params, OSSL_KDF_PARAM_MODE)) {
      int mode = 0;
      // The mode goes through a local so that a refused one leaves the context's mode unchanged.
      if (!read_mode(p, &mode)) return 0;
      if (ctx->kind == Kind::Tls13 && mode == EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND) {
        raise_error(ctx->provctx, kReasonUnsupported, "TLS13-KDF extracts or expands, not both");
        return 0;
      }
      ctx->mode = mode;
    }
    if (!read_octets(params, OSSL_KDF_PARAM_KEY, &ctx->key, &ctx->key_set) ||
        !read_octets(params, OSSL_KDF_PARAM_SALT, &ctx->salt, &ctx->salt_set)) {
      return 0;
    }
  }
  if (ctx->kind == Kind::Hkdf) {
    // Info pieces of one call join; a later call's replace them.
    if (param_find(params, OSSL_KDF_PARAM_INFO) != nullptr) {
      // Pieces gather in a local first, so a malformed one leaves the earlier info in place.
      SecretBytes info;
      if (!append_all(params, OSSL_KDF_PARAM_INFO, &info)) return 0;
      ctx->info = std::move(info);
    }
  }
  if (ctx->kind == Kind::Tls13) {
    if (!read_octets(params, OSSL_KDF_PARAM_PREFIX, &ctx->prefix) ||
        !read_octets(params, OSSL_KDF_PARAM_LABEL, &ctx->label) ||
        !read_octets(params, OSSL_KDF_PARAM_DATA, &ctx->data)) {
      return 0;
    }
  }
  if (ctx->kind == Kind::TlsPrf) {
    // The secret lands in key and key_set, which lets kdf_derive make one check for a missing key
    // across the kinds.
    if (!read_octets(params, OSSL_KDF_PARAM_SECRET, &ctx->key, &ctx->key_set)) return 0;
    // Seeds join, across calls too, until a reset: libssl passes the label
    // first and the seeds after it.
    if (!append_all(params, OSSL_KDF_PARAM_SEED, &ctx->info)) return 0;
  }
  return 1;
}

// HKDF-Expand of |prk| (at most 64 bytes) with |info| pieces into |out|.
bool expand(KdfCtx* ctx, Bytes prk, std::span<const Bytes> info, std::span<std::uint8_t> out) {
  // Checked here because the safe interface treats an overlong PRK as fatal. The expand-only mode
  // passes the caller's key straight in, so its length is not otherwise bounded.
  if (prk.size() > MAX_HKDF_PRK_LEN) {
    raise_error(ctx->provctx, kReasonKeyTooLong, "PRK of %zu bytes: at most %zu are taken",
                prk.size(), MAX_HKDF_PRK_LEN);
    return false;
  }
  HkdfPrk key = hkdf_prk_from_bytes(*ctx->algorithm, prk);
  Result<HkdfOkm> okm = hkdf_prk_expand(key, info, out.size());
  // The fill is reached only if the expansion succeeded, since the value of a failed result must
  // not be read. The output may be partly written on failure; kdf_derive wipes it.
  if (!okm || !hkdf_okm_fill(std::move(okm.value()), out)) {
    raise_error(ctx->provctx, kReasonOperationFailed, "HKDF-Expand to %zu bytes failed",
                out.size());
    return false;
  }
  return true;
}

// HKDF-Extract: HMAC keyed with the salt (at most 64 bytes) over the input.
bool extract(KdfCtx* ctx, Bytes salt, Bytes ikm, std::span<std::uint8_t> out) {
  // Extraction yields exactly one digest, with no truncation: SHA-256 gives 32 bytes, so a request
  // for 16 or 48 is refused.
  if (out.size() != ctx->algorithm->output_len) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "extraction gives %zu bytes, not %zu",
                ctx->algorithm->output_len, out.size());
    return false;
  }
  // The salt is the HMAC key in this path, so the limit is the HMAC one of 64 bytes, not the 80
  // that combined HKDF allows.
  if (salt.size() > MAX_HMAC_KEY_LEN) {
    raise_error(ctx->provctx, kReasonKeyTooLong, "salt of %zu bytes: at most %zu are taken",
                salt.size(), MAX_HMAC_KEY_LEN);
    return false;
  }
  HmacTag tag = hmac_sign(*ctx->algorithm, salt, ikm);
  std::copy(tag.bytes.begin(), tag.bytes.begin() + tag.len, out.begin());
  // The tag is the PRK itself, so the local copy is cleared once the caller has it.
  wipe(tag.bytes);
  return true;
}

// HKDF-Expand-Label: the info is the HkdfLabel of the output length, the
// prefix joined with the label, and the context.
bool expand_label(KdfCtx* ctx, Bytes secret, Bytes prefix, Bytes label, Bytes context,
                  std::span<std::uint8_t> out) {
  // Each limit is what its length field can hold: one byte for prefix and label together, one for
  // the context, two for the output. Past these, the casts below would drop high bits and encode a
  // wrong length.
  if (prefix.size() + label.size() > 255 || context.size() > 255 || out.size() > 0xffff) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "label or context over 255 bytes");
    return false;
  }
  // The length goes high byte first. For 32 output bytes, a 6-byte prefix, a 7-byte label and a
  // 32-byte context, the info is 00 20, 0d, the 13 label bytes, 20 and the context: 49 bytes in
  // all.
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(out.size() >> 8),
                                  static_cast<std::uint8_t>(out.size())};
  const std::uint8_t label_len[1] = {static_cast<std::uint8_t>(prefix.size() + label.size())};
  const std::uint8_t context_len[1] = {static_cast<std::uint8_t>(context.size())};
  // The pieces are views of the arrays above and the caller's buffers, so they must all outlive
  // the expand call. Their order is the encoding.
  const Bytes info[] = {length, label_len, prefix, label, context_len, context};
  return expand(ctx, secret, info, out);
}

// Extract only ignores info, expand only ignores the salt and takes the key as the PRK, and the
// default case does both steps. The split modes use the helpers shared with TLS13-KDF.
bool derive_hkdf(KdfCtx* ctx, std::span<std::uint8_t> out) {
  Bytes info[] = {ctx->info.span()};
  switch (ctx->mode) {
    case EVP_KDF_HKDF_MODE_EXTRACT_ONLY:
      return extract(ctx, ctx->salt.span(), ctx->key.span(), out);
    case EVP_KDF_HKDF_MODE_EXPAND_ONLY:
      return expand(ctx, ctx->key.span(), info, out);
    default: {
      // Must precede hkdf_salt_new, where a longer salt would be fatal instead of an error.
      if (ctx->salt.size() > MAX_HKDF_SALT_LEN) {
        raise_error(ctx->provctx, kReasonKeyTooLong, "salt of %zu bytes: at most %zu are taken",
                    ctx->salt.size(), MAX_HKDF_SALT_LEN);
        return false;
      }
      HkdfPrk prk =
          hkdf_salt_extract(hkdf_salt_new(*ctx->algorithm, ctx->salt.span()), ctx->key.span());
      Result<HkdfOkm> okm = hkdf_prk_expand(prk, info, out.size());
      if (!okm || !hkdf_okm_fill(std::move(okm.value()), out)) {
        raise_error(ctx->provctx, kReasonOperationFailed, "HKDF to %zu bytes failed", out.size());
        return false;
      }
      return true;
    }
  }
}

// The key schedule's extraction: a previous secret first becomes the salt
// through the "derived" expansion over the hash of nothing; no input secret
// means a hash length of zeros.
bool derive_tls13(KdfCtx* ctx, std::span<std::uint8_t> out) {
  // Here the key is the secret to expand and data is the context, passed through as given.
  if (ctx->mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY) {
    return expand_label(ctx, ctx->key.span(), ctx->prefix.span(), ctx->label.span(),
                        ctx->data.span(), out);
  }
  const std::size_t len = ctx->algorithm->output_len;
  // Kept outside the conditional because ikm may be a view of it until extract returns.
  SecretBytes zeros(len);
  Bytes ikm = ctx->key_set ? ctx->key.span() : zeros.span();
  SecretBytes salt;
  if (ctx->salt_set) {
    DigestValue empty_hash = digest_one_shot(*ctx->algorithm, {});
    salt = SecretBytes(len);
    // The salt parameter acts as the PRK of this expansion, and its result, one digest long,
    // becomes the real salt. With no salt parameter the salt stays empty, which HMAC pads to the
    // same key block as a run of zeros.
    if (!expand_label(ctx, ctx->salt.span(), ctx->prefix.span(), ctx->label.span(),
                      empty_hash.as_bytes(), salt.span())) {
      return false;
    }
  }
  return extract(ctx, salt.span(), ikm, out);
}

bool derive_prf(KdfCtx* ctx, std::span<std::uint8_t> out) {
  // The seeds include the label, so an empty buffer means that neither was given.
  if (ctx->info.empty()) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "the PRF needs a seed");
    return false;
  }
  std::optional<TlsPrfSecret> secret = tls_prf_secret_new(*ctx->algorithm, ctx->key.span());
  if (!secret) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "the PRF needs a secret");
    return false;
  }
  std::optional<SecretBytes> derived =
      tls_prf_secret_derive(std::move(*secret), {}, ctx->info.span(), out.size());
  if (!derived || derived->size() != out.size()) {
    raise_error(ctx->provctx, kReasonOperationFailed, "the PRF to %zu bytes failed", out.size());
    return false;
  }
  std::copy(derived->span().begin(), derived->span().end(), out.begin());
  return true;
}

int kdf_derive(void* vctx, unsigned char* key, size_t keylen, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  // Comes first so that a digest, mode or key passed with this call counts in the checks below.
  // PRF seeds passed here are appended to those already held.
  if (!kdf_set_ctx_params(ctx, params)) return 0;
  if (ctx->algorithm == nullptr) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "no digest set");
    return 0;
  }
  // Only TLS13 extraction can run without a key, using zeros in its place. An empty key that was
  // set passes this check.
  bool needs_key = ctx->kind != Kind::Tls13 || ctx->mode == EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  if (needs_key && !ctx->key_set) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "no key set");
    return 0;
  }
  if (keylen == 0) {
    raise_error(ctx->provctx, kReasonInvalidArgument, "nothing to derive");
    return 0;
  }
  std::span<std::uint8_t> out(key, keylen);
  bool ok = false;
  switch (ctx->kind) {
    case Kind::Hkdf:
      ok = derive_hkdf(ctx, out);
      break;
    case Kind::Tls13:
      ok = derive_tls13(ctx, out);
      break;
    case Kind::TlsPrf:
      ok = derive_prf(ctx, out);
      break;
  }
  // Wipes what a failed derivation may have written, so the caller is not left with partial key
  // material. The refusals above return before anything is written.
  if (!ok) wipe(out);
  return ok ? 1 : 0;
}

int kdf_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<KdfCtx*>(vctx);
  OSSL_PARAM* p = param_find(params, OSSL_KDF_PARAM_SIZE);
  if (p == nullptr) return 1;
  // The largest size_t stands for "no fixed size", the answer for modes that expand and for the
  // PRF. Extraction has one size, that of the digest, and so fails while no digest is set.
  std::size_t size = std::numeric_limits<std::size_t>::max();
  if (ctx->kind != Kind::TlsPrf && ctx->mode == EVP_KDF_HKDF_MODE_EXTRACT_ONLY) {
    if (ctx->algorithm == nullptr) return 0;
    size = ctx->algorithm->output_len;
  }
  return param_set_size_t(p, size) ? 1 : 0;
}

const OSSL_PARAM* kdf_gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_KDF_PARAM_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

// What HKDF and TLS13-KDF both read.
constexpr OSSL_PARAM kHkdfSettables[] = {
    {OSSL_KDF_PARAM_MODE, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
    {OSSL_KDF_PARAM_MODE, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {OSSL_KDF_PARAM_PROPERTIES, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {OSSL_KDF_PARAM_DIGEST, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
    {OSSL_KDF_PARAM_KEY, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
    {OSSL_KDF_PARAM_SALT, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
};

// kHkdfSettables, then |own|, then the end entry.
template <std::size_t N>
constexpr std::array<OSSL_PARAM, std::size(kHkdfSettables) + N + 1> hkdf_settables_with(
    const OSSL_PARAM (&own)[N]) {
  // The length is known at compile time: six shared entries, N own ones and the terminator. HKDF
  // with one own entry gets 8, and TLS13-KDF with three gets 10.
  std::array<OSSL_PARAM, std::size(kHkdfSettables) + N + 1> out{};
  std::copy(std::begin(kHkdfSettables), std::end(kHkdfSettables), out.begin());
  std::copy(std::begin(own), std::end(own), out.begin() + std::size(kHkdfSettables));
  out.back() = {nullptr, 0, nullptr, 0, 0};
  return out;
}

template <Kind K>
const OSSL_PARAM* kdf_settable_ctx_params(void*, void*) {
  // Static storage is needed because the caller receives a bare pointer into the array. The tables
  // must name what kdf_set_ctx_params reads, so a new parameter belongs in both places.
  static constexpr auto hkdf = hkdf_settables_with({
      {OSSL_KDF_PARAM_INFO, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
  });
  static constexpr auto tls13 = hkdf_settables_with({
      {OSSL_KDF_PARAM_PREFIX, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_KDF_PARAM_LABEL, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_KDF_PARAM_DATA, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
  });
  static const OSSL_PARAM prf[] = {
      {OSSL_KDF_PARAM_PROPERTIES, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_KDF_PARAM_DIGEST, OSSL_PARAM_UTF8_STRING, nullptr, 0, 0},
      {OSSL_KDF_PARAM_SECRET, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_KDF_PARAM_SEED, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return K == Kind::Hkdf ? hkdf.data() : K == Kind::Tls13 ? tls13.data() : prf;
}

using VoidFn = void (*)();

// Only the constructor and the settable list depend on K; the other functions read the kind from
// the context. The casts erase the signatures, so the compiler cannot check that a function fits
// its id.
template <Kind K>
const OSSL_DISPATCH kFunctions[] = {
    {OSSL_FUNC_KDF_NEWCTX, reinterpret_cast<VoidFn>(kdf_newctx<K>)},
    {OSSL_FUNC_KDF_DUPCTX, reinterpret_cast<VoidFn>(kdf_dupctx)},
    {OSSL_FUNC_KDF_FREECTX, reinterpret_cast<VoidFn>(kdf_freectx)},
    {OSSL_FUNC_KDF_RESET, reinterpret_cast<VoidFn>(kdf_reset)},
    {OSSL_FUNC_KDF_DERIVE, reinterpret_cast<VoidFn>(kdf_derive)},
    {OSSL_FUNC_KDF_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(kdf_settable_ctx_params<K>)},
    {OSSL_FUNC_KDF_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(kdf_set_ctx_params)},
    {OSSL_FUNC_KDF_GETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(kdf_gettable_ctx_params)},
    {OSSL_FUNC_KDF_GET_CTX_PARAMS, reinterpret_cast<VoidFn>(kdf_get_ctx_params)},
    {0, nullptr},
};

// The names by which the KDFs are fetched, each tied to the table of its kind. The null row ends
// the list.
const OSSL_ALGORITHM kKdfs[] = {
    {"HKDF", kProperties, kFunctions<Kind::Hkdf>, nullptr},
    {"TLS13-KDF", kProperties, kFunctions<Kind::Tls13>, nullptr},
    {"TLS1-PRF", kProperties, kFunctions<Kind::TlsPrf>, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* kdf_algorithms() {
  return kKdfs;
}

}  // namespace ozm_lc_rs::provider
