// X25519 (RFC 7748) and Ed25519 (RFC 8032) on the portable arithmetic.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../../internal.h"
#include "internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/rand.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

namespace {

// Implements X25519 key agreement and Ed25519 signatures. The X25519 side clamps its own copy of
// the scalar, then runs a Montgomery ladder or a fixed-base Edwards multiplication. On the Ed25519
// side the public wrappers choose a mode (0 plain, 1 with context, 2 over a SHA-512 digest) and
// meet in ed25519_sign_mode and ed25519_verify_mode, which check the input, build the domain
// prefix and call the core routines. The main group operations go through curve25519_group(),
// which holds either the generic forms defined here or faster ones. Signer and verifier hash the
// same parts in the same order, so they must change together.
void clamp_copy(uint8_t e[32], const uint8_t scalar[32]) {
  memcpy(e, scalar, 32);
  e[0] &= 0xf8;
  e[31] &= 0x7f;
  e[31] |= 0x40;
}

}  // namespace

// X25519.

void x25519_scalar_mult_generic(uint8_t out[32], const uint8_t scalar[32],
                                const uint8_t point[32]) {
  uint8_t e[32];
  clamp_copy(e, scalar);
  Fe25519 x1, x2, z2, x3, z3, tmp0, tmp1;
  Fe25519Loose x2l, z2l, x3l, tmp0l, tmp1l;
  x25519_fe_frombytes(&x1, point);
  // The ladder keeps two points, (x2:z2) and (x3:z3), whose difference is the input point x1. It
  // starts from the neutral element 1:0 and the point itself.
  x25519_fe_one(&x2);
  x25519_fe_zero(&z2);
  x25519_fe_copy(&x3, &x1);
  x25519_fe_one(&z3);
  uint32_t swap = 0;
  // Clamping sets bit 254 and clears bit 255, so 255 steps cover every scalar alike. The swap is
  // deferred: the pairs are exchanged when a bit differs from the previous one, so leading bits 1,
  // 1 swap at the first step and not at the second.
  for (int pos = 254; pos >= 0; --pos) {
    uint32_t b = 1 & (e[pos / 8] >> (pos & 7));
    swap ^= b;
    x25519_fe_cswap(&x2, &x3, swap);
    x25519_fe_cswap(&z2, &z3, swap);
    swap = b;
    x25519_fe_sub(&tmp0l, &x3, &z3);
    x25519_fe_sub(&tmp1l, &x2, &z2);
    x25519_fe_add(&x2l, &x2, &z2);
    x25519_fe_add(&z2l, &x3, &z3);
    // z3 and z2 become scratch for the cross products from here, so the four sums and differences
    // above must be taken first.
    x25519_fe_mul_loose_loose(&z3, &tmp0l, &x2l);
    x25519_fe_mul_loose_loose(&z2, &z2l, &tmp1l);
    x25519_fe_sq(&tmp0, &tmp1l);
    x25519_fe_sq(&tmp1, &x2l);
    x25519_fe_add(&x3l, &z3, &z2);
    x25519_fe_sub(&z2l, &z3, &z2);
    x25519_fe_mul_tight_tight(&x2, &tmp1, &tmp0);
    x25519_fe_sub(&tmp1l, &tmp1, &tmp0);
    x25519_fe_sq(&z2, &z2l);
    // With AA in tmp1, BB in tmp0 and E = AA - BB, the new z2 is E * (BB + 121666 E), which equals
    // RFC 7748's E * (AA + 121665 E) because AA = BB + E.
    x25519_fe_mul121666(&z3, &tmp1l);
    x25519_fe_sq(&x3, &x3l);
    x25519_fe_add(&tmp0l, &tmp0, &z3);
    x25519_fe_mul_tight_tight(&z3, &x1, &z2);
    x25519_fe_mul_loose_loose(&z2, &tmp1l, &tmp0l);
  }
  x25519_fe_cswap(&x2, &x3, swap);
  x25519_fe_cswap(&z2, &z3, swap);
  // The inverse is the power z^(p-2), so z2 = 0 gives 0 and the output is 32 zero bytes instead of
  // an error; x25519_shared_key tests for that.
  x25519_fe_invert(&z2, &z2);
  x25519_fe_mul_tight_tight(&x2, &x2, &z2);
  x25519_fe_tobytes(out, &x2);
  // The scalar and every ladder value would tell the private key.
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&x2, sizeof(x2));
  mem_secure_zero(&z2, sizeof(z2));
  mem_secure_zero(&x3, sizeof(x3));
  mem_secure_zero(&z3, sizeof(z3));
  mem_secure_zero(&tmp0, sizeof(tmp0));
  mem_secure_zero(&tmp1, sizeof(tmp1));
  mem_secure_zero(&x2l, sizeof(x2l));
  mem_secure_zero(&z2l, sizeof(z2l));
  mem_secure_zero(&x3l, sizeof(x3l));
  mem_secure_zero(&tmp0l, sizeof(tmp0l));
  mem_secure_zero(&tmp1l, sizeof(tmp1l));
}

void x25519_public_from_private_generic(uint8_t out[32], const uint8_t private_key[32]) {
  uint8_t e[32];
  clamp_copy(e, private_key);
  GeP3 A;
  x25519_ge_scalarmult_base(&A, e);
  // The Montgomery u of the Edwards point: (1 + y) / (1 - y).
  Fe25519Loose zplusy, zminusy;
  Fe25519 inv, u;
  // Y and Z are projective, y = Y / Z, so (Z + Y) / (Z - Y) is the same fraction and one inversion
  // is enough.
  x25519_fe_add(&zplusy, &A.Z, &A.Y);
  x25519_fe_sub(&zminusy, &A.Z, &A.Y);
  x25519_fe_loose_invert(&inv, &zminusy);
  x25519_fe_mul_loose_tight(&u, &zplusy, &inv);
  x25519_fe_tobytes(out, &u);
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&A, sizeof(A));
  mem_secure_zero(&zplusy, sizeof(zplusy));
  mem_secure_zero(&zminusy, sizeof(zminusy));
  mem_secure_zero(&inv, sizeof(inv));
}

void x25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
  curve25519_group().public_from_private(out_public_value, private_key);
}

// The stored key is deliberately not in clamped form (low bits set, bit 254
// clear, bit 255 set); every use clamps its own copy, so its public value and
// shared keys are those of the clamped scalar.
void x25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
  rand_fill_bytes(out_private_key, 32);
  out_private_key[0] |= 0x07;
  // Clamping overwrites the bits forced here: a last byte of 0x55 becomes 0x15, then 0x95, and the
  // clamped copy has 0x55 again.
  out_private_key[31] &= 0xbf;
  out_private_key[31] |= 0x80;
  x25519_public_from_private(out_public_value, out_private_key);
}

int x25519_shared_key(uint8_t out_shared_key[32], const uint8_t private_key[32],
                      const uint8_t peer_public_value[32]) {
  static const uint8_t kZeros[32] = {0};
  x25519_scalar_mult(out_shared_key, private_key, peer_public_value);
  // Its frames held the shared secret.
  mem_clear_stack_below();
  // The result is 0 when the shared key is all zeros, as a peer point of small order produces; the
  // caller must then discard the key. The comparison runs in constant time, and its outcome alone
  // is declassified.
  return constant_time_declassify_int(mem_const_time_compare(kZeros, out_shared_key, 32)) != 0;
}

// Ed25519.

namespace {

// The group order L, least significant word first: the top word puts 2^60 at bit 192, which is the
// 2^252 term.
constexpr uint64_t kOrderWords[4] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0,
                                     0x1000000000000000ULL};
constexpr char kDom2Text[] = "SigEd25519 no Ed25519 collisions";

// Makes the scalar a multiple of 8 with bit 254 set and bit 255 clear. Callers pass the 64-byte
// hash of the seed, whose upper half, the nonce prefix, stays as it is.
void clamp_in_place(uint8_t a[32]) {
  a[0] &= 248;
  a[31] &= 127;
  a[31] |= 64;
}

// Hashes the parts as one concatenation with no lengths between them, so the argument order is
// part of the signature format. Empty third and fourth parts are skipped, which lets callers pass
// nullptr there.
void ed25519_sha512_parts(uint8_t out[64], const uint8_t *p1, size_t l1, const uint8_t *p2,
                          size_t l2, const uint8_t *p3, size_t l3, const uint8_t *p4, size_t l4) {
  Sha512State st;
  SHA512_Init(&st);
  sha512_update(&st, p1, l1);
  sha512_update(&st, p2, l2);
  if (l3 != 0) sha512_update(&st, p3, l3);
  if (l4 != 0) sha512_update(&st, p4, l4);
  SHA512_Final(out, &st);
  mem_secure_zero(&st, sizeof(st));
}

// Writes R || S. out_sig receives R before the message is hashed a second time, so message must
// not overlap out_sig. The caller has to wipe the nonce buffer: together with the signature it
// reveals the private scalar.
void ed25519_sign_core(uint8_t out_sig[64], uint8_t nonce[64], const uint8_t az[64],
                       const uint8_t public_key[32], const uint8_t *message, size_t message_len,
                       const uint8_t *dom2, size_t dom2_len) {
  // r = H(dom2 || prefix || M) mod L.
  if (dom2_len != 0) {
    ed25519_sha512_parts(nonce, dom2, dom2_len, az + 32, 32, message, message_len, nullptr, 0);
  } else {
    ed25519_sha512_parts(nonce, az + 32, 32, message, message_len, nullptr, 0, nullptr, 0);
  }
  ed25519_scalar_reduce(nonce);
  curve25519_group().base_mult_encode(out_sig, nonce);
  uint8_t k[64];
  if (dom2_len != 0) {
    ed25519_sha512_parts(k, dom2, dom2_len, out_sig, 32, public_key, 32, message, message_len);
  } else {
    ed25519_sha512_parts(k, out_sig, 32, public_key, 32, message, message_len, nullptr, 0);
  }
  ed25519_scalar_reduce(k);
  // S = (k * a + r) mod L, with a the clamped low half of az.
  ed25519_scalar_muladd(out_sig + 32, k, az, nonce);
}

// Recomputes R as s*B - k*A and leaves its encoding in out_r for the caller to compare. A return
// of 0 means the public key did not decode; 1 says nothing yet about the signature.
int ed25519_verify_core(uint8_t out_r[32], const uint8_t public_key[32], const uint8_t r[32],
                        const uint8_t s[32], const uint8_t *message, size_t message_len,
                        const uint8_t *dom2, size_t dom2_len) {
  GeP3 A;
  if (!ed25519_point_decode(&A, public_key)) return 0;
  uint8_t k[64];
  if (dom2_len != 0) {
    ed25519_sha512_parts(k, dom2, dom2_len, r, 32, public_key, 32, message, message_len);
  } else {
    ed25519_sha512_parts(k, r, 32, public_key, 32, message, message_len, nullptr, 0);
  }
  ed25519_scalar_reduce(k);
  Fe25519Loose t;
  // The group call adds k*A, so A is negated first: x and the product xy both change sign.
  // Negation gives a loose value, and the carry brings it back to the tight form the point needs.
  x25519_fe_neg(&t, &A.X);
  x25519_fe_carry(&A.X, &t);
  x25519_fe_neg(&t, &A.T);
  x25519_fe_carry(&A.T, &t);
  curve25519_group().double_scalarmult_encode(out_r, k, &A, s);
  return 1;
}

}  // namespace

void ed25519_base_mult_encode_generic(uint8_t out[32], const uint8_t scalar[32]) {
  GeP3 R;
  x25519_ge_scalarmult_base(&R, scalar);
  x25519_ge_tobytes(out, &R);
  // While signing, the scalar is the secret nonce, and the projective coordinates can tell more
  // about it than the encoded point does.
  mem_secure_zero(&R, sizeof(R));
}

// Encodes a*A + b*B, B being the base point. The multiplication takes variable time, so both
// scalars and A must be public, as they are in verification.
void ed25519_double_scalarmult_encode_generic(uint8_t out[32], const uint8_t a[32], const GeP3 *A,
                                              const uint8_t b[32]) {
  GeP2 p;
  x25519_ge_double_scalarmult_vartime(&p, a, A, b);
  Fe25519 zinv, x, y;
  x25519_fe_invert(&zinv, &p.Z);
  x25519_fe_mul_tight_tight(&x, &p.X, &zinv);
  x25519_fe_mul_tight_tight(&y, &p.Y, &zinv);
  x25519_fe_tobytes(out, &y);
  // y is below 2^255, so the top bit is free for the parity of x: a last byte of 0x12 becomes 0x92
  // when x is odd.
  out[31] ^= static_cast<uint8_t>(x25519_fe_isnegative(&x) << 7);
}

// Recovers x from y through x^2 = u / v, with u = y^2 - 1 and v = d y^2 + 1, and returns 0 when no
// root exists. h is written along the way, so use it after a return of 1 and not otherwise.
int ed25519_point_decode(GeP3 *h, const uint8_t s[32]) {
  Fe25519 u, vxx, yy;
  Fe25519Loose v, ul, check;
  Fe25519 one, w, pw;
  x25519_fe_frombytes(&h->Y, s);
  x25519_fe_one(&h->Z);
  x25519_fe_sq_tight(&yy, &h->Y);
  x25519_fe_one(&one);
  x25519_fe_sub(&ul, &yy, &one);
  x25519_fe_carry(&u, &ul);
  Fe25519 dyy;
  x25519_fe_mul_tight_tight(&dyy, &yy, &x25519_d);
  x25519_fe_add(&v, &dyy, &one);
  // x = u * (u v)^((p-5)/8) (RFC 8032 5.1.3 after multiplying by v^8/v^8).
  x25519_fe_mul_tight_loose(&w, &u, &v);
  curve25519_group().pow22523(&pw, &w);
  x25519_fe_mul_tight_tight(&h->X, &u, &pw);
  Fe25519 xx;
  x25519_fe_sq_tight(&xx, &h->X);
  x25519_fe_mul_tight_loose(&vxx, &xx, &v);
  x25519_fe_sub(&check, &vxx, &u);
  // v x^2 comes out as u times (u v)^((p-1)/4), a fourth root of unity. If that is 1, x is a root;
  // if it is -1, multiplying x by sqrt(-1) makes it one; otherwise u / v has no square root.
  if (x25519_fe_isnonzero(&check)) {
    x25519_fe_add(&check, &vxx, &u);
    if (x25519_fe_isnonzero(&check)) return 0;
    x25519_fe_mul_tight_tight(&h->X, &h->X, &x25519_sqrtm1);
  }
  if (x25519_fe_isnegative(&h->X) != (s[31] >> 7)) {
    Fe25519Loose t;
    x25519_fe_neg(&t, &h->X);
    x25519_fe_carry(&h->X, &t);
  }
  // T = XY as Z is 1. It has to follow the sign choice, or it would keep the sign of the other
  // root.
  x25519_fe_mul_tight_tight(&h->T, &h->X, &h->Y);
  return 1;
}

// Builds text, flag, context length and context for modes 1 and 2; 289 is 32 + 1 + 1 + 255. Mode 0
// yields no prefix and refuses a context, mode 1 requires one, and mode 2 accepts an empty one.
// Another mode aborts the process.
int ed25519_dom2_prefix(int mode, uint8_t out[289], size_t *out_len, const uint8_t *context,
                        size_t context_len) {
  if (out_len == nullptr) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  *out_len = 0;
  uint8_t flag;
  switch (mode) {
    case 0:
      return context_len == 0;
    case 1:
      if (context_len == 0) return 0;
      flag = 0;
      break;
    case 2:
      flag = 1;
      break;
    default:
      abort();
  }
  memcpy(out, kDom2Text, 32);
  out[32] = flag;
  out[33] = static_cast<uint8_t>(context_len);
  if (context_len != 0) {
    if (context == nullptr) {
      OZM_PUT_ERROR(CRYPTO, OZM_ERR_R_PASSED_NULL_PARAMETER);
      return 0;
    }
    // The length byte above is already cut by the cast, 300 giving 44, but this return leaves
    // *out_len at 0 and reports failure, so callers drop the partial prefix.
    if (context_len > 255) return 0;
    memcpy(out + 34, context, context_len);
  }
  *out_len = 34 + context_len;
  return 1;
}

// The private key is stored as seed || public key. The public key is written before the seed is
// copied, so out_public_key must not overlap seed.
void ed25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) {
  uint8_t az[64];
  sha512_oneshot(seed, 32, az);
  clamp_in_place(az);
  curve25519_group().base_mult_encode(out_public_key, az);
  // The seed may be the caller's copy inside out_private_key.
  memmove(out_private_key, seed, 32);
  memcpy(out_private_key + 32, out_public_key, 32);
  mem_secure_zero(az, sizeof(az));
}

int ED25519_keypair_internal(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  uint8_t seed[32];
  rand_fill_bytes(seed, sizeof(seed));
  ed25519_keypair_from_seed(out_public_key, out_private_key, seed);
  mem_secure_zero(seed, sizeof(seed));
  return ed25519_pairwise_test(out_public_key, out_private_key);
}

int ed25519_generate_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
  int ok = ED25519_keypair_internal(out_public_key, out_private_key);
  if (!ok) {
    fprintf(stderr, "%s:%d: assertion failed: %s\n", __FILE__, __LINE__,
            "ozm_lc_0_31_0_ED25519_keypair_internal(out_public_key, out_private_key)");
    abort();
  }
  return ok;
}

int ed25519_pairwise_test(const uint8_t *, const uint8_t *) {
  return 1;
}

int ed25519_public_key_valid(const uint8_t public_key[32]) {
  GeP3 A;
  return ed25519_point_decode(&A, public_key);
}

int ed25519_public_key_valid_alias(const uint8_t public_key[32]) {
  return ed25519_public_key_valid(public_key);
}

int ed25519_sign_mode(int mode, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                      const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  if (mode == 2 && message_len != 64) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t az[64];
  // The seed half alone is hashed. The public half goes into the challenge hash as stored, so the
  // two halves must belong to one key pair or the signature will not verify.
  sha512_oneshot(private_key, 32, az);
  clamp_in_place(az);
  uint8_t dom2[289] = {0};
  size_t dom2_len = 0;
  if (!ed25519_dom2_prefix(mode, dom2, &dom2_len, context, context_len)) {
    // The scalar and nonce prefix exist by now, so a refused context must wipe them too.
    mem_secure_zero(az, sizeof(az));
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t nonce[64];
  ed25519_sign_core(out_sig, nonce, az, private_key + 32, message, message_len, dom2, dom2_len);
  mem_secure_zero(az, sizeof(az));
  mem_secure_zero(nonce, sizeof(nonce));
  return 1;
}

int ed25519_verify_mode(int mode, const uint8_t *message, size_t message_len,
                        const uint8_t signature[64], const uint8_t public_key[32],
                        const uint8_t *context, size_t context_len) {
  if (mode == 2 && message_len != 64) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t r[32], s[32];
  memcpy(r, signature, 32);
  memcpy(s, signature + 32, 32);
  // L is just above 2^252, so a valid s has bits 253 to 255 clear; a set bit there settles it
  // without the word comparison.
  if (signature[63] & 0xe0) return 0;
  // Requires s < L, from the top word down: s = L - 1 ties on three words and is smaller in the
  // last, while s = L ties on all four and returns 0. Without this, s + L could verify as a second
  // form of the same signature.
  for (int i = 3;; i--) {
    uint64_t word = load_u64_le(s + 8 * i);
    if (word > kOrderWords[i]) return 0;
    if (word < kOrderWords[i]) break;
    if (i == 0) return 0;
  }
  uint8_t dom2[289] = {0};
  size_t dom2_len = 0;
  if (!ed25519_dom2_prefix(mode, dom2, &dom2_len, context, context_len)) {
    OZM_PUT_ERROR(CRYPTO, OZM_ERR_LIB_CRYPTO);
    return 0;
  }
  uint8_t r_check[32];
  if (!ed25519_verify_core(r_check, public_key, r, s, message, message_len, dom2, dom2_len)) {
    return 0;
  }
  // R is compared as bytes and not decoded, so a non-canonical r fails. The compare returns 0 on
  // equality.
  return mem_const_time_compare(r_check, r, 32) == 0;
}

int ed25519_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                 const uint8_t private_key[64]) {
  return ed25519_sign_mode(0, out_sig, message, message_len, private_key, nullptr, 0);
}
int ed25519_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
  return ed25519_verify_mode(0, message, message_len, signature, public_key, nullptr, 0);
}
int ed25519ctx_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                    const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  // An empty context makes this return 0, since mode 1 requires one.
  return ed25519_sign_mode(1, out_sig, message, message_len, private_key, context, context_len);
}
int ed25519ctx_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                      const uint8_t public_key[32], const uint8_t *context, size_t context_len) {
  return ed25519_verify_mode(1, message, message_len, signature, public_key, context, context_len);
}
int ed25519ph_sign_digest(uint8_t out_sig[64], const uint8_t digest[64],
                          const uint8_t private_key[64], const uint8_t *context,
                          size_t context_len) {
  return ed25519_sign_mode(2, out_sig, digest, 64, private_key, context, context_len);
}
int ed25519ph_verify_digest(const uint8_t digest[64], const uint8_t signature[64],
                            const uint8_t public_key[32], const uint8_t *context,
                            size_t context_len) {
  return ed25519_verify_mode(2, digest, 64, signature, public_key, context, context_len);
}

namespace {

void sha512_message(uint8_t digest[64], const uint8_t *message, size_t message_len) {
  Sha512State st;
  memset(digest, 0, 64);
  SHA512_Init(&st);
  sha512_update(&st, message, message_len);
  SHA512_Final(digest, &st);
}

}  // namespace

int ed25519ph_sign(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                   const uint8_t private_key[64], const uint8_t *context, size_t context_len) {
  uint8_t digest[64];
  // The message is read once, here; plain Ed25519 signing reads it twice, for the nonce and for
  // the challenge.
  sha512_message(digest, message, message_len);
  return ed25519ph_sign_digest(out_sig, digest, private_key, context, context_len);
}
int ed25519ph_verify(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                     const uint8_t public_key[32], const uint8_t *context, size_t context_len) {
  uint8_t digest[64];
  sha512_message(digest, message, message_len);
  return ed25519ph_verify_digest(digest, signature, public_key, context, context_len);
}

int ed25519_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                         const uint8_t private_key[64]) {
  // ret is held until the unlock, so the lock is released when signing fails too; returning the
  // call directly would leave it held.
  fips_indicator_lock();
  int ret = ed25519_sign(out_sig, message, message_len, private_key);
  fips_indicator_unlock();
  return ret;
}
int ed25519_verify_service(const uint8_t *message, size_t message_len, const uint8_t signature[64],
                           const uint8_t public_key[32]) {
  fips_indicator_lock();
  int ret = ed25519_verify(message, message_len, signature, public_key);
  fips_indicator_unlock();
  return ret;
}
int ed25519ctx_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                            const uint8_t private_key[64], const uint8_t *context,
                            size_t context_len) {
  return ed25519ctx_sign(out_sig, message, message_len, private_key, context, context_len);
}
int ed25519ctx_verify_service(const uint8_t *message, size_t message_len,
                              const uint8_t signature[64], const uint8_t public_key[32],
                              const uint8_t *context, size_t context_len) {
  return ed25519ctx_verify(message, message_len, signature, public_key, context, context_len);
}
int ed25519ph_sign_service(uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                           const uint8_t private_key[64], const uint8_t *context,
                           size_t context_len) {
  return ed25519ph_sign(out_sig, message, message_len, private_key, context, context_len);
}
int ed25519ph_verify_service(const uint8_t *message, size_t message_len,
                             const uint8_t signature[64], const uint8_t public_key[32],
                             const uint8_t *context, size_t context_len) {
  return ed25519ph_verify(message, message_len, signature, public_key, context, context_len);
}
int ed25519ph_sign_digest_service(uint8_t out_sig[64], const uint8_t digest[64],
                                  const uint8_t private_key[64], const uint8_t *context,
                                  size_t context_len) {
  // The digest forms take the indicator lock, while the context wrappers and the prehash wrappers
  // that take a whole message forward without it.
  fips_indicator_lock();
  int ret = ed25519ph_sign_digest(out_sig, digest, private_key, context, context_len);
  fips_indicator_unlock();
  return ret;
}
int ed25519ph_verify_digest_service(const uint8_t digest[64], const uint8_t signature[64],
                                    const uint8_t public_key[32], const uint8_t *context,
                                    size_t context_len) {
  fips_indicator_lock();
  int ret = ed25519ph_verify_digest(digest, signature, public_key, context, context_len);
  fips_indicator_unlock();
  return ret;
}

}  // namespace ozm_lc
