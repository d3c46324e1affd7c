// HKDF (RFC 5869) over any digest of the library.
//
//   uint8_t okm[42];
//   if (!hkdf(okm, sizeof(okm), digest_sha256(), ikm, ikm_len, salt, salt_len, info,
//             info_len)) ...;
//
// Each returns 1 or 0; a failure records library 31 ("HKDF functions").
#ifndef OZM_LC_HKDF_H
#define OZM_LC_HKDF_H

#include "ozm_lc/digest.h"

namespace ozm_lc {

// |out_key| holds the digest size; *out_len receives it.
int hkdf_extract(uint8_t *out_key, size_t *out_len, const DigestMethod *digest,
                 const uint8_t *secret, size_t secret_len, const uint8_t *salt, size_t salt_len)
    OZM_LC_SYMBOL(hkdf_extract);
// At most 255 digest-size blocks; a longer request leaves |out| untouched.
int hkdf_expand(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *prk,
                size_t prk_len, const uint8_t *info, size_t info_len) OZM_LC_SYMBOL(hkdf_expand);
int hkdf(uint8_t *out, size_t out_len, const DigestMethod *digest, const uint8_t *secret,
         size_t secret_len, const uint8_t *salt, size_t salt_len, const uint8_t *info,
         size_t info_len) OZM_LC_SYMBOL(hkdf);

}  // namespace ozm_lc

#endif  // OZM_LC_HKDF_H
