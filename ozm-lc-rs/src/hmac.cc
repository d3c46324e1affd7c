/*
 * Computes HMAC tags from a keyed context that is cloned for each message, leaving the key's own
 * context at its starting point. hmac_key_new returns an error, while hmac_sign treats the same
 * failure as fatal.
 */
#include "ozm_lc_rs/hmac.h"

namespace ozm_lc_rs {

LcHmacCtx::LcHmacCtx() {
  ozm_lc::hmac_ctx_zero(&ctx_);
}

LcHmacCtx::LcHmacCtx(LcHmacCtx&& other) {
  ozm_lc::hmac_ctx_zero(&ctx_);
  if (ozm_lc::hmac_ctx_copy_raw(&ctx_, &other.ctx_) != 1) fatal("Unable to clone LcHmacCtx");
  // The move is a raw copy, so the source still holds keyed state until it is cleansed.
  ozm_lc::hmac_ctx_cleanse(&other.ctx_);
}

LcHmacCtx::~LcHmacCtx() {
  ozm_lc::hmac_ctx_cleanse(&ctx_);
}

LcHmacCtx lc_hmac_ctx_clone(const LcHmacCtx& ctx) {
  LcHmacCtx copy;
  if (ozm_lc::hmac_ctx_copy_raw(copy.get(), ctx.get()) != 1) fatal("Unable to clone LcHmacCtx");
  return copy;
}

Result<HmacSigningKey> hmac_key_new(const DigestAlgorithm& algorithm,
                                    std::span<const std::uint8_t> key) {
  // SHA-1 is for hashing only.
  if (algorithm == SHA1_FOR_HASHING_ONLY) return Unspecified{};
  HmacSigningKey signing{&algorithm, LcHmacCtx()};
  if (ozm_lc::hmac_init_ex(signing.ctx.get(), key.data(), key.size(),
                           digest_method_for(algorithm.id), nullptr) != 1) {
    return Unspecified{};
  }
  return signing;
}

HmacTag hmac_sign(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> key,
                  std::span<const std::uint8_t> message) {
  if (key.size() > MAX_HMAC_KEY_LEN)
    fatal("Unable to create HmacContext", "key longer than 64 bytes");
  Result<HmacSigningKey> signing = hmac_key_new(algorithm, key);
  if (!signing) fatal("Unable to create HmacContext");
  LcHmacCtx ctx = lc_hmac_ctx_clone(signing->ctx);
  if (ozm_lc::HMAC_Update(ctx.get(), message.data(), message.size()) != 1)
    fatal("HMAC_Update failed");
  HmacTag tag;
  unsigned reported = 0;
  // The reported length is checked against MAX_OUTPUT_LEN before it becomes tag.len, which tells
  // readers how much of the buffer counts, such as 32 bytes for SHA-256.
  if (ozm_lc::HMAC_Final(ctx.get(), tag.bytes.data(), &reported) != 1 ||
      reported > MAX_OUTPUT_LEN) {
    fatal("HMAC_Final failed");
  }
  tag.len = reported;
  return tag;
}

}  // namespace ozm_lc_rs
