// ECDSA over the prime-order groups: signing with hedged random nonces,
// verification, and the signature's DER form (canonical only).
//
//   uint8_t sig[141];
//   uint32_t sig_len;
//   if (!ecdsa_sign_der(0, digest, 32, sig, &sig_len, key)) { ... }
//   int ok = ecdsa_verify_der(0, digest, 32, sig, sig_len, key);
//
// Results are 1 or 0 with a reason of library 26 queued on failure.
#ifndef OZM_LC_ECDSA_H
#define OZM_LC_ECDSA_H

#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/ec_key.h"

namespace ozm_lc {

// A valid pair has r and s both in 1..n-1 for the group order n; zero, or a value of n or more,
// must fail verification.
struct EcdsaSignature {
  BigNum *r;
  BigNum *s;
};

// No capacity is passed, and the usage above leaves sig_len unset, so it is output only: sig must
// already have room for the longest signature of the key's group.
int ecdsa_sign_der(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig,
                   uint32_t *sig_len, const EcKey *key) OZM_LC_SYMBOL(ecdsa_sign_der);
int ecdsa_verify_der(int type, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                     size_t sig_len, const EcKey *key) OZM_LC_SYMBOL(ecdsa_verify_der);
EcdsaSignature *ecdsa_sign_digest(const uint8_t *digest, size_t digest_len, const EcKey *key)
    OZM_LC_SYMBOL(ecdsa_sign_digest);
int ecdsa_verify_digest(const uint8_t *digest, size_t digest_len, const EcdsaSignature *sig,
                        const EcKey *key) OZM_LC_SYMBOL(ecdsa_verify_digest);
int ecdsa_verify_digest_service(const uint8_t *digest, size_t digest_len, const EcdsaSignature *sig,
                                const EcKey *key) OZM_LC_SYMBOL(ecdsa_verify_digest_service);
// Known-answer signing with the caller's nonce (its big-endian bytes).
EcdsaSignature *ecdsa_sign_with_fixed_nonce(const uint8_t *digest, size_t digest_len,
                                            const EcKey *key, const uint8_t *nonce,
                                            size_t nonce_len)
    OZM_LC_SYMBOL(ecdsa_sign_with_fixed_nonce);
// One nonce must not serve two digests under the same key: both signatures would share r, and k =
// (e1 - e2) / (s1 - s2) mod n then gives up the private key.
EcdsaSignature *ecdsa_sign_with_fixed_nonce_service(const uint8_t *digest, size_t digest_len,
                                                    const EcKey *key, const uint8_t *nonce,
                                                    size_t nonce_len)
    OZM_LC_SYMBOL(ecdsa_sign_with_fixed_nonce_service);
EcdsaSignature *ecdsa_sign_message_fixed_nonce(const DigestMethod *md, const uint8_t *msg,
                                               size_t msg_len, const EcKey *key,
                                               const uint8_t *nonce, size_t nonce_len)
    OZM_LC_SYMBOL(ecdsa_sign_message_fixed_nonce);
int ecdsa_verify_message(const DigestMethod *md, const uint8_t *msg, size_t msg_len,
                         const EcdsaSignature *sig, const EcKey *key)
    OZM_LC_SYMBOL(ecdsa_verify_message);
// ECDSA keeps only the leftmost bits of a digest longer than the group order: with a 256-bit
// order, a 64-byte digest counts by its first 32 bytes.
void ecdsa_digest_to_scalar(const EcGroup *group, EcScalar *out, const uint8_t *digest,
                            size_t digest_len) OZM_LC_SYMBOL(ecdsa_digest_to_scalar);
// r comes from the x coordinate of k G, and s = (e + r priv) / k mod n. A nonce that gives r = 0
// or s = 0 is unusable; as k is the caller's, out_retry tells it to draw another.
EcdsaSignature *ecdsa_sign_core(const EcGroup *group, int *out_retry, const EcScalar *priv,
                                const EcScalar *k, const uint8_t *digest, size_t digest_len)
    OZM_LC_SYMBOL(ecdsa_sign_core);

EcdsaSignature *ecdsa_sig_new(void) OZM_LC_SYMBOL(ecdsa_sig_new);
void ecdsa_sig_free(EcdsaSignature *sig) OZM_LC_SYMBOL(ecdsa_sig_free);
const BigNum *ecdsa_sig_get_r(const EcdsaSignature *sig) OZM_LC_SYMBOL(ecdsa_sig_get_r);
const BigNum *ecdsa_sig_get_s(const EcdsaSignature *sig) OZM_LC_SYMBOL(ecdsa_sig_get_s);
void ecdsa_sig_get0(const EcdsaSignature *sig, const BigNum **r, const BigNum **s)
    OZM_LC_SYMBOL(ecdsa_sig_get0);
int ecdsa_sig_set0(EcdsaSignature *sig, BigNum *r, BigNum *s) OZM_LC_SYMBOL(ecdsa_sig_set0);

size_t ecdsa_size(const EcKey *key) OZM_LC_SYMBOL(ecdsa_size);
// For a 66-byte order each INTEGER needs up to 67 content bytes (one a sign zero) and 2 of header;
// two make 138, and the SEQUENCE header adds 3, giving 141.
size_t ecdsa_sig_max_len(size_t order_len) OZM_LC_SYMBOL(ecdsa_sig_max_len);
// A DER length up to 127 fits one byte; 138 takes two, 0x81 0x8A.
size_t der_len_len(size_t len) OZM_LC_SYMBOL(der_len_len);
EcdsaSignature *ecdsa_sig_parse(CBS *cbs) OZM_LC_SYMBOL(ecdsa_sig_parse);
EcdsaSignature *ecdsa_sig_from_bytes(const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(ecdsa_sig_from_bytes);
// DER integers are signed and minimal, so a value of 0x80 is written 02 02 00 80.
int ecdsa_sig_marshal(CBB *cbb, const EcdsaSignature *sig) OZM_LC_SYMBOL(ecdsa_sig_marshal);
int ecdsa_sig_to_bytes(uint8_t **out, size_t *out_len, const EcdsaSignature *sig)
    OZM_LC_SYMBOL(ecdsa_sig_to_bytes);
// Following the d2i convention, success moves *inp past the signature, so keep a copy of the
// buffer's start.
EcdsaSignature *ecdsa_sig_d2i(EcdsaSignature **out, const uint8_t **inp, long len)
    OZM_LC_SYMBOL(ecdsa_sig_d2i);
int ecdsa_sig_i2d(const EcdsaSignature *sig, uint8_t **outp) OZM_LC_SYMBOL(ecdsa_sig_i2d);

}  // namespace ozm_lc

#endif  // OZM_LC_ECDSA_H
