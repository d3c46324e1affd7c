// Key derivation over the digests and HMAC: the TLS 1.0-1.2 P_hash, the
// one-step KDF of NIST SP 800-56C (digest and HMAC forms) and the SSH KDF of
// RFC 4253.
//
//   uint8_t out[48] = {0};             // P_hash XORs into the output
//   ozm_lc::tls1_p_hash(out, sizeof(out), ozm_lc::digest_sha256(), secret, secret_len,
//                       label, label_len, seed1, seed1_len, seed2, seed2_len);
//
//   ozm_lc::SskdfState *st = nullptr;
//   ozm_lc::sskdf_hmac_ctx_new(&st, ozm_lc::digest_sha256(), salt, salt_len);
//   ozm_lc::sskdf_compute(ozm_lc::sskdf_hmac_variant(), &st, out, out_len,
//                         z, z_len, info, info_len);
//   ozm_lc::sskdf_hmac_ctx_free(&st);
//
// Every function returns 1 or 0 and records nothing on the error queue; a
// failed sskdf_compute leaves no key material in its output.
#ifndef OZM_LC_KDF_H
#define OZM_LC_KDF_H

#include "ozm_lc/base.h"
#include "ozm_lc/digest.h"

namespace ozm_lc {

int tls1_p_hash(uint8_t *out, size_t out_len, const DigestMethod *md, const uint8_t *secret,
                size_t secret_len, const uint8_t *label, size_t label_len, const uint8_t *seed1,
                size_t seed1_len, const uint8_t *seed2, size_t seed2_len)
    OZM_LC_SYMBOL(tls1_p_hash);

// The state of one single-step KDF form (digest or HMAC); opaque.
struct SskdfState;

struct SskdfVariant {
  size_t (*output_size)(const SskdfState *state);
  int (*compute)(SskdfState *state, uint8_t *out, size_t out_len, const uint8_t counter[4],
                 const uint8_t *secret, size_t secret_len, const uint8_t *info, size_t info_len);
};

const SskdfVariant *sskdf_digest_variant(void) OZM_LC_SYMBOL(sskdf_digest_variant);
const SskdfVariant *sskdf_hmac_variant(void) OZM_LC_SYMBOL(sskdf_hmac_variant);

// *state must be null; on success it holds the new state.
int sskdf_digest_ctx_new(SskdfState **state, const DigestMethod *md)
    OZM_LC_SYMBOL(sskdf_digest_ctx_new);
void sskdf_digest_ctx_free(SskdfState **state) OZM_LC_SYMBOL(sskdf_digest_ctx_free);
int sskdf_hmac_ctx_new(SskdfState **state, const DigestMethod *md, const uint8_t *salt,
                       size_t salt_len) OZM_LC_SYMBOL(sskdf_hmac_ctx_new);
void sskdf_hmac_ctx_free(SskdfState **state) OZM_LC_SYMBOL(sskdf_hmac_ctx_free);

int sskdf_compute(const SskdfVariant *variant, SskdfState **state, uint8_t *out, size_t out_len,
                  const uint8_t *secret, size_t secret_len, const uint8_t *info, size_t info_len)
    OZM_LC_SYMBOL(sskdf_compute);

// |type| is one of 'A' to 'F'; |out| must be given when |out_len| > 0.
int sshkdf(const DigestMethod *md, const uint8_t *key, size_t key_len, const uint8_t *hash,
           size_t hash_len, const uint8_t *session_id, size_t session_id_len, char type,
           uint8_t *out, size_t out_len) OZM_LC_SYMBOL(sshkdf);

// The TLS 1.0/1.1 PRF (with digest_md5_sha1) and the TLS 1.2 one; |seed2|
// may be null. A failure leaves |out| zeroed.
int tls_prf(const DigestMethod *digest, uint8_t *out, size_t out_len, const uint8_t *secret,
            size_t secret_len, const uint8_t *label, size_t label_len, const uint8_t *seed1,
            size_t seed1_len, const uint8_t *seed2, size_t seed2_len) OZM_LC_SYMBOL(tls_prf);
// SP 800-56C one-step KDF, digest and HMAC forms.
int SSKDF_digest(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
                 size_t secret_len, const uint8_t *info, size_t info_len)
    OZM_LC_SYMBOL(SSKDF_digest);
int sskdf_hmac(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
               size_t secret_len, const uint8_t *info, size_t info_len, const uint8_t *salt,
               size_t salt_len) OZM_LC_SYMBOL(sskdf_hmac);
// SP 800-108 counter mode with HMAC: block i = HMAC(secret; i as 4 bytes
// big-endian || info). |info| is the whole fixed input.
int kbkdf_counter_hmac(uint8_t *out, size_t out_len, const DigestMethod *digest,
                       const uint8_t *secret, size_t secret_len, const uint8_t *info,
                       size_t info_len) OZM_LC_SYMBOL(kbkdf_counter_hmac);
// PBKDF2 (RFC 8018) with HMAC. 0 iterations fail, and leave |out| zeroed.
int pbkdf2_hmac(const char *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                uint32_t iterations, const DigestMethod *digest, size_t out_len, uint8_t *out)
    OZM_LC_SYMBOL(pbkdf2_hmac);
int pbkdf2_hmac_fixed_digest(const char *password, size_t password_len, const uint8_t *salt,
                             size_t salt_len, uint32_t iterations, size_t out_len, uint8_t *out)
    OZM_LC_SYMBOL(pbkdf2_hmac_fixed_digest);

}  // namespace ozm_lc

#endif  // OZM_LC_KDF_H
