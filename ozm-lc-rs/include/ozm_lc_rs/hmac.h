// HMAC for the TLS 1.3 key schedule (Finished and binder values). A key is
// keyed once; every signing works on a copy of its context, so one key can
// sign from several threads at once. Every failure is fatal.
#ifndef OZM_LC_RS_HMAC_H
#define OZM_LC_RS_HMAC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ozm_lc/hmac.h"
#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/error.h"

namespace ozm_lc_rs {

// The longest key hmac_sign takes: the key schedule's keys are HKDF outputs
// of at most one SHA-512 length.
inline constexpr std::size_t MAX_HMAC_KEY_LEN = 64;

// A library HMAC context held by value, wiped on release.
class LcHmacCtx {
 public:
  LcHmacCtx();
  LcHmacCtx(const LcHmacCtx&) = delete;
  LcHmacCtx& operator=(const LcHmacCtx&) = delete;
  LcHmacCtx(LcHmacCtx&& other);
  LcHmacCtx& operator=(LcHmacCtx&&) = delete;
  ~LcHmacCtx();

  ozm_lc::HmacCtx* get() { return &ctx_; }
  const ozm_lc::HmacCtx* get() const { return &ctx_; }

 private:
  ozm_lc::HmacCtx ctx_;
};

// A copy of |ctx|; failure is fatal.
LcHmacCtx lc_hmac_ctx_clone(const LcHmacCtx& ctx);

struct HmacSigningKey {
  const DigestAlgorithm* algorithm;
  LcHmacCtx ctx;
};

struct HmacTag {
  std::array<std::uint8_t, MAX_OUTPUT_LEN> bytes{};
  std::size_t len = 0;

  std::span<const std::uint8_t> as_bytes() const { return {bytes.data(), len}; }
};

// `Unspecified` for SHA-1, which keys nothing.
Result<HmacSigningKey> hmac_key_new(const DigestAlgorithm& algorithm,
                                    std::span<const std::uint8_t> key);

// HMAC of |message| under |key| (at most MAX_HMAC_KEY_LEN bytes).
HmacTag hmac_sign(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> message);

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_HMAC_H
