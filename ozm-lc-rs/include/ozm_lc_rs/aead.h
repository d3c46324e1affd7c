// AEAD record protection (AES-128-GCM, AES-256-GCM, ChaCha20-Poly1305, each
// with a 12-byte nonce and a 16-byte tag), TLS record keys on the library's
// nonce-checking GCM forms, and the QUIC-style header-protection masks.
//
//   auto key = ozm_lc_rs::aead_key_new(ozm_lc_rs::AES_128_GCM, key_bytes);
//   auto tag = ozm_lc_rs::aead_seal_separate_tag(key.value(), nonce, ad, buffer);
//
// Every nonce is copied to a local for the library and the copy is wiped
// afterwards. Failures are `Unspecified`; a tag of another length than 16
// from the library is fatal.
#ifndef OZM_LC_RS_AEAD_H
#define OZM_LC_RS_AEAD_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "ozm_lc/aead.h"
#include "ozm_lc/aes.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

inline constexpr std::size_t AEAD_NONCE_LEN = 12;
inline constexpr std::size_t AEAD_TAG_LEN = 16;
inline constexpr std::size_t TLS_RECORD_HEADER_LEN = 5;

using Nonce = std::array<std::uint8_t, AEAD_NONCE_LEN>;
using Tag = std::array<std::uint8_t, AEAD_TAG_LEN>;

enum class AeadKeyVariant : std::uint8_t {
  Aes128Gcm,
  Aes256Gcm,
  ChaCha20Poly1305,
  Aes128GcmTls12,
  Aes256GcmTls12,
  Aes128GcmTls13,
  Aes256GcmTls13,
};

struct AeadAlgorithm;

class AeadKey {
 public:
  AeadKey(AeadKey&&) = default;
  AeadKey& operator=(AeadKey&&) = default;

  const AeadAlgorithm& algorithm() const { return *algorithm_; }
  AeadKeyVariant variant() const { return variant_; }
  const ozm_lc::AeadCtx* context() const { return ctx_.get(); }

 private:
  struct Release {
    void operator()(ozm_lc::AeadCtx* ctx) const { ozm_lc::aead_ctx_free(ctx); }
  };
  AeadKey(const AeadAlgorithm& algorithm, AeadKeyVariant variant, ozm_lc::AeadCtx* ctx)
      : algorithm_(&algorithm), variant_(variant), ctx_(ctx) {}
  friend Result<AeadKey> aead_key_make(const AeadAlgorithm&, AeadKeyVariant,
                                       const ozm_lc::AeadMethod*, std::span<const std::uint8_t>,
                                       int);

  const AeadAlgorithm* algorithm_;
  AeadKeyVariant variant_;
  std::unique_ptr<ozm_lc::AeadCtx, Release> ctx_;
};

struct AeadAlgorithm {
  Result<AeadKey> (*init)(std::span<const std::uint8_t> key, std::size_t tag_len);
  std::size_t key_len;
  std::uint64_t max_input_len;
  std::uint8_t id;

  bool operator==(const AeadAlgorithm& other) const { return id == other.id; }
};

extern const AeadAlgorithm AES_128_GCM;
extern const AeadAlgorithm AES_256_GCM;
extern const AeadAlgorithm CHACHA20_POLY1305;

Result<AeadKey> aead_key_new(const AeadAlgorithm& algorithm, std::span<const std::uint8_t> key);

namespace detail {

// The library's copy of the caller's nonce, wiped when the call is over. It
// sits in a 16-byte slot so that the wipe is one volatile store, not a call
// chain into the general zeroing that costs more than a short record.
class NonceCopy {
 public:
  explicit NonceCopy(const Nonce& nonce) { std::memcpy(bytes_, nonce.data(), AEAD_NONCE_LEN); }
  NonceCopy(const NonceCopy&) = delete;
  NonceCopy& operator=(const NonceCopy&) = delete;
  ~NonceCopy() {
    typedef std::uint8_t Lane __attribute__((vector_size(16), may_alias));
    *reinterpret_cast<volatile Lane*>(bytes_) = Lane{};
  }
  const std::uint8_t* data() const { return bytes_; }

 private:
  alignas(16) std::uint8_t bytes_[16];
};

}  // namespace detail

// The per-record seal and open with the tag apart are inline, so that a
// caller sealing one record makes the library's call and no other.

// Encrypts |in| into |out| (of the same length; they may be the same bytes
// but must not otherwise overlap) and returns the tag.
inline Result<Tag> aead_seal_separate_tag_to(const AeadKey& key, const Nonce& nonce,
                                             std::span<const std::uint8_t> ad,
                                             std::span<const std::uint8_t> in,
                                             std::span<std::uint8_t> out) {
  if (in.size() > key.algorithm().max_input_len || out.size() != in.size()) return Unspecified{};
  detail::NonceCopy copy(nonce);
  Tag tag{};
  std::size_t tag_len = 0;
  if (ozm_lc::aead_ctx_seal_scatter(key.context(), out.data(), tag.data(), &tag_len, tag.size(),
                                    copy.data(), AEAD_NONCE_LEN, in.data(), in.size(), nullptr, 0,
                                    ad.data(), ad.size()) != 1) {
    return Unspecified{};
  }
  if (tag_len != AEAD_TAG_LEN) fatal("AEAD tag of another length than 16");
  return tag;
}
// Encrypts |in_out| in place and returns the tag.
inline Result<Tag> aead_seal_separate_tag(const AeadKey& key, const Nonce& nonce,
                                          std::span<const std::uint8_t> ad,
                                          std::span<std::uint8_t> in_out) {
  return aead_seal_separate_tag_to(key, nonce, ad, in_out, in_out);
}
// Encrypts |in_out| in place and appends the tag.
Result<void> aead_seal_append_tag(const AeadKey& key, const Nonce& nonce,
                                  std::span<const std::uint8_t> ad,
                                  std::vector<std::uint8_t>& in_out);
// |in_out| is the ciphertext, |tag| its tag; the plaintext replaces the
// ciphertext. On failure |in_out| is zeroed.
inline Result<void> aead_open_separate_tag(const AeadKey& key, const Nonce& nonce,
                                           std::span<const std::uint8_t> ad,
                                           std::span<std::uint8_t> in_out, const Tag& tag) {
  if (in_out.size() > key.algorithm().max_input_len) return Unspecified{};
  detail::NonceCopy copy(nonce);
  if (ozm_lc::aead_ctx_open_gather(key.context(), in_out.data(), copy.data(), AEAD_NONCE_LEN,
                                   in_out.data(), in_out.size(), tag.data(), tag.size(), ad.data(),
                                   ad.size()) != 1) {
    return Unspecified{};
  }
  return {};
}
// |in_out| is ciphertext then tag; gives the plaintext, its first part. On
// failure the plaintext area is zeroed.
Result<std::span<std::uint8_t>> aead_open_in_place(const AeadKey& key, const Nonce& nonce,
                                                   std::span<const std::uint8_t> ad,
                                                   std::span<std::uint8_t> in_out);

enum class TlsProtocol : std::uint8_t { Tls12, Tls13 };
enum class RecordDirection : std::uint8_t { Seal = 0, Open = 1 };

// One direction of one connection's AES-GCM records, on the library form
// that enforces the protocol's nonce order.
struct TlsRecordKey {
  AeadKey key;
  TlsProtocol protocol;
  RecordDirection direction;
};

// AES-128-GCM and AES-256-GCM only (ChaCha20-Poly1305 records use a plain key).
Result<TlsRecordKey> tls_record_key_new(const AeadAlgorithm& algorithm, TlsProtocol protocol,
                                        std::span<const std::uint8_t> key,
                                        RecordDirection direction);

using RecordHeader = std::array<std::uint8_t, TLS_RECORD_HEADER_LEN>;

// TLS 1.3 records: |buffer| is the 5-byte header then the plaintext; the
// ciphertext replaces the plaintext and the tag is appended, with |header| as
// additional data. Gives the nonce used. The key is a TLS 1.3 record key or a
// ChaCha20-Poly1305 key; any other is refused.
Result<Nonce> tls_record_seal(const TlsRecordKey& key, const Nonce& nonce,
                              const RecordHeader& header, std::vector<std::uint8_t>& buffer);
Result<Nonce> tls_record_seal(const AeadKey& key, const Nonce& nonce, const RecordHeader& header,
                              std::vector<std::uint8_t>& buffer);
// |buffer| is ciphertext then tag.
Result<std::span<std::uint8_t>> tls_record_open(const TlsRecordKey& key, const Nonce& nonce,
                                                const RecordHeader& header,
                                                std::span<std::uint8_t> buffer);
Result<std::span<std::uint8_t>> tls_record_open(const AeadKey& key, const Nonce& nonce,
                                                const RecordHeader& header,
                                                std::span<std::uint8_t> buffer);

// Header protection.
struct HeaderProtectionAlgorithm {
  std::size_t key_len;
  std::uint8_t id;

  bool operator==(const HeaderProtectionAlgorithm& other) const { return id == other.id; }
};

extern const HeaderProtectionAlgorithm HP_AES_128;
extern const HeaderProtectionAlgorithm HP_AES_256;
extern const HeaderProtectionAlgorithm HP_CHACHA20;

class HeaderMaskKey {
 public:
  HeaderMaskKey(const HeaderMaskKey&) = delete;
  HeaderMaskKey& operator=(const HeaderMaskKey&) = delete;
  HeaderMaskKey(HeaderMaskKey&& other) noexcept;
  HeaderMaskKey& operator=(HeaderMaskKey&&) = delete;
  ~HeaderMaskKey();

  const HeaderProtectionAlgorithm& algorithm() const { return *algorithm_; }

 private:
  explicit HeaderMaskKey(const HeaderProtectionAlgorithm& algorithm) : algorithm_(&algorithm) {}
  friend Result<HeaderMaskKey> mask_cipher_key_new(const HeaderProtectionAlgorithm&,
                                                   std::span<const std::uint8_t>);
  friend Result<std::array<std::uint8_t, 5>> header_mask(const HeaderMaskKey&,
                                                         std::span<const std::uint8_t>);
  void wipe_keys();

  const HeaderProtectionAlgorithm* algorithm_;
  ozm_lc::AesKey encrypt_{};
  ozm_lc::AesKey decrypt_{};
  std::array<std::uint8_t, 32> chacha_key_{};
};

Result<HeaderMaskKey> mask_cipher_key_new(const HeaderProtectionAlgorithm& algorithm,
                                          std::span<const std::uint8_t> key);
// The 5 mask bytes for a 16-byte sample; another length is `Unspecified`.
Result<std::array<std::uint8_t, 5>> header_mask(const HeaderMaskKey& key,
                                                std::span<const std::uint8_t> sample);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_AEAD_H
