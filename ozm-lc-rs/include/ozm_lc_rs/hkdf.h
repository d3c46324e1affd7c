// HKDF (RFC 5869) for the TLS 1.3 key schedule and the TLS 1.2 PRF.
//
//   auto prk = ozm_lc_rs::hkdf_salt_extract(ozm_lc_rs::hkdf_salt_new(SHA256, salt), ikm);
//   std::span<const std::uint8_t> info[] = {label, context};
//   auto okm = ozm_lc_rs::hkdf_prk_expand(prk, info, out.size());
//   if (!okm || !ozm_lc_rs::hkdf_okm_fill(std::move(okm.value()), out)) ...;
//
// Extraction with a salt is deferred: the PRK keeps the salt and the input
// secret, and each fill runs extract and expand in one library call. Salts
// over 80 bytes and PRKs over 64 bytes are fatal (the key schedule never
// makes them); every other failure is `Unspecified` or no value.
#ifndef OZM_LC_RS_HKDF_H
#define OZM_LC_RS_HKDF_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/error.h"
#include "ozm_lc_rs/lib.h"

namespace ozm_lc_rs {

class HkdfPrk;

inline constexpr std::size_t MAX_HKDF_SALT_LEN = 80;
inline constexpr std::size_t MAX_HKDF_PRK_LEN = 64;

class HkdfSalt {
 public:
  HkdfSalt(const HkdfSalt&) = delete;
  HkdfSalt& operator=(const HkdfSalt&) = delete;
  HkdfSalt(HkdfSalt&& other) noexcept;
  HkdfSalt& operator=(HkdfSalt&&) = delete;
  ~HkdfSalt();

 private:
  explicit HkdfSalt(const DigestAlgorithm& algorithm) : algorithm_(&algorithm) {}
  friend HkdfSalt hkdf_salt_new(const DigestAlgorithm&, std::span<const std::uint8_t>);
  friend HkdfPrk hkdf_salt_extract(HkdfSalt&&, std::span<const std::uint8_t>);

  const DigestAlgorithm* algorithm_;
  std::array<std::uint8_t, MAX_HKDF_SALT_LEN> salt_{};
  std::size_t salt_len_ = 0;
};

class HkdfPrk {
 public:
  HkdfPrk(const HkdfPrk&) = delete;
  HkdfPrk& operator=(const HkdfPrk&) = delete;
  HkdfPrk(HkdfPrk&& other) noexcept;
  HkdfPrk& operator=(HkdfPrk&&) = delete;
  ~HkdfPrk();

  const DigestAlgorithm& algorithm() const { return *algorithm_; }
  bool deferred() const { return secret_ != nullptr; }

 private:
  explicit HkdfPrk(const DigestAlgorithm& algorithm) : algorithm_(&algorithm) {}
  friend HkdfPrk hkdf_salt_extract(HkdfSalt&&, std::span<const std::uint8_t>);
  friend HkdfPrk hkdf_prk_from_bytes(const DigestAlgorithm&, std::span<const std::uint8_t>);
  friend Result<void> hkdf_compute(const HkdfPrk&, std::span<std::uint8_t>,
                                   std::span<const std::uint8_t>);

  const DigestAlgorithm* algorithm_;
  // Deferred extraction: the input secret (shared by moved-from copies) and the salt.
  std::shared_ptr<SecretBytes> secret_;
  std::array<std::uint8_t, MAX_HKDF_SALT_LEN> salt_{};
  std::size_t salt_len_ = 0;
  // The PRK itself, when it is known.
  std::array<std::uint8_t, MAX_HKDF_PRK_LEN> prk_{};
  std::size_t prk_len_ = 0;
};

// A pending output: filled exactly once.
class HkdfOkm {
 public:
  HkdfOkm(HkdfOkm&&) = default;
  HkdfOkm& operator=(HkdfOkm&&) = delete;

  std::size_t len() const { return len_; }

 private:
  HkdfOkm(const HkdfPrk& prk, SecretBytes info, std::size_t len)
      : prk_(&prk), info_(std::move(info)), len_(len) {}
  friend Result<HkdfOkm> hkdf_prk_expand(const HkdfPrk&,
                                         std::span<const std::span<const std::uint8_t>>,
                                         std::size_t);
  friend Result<void> hkdf_okm_fill(HkdfOkm&&, std::span<std::uint8_t>);

  const HkdfPrk* prk_;
  SecretBytes info_;
  std::size_t len_;
};

HkdfSalt hkdf_salt_new(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> salt);
HkdfPrk hkdf_salt_extract(HkdfSalt&& salt, std::span<const std::uint8_t> secret);
HkdfPrk hkdf_prk_from_bytes(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> prk);
// At most 255 times the digest length. SHA-1 is for hashing only and refused.
Result<HkdfOkm> hkdf_prk_expand(const HkdfPrk& prk,
                                std::span<const std::span<const std::uint8_t>> info,
                                std::size_t len);
// |out| must be exactly the requested length.
Result<void> hkdf_okm_fill(HkdfOkm&& okm, std::span<std::uint8_t> out);
Result<void> hkdf_compute(const HkdfPrk& prk, std::span<std::uint8_t> out,
                          std::span<const std::uint8_t> info);

// The TLS 1.2 PRF (P_hash of SHA-256 or SHA-384), used once.
class TlsPrfSecret {
 public:
  TlsPrfSecret(TlsPrfSecret&&) = default;
  TlsPrfSecret& operator=(TlsPrfSecret&&) = delete;

 private:
  TlsPrfSecret(DigestAlgorithmId id, std::span<const std::uint8_t> secret)
      : id_(id), secret_(secret) {}
  friend std::optional<TlsPrfSecret> tls_prf_secret_new(const DigestAlgorithm&,
                                                        std::span<const std::uint8_t>);
  friend std::optional<SecretBytes> tls_prf_secret_derive(TlsPrfSecret&&,
                                                          std::span<const std::uint8_t>,
                                                          std::span<const std::uint8_t>,
                                                          std::size_t);

  DigestAlgorithmId id_;
  SecretBytes secret_;
};

// No value for an empty secret or a digest other than SHA-256 and SHA-384.
std::optional<TlsPrfSecret> tls_prf_secret_new(const DigestAlgorithm& algorithm,
                                               std::span<const std::uint8_t> secret);
// No value for a length of 0 or a library failure; the secret copy is wiped either way.
std::optional<SecretBytes> tls_prf_secret_derive(TlsPrfSecret&& secret,
                                                 std::span<const std::uint8_t> label,
                                                 std::span<const std::uint8_t> seed,
                                                 std::size_t len);
std::optional<SecretBytes> tls_prf_compute(DigestAlgorithmId id,
                                           std::span<const std::uint8_t> secret,
                                           std::span<const std::uint8_t> label,
                                           std::span<const std::uint8_t> seed1,
                                           std::span<const std::uint8_t> seed2, std::size_t len);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_HKDF_H
