// The DER forms of RSA keys: RSAPublicKey and RSAPrivateKey (two primes,
// version 0). Every key read is checked before it is handed out; a private
// key written with only n and d (the other fields zero) reads as a key
// without a public exponent.
//
//   RsaKey *key = rsa_public_key_from_der(der, der_len);   // whole range
//   uint8_t *out; size_t out_len;
//   rsa_private_key_to_der(&out, &out_len, key);  ... mem_free(out);
//
// Reasons are library 4's.
#ifndef OZM_LC_RSA_ASN1_H
#define OZM_LC_RSA_ASN1_H

#include "ozm_lc/bytestring.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

RsaKey *rsa_parse_public_key(CBS *cbs) OZM_LC_SYMBOL(rsa_parse_public_key);
RsaKey *rsa_public_key_from_der(const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(rsa_public_key_from_der);
int rsa_write_public_key(CBB *cbb, const RsaKey *key) OZM_LC_SYMBOL(rsa_write_public_key);
int rsa_public_key_to_der(uint8_t **out, size_t *out_len, const RsaKey *key)
    OZM_LC_SYMBOL(rsa_public_key_to_der);
RsaKey *rsa_parse_private_key(CBS *cbs) OZM_LC_SYMBOL(rsa_parse_private_key);
RsaKey *rsa_private_key_from_der(const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(rsa_private_key_from_der);
int rsa_write_private_key(CBB *cbb, const RsaKey *key) OZM_LC_SYMBOL(rsa_write_private_key);
int rsa_private_key_to_der(uint8_t **out, size_t *out_len, const RsaKey *key)
    OZM_LC_SYMBOL(rsa_private_key_to_der);
// Pointer-advancing forms: trailing bytes stay unread; a negative length
// gives null and touches nothing.
RsaKey *rsa_public_key_from_der_ptr(RsaKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(rsa_public_key_from_der_ptr);
RsaKey *rsa_private_key_from_der_ptr(RsaKey **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(rsa_private_key_from_der_ptr);
int rsa_public_key_to_der_ptr(const RsaKey *key, uint8_t **outp)
    OZM_LC_SYMBOL(rsa_public_key_to_der_ptr);
int rsa_private_key_to_der_ptr(const RsaKey *key, uint8_t **outp)
    OZM_LC_SYMBOL(rsa_private_key_to_der_ptr);
RsaKey *rsa_public_key_dup(const RsaKey *key) OZM_LC_SYMBOL(rsa_public_key_dup);

// ---- Encryption padding (PKCS #1 v1.5 type 2, OAEP, none) ----
enum : int { RSA_PAD_OAEP = 4 };
int rsa_public_encrypt_padded(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                              const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_public_encrypt_padded);
// The decoders take the same path for every input of one length.
int rsa_private_decrypt_padded(RsaKey *key, size_t *out_len, uint8_t *out, size_t capacity,
                               const uint8_t *in, size_t in_len, int padding)
    OZM_LC_SYMBOL(rsa_private_decrypt_padded);
// Bytes written, or -1.
int rsa_public_encrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding)
    OZM_LC_SYMBOL(rsa_public_encrypt);
int rsa_private_decrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding)
    OZM_LC_SYMBOL(rsa_private_decrypt);
int rsa_private_encrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding)
    OZM_LC_SYMBOL(rsa_private_encrypt);
int rsa_public_decrypt(size_t in_len, const uint8_t *in, uint8_t *out, RsaKey *key, int padding)
    OZM_LC_SYMBOL(rsa_public_decrypt);
// Null digests mean SHA-1; a null mask digest means the digest.
int rsa_oaep_pad(uint8_t *out, size_t len, const uint8_t *msg, size_t msg_len, const uint8_t *label,
                 size_t label_len, const DigestMethod *md, const DigestMethod *mgf1_md)
    OZM_LC_SYMBOL(rsa_oaep_pad);
int rsa_oaep_unpad(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *in, size_t len,
                   const uint8_t *label, size_t label_len, const DigestMethod *md,
                   const DigestMethod *mgf1_md) OZM_LC_SYMBOL(rsa_oaep_unpad);
int rsa_pkcs1_type2_pad(uint8_t *out, size_t len, const uint8_t *msg, size_t msg_len)
    OZM_LC_SYMBOL(rsa_pkcs1_type2_pad);
int rsa_pkcs1_type2_unpad(uint8_t *out, size_t *out_len, size_t capacity, const uint8_t *in,
                          size_t len) OZM_LC_SYMBOL(rsa_pkcs1_type2_unpad);
void rand_nonzero_bytes(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_nonzero_bytes);

// ---- RSASSA-PSS parameters ----
// A null field is absent and means the default: SHA-1, MGF1 with SHA-1,
// salt length 20, trailer field 1. Reasons are the public-key library's.
struct RsaPssAlgorithm {
  int nid;
};
struct RsaPssMaskGen {
  RsaPssAlgorithm *algorithm;  // MGF1
  RsaPssAlgorithm *digest;
};
struct RsaPssParams {
  RsaPssAlgorithm *hash_algorithm;
  RsaPssMaskGen *mask_gen;
  int64_t *salt_length;
  int64_t *trailer_field;
};
// An empty input succeeds without a record; a salt length of 2^31 or more
// is refused, since it cannot be handed out as an int.
int rsa_pss_params_parse(CBS *cbs, RsaPssParams **out) OZM_LC_SYMBOL(rsa_pss_params_parse);
int rsa_pss_params_create(const DigestMethod *md, const DigestMethod *mgf1_md, int salt_len,
                          RsaPssParams **out) OZM_LC_SYMBOL(rsa_pss_params_create);
int rsa_pss_params_get(const RsaPssParams *params, const DigestMethod **out_md,
                       const DigestMethod **out_mgf1_md, int *out_salt_len)
    OZM_LC_SYMBOL(rsa_pss_params_get);
void rsa_pss_params_free(RsaPssParams *params) OZM_LC_SYMBOL(rsa_pss_params_free);
RsaKey *rsa_private_key_dup(const RsaKey *key) OZM_LC_SYMBOL(rsa_private_key_dup);

}  // namespace ozm_lc

#endif  // OZM_LC_RSA_ASN1_H
