/*
 * Derives TLS PRF output from a secret, either through a TlsPrfSecret that is used up by one
 * derivation or directly from raw bytes with tls_prf_compute, which does the work for both.
 */
#include "ozm_lc/kdf.h"
#include "ozm_lc_rs/hkdf.h"

namespace ozm_lc_rs {

// Refuses an empty secret and any digest other than SHA-256 and SHA-384.
std::optional<TlsPrfSecret> tls_prf_secret_new(const DigestAlgorithm& algorithm,
                                               std::span<const std::uint8_t> secret) {
  if (secret.empty()) return std::nullopt;
  if (algorithm != SHA256 && algorithm != SHA384) return std::nullopt;
  return TlsPrfSecret(algorithm.id, secret);
}

std::optional<SecretBytes> tls_prf_secret_derive(TlsPrfSecret&& secret,
                                                 std::span<const std::uint8_t> label,
                                                 std::span<const std::uint8_t> seed,
                                                 std::size_t len) {
  // Moving the secret into a local uses it up even when the derivation fails, and it is cleared
  // before returning in both cases.
  TlsPrfSecret consumed(std::move(secret));
  std::optional<SecretBytes> out =
      tls_prf_compute(consumed.id_, consumed.secret_.span(), label, seed, {}, len);
  consumed.secret_.clear();
  return out;
}

std::optional<SecretBytes> tls_prf_compute(DigestAlgorithmId id,
                                           std::span<const std::uint8_t> secret,
                                           std::span<const std::uint8_t> label,
                                           std::span<const std::uint8_t> seed1,
                                           std::span<const std::uint8_t> seed2, std::size_t len) {
  // A request for zero bytes is refused, not answered with an empty result.
  if (len == 0) return std::nullopt;
  SecretBytes out(len);
  // The second seed is optional: tls_prf_secret_derive passes an empty one, which reaches the
  // library as a null pointer with length 0.
  if (ozm_lc::tls_prf(digest_method_for(id), out.data(), out.size(), secret.data(), secret.size(),
                      label.data(), label.size(), seed1.data(), seed1.size(),
                      seed2.empty() ? nullptr : seed2.data(), seed2.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

}  // namespace ozm_lc_rs
