// The single-call key derivations over the KDF cores and HMAC: the TLS PRF,
// the one-step KDF, KBKDF in counter mode and PBKDF2. None leaves partial
// key material behind when it fails.

#include <string.h>

#include "ozm_lc/cpu.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/kdf.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

// Wraps the lower-level derivations in single calls that manage their own contexts. Work runs
// between fips_indicator_lock and fips_indicator_unlock, and approval is reported after the unlock
// and only on success, so new exits must keep that order. The one-step functions create a state,
// run sskdf_compute with the matching variant and free the state. The counter-mode and password
// functions key an HmacCtx once and restart it for each HMAC.
int tls_prf(const DigestMethod *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
            size_t secret_len, const uint8_t *label, size_t label_len, const uint8_t *seed1,
            size_t seed1_len, const uint8_t *seed2, size_t seed2_len) {
  if (out_len == 0) return 1;
  fips_indicator_lock();
  // tls1_p_hash XORs into out, so it must start as zeros; the same property lets the two calls
  // below combine their streams.
  memset(out, 0, out_len);
  int ok;
  if (digest == digest_md5_sha1()) {
    // An odd secret's middle byte belongs to both halves.
    const size_t half = secret_len - secret_len / 2;
    // A 47-byte secret gives half = 24: MD5 is keyed with bytes 0 to 23 and SHA-1 with bytes 23 to
    // 46.
    ok = tls1_p_hash(out, out_len, digest_md5(), secret, half, label, label_len, seed1, seed1_len,
                     seed2, seed2_len) &&
         tls1_p_hash(out, out_len, digest_sha1(), secret + secret_len / 2, half, label, label_len,
                     seed1, seed1_len, seed2, seed2_len);
  } else {
    ok = tls1_p_hash(out, out_len, digest, secret, secret_len, label, label_len, seed1, seed1_len,
                     seed2, seed2_len);
  }
  fips_indicator_unlock();
  if (!ok) {
    mem_secure_zero(out, out_len);
    return 0;
  }
  fips_indicator_approved_noop(digest);
  return 1;
}

int SSKDF_digest(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
                 size_t secret_len, const uint8_t *info, size_t info_len) {
  fips_indicator_lock();
  // Must start null, or sskdf_digest_ctx_new refuses it.
  SskdfState *st = nullptr;
  int ok = sskdf_digest_ctx_new(&st, digest);
  if (ok) {
    ok = sskdf_compute(sskdf_digest_variant(), &st, out, out_len, secret, secret_len, info,
                       info_len);
    sskdf_digest_ctx_free(&st);
  }
  fips_indicator_unlock();
  if (ok) fips_indicator_approved_noop(digest);
  return ok;
}

int sskdf_hmac(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
               size_t secret_len, const uint8_t *info, size_t info_len, const uint8_t *salt,
               size_t salt_len) {
  fips_indicator_lock();
  SskdfState *st = nullptr;
  int ok = sskdf_hmac_ctx_new(&st, digest, salt, salt_len);
  if (ok) {
    // The HMAC variant reads only hmac_ctx, so it must go with a state from sskdf_hmac_ctx_new.
    ok = sskdf_compute(sskdf_hmac_variant(), &st, out, out_len, secret, secret_len, info, info_len);
    sskdf_hmac_ctx_free(&st);
  }
  fips_indicator_unlock();
  if (ok) fips_indicator_approved_noop(digest);
  return ok;
}

// Block i is the HMAC under secret of the 32-bit big-endian counter i followed by info, with i
// starting at 1.
int kbkdf_counter_hmac(uint8_t *out, size_t out_len, const DigestMethod *digest,
                       const uint8_t *secret, size_t secret_len, const uint8_t *info,
                       size_t info_len) {
  if (out == nullptr || secret == nullptr || out_len == 0 || secret_len == 0) return 0;
  fips_indicator_lock();
  HmacCtx hmac;
  hmac_ctx_zero(&hmac);
  uint8_t block[64];
  int ok = hmac_init_ex(&hmac, secret, secret_len, digest, nullptr);
  const size_t h = ok ? hmac_ctx_size(&hmac) : 0;
  // The order matters: h is known to be nonzero before the division, and the sum is checked for
  // wrapping before it is used. The 64 matches the size of block, and the limit on the block count
  // keeps the 32-bit counter from repeating.
  ok = ok && h >= 1 && h <= 64 && out_len + h >= out_len &&
       (out_len + h - 1) / h < (uint64_t{1} << 32);
  size_t done = 0;
  for (uint32_t i = 1; ok && done < out_len; i++) {
    const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    unsigned got = 0;
    ok = hmac_init_ex(&hmac, nullptr, 0, nullptr, nullptr) && HMAC_Update(&hmac, counter, 4) &&
         HMAC_Update(&hmac, info, info_len) && HMAC_Final(&hmac, block, &got) && got == h;
    if (ok) {
      const size_t todo = out_len - done < h ? out_len - done : h;
      memcpy(out + done, block, todo);
      done += todo;
    }
  }
  mem_secure_zero(block, sizeof(block));
  hmac_ctx_cleanse(&hmac);
  fips_indicator_unlock();
  if (!ok) {
    mem_secure_zero(out, out_len);
    return 0;
  }
  fips_indicator_approved_noop(digest);
  return 1;
}

// Output block i starts as the HMAC of salt and counter i, then has each further HMAC in the chain
// XORed into it. For 50 bytes with a 20-byte digest, the blocks contribute 20, 20 and 10.
int pbkdf2_hmac(const char *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                uint32_t iterations, const DigestMethod *digest, size_t out_len, uint8_t *out) {
  fips_indicator_lock();
  const size_t h = EVP_MD_size(digest);
  HmacCtx hmac;
  hmac_ctx_zero(&hmac);
  uint8_t u[64];
  int ok = hmac_init_ex(&hmac, password, password_len, digest, nullptr);
  uint8_t *at = out;
  size_t left = out_len;
  for (uint32_t i = 1; ok && left > 0; i++) {
    const size_t n = left < h ? left : h;
    const uint8_t counter[4] = {static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
    unsigned got = 0;
    ok = hmac_init_ex(&hmac, nullptr, 0, nullptr, nullptr) && HMAC_Update(&hmac, salt, salt_len) &&
         HMAC_Update(&hmac, counter, 4) && HMAC_Final(&hmac, u, &got);
    if (!ok) break;
    // Only n bytes are kept, but the chain below still feeds on all h bytes of u.
    memcpy(at, u, n);
    // The first HMAC above already counts as one iteration, so iterations = 1 skips this loop.
    for (uint32_t j = 1; ok && j < iterations; j++) {
      // u can be input and output at once because HMAC_Update absorbs it before HMAC_Final
      // overwrites it.
      ok = hmac_init_ex(&hmac, nullptr, 0, nullptr, nullptr) && HMAC_Update(&hmac, u, h) &&
           HMAC_Final(&hmac, u, &got);
      for (size_t k = 0; ok && k < n; k++) at[k] ^= u[k];
    }
    at += n;
    left -= n;
  }
  mem_secure_zero(u, sizeof(u));
  hmac_ctx_cleanse(&hmac);
  fips_indicator_unlock();
  // No iterations is no key: what was written must not be mistaken for one.
  if (!ok || iterations == 0) {
    // An empty output may come with a null out, so it is not touched.
    if (out_len > 0) mem_secure_zero(out, out_len);
    return 0;
  }
  fips_indicator_approved_noop(digest);
  return 1;
}

int pbkdf2_hmac_fixed_digest(const char *password, size_t password_len, const uint8_t *salt,
                             size_t salt_len, uint32_t iterations, size_t out_len, uint8_t *out) {
  return pbkdf2_hmac(password, password_len, salt, salt_len, iterations, digest_sha1(), out_len,
                     out);
}

}  // namespace ozm_lc
