/*
 * Seals and opens AEAD messages and TLS records in place, and computes the five-byte masks of
 * header protection. Key constructors end in aead_key_make, which builds the cipher context and
 * tags it with a variant; the record functions later check that variant to decide whether the key
 * may be used. Sealing and opening then go through one shared pair of helpers, which treat the
 * 16-byte tag as a suffix of the message. Header mask keys are separate: they hold raw AES
 * schedules or a ChaCha20 key, and wipe them when moved from or destroyed.
 */
#include "ozm_lc_rs/aead.h"

#include <algorithm>
#include <cstring>

#include "ozm_lc/chacha.h"
#include "ozm_lc/mem.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs {
namespace {

using detail::NonceCopy;

// Declared ahead because the algorithm constants point at these functions, while their bodies
// refer back to the constants.
Result<AeadKey> init_aes128gcm(std::span<const std::uint8_t> key, std::size_t tag_len);
Result<AeadKey> init_aes256gcm(std::span<const std::uint8_t> key, std::size_t tag_len);
Result<AeadKey> init_chacha20poly1305(std::span<const std::uint8_t> key, std::size_t tag_len);

// Makes aead_key_make use the plain init call; tls_record_key_new passes a real direction instead.
constexpr int kNoDirection = -1;

}  // namespace

// Each entry carries its init function, its key length in bytes and its longest input. With
// UINT64_MAX as that limit, the length checks in the helpers never refuse a message.
const AeadAlgorithm AES_128_GCM{init_aes128gcm, 16, UINT64_MAX, 0};
const AeadAlgorithm AES_256_GCM{init_aes256gcm, 32, UINT64_MAX, 2};
const AeadAlgorithm CHACHA20_POLY1305{init_chacha20poly1305, 32, UINT64_MAX, 5};

// Builds a key for |algorithm| on the cipher |method|. The length is checked against the algorithm
// before anything is allocated, so a 32-byte key for AES_128_GCM is refused at once. Bad length,
// failed allocation and failed init are reported alike as Unspecified.
Result<AeadKey> aead_key_make(const AeadAlgorithm& algorithm, AeadKeyVariant variant,
                              const ozm_lc::AeadMethod* method, std::span<const std::uint8_t> key,
                              int direction) {
  if (key.size() != algorithm.key_len) return Unspecified{};
  auto* ctx = static_cast<ozm_lc::AeadCtx*>(ozm_lc::mem_alloc(sizeof(ozm_lc::AeadCtx)));
  if (ctx == nullptr) return Unspecified{};
  // Zeroed before init so that the free on the failure path meets a defined state.
  ozm_lc::aead_ctx_zero(ctx);
  int ok =
      direction == kNoDirection
          ? ozm_lc::EVP_AEAD_CTX_init(ctx, method, key.data(), key.size(), AEAD_TAG_LEN, nullptr)
          : ozm_lc::aead_ctx_init_with_direction(ctx, method, key.data(), key.size(), AEAD_TAG_LEN,
                                                 direction);
  if (ok != 1) {
    ozm_lc::aead_ctx_free(ctx);
    return Unspecified{};
  }
  // From here the AeadKey holds the context; only the failure path above frees it.
  return AeadKey(algorithm, variant, ctx);
}

namespace {

// The tag length argument is ignored: aead_key_make always asks for AEAD_TAG_LEN.
Result<AeadKey> init_aes128gcm(std::span<const std::uint8_t> key, std::size_t) {
  return aead_key_make(AES_128_GCM, AeadKeyVariant::Aes128Gcm, ozm_lc::aead_aes_128_gcm(), key,
                       kNoDirection);
}
Result<AeadKey> init_aes256gcm(std::span<const std::uint8_t> key, std::size_t) {
  return aead_key_make(AES_256_GCM, AeadKeyVariant::Aes256Gcm, ozm_lc::aead_aes_256_gcm(), key,
                       kNoDirection);
}
Result<AeadKey> init_chacha20poly1305(std::span<const std::uint8_t> key, std::size_t) {
  return aead_key_make(CHACHA20_POLY1305, AeadKeyVariant::ChaCha20Poly1305,
                       ozm_lc::aead_chacha20_poly1305_descriptor(), key, kNoDirection);
}

// Encrypts what follows |offset| and appends the tag, leaving the bytes before |offset| alone.
// With offset 5, a 105-byte buffer holds 100 bytes of plaintext and grows to 121. |offset| must
// not exceed the buffer's size, or the subtraction wraps; callers pass 0 or check the size first.
// |ad| must not view |buffer|, since growing it may move the storage.
Result<void> seal_in_place(const ozm_lc::AeadCtx* ctx, const AeadAlgorithm& algorithm,
                           const Nonce& nonce, std::span<const std::uint8_t> ad,
                           std::vector<std::uint8_t>& buffer, std::size_t offset) {
  std::size_t plain_len = buffer.size() - offset;
  if (plain_len > algorithm.max_input_len) return Unspecified{};
  NonceCopy copy(nonce);
  buffer.resize(buffer.size() + AEAD_TAG_LEN, 0);
  std::size_t out_len = 0;
  // Taken after the resize, which may have moved the bytes.
  std::uint8_t* body = buffer.data() + offset;
  if (ozm_lc::EVP_AEAD_CTX_seal(ctx, body, &out_len, plain_len + AEAD_TAG_LEN, copy.data(),
                                AEAD_NONCE_LEN, body, plain_len, ad.data(), ad.size()) != 1) {
    // Gives the buffer its former length back, so a caller never sees room for a tag that was not
    // written.
    buffer.resize(buffer.size() - AEAD_TAG_LEN);
    return Unspecified{};
  }
  if (out_len != plain_len + AEAD_TAG_LEN) fatal("AEAD tag of another length than 16");
  return {};
}

// Expects the ciphertext with its tag at the end, decrypts over it and returns a view of the
// plaintext only. An input of 116 bytes yields 100, one of exactly 16 yields an empty view, and a
// shorter one is refused before the subtraction could wrap. The view points into |in_out|, whose
// last 16 bytes stay outside it.
Result<std::span<std::uint8_t>> open_in_place(const ozm_lc::AeadCtx* ctx,
                                              const AeadAlgorithm& algorithm, const Nonce& nonce,
                                              std::span<const std::uint8_t> ad,
                                              std::span<std::uint8_t> in_out) {
  if (in_out.size() < AEAD_TAG_LEN) return Unspecified{};
  std::size_t cipher_len = in_out.size() - AEAD_TAG_LEN;
  if (cipher_len > algorithm.max_input_len) return Unspecified{};
  NonceCopy copy(nonce);
  std::size_t out_len = 0;
  if (ozm_lc::EVP_AEAD_CTX_open(ctx, in_out.data(), &out_len, cipher_len, copy.data(),
                                AEAD_NONCE_LEN, in_out.data(), in_out.size(), ad.data(),
                                ad.size()) != 1) {
    return Unspecified{};
  }
  if (out_len != cipher_len) fatal("AEAD tag of another length than 16");
  return in_out.first(cipher_len);
}

// Both the protocol and the variant must say TLS 1.3. Keys made for TLS 1.2 by tls_record_key_new
// are therefore refused by the record seal and open functions.
bool is_tls13_record_key(const TlsRecordKey& key) {
  return key.protocol == TlsProtocol::Tls13 &&
         (key.key.variant() == AeadKeyVariant::Aes128GcmTls13 ||
          key.key.variant() == AeadKeyVariant::Aes256GcmTls13);
}

}  // namespace

Result<AeadKey> aead_key_new(const AeadAlgorithm& algorithm, std::span<const std::uint8_t> key) {
  return algorithm.init(key, AEAD_TAG_LEN);
}

Result<void> aead_seal_append_tag(const AeadKey& key, const Nonce& nonce,
                                  std::span<const std::uint8_t> ad,
                                  std::vector<std::uint8_t>& in_out) {
  return seal_in_place(key.context(), key.algorithm(), nonce, ad, in_out, 0);
}

Result<std::span<std::uint8_t>> aead_open_in_place(const AeadKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> ad,
                                                   std::span<std::uint8_t> in_out) {
  return open_in_place(key.context(), key.algorithm(), nonce, ad, in_out);
}

// Picks the cipher method and the matching variant together, so the variant can later stand for
// the method. A protocol other than Tls13 gets the TLS 1.2 method. ChaCha20-Poly1305 is refused
// here; its records use a plain AeadKey through the overloads below.
Result<TlsRecordKey> tls_record_key_new(const AeadAlgorithm& algorithm, TlsProtocol protocol,
                                        std::span<const std::uint8_t> key,
                                        RecordDirection direction) {
  const ozm_lc::AeadMethod* method = nullptr;
  AeadKeyVariant variant;
  bool tls13 = protocol == TlsProtocol::Tls13;
  if (algorithm == AES_128_GCM) {
    method = tls13 ? ozm_lc::aead_aes_128_gcm_tls13() : ozm_lc::aead_aes_128_gcm_tls12();
    variant = tls13 ? AeadKeyVariant::Aes128GcmTls13 : AeadKeyVariant::Aes128GcmTls12;
  } else if (algorithm == AES_256_GCM) {
    method = tls13 ? ozm_lc::aead_aes_256_gcm_tls13() : ozm_lc::aead_aes_256_gcm_tls12();
    variant = tls13 ? AeadKeyVariant::Aes256GcmTls13 : AeadKeyVariant::Aes256GcmTls12;
  } else {
    return Unspecified{};
  }
  Result<AeadKey> made =
      aead_key_make(algorithm, variant, method, key, static_cast<int>(direction));
  if (!made) return made.error();
  return TlsRecordKey{std::move(made.value()), protocol, direction};
}

// |buffer| must already start with room for the record header; sealing begins after it, and the
// tag is appended. The additional data is |header| itself, not the buffer's first bytes. The nonce
// comes back on success.
Result<Nonce> tls_record_seal(const TlsRecordKey& key, const Nonce& nonce,
                              const RecordHeader& header, std::vector<std::uint8_t>& buffer) {
  if (!is_tls13_record_key(key) || buffer.size() < TLS_RECORD_HEADER_LEN) return Unspecified{};
  Result<void> sealed = seal_in_place(key.key.context(), key.key.algorithm(), nonce, header, buffer,
                                      TLS_RECORD_HEADER_LEN);
  if (!sealed) return sealed.error();
  return nonce;
}

// The plain-key form, open to ChaCha20-Poly1305 alone; AES-GCM records need a TlsRecordKey.
Result<Nonce> tls_record_seal(const AeadKey& key, const Nonce& nonce, const RecordHeader& header,
                              std::vector<std::uint8_t>& buffer) {
  if (key.variant() != AeadKeyVariant::ChaCha20Poly1305 || buffer.size() < TLS_RECORD_HEADER_LEN) {
    return Unspecified{};
  }
  Result<void> sealed =
      seal_in_place(key.context(), key.algorithm(), nonce, header, buffer, TLS_RECORD_HEADER_LEN);
  if (!sealed) return sealed.error();
  return nonce;
}

// Unlike sealing, |buffer| here starts at the ciphertext, without the record header. What sealing
// left as 121 bytes is passed as the last 116, with the header given separately.
Result<std::span<std::uint8_t>> tls_record_open(const TlsRecordKey& key, const Nonce& nonce,
                                                const RecordHeader& header,
                                                std::span<std::uint8_t> buffer) {
  if (!is_tls13_record_key(key)) return Unspecified{};
  return open_in_place(key.key.context(), key.key.algorithm(), nonce, header, buffer);
}

Result<std::span<std::uint8_t>> tls_record_open(const AeadKey& key, const Nonce& nonce,
                                                const RecordHeader& header,
                                                std::span<std::uint8_t> buffer) {
  if (key.variant() != AeadKeyVariant::ChaCha20Poly1305) return Unspecified{};
  return open_in_place(key.context(), key.algorithm(), nonce, header, buffer);
}

const HeaderProtectionAlgorithm HP_AES_128{16, 0};
const HeaderProtectionAlgorithm HP_AES_256{32, 1};
const HeaderProtectionAlgorithm HP_CHACHA20{32, 2};

// The keys are stored inline, so moving copies them; wiping the source leaves one live copy. The
// moved-from key must not be used for masks again.
HeaderMaskKey::HeaderMaskKey(HeaderMaskKey&& other) noexcept
    : algorithm_(other.algorithm_),
      encrypt_(other.encrypt_),
      decrypt_(other.decrypt_),
      chacha_key_(other.chacha_key_) {
  other.wipe_keys();
}

HeaderMaskKey::~HeaderMaskKey() {
  wipe_keys();
}

// The ChaCha20 key is wiped as well as the AES schedules.
void HeaderMaskKey::wipe_keys() {
  ozm_lc::mem_secure_zero(&encrypt_, sizeof(encrypt_));
  ozm_lc::mem_secure_zero(&decrypt_, sizeof(decrypt_));
  wipe(chacha_key_);
}

// Checks the length, then fills either the ChaCha20 key or the two AES schedules. Key bytes times
// 8 gives the AES size: 16 bytes make 128 bits, 32 make 256. If a schedule fails, the destructor
// of |made| wipes what was already written.
Result<HeaderMaskKey> mask_cipher_key_new(const HeaderProtectionAlgorithm& algorithm,
                                          std::span<const std::uint8_t> key) {
  if (key.size() != algorithm.key_len) return Unspecified{};
  HeaderMaskKey made(algorithm);
  if (algorithm == HP_CHACHA20) {
    std::copy(key.begin(), key.end(), made.chacha_key_.begin());
    return made;
  }
  unsigned bits = static_cast<unsigned>(key.size() * 8);
  if (ozm_lc::AES_set_encrypt_key(key.data(), bits, &made.encrypt_) != 0 ||
      ozm_lc::AES_set_decrypt_key(key.data(), bits, &made.decrypt_) != 0) {
    return Unspecified{};
  }
  return made;
}

// Turns a 16-byte sample into a mask: with AES the sample is encrypted as one block, with ChaCha20
// it supplies the counter and nonce. The first five bytes of the result are the mask. Any other
// sample length is refused.
Result<std::array<std::uint8_t, 5>> header_mask(const HeaderMaskKey& key,
                                                std::span<const std::uint8_t> sample) {
  if (sample.size() != 16) return Unspecified{};
  std::array<std::uint8_t, 16> block{};
  if (key.algorithm() == HP_CHACHA20) {
    // The first four sample bytes are the block counter, little-endian: 01 02 00 00 gives 513. The
    // remaining twelve are the nonce.
    std::uint32_t counter =
        static_cast<std::uint32_t>(sample[0]) | static_cast<std::uint32_t>(sample[1]) << 8 |
        static_cast<std::uint32_t>(sample[2]) << 16 | static_cast<std::uint32_t>(sample[3]) << 24;
    // |block| is still zero, so the XOR leaves the bare keystream in it.
    ozm_lc::chacha20_xor_with_counter(block.data(), block.data(), block.size(),
                                      key.chacha_key_.data(), sample.data() + 4, counter);
  } else {
    ozm_lc::aes_ecb_encrypt(sample.data(), block.data(), &key.encrypt_, AES_ENCRYPT);
  }
  std::array<std::uint8_t, 5> mask{};
  std::copy(block.begin(), block.begin() + 5, mask.begin());
  wipe(block);
  return mask;
}

}  // namespace ozm_lc_rs
