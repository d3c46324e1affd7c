// HKDF: extract with one HMAC keyed by the salt, expand block by block from
// one keyed HMAC context rewound for each block.

#include <string.h>

#include "ozm_lc/cpu.h"
#include "ozm_lc/err.h"
#include "ozm_lc/hkdf.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {
// Derives key material in two steps that both rest on HMAC: a secret is condensed into one
// digest-sized key, and that key is stretched to the requested length. The combined call passes
// the intermediate key through a stack buffer that is wiped on success and failure alike.
// Functions return 1 or 0, and a failed HMAC queues kReasonHmac.
constexpr int kReasonHmac = 28;
}  // namespace

int hkdf_extract(uint8_t *out_key, size_t *out_len, const DigestMethod *digest,
                 const uint8_t *secret, size_t secret_len, const uint8_t *salt, size_t salt_len) {
  fips_indicator_lock();
  unsigned len = 0;
  // The salt is the HMAC key and the secret its message, so out_key needs room for a whole digest.
  // A null salt of length 0 gives an all-zero key block.
  const int ok = hmac_oneshot(digest, salt, salt_len, secret, secret_len, out_key, &len) != nullptr;
  fips_indicator_unlock();
  if (!ok) {
    OZM_PUT_ERROR(HKDF, kReasonHmac);
    return 0;
  }
  *out_len = len;
  fips_indicator_approved_noop(digest);
  return 1;
}

int hkdf_expand(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *prk,
                size_t prk_len, const uint8_t *info, size_t info_len) {
  const size_t d = EVP_MD_size(digest);
  // The block counter is one byte, which limits output to 255 blocks, or 8160 bytes for a 32-byte
  // digest. The first test catches out_len + d wrapping around.
  if (out_len + d < out_len || (out_len + d - 1) / d > 255) {
    OZM_PUT_ERROR(HKDF, OZM_HKDF_R_OUTPUT_TOO_LARGE);
    return 0;
  }
  // Rounds up: 42 bytes from a 32-byte digest take (42 + 31) / 32 = 2 blocks, the second supplying
  // 10 bytes. Zero bytes take no block.
  const size_t n = (out_len + d - 1) / d;
  fips_indicator_lock();
  HmacCtx hmac;
  hmac_ctx_zero(&hmac);
  uint8_t t[64];
  size_t done = 0;
  int ok = hmac_init_ex(&hmac, prk, prk_len, digest, nullptr);
  for (size_t i = 1; ok && i <= n; i++) {
    const uint8_t counter = static_cast<uint8_t>(i);
    unsigned got = 0;
    // Block 1 has no predecessor. Later blocks rewind the finished context to its key with the
    // null-key call, then absorb the previous block before info and the counter.
    ok = (i == 1 ||
          (hmac_init_ex(&hmac, nullptr, 0, nullptr, nullptr) && HMAC_Update(&hmac, t, d))) &&
         HMAC_Update(&hmac, info, info_len) && HMAC_Update(&hmac, &counter, 1) &&
         HMAC_Final(&hmac, t, &got) && got == d;
    if (ok) {
      const size_t todo = out_len - done < d ? out_len - done : d;
      memcpy(out + done, t, todo);
      done += todo;
    }
  }
  mem_secure_zero(t, sizeof(t));
  hmac_ctx_cleanse(&hmac);
  fips_indicator_unlock();
  if (!ok) {
    OZM_PUT_ERROR(HKDF, kReasonHmac);
    // Blocks copied out before the failure are erased too, so no partial output is left.
    if (out_len > 0) mem_secure_zero(out, out_len);
    return 0;
  }
  fips_indicator_approved_noop(digest);
  return 1;
}

int hkdf(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
         size_t secret_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
         size_t info_len) {
  uint8_t prk[64];
  size_t prk_len = 0;
  const int ok = hkdf_extract(prk, &prk_len, digest, secret, secret_len, salt, salt_len) &&
                 hkdf_expand(out, out_len, digest, prk, prk_len, info, info_len);
  mem_secure_zero(prk, sizeof(prk));
  return ok;
}

}  // namespace ozm_lc
