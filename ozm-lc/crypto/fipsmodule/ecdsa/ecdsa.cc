// ECDSA signing and verification on EC keys. Signing keeps the private
// scalar and the nonce in constant-time code and reveals only whether r or
// s came out zero.
#include <string.h>

#include "../bn/internal.h"
#include "../ec/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/ecdsa.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

// Signs and verifies digests with ECDSA, with wrappers for whole messages and DER signatures.
// Signing draws a nonce, hands it with the private scalar to ecdsa_sign_core, and draws again only
// when that reports a zero r or s. Verification recomputes a point from the signature and the
// public key and compares its x coordinate with r. Both sides turn the digest into a scalar
// through the same function, so they agree on truncation. A key's method hooks can take over
// signing before the key's own fields are looked at.
enum : int { kMaxSignAttempts = 32, kMinOrderBits = 160 };

// Keeps the leftmost bits of the digest, as many as the order has, and reduces them modulo the
// order. A digest shorter than the order is used whole.
void ecdsa_digest_to_scalar(const EcGroup *group, EcScalar *out, const uint8_t *digest,
                            size_t digest_len) {
  const BigNum *order = &group->order.N;
  size_t w = static_cast<size_t>(order->width);
  size_t bits = BN_num_bits(order);
  size_t bytes = (bits + 7) / 8;
  if (digest_len > bytes) digest_len = bytes;
  memset(out, 0, sizeof(*out));
  bn_words_from_be_bytes(out->words, w, digest, digest_len);
  // Whole bytes can leave up to 7 bits too many. For a 521-bit order and a digest of 66 bytes or
  // more, 528 bits were read and the shift is 8 - 1 = 7. When the order's length is a multiple of
  // 8 the condition cannot hold, so the shift is never 8.
  if (8 * digest_len > bits) bn_words_rshift(out->words, out->words, 8 - (bits & 7), w);
  BN_ULONG scratch[EC_MAX_WORDS];
  // One conditional subtraction is enough: the value is below 2^bits, and the order is at least
  // 2^(bits - 1).
  bn_words_reduce_once_inplace(out->words, 0, order->d, scratch, w);
}

// Computes s = k^-1 · (e + r·d) for one given nonce. A null result with *out_retry set to 1 means
// that r or s was zero and another nonce may succeed; a null result with 0 is a failure that a
// retry does not address. The caller owns the returned signature and wipes k itself.
EcdsaSignature *ecdsa_sign_core(const EcGroup *group, int *out_retry, const EcScalar *priv,
                                const EcScalar *k, const uint8_t *digest, size_t digest_len) {
  *out_retry = 0;
  if (ec_group_order_bits(group) < kMinOrderBits) {
    OZM_PUT_ERROR(ECDSA, OZM_EC_R_INVALID_GROUP_ORDER);
    return nullptr;
  }
  EcJacobianPoint R;
  EcScalar r, s, e, t;
  EcdsaSignature *sig = nullptr;
  if (!ec_point_mul_scalar_base(group, &R, k) || !ec_get_x_coordinate_as_scalar(group, &r, &R)) {
    goto out;
  }
  if (constant_time_declassify_int(ec_scalar_is_zero(group, &r))) {
    *out_retry = 1;
    goto out;
  }
  // Only r is put in Montgomery form. The product with the plain private scalar then drops the
  // extra factor, so s is plain again and e can be added directly.
  ec_scalar_to_mont(group, &s, &r);
  ec_scalar_mul_mont(group, &s, &s, priv);
  ecdsa_digest_to_scalar(group, &e, digest, digest_len);
  ec_scalar_add(group, &s, &s, &e);
  ec_scalar_inv0_mont(group, &t, k);
  // The inverse of a plain k comes out with two Montgomery factors too many. This conversion
  // removes one, and the multiplication below removes the other and leaves s plain.
  ec_scalar_from_mont(group, &t, &t);
  ec_scalar_mul_mont(group, &s, &s, &t);
  if (constant_time_declassify_int(ec_scalar_is_zero(group, &s))) {
    *out_retry = 1;
    goto out;
  }
  {
    // The enclosing block keeps w out of the scope of the label, since C++ forbids a goto that
    // jumps over an initialized variable.
    size_t w = static_cast<size_t>(group->order.N.width);
    sig = ecdsa_sig_new();
    if (sig == nullptr || !bn_set_words(sig->r, r.words, w) || !bn_set_words(sig->s, s.words, w)) {
      ecdsa_sig_free(sig);
      sig = nullptr;
    }
  }
out:
  // k·G gives k away to whoever also has the signature; k^-1 and r·d, which
  // s held on the way, give the key away.
  mem_secure_zero(&R, sizeof(R));
  mem_secure_zero(&s, sizeof(s));
  mem_secure_zero(&t, sizeof(t));
  return sig;
}

EcdsaSignature *ecdsa_sign_digest(const uint8_t *digest, size_t digest_len, const EcKey *key) {
  fips_indicator_approved_noop(key);
  // The hook replaces the whole operation, so a key with a hook needs neither a group nor a
  // private scalar here.
  if (key->key_method != nullptr && key->key_method->sign_sig_hook != nullptr) {
    return key->key_method->sign_sig_hook(digest, static_cast<uint32_t>(digest_len), nullptr,
                                          nullptr, const_cast<EcKey *>(key));
  }
  const EcGroup *group = key->group;
  if (group == nullptr || key->priv_key == nullptr) {
    OZM_PUT_ERROR(ECDSA, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const EcScalar *priv = &key->priv_key->value;
  // The nonce draws take a hash of the key and the digest as additional
  // input, so a failing generator alone does not repeat a nonce.
  uint8_t additional[OZM_SHA512_DIGEST_LENGTH];
  fips_indicator_lock();
  Sha512State sha;
  SHA512_Init(&sha);
  sha512_update(&sha, priv->words, static_cast<size_t>(group->order.N.width) * sizeof(BN_ULONG));
  sha512_update(&sha, digest, digest_len);
  SHA512_Final(additional, &sha);
  // The state's block buffer still holds the private scalar.
  mem_secure_zero(&sha, sizeof(sha));
  fips_indicator_unlock();
  EcScalar k;
  EcdsaSignature *ret = nullptr;
  // Each pass draws a fresh nonce. The limit is tested after a zero r or s, so attempts 0 to 32
  // are made, 33 signatures in all, before the error is raised.
  for (int attempt = 0;; attempt++) {
    if (!ec_random_nonzero_scalar(group, &k, additional)) break;
    int retry;
    ret = ecdsa_sign_core(group, &retry, priv, &k, digest, digest_len);
    if (ret != nullptr || !retry) break;
    if (attempt + 1 > kMaxSignAttempts) {
      OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_TOO_MANY_ITERATIONS);
      break;
    }
  }
  // The nonce together with the signature determines the private key, so it is wiped on success
  // and failure alike.
  mem_secure_zero(&k, sizeof(k));
  mem_secure_zero(additional, sizeof(additional));
  return ret;
}

// Signs with a nonce chosen by the caller, who must not use it again for another digest: two such
// signatures determine the private key. Returns null when the nonce bytes do not convert to a
// scalar.
EcdsaSignature *ecdsa_sign_with_fixed_nonce(const uint8_t *digest, size_t digest_len,
                                            const EcKey *key, const uint8_t *nonce,
                                            size_t nonce_len) {
  if (key->key_method != nullptr && key->key_method->sign_der_hook != nullptr) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_NOT_IMPLEMENTED);
    return nullptr;
  }
  const EcGroup *group = key->group;
  if (group == nullptr || key->priv_key == nullptr) {
    OZM_PUT_ERROR(ECDSA, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  EcScalar k;
  if (!ec_scalar_from_bytes(group, &k, nonce, nonce_len)) return nullptr;
  // The retry flag is ignored, because the same nonce would give the same zero again.
  int retry;
  return ecdsa_sign_core(group, &retry, &key->priv_key->value, &k, digest, digest_len);
}

EcdsaSignature *ecdsa_sign_with_fixed_nonce_service(const uint8_t *digest, size_t digest_len,
                                                    const EcKey *key, const uint8_t *nonce,
                                                    size_t nonce_len) {
  fips_indicator_approved_noop(key);
  return ecdsa_sign_with_fixed_nonce(digest, digest_len, key, nonce, nonce_len);
}

// Accepts when the x coordinate of (e/s)·G + (r/s)·Q matches r. A result of 0 covers bad input and
// internal failure as well as a mismatch; the queued error tells them apart.
int ecdsa_verify_digest(const uint8_t *digest, size_t digest_len, const EcdsaSignature *sig,
                        const EcKey *key) {
  const EcGroup *group = key->group;
  const EcPoint *pub = key->pub_key;
  if (group == nullptr || pub == nullptr || sig == nullptr) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_MISSING_PARAMETERS);
    return 0;
  }
  EcScalar r, s, v, e, u1, u2;
  // Zero is tested separately for r and s; s in particular has to be invertible.
  if (BN_is_zero(sig->r) || !ec_scalar_from_bn(group, &r, sig->r) || BN_is_zero(sig->s) ||
      !ec_scalar_from_bn(group, &s, sig->s)) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_BAD_SIGNATURE);
    return 0;
  }
  if (!ec_scalar_to_mont_inv_vartime(group, &v, &s)) {
    OZM_PUT_ERROR(ECDSA, OZM_ERR_R_INTERNAL_ERROR);
    return 0;
  }
  ecdsa_digest_to_scalar(group, &e, digest, digest_len);
  // v is s^-1 in Montgomery form, so multiplying it by the plain e or r gives a plain scalar.
  ec_scalar_mul_mont(group, &u1, &e, &v);
  ec_scalar_mul_mont(group, &u2, &r, &v);
  EcJacobianPoint R;
  if (!ec_point_mul_public(group, &R, &u1, &pub->jacobian, &u2)) {
    OZM_PUT_ERROR(ECDSA, OZM_ERR_LIB_EC);
    return 0;
  }
  if (!ec_cmp_x_coordinate(group, &R, &r)) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_MISMATCHED_SIGNATURE);
    return 0;
  }
  return 1;
}

int ecdsa_verify_digest_service(const uint8_t *digest, size_t digest_len, const EcdsaSignature *sig,
                                const EcKey *key) {
  fips_indicator_approved_noop(key);
  return ecdsa_verify_digest(digest, digest_len, sig, key);
}

// The caller's buffer must hold at least ecdsa_size(key) bytes, as no capacity is passed in. When
// the signature is made here, a failure sets *sig_len to 0. The type argument matters only to the
// hook.
int ecdsa_sign_der(int type, const uint8_t *digest, size_t digest_len, uint8_t *sig,
                   uint32_t *sig_len, const EcKey *key) {
  if (key->key_method != nullptr && key->key_method->sign_der_hook != nullptr) {
    return key->key_method->sign_der_hook(type, digest, static_cast<uint32_t>(digest_len), sig,
                                          sig_len, nullptr, nullptr, const_cast<EcKey *>(key));
  }
  EcdsaSignature *s = ecdsa_sign_digest(digest, digest_len, key);
  if (s == nullptr) {
    *sig_len = 0;
    return 0;
  }
  CBB cbb;
  size_t len;
  int ok = cbb_init_fixed(&cbb, sig, ecdsa_size(key)) && ecdsa_sig_marshal(&cbb, s) &&
           cbb_finish(&cbb, nullptr, &len);
  if (!ok) {
    OZM_PUT_ERROR(ECDSA, OZM_ECDSA_R_ENCODE_ERROR);
    *sig_len = 0;
  } else {
    *sig_len = static_cast<uint32_t>(len);
  }
  ecdsa_sig_free(s);
  return ok;
}

int ecdsa_verify_der(int, const uint8_t *digest, size_t digest_len, const uint8_t *sig,
                     size_t sig_len, const EcKey *key) {
  EcdsaSignature *s = ecdsa_sig_from_bytes(sig, sig_len);
  if (s == nullptr) return 0;
  int ok = 0;
  uint8_t *der = nullptr;
  size_t der_len = 0;
  // The parsed signature is encoded again and must reproduce the input byte for byte, so another
  // encoding of the same r and s is refused. Comparing the lengths first keeps the byte comparison
  // inside der.
  if (!ecdsa_sig_to_bytes(&der, &der_len, s) || der_len != sig_len ||
      memcmp_safe(der, sig, sig_len) != 0) {
    OZM_PUT_ERROR(ECDSA, OZM_ERR_R_INTERNAL_ERROR);
  } else {
    ok = ecdsa_verify_digest_service(digest, digest_len, s, key);
  }
  mem_free(der);
  ecdsa_sig_free(s);
  return ok;
}

EcdsaSignature *ecdsa_sign_message_fixed_nonce(const DigestMethod *md, const uint8_t *msg,
                                               size_t msg_len, const EcKey *key,
                                               const uint8_t *nonce, size_t nonce_len) {
  uint8_t digest[64];
  // Goes in as the capacity and comes back as the digest's real length, which is what gets signed.
  unsigned digest_len = sizeof(digest);
  if (!digest_oneshot(msg, msg_len, digest, &digest_len, md, nullptr)) return nullptr;
  return ecdsa_sign_with_fixed_nonce(digest, digest_len, key, nonce, nonce_len);
}

int ecdsa_verify_message(const DigestMethod *md, const uint8_t *msg, size_t msg_len,
                         const EcdsaSignature *sig, const EcKey *key) {
  uint8_t digest[64];
  unsigned digest_len = sizeof(digest);
  if (!digest_oneshot(msg, msg_len, digest, &digest_len, md, nullptr)) return 0;
  return ecdsa_verify_digest(digest, digest_len, sig, key);
}

}  // namespace ozm_lc
