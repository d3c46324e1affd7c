/*
 * Derives keys with HKDF in stages: a salt and a secret become a PRK, the PRK with some info
 * becomes an OKM, and filling the OKM produces the bytes. Extraction does no hashing of its own;
 * the inputs are stored, and hkdf_compute does the work at the end. Salt, PRK and OKM objects wipe
 * or clear their buffers as they are used up.
 */
#include "ozm_lc_rs/hkdf.h"

#include <algorithm>

#include "ozm_lc/hkdf.h"

namespace ozm_lc_rs {

HkdfSalt::HkdfSalt(HkdfSalt&& other) noexcept
    : algorithm_(other.algorithm_), salt_(other.salt_), salt_len_(other.salt_len_) {
  // Copying the buffer leaves the bytes in the source, so a move has to wipe them there.
  wipe(other.salt_);
  other.salt_len_ = 0;
}

HkdfSalt::~HkdfSalt() {
  wipe(salt_);
}

HkdfPrk::HkdfPrk(HkdfPrk&& other) noexcept
    : algorithm_(other.algorithm_),
      secret_(std::move(other.secret_)),
      salt_(other.salt_),
      salt_len_(other.salt_len_),
      prk_(other.prk_),
      prk_len_(other.prk_len_) {
  wipe(other.salt_);
  wipe(other.prk_);
}

HkdfPrk::~HkdfPrk() {
  wipe(salt_);
  wipe(prk_);
}

HkdfSalt hkdf_salt_new(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> salt) {
  if (salt.size() > MAX_HKDF_SALT_LEN) fatal("Salt length limit exceeded.");
  HkdfSalt holder(algorithm);
  std::copy(salt.begin(), salt.end(), holder.salt_.begin());
  holder.salt_len_ = salt.size();
  return holder;
}

HkdfPrk hkdf_salt_extract(HkdfSalt&& salt, std::span<const std::uint8_t> secret) {
  // Moving into a local empties the caller's salt now and wipes this copy on return.
  HkdfSalt consumed(std::move(salt));
  HkdfPrk prk(*consumed.algorithm_);
  prk.secret_ = std::make_shared<SecretBytes>(secret);
  prk.salt_ = consumed.salt_;
  prk.salt_len_ = consumed.salt_len_;
  return prk;
}

// Starts from a finished PRK, so hkdf_compute will skip extraction for it.
HkdfPrk hkdf_prk_from_bytes(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > MAX_HKDF_PRK_LEN) fatal("Prk length limit exceeded.");
  HkdfPrk prk(algorithm);
  std::copy(bytes.begin(), bytes.end(), prk.prk_.begin());
  prk.prk_len_ = bytes.size();
  return prk;
}

Result<HkdfOkm> hkdf_prk_expand(const HkdfPrk& prk,
                                std::span<const std::span<const std::uint8_t>> info,
                                std::size_t len) {
  const DigestAlgorithm& algorithm = prk.algorithm();
  if (algorithm == SHA1_FOR_HASHING_ONLY) return Unspecified{};
  // HKDF numbers its blocks with one byte, hence 255 at most: with SHA-256 that is 255 * 32 = 8160
  // bytes, and 8161 is refused.
  if (len > 255 * algorithm.output_len) return Unspecified{};
  // Sized once, so no reallocation leaves an unwiped copy behind.
  std::size_t total = 0;
  for (auto piece : info) total += piece.size();
  SecretBytes joined(total);
  std::size_t at = 0;
  for (auto piece : info) {
    std::copy(piece.begin(), piece.end(), joined.data() + at);
    at += piece.size();
  }
  return HkdfOkm(prk, std::move(joined), len);
}

Result<void> hkdf_okm_fill(HkdfOkm&& okm, std::span<std::uint8_t> out) {
  HkdfOkm consumed(std::move(okm));
  Result<void> result = Unspecified{};
  // The buffer must have exactly the length given to hkdf_prk_expand. On a mismatch nothing is
  // derived, yet the OKM is still spent.
  if (out.size() == consumed.len_)
    result = hkdf_compute(*consumed.prk_, out, consumed.info_.span());
  consumed.info_.clear();
  return result;
}

Result<void> hkdf_compute(const HkdfPrk& prk, std::span<std::uint8_t> out,
                          std::span<const std::uint8_t> info) {
  const ozm_lc::DigestMethod* md = digest_method_for(prk.algorithm().id);
  int ok = 0;
  // A deferred PRK holds secret and salt, so extract and expand run together; otherwise prk_ is
  // expanded directly.
  if (prk.deferred()) {
    ok = ozm_lc::hkdf(out.data(), out.size(), md, prk.secret_->data(), prk.secret_->size(),
                      prk.salt_.data(), prk.salt_len_, info.data(), info.size());
  } else {
    ok = ozm_lc::hkdf_expand(out.data(), out.size(), md, prk.prk_.data(), prk.prk_len_, info.data(),
                             info.size());
  }
  if (ok != 1) return Unspecified{};
  return {};
}

}  // namespace ozm_lc_rs
