// The AEAD ciphers AES-128-GCM, AES-256-GCM and ChaCha20-Poly1305 over the
// safe interface, which seals and opens whole messages only.
//
// Plain use, as libssl's TLS 1.3 records make it: the nonce comes with init,
// additional data in updates without output, the tag (when opening) before
// the data, then the whole message in one update, which seals or opens it;
// an opened plaintext is written only once its tag checked. Final gives no
// bytes, and a second data update fails. A message whose additional data is
// a TLS 1.3 record header goes through the record forms: for AES-GCM the key
// that refuses a sequence number that does not grow.
//
// TLS 1.2 records (once "tls-version" or "tlsivfixed" is set): "tlsaad"
// gives each record's sequence number and header, then one in-place update
// seals or opens the record. GCM's explicit nonce is the sequence number
// (the fixed part and the sequence number make the nonce; the nonce's other
// bytes are zero, so explicit nonces grow with every record), and
// ChaCha20-Poly1305's nonce is the IV XOR the sequence number.
#include <openssl/evp.h>
#include <openssl/prov_ssl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "internal.h"
#include "ozm_lc_rs/aead.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs::provider {
namespace {

constexpr std::size_t kTlsAadLen = 13;
constexpr std::size_t kExplicitNonceLen = 8;
constexpr std::size_t kFixedIvLen = 4;

struct CipherInfo {
  const AeadAlgorithm* aead;
  bool gcm;
  unsigned mode;  // the core's mode number
};

const CipherInfo kAes128Gcm{&AES_128_GCM, true, EVP_CIPH_GCM_MODE};
const CipherInfo kAes256Gcm{&AES_256_GCM, true, EVP_CIPH_GCM_MODE};
const CipherInfo kChaCha20Poly1305{&CHACHA20_POLY1305, false, EVP_CIPH_STREAM_CIPHER};

struct CipherCtx {
  ProviderContext* provctx = nullptr;
  const CipherInfo* info = nullptr;
  bool encrypting = true;

  SecretBytes key;
  // Made from |key| when first needed; dropped when the key changes.
  std::optional<AeadKey> plain_key;
  std::optional<TlsRecordKey> record_key;  // TLS 1.3 or 1.2 form, one direction

  Nonce iv{};
  bool iv_set = false;

  // One plain message.
  std::vector<std::uint8_t> aad;
  Tag tag{};
  bool tag_set = false;  // opening: the expected tag; sealing: the tag made
  bool data_done = false;
  bool failed = false;

  // TLS 1.2 records.
  bool tls12 = false;
  int tls_version = 0;
  std::size_t tls_mac_size = 0;
  std::array<std::uint8_t, kFixedIvLen> fixed_iv{};
  bool fixed_iv_set = false;
  std::array<std::uint8_t, kTlsAadLen> tls_aad{};
  bool tls_aad_set = false;
  std::size_t payload_len = 0;

  // Where records are opened before their plaintext is released.
  std::vector<std::uint8_t> scratch;

  ~CipherCtx() {
    wipe(scratch);
    wipe(iv);
    wipe(tag);
    wipe(fixed_iv);
    wipe(aad);
  }
};

bool fail(CipherCtx* ctx, const char* what) {
  raise_error(ctx->provctx, kReasonOperationFailed, "%s", what);
  return false;
}

__attribute__((noinline)) const AeadKey* make_plain_key(CipherCtx* ctx) {
  Result<AeadKey> made = aead_key_new(*ctx->info->aead, ctx->key.span());
  if (!made) return nullptr;
  ctx->plain_key.emplace(std::move(made.value()));
  return &*ctx->plain_key;
}

// Made once per key, then taken on every record without a call.
inline const AeadKey* plain_key(CipherCtx* ctx) {
  return ctx->plain_key ? &*ctx->plain_key : make_plain_key(ctx);
}

const TlsRecordKey* record_key(CipherCtx* ctx, TlsProtocol protocol) {
  RecordDirection direction = ctx->encrypting ? RecordDirection::Seal : RecordDirection::Open;
  if (ctx->record_key &&
      (ctx->record_key->protocol != protocol || ctx->record_key->direction != direction)) {
    ctx->record_key.reset();
  }
  if (!ctx->record_key) {
    Result<TlsRecordKey> made =
        tls_record_key_new(*ctx->info->aead, protocol, ctx->key.span(), direction);
    if (!made) return nullptr;
    ctx->record_key.emplace(std::move(made.value()));
  }
  return &*ctx->record_key;
}

template <const CipherInfo* I>
void* cipher_newctx(void* provctx) {
  auto* ctx = new (std::nothrow) CipherCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = static_cast<ProviderContext*>(provctx);
  ctx->info = I;
  return ctx;
}

void cipher_freectx(void* vctx) {
  delete static_cast<CipherCtx*>(vctx);
}

// A copy starts its keys afresh, so a context sealing TLS records (whose
// sequence check lives in its record key) is not copied: the two could each
// seal the same sequence number under one nonce.
void* cipher_dupctx(void* vctx) {
  auto* from = static_cast<CipherCtx*>(vctx);
  if (from->encrypting && (from->tls12 || from->record_key)) {
    fail(from, "a context sealing TLS records is not copied");
    return nullptr;
  }
  auto* ctx = new (std::nothrow) CipherCtx;
  if (ctx == nullptr) return nullptr;
  ctx->provctx = from->provctx;
  ctx->info = from->info;
  ctx->encrypting = from->encrypting;
  ctx->key = SecretBytes(from->key.span());
  ctx->iv = from->iv;
  ctx->iv_set = from->iv_set;
  ctx->aad = from->aad;
  ctx->tag = from->tag;
  ctx->tag_set = from->tag_set;
  ctx->data_done = from->data_done;
  ctx->failed = from->failed;
  ctx->tls12 = from->tls12;
  ctx->tls_version = from->tls_version;
  ctx->tls_mac_size = from->tls_mac_size;
  ctx->fixed_iv = from->fixed_iv;
  ctx->fixed_iv_set = from->fixed_iv_set;
  ctx->tls_aad = from->tls_aad;
  ctx->tls_aad_set = from->tls_aad_set;
  ctx->payload_len = from->payload_len;
  return ctx;
}

// The record's sequence number and header; the length field becomes the
// payload's length.
bool set_tls_aad(CipherCtx* ctx, std::span<const std::uint8_t> aad) {
  if (aad.size() != kTlsAadLen) return fail(ctx, "TLS record additional data is 13 bytes");
  std::size_t len = std::size_t{aad[11]} << 8 | aad[12];
  std::size_t overhead = AEAD_TAG_LEN;
  if (ctx->info->gcm) {
    if (len < kExplicitNonceLen) return fail(ctx, "TLS record shorter than its explicit nonce");
    len -= kExplicitNonceLen;
  }
  if (!ctx->encrypting) {
    if (len < overhead) return fail(ctx, "TLS record shorter than its tag");
    len -= overhead;
  }
  std::copy(aad.begin(), aad.end(), ctx->tls_aad.begin());
  ctx->tls_aad[11] = static_cast<std::uint8_t>(len >> 8);
  ctx->tls_aad[12] = static_cast<std::uint8_t>(len);
  ctx->payload_len = len;
  ctx->tls_aad_set = true;
  ctx->tls12 = true;
  return true;
}

int cipher_set_ctx_params(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  if (params == nullptr) return 1;
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_AEAD_IVLEN)) {
    std::size_t len = 0;
    if (!param_get_size_t(p, &len) || len != AEAD_NONCE_LEN)
      return fail(ctx, "the nonce is 12 bytes");
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_KEYLEN)) {
    std::size_t len = 0;
    if (!param_get_size_t(p, &len) || len != ctx->info->aead->key_len)
      return fail(ctx, "the key length is fixed");
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_AEAD_TAG)) {
    if (p->data_type != OSSL_PARAM_OCTET_STRING || p->data_size != AEAD_TAG_LEN)
      return fail(ctx, "the tag is 16 bytes");
    // Sealing takes only the tag's length here.
    if (p->data != nullptr) {
      if (ctx->encrypting) return fail(ctx, "a sealing context makes its own tag");
      std::memcpy(ctx->tag.data(), p->data, AEAD_TAG_LEN);
      ctx->tag_set = true;
    }
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED)) {
    std::span<const std::uint8_t> fixed;
    if (!ctx->info->gcm || !param_get_octets(p, &fixed) || fixed.size() != kFixedIvLen)
      return fail(ctx, "the fixed IV is GCM's 4 bytes");
    std::copy(fixed.begin(), fixed.end(), ctx->fixed_iv.begin());
    ctx->fixed_iv_set = true;
    ctx->tls12 = true;
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_TLS_VERSION)) {
    if (!param_get_int(p, &ctx->tls_version)) return fail(ctx, "bad TLS version");
    // TLS 1.3 records are plain messages.
    if (ctx->tls_version >= SSL3_VERSION && ctx->tls_version <= TLS1_2_VERSION) ctx->tls12 = true;
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_TLS_MAC_SIZE)) {
    if (!param_get_size_t(p, &ctx->tls_mac_size)) return fail(ctx, "bad TLS MAC size");
  }
  if (const OSSL_PARAM* p = param_find(params, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD)) {
    std::span<const std::uint8_t> aad;
    if (!param_get_octets(p, &aad) || !set_tls_aad(ctx, aad)) return 0;
  }
  return 1;
}

int cipher_init(void* vctx, const unsigned char* key, size_t keylen, const unsigned char* iv,
                size_t ivlen, const OSSL_PARAM params[], bool encrypting) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  if (ctx->encrypting != encrypting) ctx->record_key.reset();
  ctx->encrypting = encrypting;
  if (key != nullptr) {
    if (keylen != ctx->info->aead->key_len) return fail(ctx, "wrong key length");
    ctx->key = SecretBytes(std::span<const std::uint8_t>(key, keylen));
    ctx->plain_key.reset();
    ctx->record_key.reset();
  }
  if (iv != nullptr) {
    if (ivlen != AEAD_NONCE_LEN) return fail(ctx, "the nonce is 12 bytes");
    std::copy(iv, iv + AEAD_NONCE_LEN, ctx->iv.begin());
    ctx->iv_set = true;
  }
  // Additional data and tags are public: they are cleared, not wiped.
  ctx->aad.clear();
  ctx->tag_set = false;
  ctx->data_done = false;
  ctx->failed = false;
  ctx->tls_aad_set = false;
  return cipher_set_ctx_params(ctx, params);
}

int cipher_encrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                        const unsigned char* iv, size_t ivlen, const OSSL_PARAM params[]) {
  return cipher_init(vctx, key, keylen, iv, ivlen, params, true);
}

int cipher_decrypt_init(void* vctx, const unsigned char* key, size_t keylen,
                        const unsigned char* iv, size_t ivlen, const OSSL_PARAM params[]) {
  return cipher_init(vctx, key, keylen, iv, ivlen, params, false);
}

// A TLS 1.3 record header (application data, version 0x0303) whose length
// is that of |data_len| bytes and the tag.
bool is_tls13_header(std::span<const std::uint8_t> aad, std::size_t data_len) {
  return aad.size() == TLS_RECORD_HEADER_LEN && aad[0] == 0x17 && aad[1] == 0x03 &&
         aad[2] == 0x03 && (std::size_t{aad[3]} << 8 | aad[4]) == data_len + AEAD_TAG_LEN;
}

bool buffers_overlap(const unsigned char* a, const unsigned char* b, std::size_t len) {
  auto x = reinterpret_cast<std::uintptr_t>(a), y = reinterpret_cast<std::uintptr_t>(b);
  return x < y + len && y < x + len;
}

// Seals or opens the plain message |in| into |out| (|len| bytes each).
bool plain_message(CipherCtx* ctx, unsigned char* out, const unsigned char* in, std::size_t len) {
  if (ctx->key.empty() || !ctx->iv_set) return fail(ctx, "no key or nonce set");
  if (!ctx->encrypting && !ctx->tag_set) return fail(ctx, "the tag comes before the data");
  const bool record = is_tls13_header(ctx->aad, len);
  // The GCM record forms are the TLS 1.3 key; ChaCha20-Poly1305 records use
  // the plain key.
  const TlsRecordKey* record13 = nullptr;
  const AeadKey* key = nullptr;
  if (record && ctx->info->gcm) {
    record13 = record_key(ctx, TlsProtocol::Tls13);
    if (record13 == nullptr) return fail(ctx, "cannot make the record key");
  } else {
    key = plain_key(ctx);
    if (key == nullptr) return fail(ctx, "cannot make the key");
  }

  // A record seals in place on the record key's own context: the same
  // library form, and its sequence check, that the record seal uses, with
  // no copy of the record.
  const AeadKey& used = record13 ? record13->key : *key;
  if (ctx->encrypting) {
    // A record's additional data is its header, as gathered.
    std::span<const std::uint8_t> aad = ctx->aad;
    // The library seals from one buffer into another, or in place; only a
    // partial overlap needs the copy first.
    const bool partial_overlap = out != in && len != 0 && buffers_overlap(out, in, len);
    if (partial_overlap) std::memmove(out, in, len);
    Result<Tag> tag = partial_overlap
                          ? aead_seal_separate_tag(used, ctx->iv, aad, {out, len})
                          : aead_seal_separate_tag_to(used, ctx->iv, aad, {in, len}, {out, len});
    if (!tag) return fail(ctx, record ? "sealing the record failed" : "sealing failed");
    ctx->tag = tag.value();
    ctx->tag_set = true;
    return true;
  }

  // In place (as libssl opens its records) the library opens with the tag
  // apart and zeroes the buffer on failure, so no plaintext is given out
  // unchecked and nothing is copied.
  if (out == in) {
    if (!aead_open_separate_tag(used, ctx->iv, ctx->aad, {out, len}, ctx->tag))
      return fail(ctx, "the tag did not check");
    return true;
  }
  // Into another buffer, nothing reaches |out| unless the tag checked: the
  // scratch buffer keeps its size from record to record.
  if (ctx->scratch.size() < len + AEAD_TAG_LEN) ctx->scratch.resize(len + AEAD_TAG_LEN);
  std::span<std::uint8_t> buffer(ctx->scratch.data(), len + AEAD_TAG_LEN);
  if (len != 0) std::memcpy(buffer.data(), in, len);
  std::copy(ctx->tag.begin(), ctx->tag.end(), buffer.begin() + len);
  RecordHeader header{};
  if (record) std::copy(ctx->aad.begin(), ctx->aad.end(), header.begin());
  Result<std::span<std::uint8_t>> opened =
      record ? (record13 ? tls_record_open(*record13, ctx->iv, header, buffer)
                         : tls_record_open(*key, ctx->iv, header, buffer))
             : aead_open_in_place(*key, ctx->iv, ctx->aad, buffer);
  if (!opened) return fail(ctx, "the tag did not check");
  if (len != 0) std::memcpy(out, opened.value().data(), len);
  return true;
}

// One TLS 1.2 record, in place: GCM's explicit nonce, the payload, the tag.
bool tls12_record(CipherCtx* ctx, unsigned char* out, size_t* outl, const unsigned char* in,
                  std::size_t len) {
  ctx->tls_aad_set = false;
  if (ctx->key.empty()) return fail(ctx, "no key set");
  if (out != in) return fail(ctx, "TLS records are sealed and opened in place");
  const std::size_t lead = ctx->info->gcm ? kExplicitNonceLen : 0;
  if (len != lead + ctx->payload_len + AEAD_TAG_LEN)
    return fail(ctx, "the record's length differs from its header's");
  const std::uint8_t* seq = ctx->tls_aad.data();
  Nonce nonce{};
  const AeadKey* key = nullptr;
  if (ctx->info->gcm) {
    if (!ctx->fixed_iv_set) return fail(ctx, "no fixed IV set");
    std::copy(ctx->fixed_iv.begin(), ctx->fixed_iv.end(), nonce.begin());
    if (ctx->encrypting) std::memcpy(out, seq, kExplicitNonceLen);
    std::memcpy(nonce.data() + kFixedIvLen, out, kExplicitNonceLen);
    const TlsRecordKey* record = record_key(ctx, TlsProtocol::Tls12);
    if (record == nullptr) return fail(ctx, "cannot make the record key");
    key = &record->key;
  } else {
    if (!ctx->iv_set) return fail(ctx, "no IV set");
    nonce = ctx->iv;
    for (std::size_t i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];
    key = plain_key(ctx);
    if (key == nullptr) return fail(ctx, "cannot make the key");
  }
  unsigned char* payload = out + lead;
  bool ok;
  if (ctx->encrypting) {
    Result<Tag> tag =
        aead_seal_separate_tag(*key, nonce, ctx->tls_aad, {payload, ctx->payload_len});
    ok = tag.ok();
    if (ok) std::copy(tag.value().begin(), tag.value().end(), payload + ctx->payload_len);
    *outl = ok ? len : 0;
  } else {
    ok = aead_open_in_place(*key, nonce, ctx->tls_aad, {payload, ctx->payload_len + AEAD_TAG_LEN})
             .ok();
    *outl = ok ? ctx->payload_len : 0;
  }
  wipe(nonce);
  if (!ok)
    return fail(ctx, ctx->encrypting ? "sealing the record failed" : "the tag did not check");
  return true;
}

int cipher_update(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                  const unsigned char* in, size_t inl) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  *outl = 0;
  if (ctx->tls_aad_set) {
    if (outsize < inl) return fail(ctx, "output too small");
    return tls12_record(ctx, out, outl, in, inl) ? 1 : 0;
  }
  if (ctx->tls12) return fail(ctx, "each TLS record needs its additional data first");
  if (ctx->data_done) return fail(ctx, "the message was already sealed or opened");
  if (out == nullptr) {
    ctx->aad.insert(ctx->aad.end(), in, in + inl);
    *outl = inl;
    return 1;
  }
  if (outsize < inl) return fail(ctx, "output too small");
  ctx->data_done = true;
  if (!plain_message(ctx, out, in, inl)) {
    ctx->failed = true;
    return 0;
  }
  *outl = inl;
  return 1;
}

int cipher_final(void* vctx, unsigned char* out, size_t* outl, size_t) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  *outl = 0;
  if (ctx->tls12) return 1;
  if (ctx->failed) return 0;
  if (!ctx->data_done) {
    // An empty message: only the additional data is authenticated.
    ctx->data_done = true;
    if (!plain_message(ctx, out, out, 0)) {
      ctx->failed = true;
      return 0;
    }
  }
  return 1;
}

// EVP_Cipher's one call: data as an update, no input as the final.
int cipher_cipher(void* vctx, unsigned char* out, size_t* outl, size_t outsize,
                  const unsigned char* in, size_t inl) {
  if (in == nullptr) return cipher_final(vctx, out, outl, outsize);
  return cipher_update(vctx, out, outl, outsize, in, inl);
}

// The two keys are the same text; stops at the first difference.
bool key_is(const char* key, const char* name) {
  while (*key != '\0' && *key == *name) ++key, ++name;
  return *key == *name;
}

// A length as the core asks for it, a size_t, is written at once; any
// other width goes through the general conversion.
bool set_length(OSSL_PARAM* p, std::size_t value) {
  if (p->data_type == OSSL_PARAM_UNSIGNED_INTEGER && p->data_size == sizeof(value) &&
      p->data != nullptr) {
    std::memcpy(p->data, &value, sizeof(value));
    p->return_size = sizeof(value);
    return true;
  }
  return param_set_size_t(p, value);
}

// One pass over the request: the core asks for one value at a time (the IV
// length at every init, the tag after every seal), so looking each key up
// in turn would cost more than answering.
int cipher_get_ctx_params(void* vctx, OSSL_PARAM params[]) {
  auto* ctx = static_cast<CipherCtx*>(vctx);
  for (OSSL_PARAM* p = params; p != nullptr && p->key != nullptr; ++p) {
    const char* key = p->key;
    bool ok = true;
    if (key_is(key, OSSL_CIPHER_PARAM_IVLEN)) {
      ok = set_length(p, AEAD_NONCE_LEN);
    } else if (key_is(key, OSSL_CIPHER_PARAM_AEAD_TAG)) {
      if (!ctx->encrypting || !ctx->tag_set) return fail(ctx, "no tag made yet");
      if (p->data_size != AEAD_TAG_LEN) return fail(ctx, "the tag is 16 bytes");
      if (p->data_type == OSSL_PARAM_OCTET_STRING && p->data != nullptr) {
        std::memcpy(p->data, ctx->tag.data(), AEAD_TAG_LEN);
        p->return_size = AEAD_TAG_LEN;
      } else {
        ok = param_set_octets(p, ctx->tag);
      }
    } else if (key_is(key, OSSL_CIPHER_PARAM_KEYLEN)) {
      ok = set_length(p, ctx->info->aead->key_len);
    } else if (key_is(key, OSSL_CIPHER_PARAM_AEAD_TAGLEN) ||
               key_is(key, OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD)) {
      ok = set_length(p, AEAD_TAG_LEN);
    }
    if (!ok) return 0;
  }
  return 1;
}

template <const CipherInfo* I>
int cipher_get_params(OSSL_PARAM params[]) {
  const struct {
    const char* key;
    std::size_t value;
  } sizes[] = {
      {OSSL_CIPHER_PARAM_MODE, I->mode},
      {OSSL_CIPHER_PARAM_KEYLEN, I->aead->key_len},
      {OSSL_CIPHER_PARAM_IVLEN, AEAD_NONCE_LEN},
      {OSSL_CIPHER_PARAM_BLOCK_SIZE, 1},
  };
  for (const auto& s : sizes) {
    OSSL_PARAM* p = param_find(params, s.key);
    if (p != nullptr &&
        !(p->data_type == OSSL_PARAM_INTEGER ? param_set_int(p, static_cast<int>(s.value))
                                             : param_set_size_t(p, s.value))) {
      return 0;
    }
  }
  const struct {
    const char* key;
    int value;
  } flags[] = {
      {OSSL_CIPHER_PARAM_AEAD, 1},         {OSSL_CIPHER_PARAM_CUSTOM_IV, 1},
      {OSSL_CIPHER_PARAM_CTS, 0},          {OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, 0},
      {OSSL_CIPHER_PARAM_HAS_RAND_KEY, 0},
  };
  for (const auto& f : flags) {
    OSSL_PARAM* p = param_find(params, f.key);
    if (p != nullptr && !param_set_int(p, f.value)) return 0;
  }
  return 1;
}

const OSSL_PARAM* cipher_gettable_params(void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_CIPHER_PARAM_MODE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(unsigned), 0},
      {OSSL_CIPHER_PARAM_KEYLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_IVLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_BLOCK_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_AEAD, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_CIPHER_PARAM_CUSTOM_IV, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_CIPHER_PARAM_CTS, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_CIPHER_PARAM_TLS1_MULTIBLOCK, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_CIPHER_PARAM_HAS_RAND_KEY, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

const OSSL_PARAM* cipher_gettable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_CIPHER_PARAM_KEYLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_IVLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_AEAD_TAGLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_AEAD_TAG, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_CIPHER_PARAM_AEAD_TLS1_AAD_PAD, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t),
       0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

const OSSL_PARAM* cipher_settable_ctx_params(void*, void*) {
  static const OSSL_PARAM params[] = {
      {OSSL_CIPHER_PARAM_AEAD_IVLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_KEYLEN, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {OSSL_CIPHER_PARAM_AEAD_TAG, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_CIPHER_PARAM_AEAD_TLS1_AAD, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_CIPHER_PARAM_AEAD_TLS1_IV_FIXED, OSSL_PARAM_OCTET_STRING, nullptr, 0, 0},
      {OSSL_CIPHER_PARAM_TLS_VERSION, OSSL_PARAM_INTEGER, nullptr, sizeof(int), 0},
      {OSSL_CIPHER_PARAM_TLS_MAC_SIZE, OSSL_PARAM_UNSIGNED_INTEGER, nullptr, sizeof(size_t), 0},
      {nullptr, 0, nullptr, 0, 0},
  };
  return params;
}

using VoidFn = void (*)();

template <const CipherInfo* I>
const OSSL_DISPATCH kFunctions[] = {
    {OSSL_FUNC_CIPHER_NEWCTX, reinterpret_cast<VoidFn>(cipher_newctx<I>)},
    {OSSL_FUNC_CIPHER_FREECTX, reinterpret_cast<VoidFn>(cipher_freectx)},
    {OSSL_FUNC_CIPHER_DUPCTX, reinterpret_cast<VoidFn>(cipher_dupctx)},
    {OSSL_FUNC_CIPHER_ENCRYPT_INIT, reinterpret_cast<VoidFn>(cipher_encrypt_init)},
    {OSSL_FUNC_CIPHER_DECRYPT_INIT, reinterpret_cast<VoidFn>(cipher_decrypt_init)},
    {OSSL_FUNC_CIPHER_UPDATE, reinterpret_cast<VoidFn>(cipher_update)},
    {OSSL_FUNC_CIPHER_FINAL, reinterpret_cast<VoidFn>(cipher_final)},
    {OSSL_FUNC_CIPHER_CIPHER, reinterpret_cast<VoidFn>(cipher_cipher)},
    {OSSL_FUNC_CIPHER_GET_PARAMS, reinterpret_cast<VoidFn>(cipher_get_params<I>)},
    {OSSL_FUNC_CIPHER_GET_CTX_PARAMS, reinterpret_cast<VoidFn>(cipher_get_ctx_params)},
    {OSSL_FUNC_CIPHER_SET_CTX_PARAMS, reinterpret_cast<VoidFn>(cipher_set_ctx_params)},
    {OSSL_FUNC_CIPHER_GETTABLE_PARAMS, reinterpret_cast<VoidFn>(cipher_gettable_params)},
    {OSSL_FUNC_CIPHER_GETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(cipher_gettable_ctx_params)},
    {OSSL_FUNC_CIPHER_SETTABLE_CTX_PARAMS, reinterpret_cast<VoidFn>(cipher_settable_ctx_params)},
    {0, nullptr},
};

const OSSL_ALGORITHM kCiphers[] = {
    {"AES-128-GCM", kProperties, kFunctions<&kAes128Gcm>, nullptr},
    {"id-aes128-GCM", kProperties, kFunctions<&kAes128Gcm>, nullptr},
    {"2.16.840.1.101.3.4.1.6", kProperties, kFunctions<&kAes128Gcm>, nullptr},
    {"AES-256-GCM", kProperties, kFunctions<&kAes256Gcm>, nullptr},
    {"id-aes256-GCM", kProperties, kFunctions<&kAes256Gcm>, nullptr},
    {"2.16.840.1.101.3.4.1.46", kProperties, kFunctions<&kAes256Gcm>, nullptr},
    {"ChaCha20-Poly1305", kProperties, kFunctions<&kChaCha20Poly1305>, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

const OSSL_ALGORITHM* cipher_algorithms() {
  return kCiphers;
}

}  // namespace ozm_lc_rs::provider
