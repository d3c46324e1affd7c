// Curve25519 arithmetic shared by X25519 and Ed25519: GF(2^255 - 19) in ten
// 26/25-bit limbs, the edwards25519 group in five point forms, and scalars
// modulo the group order L.
//
//   Fe25519 a, b;
//   x25519_fe_frombytes(&a, bytes);          // tight, bit 255 ignored
//   x25519_fe_mul_tight_tight(&b, &a, &a);   // products are always tight
//   Fe25519Loose s;
//   x25519_fe_add(&s, &a, &b);               // sums are loose: carry first
//   x25519_fe_carry(&b, &s);
//   x25519_fe_tobytes(bytes, &b);            // the canonical residue
//
// Tight limbs stay within 1.1 times their nominal width, loose ones within
// 3.3 times; the type says which one a routine takes and gives. Everything
// runs in constant time except x25519_slide and
// x25519_ge_double_scalarmult_vartime, which see public values only. Field
// routines may write into one of their inputs; point routines may not.
#ifndef OZM_LC_CURVE25519_INTERNAL_H
#define OZM_LC_CURVE25519_INTERNAL_H

#include "ozm_lc/base.h"

namespace ozm_lc {

struct Fe25519 {
  uint32_t v[10];
};
struct Fe25519Loose {
  uint32_t v[10];
};

struct GeP2 {
  Fe25519 X, Y, Z;
};
struct GeP3 {
  Fe25519 X, Y, Z, T;
};
struct GeP1P1 {
  Fe25519Loose X, Y, Z, T;
};
struct GeCached {
  Fe25519Loose YplusX, YminusX, Z, T2d;
};
struct GePrecomp {
  Fe25519Loose yplusx, yminusx, xy2d;
};

// Both base tables, generated at build time; the odd multiples follow the
// 32 x 8 table directly.
struct Curve25519BaseTables {
  GePrecomp table[32][8];      // (j+1) * 256^i * B
  GePrecomp odd_multiples[8];  // B, 3B, ..., 15B
};
extern const Curve25519BaseTables x25519_base_tables OZM_LC_SYMBOL(x25519_base_tables);
extern const Fe25519 x25519_d OZM_LC_SYMBOL(x25519_d);
extern const Fe25519 x25519_d2 OZM_LC_SYMBOL(x25519_d2);
extern const Fe25519 x25519_sqrtm1 OZM_LC_SYMBOL(x25519_sqrtm1);

// Field.
void x25519_fe_frombytes_strict(Fe25519 *h, const uint8_t s[32])
    OZM_LC_SYMBOL(x25519_fe_frombytes_strict);
void x25519_fe_frombytes(Fe25519 *h, const uint8_t s[32]) OZM_LC_SYMBOL(x25519_fe_frombytes);
void x25519_fe_tobytes(uint8_t s[32], const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_tobytes);
void x25519_fe_zero(Fe25519 *h) OZM_LC_SYMBOL(x25519_fe_zero);
void x25519_fe_one(Fe25519 *h) OZM_LC_SYMBOL(x25519_fe_one);
void x25519_fe_loose_zero(Fe25519Loose *h) OZM_LC_SYMBOL(x25519_fe_loose_zero);
void x25519_fe_loose_one(Fe25519Loose *h) OZM_LC_SYMBOL(x25519_fe_loose_one);
void x25519_fe_add(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_add);
void x25519_fe_sub(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_sub);
void x25519_fe_neg(Fe25519Loose *h, const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_neg);
void x25519_fe_carry(Fe25519 *h, const Fe25519Loose *f) OZM_LC_SYMBOL(x25519_fe_carry);
void x25519_fe_mul_core(uint32_t out[10], const uint32_t f[10], const uint32_t g[10])
    OZM_LC_SYMBOL(x25519_fe_mul_core);
void x25519_fe_mul_tight_tight(Fe25519 *h, const Fe25519 *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_mul_tight_tight);
void x25519_fe_mul_loose_tight(Fe25519 *h, const Fe25519Loose *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_mul_loose_tight);
void x25519_fe_mul_tight_loose(Fe25519 *h, const Fe25519 *f, const Fe25519Loose *g)
    OZM_LC_SYMBOL(x25519_fe_mul_tight_loose);
void x25519_fe_mul_loose_loose(Fe25519 *h, const Fe25519Loose *f, const Fe25519Loose *g)
    OZM_LC_SYMBOL(x25519_fe_mul_loose_loose);
void x25519_fe_mul_tight_tight_to_loose(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_mul_tight_tight_to_loose);
void x25519_fe_mul_loose_tight_to_loose(Fe25519Loose *h, const Fe25519Loose *f, const Fe25519 *g)
    OZM_LC_SYMBOL(x25519_fe_mul_loose_tight_to_loose);
void x25519_fe_sq(Fe25519 *h, const Fe25519Loose *f) OZM_LC_SYMBOL(x25519_fe_sq);
void x25519_fe_sq_tight(Fe25519 *h, const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_sq_tight);
void x25519_fe_sq2(Fe25519 *h, const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_sq2);
void x25519_fe_mul121666(Fe25519 *h, const Fe25519Loose *f) OZM_LC_SYMBOL(x25519_fe_mul121666);
void x25519_fe_invert(Fe25519 *out, const Fe25519 *z) OZM_LC_SYMBOL(x25519_fe_invert);
void x25519_fe_loose_invert(Fe25519 *out, const Fe25519Loose *z)
    OZM_LC_SYMBOL(x25519_fe_loose_invert);
void x25519_fe_pow22523(Fe25519 *out, const Fe25519 *z) OZM_LC_SYMBOL(x25519_fe_pow22523);
int x25519_fe_isnonzero(const Fe25519Loose *f) OZM_LC_SYMBOL(x25519_fe_isnonzero);
int x25519_fe_isnegative(const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_isnegative);
void x25519_fe_cswap(Fe25519 *f, Fe25519 *g, uint32_t b) OZM_LC_SYMBOL(x25519_fe_cswap);
void x25519_fe_cmov(Fe25519Loose *f, const Fe25519Loose *g, uint32_t b)
    OZM_LC_SYMBOL(x25519_fe_cmov);
void x25519_fe_copy(Fe25519 *h, const Fe25519 *f) OZM_LC_SYMBOL(x25519_fe_copy);
void x25519_fe_copy_to_loose(Fe25519Loose *h, const Fe25519 *f)
    OZM_LC_SYMBOL(x25519_fe_copy_to_loose);
void x25519_fe_copy_alt(Fe25519Loose *h, const Fe25519Loose *f) OZM_LC_SYMBOL(x25519_fe_copy_alt);

// Group.
void x25519_ge_p2_zero(GeP2 *h) OZM_LC_SYMBOL(x25519_ge_p2_zero);
void x25519_ge_p3_zero(GeP3 *h) OZM_LC_SYMBOL(x25519_ge_p3_zero);
void x25519_ge_cached_zero(GeCached *h) OZM_LC_SYMBOL(x25519_ge_cached_zero);
void x25519_ge_affine_precomp_zero(GePrecomp *h) OZM_LC_SYMBOL(x25519_ge_affine_precomp_zero);
void x25519_ge_p3_to_p2(GeP2 *r, const GeP3 *p) OZM_LC_SYMBOL(x25519_ge_p3_to_p2);
void x25519_ge_p3_to_cached(GeCached *r, const GeP3 *p) OZM_LC_SYMBOL(x25519_ge_p3_to_cached);
void x25519_ge_p1p1_to_p2(GeP2 *r, const GeP1P1 *p) OZM_LC_SYMBOL(x25519_ge_p1p1_to_p2);
void x25519_ge_p1p1_to_p3(GeP3 *r, const GeP1P1 *p) OZM_LC_SYMBOL(x25519_ge_p1p1_to_p3);
void x25519_ge_p1p1_to_cached(GeCached *r, const GeP1P1 *p) OZM_LC_SYMBOL(x25519_ge_p1p1_to_cached);
void x25519_ge_p2_dbl(GeP1P1 *r, const GeP2 *p) OZM_LC_SYMBOL(x25519_ge_p2_dbl);
void x25519_ge_p3_dbl(GeP1P1 *r, const GeP3 *p) OZM_LC_SYMBOL(x25519_ge_p3_dbl);
void x25519_ge_add(GeP1P1 *r, const GeP3 *p, const GeCached *q) OZM_LC_SYMBOL(x25519_ge_add);
void x25519_ge_sub(GeP1P1 *r, const GeP3 *p, const GeCached *q) OZM_LC_SYMBOL(x25519_ge_sub);
void x25519_ge_madd(GeP1P1 *r, const GeP3 *p, const GePrecomp *q) OZM_LC_SYMBOL(x25519_ge_madd);
void x25519_ge_msub(GeP1P1 *r, const GeP3 *p, const GePrecomp *q) OZM_LC_SYMBOL(x25519_ge_msub);
void x25519_ge_tobytes(uint8_t s[32], const GeP3 *h) OZM_LC_SYMBOL(x25519_ge_tobytes);

uint8_t x25519_byte_equal(uint8_t b, uint8_t c) OZM_LC_SYMBOL(x25519_byte_equal);
uint8_t x25519_negative_mask(int8_t b) OZM_LC_SYMBOL(x25519_negative_mask);
void x25519_precomp_cmov(GePrecomp *t, const GePrecomp *u, uint8_t b)
    OZM_LC_SYMBOL(x25519_precomp_cmov);
void x25519_cached_cmov(GeCached *t, const GeCached *u, uint8_t b)
    OZM_LC_SYMBOL(x25519_cached_cmov);
void x25519_table_select(GePrecomp *t, int pos, int8_t b) OZM_LC_SYMBOL(x25519_table_select);
// Row pos of the table at |b| as 30 ten-limb words, not yet negated.
void x25519_table_select_words(uint32_t acc[30], int pos, int8_t b)
    OZM_LC_SYMBOL(x25519_table_select_words);

// a[31] <= 127.
void x25519_ge_scalarmult_base(GeP3 *h, const uint8_t a[32])
    OZM_LC_SYMBOL(x25519_ge_scalarmult_base);
void x25519_ge_scalarmult(GeP2 *r, const uint8_t a[32], const GeP3 *A)
    OZM_LC_SYMBOL(x25519_ge_scalarmult);
void x25519_ge_scalarmult_small_precomp(GeP3 *h, const uint8_t a[32], const uint8_t table[15 * 64])
    OZM_LC_SYMBOL(x25519_ge_scalarmult_small_precomp);
// r = a*A + b*B, variable time: public inputs below 2^255 only.
void x25519_ge_double_scalarmult_vartime(GeP2 *r, const uint8_t a[32], const GeP3 *A,
                                         const uint8_t b[32])
    OZM_LC_SYMBOL(x25519_ge_double_scalarmult_vartime);
void x25519_slide(int8_t r[256], const uint8_t a[32]) OZM_LC_SYMBOL(x25519_slide);
// The scalar as 64 signed digits in [-8, 8], least significant first.
void x25519_signed_radix16(int8_t e[64], const uint8_t a[32]) OZM_LC_SYMBOL(x25519_signed_radix16);

// Scalars.
uint64_t x25519_load_3(const uint8_t *in) OZM_LC_SYMBOL(x25519_load_3);
uint64_t x25519_load_4(const uint8_t *in) OZM_LC_SYMBOL(x25519_load_4);
int64_t x25519_shl21(int64_t x) OZM_LC_SYMBOL(x25519_shl21);
// s[0..31] = s mod L; s[32..63] are left as they were.
void ed25519_scalar_reduce(uint8_t s[64]) OZM_LC_SYMBOL(ed25519_scalar_reduce);
// s = (a*b + c) mod L.
void ed25519_scalar_muladd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32],
                           const uint8_t c[32]) OZM_LC_SYMBOL(ed25519_scalar_muladd);

// X25519 building blocks.
void x25519_scalar_mult_generic(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
    OZM_LC_SYMBOL(x25519_scalar_mult_generic);
// The same ladder over five 51-bit limbs (where 128-bit products exist),
// and the one the run-time choice picked, with its name.
void x25519_scalar_mult_fe51(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
    OZM_LC_SYMBOL(x25519_scalar_mult_fe51);
// And over four 64-bit words, with its steps in assembly (x25519_fe64.S):
// any value below 2^256 is an operand and a result, congruent mod p; n >= 1.
void x25519_scalar_mult_fe64(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
    OZM_LC_SYMBOL(x25519_scalar_mult_fe64);
void x25519_fe64_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
    OZM_LC_SYMBOL(x25519_fe64_mul);
void x25519_fe64_sqr_times(uint64_t r[4], const uint64_t a[4], uint64_t n)
    OZM_LC_SYMBOL(x25519_fe64_sqr_times);
void x25519_fe64_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
    OZM_LC_SYMBOL(x25519_fe64_add);
void x25519_fe64_sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4])
    OZM_LC_SYMBOL(x25519_fe64_sub);
void x25519_fe64_mul121666(uint64_t r[4], const uint64_t a[4]) OZM_LC_SYMBOL(x25519_fe64_mul121666);
// s: x1, x2, z2, x3, z3 in words 0..19, temporaries in 20..55; (x2, z2)
// and (x3, z3) trade places first when swap is 1.
void x25519_fe64_ladder_step(uint64_t s[56], uint64_t swap) OZM_LC_SYMBOL(x25519_fe64_ladder_step);
// Edwards point operations over the four words (r may not alias an input):
// P2 points are X, Y, Z; P3 and P1P1 points add T; cached points are
// Y+X, Y-X, Z, 2dT, precomputed ones y+x, y-x, 2dxy.
void x25519_ge64_dbl(uint64_t r[16], const uint64_t p[12]) OZM_LC_SYMBOL(x25519_ge64_dbl);
void x25519_ge64_madd(uint64_t r[16], const uint64_t p[16], const uint64_t q[12])
    OZM_LC_SYMBOL(x25519_ge64_madd);
void x25519_ge64_add(uint64_t r[16], const uint64_t p[16], const uint64_t q[16])
    OZM_LC_SYMBOL(x25519_ge64_add);
void x25519_ge64_to_p2(uint64_t r[12], const uint64_t p[16]) OZM_LC_SYMBOL(x25519_ge64_to_p2);
void x25519_ge64_to_p3(uint64_t r[16], const uint64_t p[16]) OZM_LC_SYMBOL(x25519_ge64_to_p3);
void x25519_fe64_frombytes(uint64_t h[4], const uint8_t s[32]) OZM_LC_SYMBOL(x25519_fe64_frombytes);
// Tight ten-limb values to four words.
void x25519_fe64_from10(uint64_t h[4], const uint32_t v[10]) OZM_LC_SYMBOL(x25519_fe64_from10);
void x25519_fe64_tobytes(uint8_t s[32], const uint64_t f[4]) OZM_LC_SYMBOL(x25519_fe64_tobytes);
void x25519_fe64_invert(uint64_t out[4], const uint64_t z[4]) OZM_LC_SYMBOL(x25519_fe64_invert);
void x25519_fe64_pow22523(uint64_t out[4], const uint64_t z[4]) OZM_LC_SYMBOL(x25519_fe64_pow22523);
// x25519_fe_pow22523 through the four-word kernels.
void x25519_fe_pow22523_fe64(Fe25519 *out, const Fe25519 *z) OZM_LC_SYMBOL(x25519_fe_pow22523_fe64);
void x25519_scalar_mult(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32])
    OZM_LC_SYMBOL(x25519_scalar_mult);
const char *x25519_ladder_name(void) OZM_LC_SYMBOL(x25519_ladder_name);
void x25519_public_from_private_generic(uint8_t out[32], const uint8_t private_key[32])
    OZM_LC_SYMBOL(x25519_public_from_private_generic);

// The base-point multiplications and Ed25519's double multiplication (on
// public inputs, variable time), each ending in its encoding: over the ten
// limbs, over five 51-bit limbs, and the form chosen at run time.
void ed25519_base_mult_encode_generic(uint8_t out[32], const uint8_t scalar[32])
    OZM_LC_SYMBOL(ed25519_base_mult_encode_generic);
void ed25519_double_scalarmult_encode_generic(uint8_t out[32], const uint8_t a[32], const GeP3 *A,
                                              const uint8_t b[32])
    OZM_LC_SYMBOL(ed25519_double_scalarmult_encode_generic);
void x25519_public_from_private_fe64(uint8_t out[32], const uint8_t private_key[32])
    OZM_LC_SYMBOL(x25519_public_from_private_fe64);
void ed25519_base_mult_encode_fe64(uint8_t out[32], const uint8_t scalar[32])
    OZM_LC_SYMBOL(ed25519_base_mult_encode_fe64);
void ed25519_double_scalarmult_encode_fe64(uint8_t out[32], const uint8_t a[32], const GeP3 *A,
                                           const uint8_t b[32])
    OZM_LC_SYMBOL(ed25519_double_scalarmult_encode_fe64);
void x25519_public_from_private_fe51(uint8_t out[32], const uint8_t private_key[32])
    OZM_LC_SYMBOL(x25519_public_from_private_fe51);
void ed25519_base_mult_encode_fe51(uint8_t out[32], const uint8_t scalar[32])
    OZM_LC_SYMBOL(ed25519_base_mult_encode_fe51);
void ed25519_double_scalarmult_encode_fe51(uint8_t out[32], const uint8_t a[32], const GeP3 *A,
                                           const uint8_t b[32])
    OZM_LC_SYMBOL(ed25519_double_scalarmult_encode_fe51);
struct Curve25519Group {
  const char *name;
  void (*public_from_private)(uint8_t out[32], const uint8_t private_key[32]);
  void (*base_mult_encode)(uint8_t out[32], const uint8_t scalar[32]);
  void (*double_scalarmult_encode)(uint8_t out[32], const uint8_t a[32], const GeP3 *A,
                                   const uint8_t b[32]);
  // The square-root power of point decoding.
  void (*pow22523)(Fe25519 *out, const Fe25519 *z);
};
const Curve25519Group &curve25519_group(void) OZM_LC_SYMBOL(curve25519_group);

// Ed25519 building blocks; mode 0 pure, 1 with context, 2 pre-hashed.
int ed25519_dom2_prefix(int mode, uint8_t out[289], size_t *out_len, const uint8_t *context,
                        size_t context_len) OZM_LC_SYMBOL(ed25519_dom2_prefix);
int ed25519_point_decode(GeP3 *out, const uint8_t in[32]) OZM_LC_SYMBOL(ed25519_point_decode);
int ed25519_sign_mode(int mode, uint8_t out_sig[64], const uint8_t *message, size_t message_len,
                      const uint8_t private_key[64], const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519_sign_mode);
int ed25519_verify_mode(int mode, const uint8_t *message, size_t message_len,
                        const uint8_t signature[64], const uint8_t public_key[32],
                        const uint8_t *context, size_t context_len)
    OZM_LC_SYMBOL(ed25519_verify_mode);

}  // namespace ozm_lc

#endif  // OZM_LC_CURVE25519_INTERNAL_H
