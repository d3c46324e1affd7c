// Portable curve25519 arithmetic: the field in ten 32-bit limbs with 64-bit
// products, the edwards25519 group in extended coordinates, scalars mod L.

#include <assert.h>
#include <string.h>

#include "../../internal.h"
#include "internal.h"

namespace ozm_lc {

// The scalar walks below fix the layout: table[pos][j - 1] holds j * 256^pos times the base point
// for j = 1..8 and pos = 0..31, and odd_multiples[i] holds (2i + 1) times it. Reordering the
// entries would silently change the results.
const Curve25519BaseTables x25519_base_tables =
#include "curve25519_tables.inc"
    ;

// Field constants are stored as ten limbs, least significant first, with even limbs 26 bits wide
// and odd limbs 25.
const Fe25519 x25519_d = {{0x35978a3, 0xd37284, 0x3156ebd, 0x6a0a0e, 0x1c029, 0x179e898, 0x3a03cbb,
                           0x1ce7198, 0x2e2b6ff, 0x1480db3}};
// Twice x25519_d, reduced. Doubling limb 0, 0x35978a3, gives 0x6b2f146; cutting it to 26 bits
// leaves 0x2b2f146, and the bit leaving the top limb returns as 19, which gives 0x2b2f159.
const Fe25519 x25519_d2 = {{0x2b2f159, 0x1a6e509, 0x22add7a, 0xd4141d, 0x38052, 0xf3d130, 0x3407977,
                            0x19ce331, 0x1c56dff, 0x901b67}};
const Fe25519 x25519_sqrtm1 = {{0x20ea0b0, 0x186c9d2, 0x8f189d, 0x35697f, 0xbd0c60, 0x1fbd7a7,
                                0x2804c9e, 0x1e16569, 0x4fc1d, 0xae0c92}};

namespace {

// Limb i starts at bit ceil(25.5 * i). The eleventh entry is the end mark, so kOffset[i + 1] -
// kOffset[i] is a width for every limb.
constexpr int kOffset[11] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230, 255};
constexpr uint32_t kMask26 = 0x3ffffff, kMask25 = 0x1ffffff;
// 2p with each limb twice the matching limb of p. Every entry is above the tight bound for its
// position, so adding it before subtracting a tight limb keeps the limb from going negative.
constexpr uint32_t kTwoP[10] = {0x7ffffda, 0x3fffffe, 0x7fffffe, 0x3fffffe, 0x7fffffe,
                                0x3fffffe, 0x7fffffe, 0x3fffffe, 0x7fffffe, 0x3fffffe};

inline uint32_t width_mask(int i) {
  return (i & 1) ? kMask25 : kMask26;
}

// The bound checks cost nothing in a release build; only their outcome is
// looked at, never a limb.
#define ASSERT_FE(f, even, odd)                                                    \
  do {                                                                             \
    for (int _assert_fe_i = 0; _assert_fe_i < 10; _assert_fe_i++) {                \
      assert(constant_time_declassify_int((f)[_assert_fe_i] <=                     \
                                          ((_assert_fe_i & 1) ? (odd) : (even)))); \
    }                                                                              \
  } while (0)
// Tight is 1.1 times the nominal limb width (1.1 * 2^26 and 1.1 * 2^25), loose is three times
// tight. The kernels take loose inputs and give tight outputs, so one add or subtract fits between
// two multiplications without a carry.
#define ASSERT_TIGHT(f) ASSERT_FE(f, 0x4666666u, 0x2333333u)
#define ASSERT_LOOSE(f) ASSERT_FE(f, 0xd333332u, 0x6999999u)

// Carries ten accumulators into tight limbs (the pattern every kernel ends
// with).
inline void carry_accumulators(uint32_t out[10], const uint64_t a[10]) {
  // The result stays in 64-bit limbs until the end, because the wrapped carry can make r[0] wider
  // than 32 bits for a moment.
  uint64_t r[10];
  uint64_t c = 0;
  for (int i = 0; i < 10; i++) {
    uint64_t s = a[i] + c;
    r[i] = s & width_mask(i);
    c = s >> ((i & 1) ? 25 : 26);
  }
  // The carry out of limb 9 has weight 2^255, which is 19 mod p, so it re-enters at limb 0 times
  // 19.
  r[0] += 19 * c;
  c = r[0] >> 26;
  r[0] &= kMask26;
  r[1] += c;
  c = r[1] >> 25;
  r[1] &= kMask25;
  // Limb 2 is left unmasked: the carry reaching it here is at most 1, so it ends no higher than
  // 2^26, inside the tight bound. A further pass would change nothing the callers rely on.
  r[2] += c;
  for (int i = 0; i < 10; i++) out[i] = static_cast<uint32_t>(r[i]);
}

// Straight-line products: two odd limbs sit one bit above the product's
// position, and limbs past 2^255 wrap around times 19.
void fe_mul_limbs(uint32_t out[10], const uint32_t f[10], const uint32_t g[10]) {
  // All limbs are read into locals before anything is written, so out may be the same array as f
  // or g; the power chains depend on this. Widening to 64 bits here also keeps the products from
  // being cut to 32 bits.
  const uint64_t f0 = f[0], g0 = g[0];
  const uint64_t f1 = f[1], g1 = g[1];
  const uint64_t f2 = f[2], g2 = g[2];
  const uint64_t f3 = f[3], g3 = g[3];
  const uint64_t f4 = f[4], g4 = g[4];
  const uint64_t f5 = f[5], g5 = g[5];
  const uint64_t f6 = f[6], g6 = g[6];
  const uint64_t f7 = f[7], g7 = g[7];
  const uint64_t f8 = f[8], g8 = g[8];
  const uint64_t f9 = f[9], g9 = g[9];
  // Limb 1 starts at bit 26, so f1 * g1 sits at bit 52 while limb 2 starts at 51; hence the factor
  // 2 when both indices are odd.
  const uint64_t f1_2 = 2 * f1;
  const uint64_t f3_2 = 2 * f3;
  const uint64_t f5_2 = 2 * f5;
  const uint64_t f7_2 = 2 * f7;
  const uint64_t f9_2 = 2 * f9;
  // A product whose indices sum to 10 or more lies at or above 2^255. For example f1 * g9 is at
  // bit 26 + 230 = 256, that is 2 * 2^255, so it enters a0 times 2 * 19.
  const uint64_t g1_19 = 19 * g1;
  const uint64_t g2_19 = 19 * g2;
  const uint64_t g3_19 = 19 * g3;
  const uint64_t g4_19 = 19 * g4;
  const uint64_t g5_19 = 19 * g5;
  const uint64_t g6_19 = 19 * g6;
  const uint64_t g7_19 = 19 * g7;
  const uint64_t g8_19 = 19 * g8;
  const uint64_t g9_19 = 19 * g9;
  // This is the largest of the ten sums. With both inputs at the loose bound it is about 2^62.4,
  // so it still fits in 64 bits with the carries; looser inputs would use up that margin.
  const uint64_t a0 = f0 * g0 + f1_2 * g9_19 + f2 * g8_19 + f3_2 * g7_19 + f4 * g6_19 +
                      f5_2 * g5_19 + f6 * g4_19 + f7_2 * g3_19 + f8 * g2_19 + f9_2 * g1_19;
  // In the odd-numbered sums exactly one index of each pair is odd, and the limb positions add up
  // exactly, so no doubling appears.
  const uint64_t a1 = f0 * g1 + f1 * g0 + f2 * g9_19 + f3 * g8_19 + f4 * g7_19 + f5 * g6_19 +
                      f6 * g5_19 + f7 * g4_19 + f8 * g3_19 + f9 * g2_19;
  const uint64_t a2 = f0 * g2 + f1_2 * g1 + f2 * g0 + f3_2 * g9_19 + f4 * g8_19 + f5_2 * g7_19 +
                      f6 * g6_19 + f7_2 * g5_19 + f8 * g4_19 + f9_2 * g3_19;
  const uint64_t a3 = f0 * g3 + f1 * g2 + f2 * g1 + f3 * g0 + f4 * g9_19 + f5 * g8_19 + f6 * g7_19 +
                      f7 * g6_19 + f8 * g5_19 + f9 * g4_19;
  const uint64_t a4 = f0 * g4 + f1_2 * g3 + f2 * g2 + f3_2 * g1 + f4 * g0 + f5_2 * g9_19 +
                      f6 * g8_19 + f7_2 * g7_19 + f8 * g6_19 + f9_2 * g5_19;
  const uint64_t a5 = f0 * g5 + f1 * g4 + f2 * g3 + f3 * g2 + f4 * g1 + f5 * g0 + f6 * g9_19 +
                      f7 * g8_19 + f8 * g7_19 + f9 * g6_19;
  const uint64_t a6 = f0 * g6 + f1_2 * g5 + f2 * g4 + f3_2 * g3 + f4 * g2 + f5_2 * g1 + f6 * g0 +
                      f7_2 * g9_19 + f8 * g8_19 + f9_2 * g7_19;
  const uint64_t a7 = f0 * g7 + f1 * g6 + f2 * g5 + f3 * g4 + f4 * g3 + f5 * g2 + f6 * g1 +
                      f7 * g0 + f8 * g9_19 + f9 * g8_19;
  const uint64_t a8 = f0 * g8 + f1_2 * g7 + f2 * g6 + f3_2 * g5 + f4 * g4 + f5_2 * g3 + f6 * g2 +
                      f7_2 * g1 + f8 * g0 + f9_2 * g9_19;
  const uint64_t a9 = f0 * g9 + f1 * g8 + f2 * g7 + f3 * g6 + f4 * g5 + f5 * g4 + f6 * g3 +
                      f7 * g2 + f8 * g1 + f9 * g0;
  const uint64_t acc[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
  carry_accumulators(out, acc);
}

// The same sums with each cross product counted twice.
void fe_sq_limbs(uint32_t out[10], const uint32_t f[10]) {
  const uint64_t f0 = f[0];
  const uint64_t f1 = f[1];
  const uint64_t f2 = f[2];
  const uint64_t f3 = f[3];
  const uint64_t f4 = f[4];
  const uint64_t f5 = f[5];
  const uint64_t f6 = f[6];
  const uint64_t f7 = f[7];
  const uint64_t f8 = f[8];
  const uint64_t f9 = f[9];
  // Doubled limbs stand for the pair f[i] * f[j] and f[j] * f[i], which a general product would
  // compute separately.
  const uint64_t f0_2 = 2 * f0;
  const uint64_t f1_2 = 2 * f1;
  const uint64_t f2_2 = 2 * f2;
  const uint64_t f3_2 = 2 * f3;
  const uint64_t f4_2 = 2 * f4;
  const uint64_t f5_2 = 2 * f5;
  const uint64_t f6_2 = 2 * f6;
  const uint64_t f7_2 = 2 * f7;
  const uint64_t f8_2 = 2 * f8;
  const uint64_t f9_2 = 2 * f9;
  // Two odd limbs with different indices need both factors of two, one for the symmetric pair and
  // one for the bit position, hence 4.
  const uint64_t f1_4 = 4 * f1;
  const uint64_t f3_4 = 4 * f3;
  const uint64_t f5_4 = 4 * f5;
  const uint64_t f7_4 = 4 * f7;
  const uint64_t f5_19 = 19 * f5;
  const uint64_t f6_19 = 19 * f6;
  const uint64_t f7_19 = 19 * f7;
  const uint64_t f8_19 = 19 * f8;
  const uint64_t f9_19 = 19 * f9;
  // f1 * f9 takes 4 * 19, but f5 * f5 has no mirror term and takes just 2 * 19.
  const uint64_t a0 =
      f0 * f0 + f1_4 * f9_19 + f2_2 * f8_19 + f3_4 * f7_19 + f4_2 * f6_19 + f5_2 * f5_19;
  const uint64_t a1 = f0_2 * f1 + f2_2 * f9_19 + f3_2 * f8_19 + f4_2 * f7_19 + f5_2 * f6_19;
  const uint64_t a2 =
      f0_2 * f2 + f1_2 * f1 + f3_4 * f9_19 + f4_2 * f8_19 + f5_4 * f7_19 + f6 * f6_19;
  const uint64_t a3 = f0_2 * f3 + f1_2 * f2 + f4_2 * f9_19 + f5_2 * f8_19 + f6_2 * f7_19;
  const uint64_t a4 = f0_2 * f4 + f1_4 * f3 + f2 * f2 + f5_4 * f9_19 + f6_2 * f8_19 + f7_2 * f7_19;
  const uint64_t a5 = f0_2 * f5 + f1_2 * f4 + f2_2 * f3 + f6_2 * f9_19 + f7_2 * f8_19;
  const uint64_t a6 = f0_2 * f6 + f1_4 * f5 + f2_2 * f4 + f3_2 * f3 + f7_4 * f9_19 + f8 * f8_19;
  const uint64_t a7 = f0_2 * f7 + f1_2 * f6 + f2_2 * f5 + f3_2 * f4 + f8_2 * f9_19;
  const uint64_t a8 = f0_2 * f8 + f1_4 * f7 + f2_2 * f6 + f3_4 * f5 + f4 * f4 + f9_2 * f9_19;
  const uint64_t a9 = f0_2 * f9 + f1_2 * f8 + f2_2 * f7 + f3_2 * f6 + f4_2 * f5;
  const uint64_t acc[10] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
  carry_accumulators(out, acc);
}

// Widens the limbs so that the shared carry pass can bring loose limbs back to tight ones; the
// value mod p does not change.
void fe_carry_limbs(uint32_t out[10], const uint32_t f[10]) {
  uint64_t a[10];
  for (int i = 0; i < 10; i++) a[i] = f[i];
  carry_accumulators(out, a);
}

// 121666 is (486662 + 2) / 4, from the Montgomery coefficient of the curve. Loose limbs are below
// 2^28 and the factor is below 2^17, so a product stays below 2^45.
void fe_mul121666_limbs(uint32_t out[10], const uint32_t f[10]) {
  uint64_t a[10];
  for (int i = 0; i < 10; i++) a[i] = static_cast<uint64_t>(f[i]) * 121666;
  carry_accumulators(out, a);
}

}  // namespace

// Limb kernels with carries and borrows.
static inline void x25519_addcarry(uint32_t *out, uint8_t *carry_out, uint8_t carry, uint32_t x,
                                   uint32_t y, int bits) {
  // Limbs here are at most a little over 26 bits, so the sum cannot overflow 32 bits and a single
  // carry bit is enough.
  uint32_t s = carry + x + y;
  *out = s & ((1u << bits) - 1);
  *carry_out = static_cast<uint8_t>((s >> bits) & 1);
}
static inline void x25519_subborrow(uint32_t *out, uint8_t *borrow_out, uint8_t borrow, uint32_t x,
                                    uint32_t y, int bits) {
  // The subtraction wraps in unsigned arithmetic, and the sign bit of the result is the borrow.
  // The masked low bits are exact as long as the true difference lies in [-2^bits, 2^bits), which
  // holds for a tight x and a limb of p.
  int32_t s = static_cast<int32_t>(x - borrow - y);
  *out = static_cast<uint32_t>(s) & ((1u << bits) - 1);
  *borrow_out = static_cast<uint8_t>(static_cast<uint32_t>(s) >> 31);
}
static inline uint32_t x25519_select_u32(uint8_t flag, uint32_t zero_value,
                                         uint32_t nonzero_value) {
  // The flag becomes an all-ones or all-zero mask, so both values are read and no branch depends
  // on it.
  uint32_t mask = value_barrier_u32(0u - static_cast<uint32_t>(flag != 0));
  return (mask & nonzero_value) | (~mask & zero_value);
}

// Produces the unique encoding below p. A tight value is below 2p, so subtracting p once is
// enough; if that borrows, p is added back. A value of p + 3 gives 3 with no borrow, while 5
// borrows and is restored to 5.
static void fe_tobytes_limbs(uint8_t out[32], const uint32_t f[10]) {
  static const uint32_t kP[10] = {0x3ffffed, 0x1ffffff, 0x3ffffff, 0x1ffffff, 0x3ffffff,
                                  0x1ffffff, 0x3ffffff, 0x1ffffff, 0x3ffffff, 0x1ffffff};
  uint32_t h[10];
  uint8_t borrow = 0;
  for (int i = 0; i < 10; i++) {
    x25519_subborrow(&h[i], &borrow, borrow, f[i], kP[i], (i & 1) ? 25 : 26);
  }
  // A set borrow selects all ones, so p is added back; otherwise the addition adds zero.
  uint32_t mask = x25519_select_u32(borrow, 0, 0xffffffff);
  uint8_t carry = 0;
  for (int i = 0; i < 10; i++) {
    // After a borrow, the carry out of the last limb cancels it and is rightly dropped.
    x25519_addcarry(&h[i], &carry, carry, h[i], kP[i] & mask, (i & 1) ? 25 : 26);
  }
  uint64_t w[4] = {0, 0, 0, 0};
  for (int i = 0; i < 10; i++) {
    int off = kOffset[i], word = off / 64, shift = off % 64;
    w[word] |= static_cast<uint64_t>(h[i]) << shift;
    // A limb may straddle two words: limb 2 covers bits 51 to 76, so 13 bits go to word 0 and the
    // upper 13 to word 1. Limb 9 ends at bit 254, so word + 1 stays within the array.
    if (shift + (kOffset[i + 1] - off) > 64)
      w[word + 1] |= static_cast<uint64_t>(h[i]) >> (64 - shift);
  }
  for (int i = 0; i < 4; i++) store_u64_le(out + 8 * i, w[i]);
}

static void fe_frombytes_limbs(uint32_t h[10], const uint8_t s[32]) {
  uint64_t w[5];
  for (int i = 0; i < 4; i++) w[i] = load_u64_le(s + 8 * i);
  w[4] = 0;
  for (int i = 0; i < 10; i++) {
    int off = kOffset[i], word = off / 64, shift = off % 64;
    // Limb 9 is read 26 bits wide, so bit 255 of the input would become part of the value. Callers
    // make sure that it is zero.
    int width = i == 9 ? 26 : kOffset[i + 1] - off;
    uint64_t v = w[word] >> shift;
    // The condition implies a nonzero shift, so 64 - shift is below 64 and the shift is defined.
    if (shift + width > 64) v |= w[word + 1] << (64 - shift);
    h[i] = static_cast<uint32_t>(v & ((uint64_t{1} << width) - 1));
  }
}

// The caller must have cleared bit 255; the assertion catches a violation in debug builds alone.
// Use x25519_fe_frombytes when the top bit may be set.
void x25519_fe_frombytes_strict(Fe25519 *h, const uint8_t s[32]) {
  assert(constant_time_declassify_int((s[31] & 0x80) == 0));
  fe_frombytes_limbs(h->v, s);
  ASSERT_TIGHT(h->v);
}

// Masks the top bit in a copy, because the input is const. Values from p to 2^255 - 1 are accepted
// as they are and get reduced when they are encoded again.
void x25519_fe_frombytes(Fe25519 *h, const uint8_t s[32]) {
  uint8_t copy[32];
  memcpy(copy, s, 32);
  copy[31] &= 0x7f;
  x25519_fe_frombytes_strict(h, copy);
}

// Needs tight limbs, since the single subtraction of p in fe_tobytes_limbs relies on a value below
// 2p. Loose values go through x25519_fe_carry first.
void x25519_fe_tobytes(uint8_t s[32], const Fe25519 *f) {
  ASSERT_TIGHT(f->v);
  fe_tobytes_limbs(s, f->v);
}

void x25519_fe_zero(Fe25519 *h) {
  memset(h, 0, sizeof(*h));
}
void x25519_fe_one(Fe25519 *h) {
  memset(h, 0, sizeof(*h));
  h->v[0] = 1;
}
void x25519_fe_loose_zero(Fe25519Loose *h) {
  memset(h, 0, sizeof(*h));
}
void x25519_fe_loose_one(Fe25519Loose *h) {
  memset(h, 0, sizeof(*h));
  h->v[0] = 1;
}

// Adds limb by limb without carrying, so two tight inputs give a loose result. The distinct result
// type keeps it from being fed to another add or subtract before a carry or a multiplication.
void x25519_fe_add(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g) {
  ASSERT_TIGHT(f->v);
  ASSERT_TIGHT(g->v);
  for (int i = 0; i < 10; i++) h->v[i] = f->v[i] + g->v[i];
  ASSERT_LOOSE(h->v);
}

void x25519_fe_sub(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g) {
  ASSERT_TIGHT(f->v);
  ASSERT_TIGHT(g->v);
  // f - g may wrap in 32 bits, but adding the limb of 2p wraps it back to the true nonnegative
  // value, at most 0x4666666 + 0x7fffffe for an even limb, which is within the loose bound.
  for (int i = 0; i < 10; i++) h->v[i] = f->v[i] - g->v[i] + kTwoP[i];
  ASSERT_LOOSE(h->v);
}

// Computes 2p - f, which is -f mod p. Zero therefore becomes 2p and not all-zero limbs, so test
// for zero on the encoding and not on the limbs.
void x25519_fe_neg(Fe25519Loose *h, const Fe25519 *f) {
  ASSERT_TIGHT(f->v);
  for (int i = 0; i < 10; i++) h->v[i] = kTwoP[i] - f->v[i];
  ASSERT_LOOSE(h->v);
}

void x25519_fe_carry(Fe25519 *h, const Fe25519Loose *f) {
  ASSERT_LOOSE(f->v);
  fe_carry_limbs(h->v, f->v);
  ASSERT_TIGHT(h->v);
}

// The shared entry for the typed wrappers below. Tight limbs also satisfy the loose bound, so the
// wrappers differ in their parameter types alone; out may alias either input.
void x25519_fe_mul_core(uint32_t out[10], const uint32_t f[10], const uint32_t g[10]) {
  ASSERT_LOOSE(f);
  ASSERT_LOOSE(g);
  fe_mul_limbs(out, f, g);
  ASSERT_TIGHT(out);
}

void x25519_fe_mul_tight_tight(Fe25519 *h, const Fe25519 *f, const Fe25519 *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}
void x25519_fe_mul_loose_tight(Fe25519 *h, const Fe25519Loose *f, const Fe25519 *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}
void x25519_fe_mul_tight_loose(Fe25519 *h, const Fe25519 *f, const Fe25519Loose *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}
void x25519_fe_mul_loose_loose(Fe25519 *h, const Fe25519Loose *f, const Fe25519Loose *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}
// The limbs written are tight; the loose type just lets the result be stored in fields such as T2d
// and xy2d.
void x25519_fe_mul_tight_tight_to_loose(Fe25519Loose *h, const Fe25519 *f, const Fe25519 *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}
void x25519_fe_mul_loose_tight_to_loose(Fe25519Loose *h, const Fe25519Loose *f, const Fe25519 *g) {
  x25519_fe_mul_core(h->v, f->v, g->v);
}

void x25519_fe_sq(Fe25519 *h, const Fe25519Loose *f) {
  ASSERT_LOOSE(f->v);
  fe_sq_limbs(h->v, f->v);
  ASSERT_TIGHT(h->v);
}

void x25519_fe_sq_tight(Fe25519 *h, const Fe25519 *f) {
  ASSERT_LOOSE(f->v);
  fe_sq_limbs(h->v, f->v);
  ASSERT_TIGHT(h->v);
}

// Gives 2 * f^2. The doubled square is loose, so it is carried back to make the result usable in
// x25519_fe_sub.
void x25519_fe_sq2(Fe25519 *h, const Fe25519 *f) {
  Fe25519Loose sum;
  x25519_fe_sq_tight(h, f);
  x25519_fe_add(&sum, h, h);
  x25519_fe_carry(h, &sum);
}

void x25519_fe_mul121666(Fe25519 *h, const Fe25519Loose *f) {
  ASSERT_LOOSE(f->v);
  fe_mul121666_limbs(h->v, f->v);
  ASSERT_TIGHT(h->v);
}

// Raises in to the power 2^n. At least one squaring is done whatever n is, so n must be 1 or more;
// out may be the same as in.
static void fe_sq_times(Fe25519 *out, const Fe25519 *in, int n) {
  x25519_fe_sq_tight(out, in);
  for (int i = 1; i < n; i++) x25519_fe_sq_tight(out, out);
}

// Computes z^(p - 2), which is 1/z for nonzero z and 0 for zero. The exponent grows as z^9, z^11,
// z^31 = z^(2^5 - 1), then 2^10 - 1, 2^20 - 1, 2^40 - 1, 2^50 - 1, 2^100 - 1, 2^200 - 1 and 2^250
// - 1. Five more squarings give 2^255 - 32, and the kept z^11 makes 2^255 - 21 = p - 2. The
// sequence does not depend on z.
void x25519_fe_loose_invert(Fe25519 *out, const Fe25519Loose *z) {
  Fe25519 t0, t1, t2, t3;
  Fe25519 zt;
  x25519_fe_sq(&t0, z);
  fe_sq_times(&t1, &t0, 2);
  x25519_fe_mul_loose_tight(&t1, z, &t1);
  x25519_fe_mul_tight_tight(&t0, &t0, &t1);
  x25519_fe_sq_tight(&t2, &t0);
  x25519_fe_mul_tight_tight(&t1, &t1, &t2);
  fe_sq_times(&t2, &t1, 5);
  x25519_fe_mul_tight_tight(&t1, &t2, &t1);
  fe_sq_times(&t2, &t1, 10);
  x25519_fe_mul_tight_tight(&t2, &t2, &t1);
  fe_sq_times(&t3, &t2, 20);
  x25519_fe_mul_tight_tight(&t2, &t3, &t2);
  fe_sq_times(&t2, &t2, 10);
  x25519_fe_mul_tight_tight(&t1, &t2, &t1);
  fe_sq_times(&t2, &t1, 50);
  x25519_fe_mul_tight_tight(&t2, &t2, &t1);
  fe_sq_times(&t3, &t2, 100);
  x25519_fe_mul_tight_tight(&t2, &t3, &t2);
  fe_sq_times(&t2, &t2, 50);
  x25519_fe_mul_tight_tight(&t1, &t2, &t1);
  fe_sq_times(&t1, &t1, 5);
  x25519_fe_mul_tight_tight(out, &t1, &t0);
  (void)zt;
}

void x25519_fe_invert(Fe25519 *out, const Fe25519 *z) {
  Fe25519Loose l;
  x25519_fe_copy_to_loose(&l, z);
  x25519_fe_loose_invert(out, &l);
}

// Reaches z^(2^250 - 1) by the same doubling of runs of one bits as the inversion, then two
// squarings give 2^252 - 4 and a last multiplication by z gives 2^252 - 3. out is written in the
// last step, so it may alias z.
void x25519_fe_pow22523(Fe25519 *out, const Fe25519 *z) {
  Fe25519 t0, t1, t2;
  x25519_fe_sq_tight(&t0, z);
  fe_sq_times(&t1, &t0, 2);
  x25519_fe_mul_tight_tight(&t1, z, &t1);
  x25519_fe_mul_tight_tight(&t0, &t0, &t1);
  x25519_fe_sq_tight(&t0, &t0);
  x25519_fe_mul_tight_tight(&t0, &t1, &t0);
  fe_sq_times(&t1, &t0, 5);
  x25519_fe_mul_tight_tight(&t0, &t1, &t0);
  fe_sq_times(&t1, &t0, 10);
  x25519_fe_mul_tight_tight(&t1, &t1, &t0);
  fe_sq_times(&t2, &t1, 20);
  x25519_fe_mul_tight_tight(&t1, &t2, &t1);
  fe_sq_times(&t1, &t1, 10);
  x25519_fe_mul_tight_tight(&t0, &t1, &t0);
  fe_sq_times(&t1, &t0, 50);
  x25519_fe_mul_tight_tight(&t1, &t1, &t0);
  fe_sq_times(&t2, &t1, 100);
  x25519_fe_mul_tight_tight(&t1, &t2, &t1);
  fe_sq_times(&t1, &t1, 50);
  x25519_fe_mul_tight_tight(&t0, &t1, &t0);
  fe_sq_times(&t0, &t0, 2);
  x25519_fe_mul_tight_tight(out, &t0, z);
}

// Goes through the canonical encoding, because zero has several limb forms, such as all zeros, p
// and 2p.
int x25519_fe_isnonzero(const Fe25519Loose *f) {
  static const uint8_t kZero[32] = {0};
  Fe25519 tight;
  uint8_t s[32];
  x25519_fe_carry(&tight, f);
  x25519_fe_tobytes(s, &tight);
  uint32_t diff = static_cast<uint32_t>(mem_const_time_compare(s, kZero, 32));
  // Maps a nonzero difference up to 2^31 to 1 and zero to 0 without a branch: 0 - 1 has its top
  // bit set, 0 - 0 does not.
  return static_cast<int>((0u - diff) >> 31);
}

// The sign is the lowest bit of the value reduced below p. Limb 0 alone will not do, since adding
// the odd p flips its parity.
int x25519_fe_isnegative(const Fe25519 *f) {
  uint8_t s[32];
  x25519_fe_tobytes(s, f);
  return s[0] & 1;
}

// b must be 0 or 1. Then 0 - b is an empty or a full mask, and the same reads and writes happen
// either way; a value such as 2 would swap some bits and not others.
void x25519_fe_cswap(Fe25519 *f, Fe25519 *g, uint32_t b) {
  uint32_t mask = value_barrier_u32(0u - b);
  for (int i = 0; i < 10; i++) {
    uint32_t x = mask & (f->v[i] ^ g->v[i]);
    f->v[i] ^= x;
    g->v[i] ^= x;
  }
}

// Takes g when b is 1 and keeps f when b is 0; as in the swap, no other value of b is valid.
void x25519_fe_cmov(Fe25519Loose *f, const Fe25519Loose *g, uint32_t b) {
  uint32_t mask = value_barrier_u32(0u - b);
  for (int i = 0; i < 10; i++) f->v[i] ^= mask & (f->v[i] ^ g->v[i]);
}

void x25519_fe_copy(Fe25519 *h, const Fe25519 *f) {
  memmove(h, f, sizeof(*h));
}
void x25519_fe_copy_to_loose(Fe25519Loose *h, const Fe25519 *f) {
  memmove(h->v, f->v, sizeof(h->v));
}
void x25519_fe_copy_alt(Fe25519Loose *h, const Fe25519Loose *f) {
  memmove(h, f, sizeof(*h));
}

// Group.

void x25519_ge_p2_zero(GeP2 *h) {
  // The neutral element is x = 0, y = 1, so X is 0 and Y equals Z.
  x25519_fe_zero(&h->X);
  x25519_fe_one(&h->Y);
  x25519_fe_one(&h->Z);
}

void x25519_ge_p3_zero(GeP3 *h) {
  x25519_fe_zero(&h->X);
  x25519_fe_one(&h->Y);
  x25519_fe_one(&h->Z);
  x25519_fe_zero(&h->T);
}

// The neutral element in cached form: Y + X, Y - X and Z are all 1 and the T term is 0. Adding it
// leaves the point unchanged, which lets a zero digit run the same addition as the others.
void x25519_ge_cached_zero(GeCached *h) {
  x25519_fe_loose_one(&h->YplusX);
  x25519_fe_loose_one(&h->YminusX);
  x25519_fe_loose_one(&h->Z);
  x25519_fe_loose_zero(&h->T2d);
}

void x25519_ge_affine_precomp_zero(GePrecomp *h) {
  x25519_fe_loose_one(&h->yplusx);
  x25519_fe_loose_one(&h->yminusx);
  x25519_fe_loose_zero(&h->xy2d);
}

void x25519_ge_p3_to_p2(GeP2 *r, const GeP3 *p) {
  x25519_fe_copy(&r->X, &p->X);
  x25519_fe_copy(&r->Y, &p->Y);
  x25519_fe_copy(&r->Z, &p->Z);
}

// Stores the parts of an addend that x25519_ge_add needs, with 2d * T multiplied in advance so
// that reusing the point saves a multiplication each time.
void x25519_ge_p3_to_cached(GeCached *r, const GeP3 *p) {
  x25519_fe_add(&r->YplusX, &p->Y, &p->X);
  x25519_fe_sub(&r->YminusX, &p->Y, &p->X);
  x25519_fe_copy_to_loose(&r->Z, &p->Z);
  x25519_fe_mul_tight_tight_to_loose(&r->T2d, &p->T, &x25519_d2);
}

// In the P1P1 form x is X/Z and y is Y/T, two separate denominators. Multiplying across gives the
// common denominator Z * T at a cost of three multiplications.
void x25519_ge_p1p1_to_p2(GeP2 *r, const GeP1P1 *p) {
  x25519_fe_mul_loose_loose(&r->X, &p->X, &p->T);
  x25519_fe_mul_loose_loose(&r->Y, &p->Y, &p->Z);
  x25519_fe_mul_loose_loose(&r->Z, &p->Z, &p->T);
}

void x25519_ge_p1p1_to_p3(GeP3 *r, const GeP1P1 *p) {
  x25519_fe_mul_loose_loose(&r->X, &p->X, &p->T);
  x25519_fe_mul_loose_loose(&r->Y, &p->Y, &p->Z);
  x25519_fe_mul_loose_loose(&r->Z, &p->Z, &p->T);
  // T must equal x * y * Z, which is X * Y of the P1P1 form. This extra multiplication is needed
  // when an addition follows; a doubling does not read T.
  x25519_fe_mul_loose_loose(&r->T, &p->X, &p->Y);
}

void x25519_ge_p1p1_to_cached(GeCached *r, const GeP1P1 *p) {
  GeP3 t;
  x25519_ge_p1p1_to_p3(&t, p);
  x25519_ge_p3_to_cached(r, &t);
}

void x25519_ge_p2_dbl(GeP1P1 *r, const GeP2 *p) {
  Fe25519 xx, yy, b, aa, t;
  x25519_fe_sq_tight(&xx, &p->X);
  x25519_fe_sq_tight(&yy, &p->Y);
  x25519_fe_sq2(&b, &p->Z);
  // r->Y serves as scratch for X + Y here and gets its final value two lines further down.
  x25519_fe_add(&r->Y, &p->X, &p->Y);
  x25519_fe_sq(&aa, &r->Y);
  x25519_fe_add(&r->Y, &yy, &xx);
  x25519_fe_sub(&r->Z, &yy, &xx);
  // The sums are carried before being subtracted, since x25519_fe_sub takes tight operands. X
  // becomes (X + Y)^2 - (X^2 + Y^2) = 2XY, and T becomes 2Z^2 - (Y^2 - X^2).
  x25519_fe_carry(&t, &r->Y);
  x25519_fe_sub(&r->X, &aa, &t);
  x25519_fe_carry(&t, &r->Z);
  x25519_fe_sub(&r->T, &b, &t);
}

void x25519_ge_p3_dbl(GeP1P1 *r, const GeP3 *p) {
  GeP2 q;
  x25519_ge_p3_to_p2(&q, p);
  x25519_ge_p2_dbl(r, &q);
}

// The four additions differ in the addend's form and sign; |swap| exchanges
// the addend's first two coordinates and the signs of C (a subtraction).
static void ge_add_common(GeP1P1 *r, const GeP3 *p, const Fe25519Loose *qa, const Fe25519Loose *qb,
                          const Fe25519 *c, const Fe25519Loose *d, int subtract) {
  Fe25519 a, b, dt;
  Fe25519Loose ypx, ymx, dl;
  x25519_fe_add(&ypx, &p->Y, &p->X);
  x25519_fe_sub(&ymx, &p->Y, &p->X);
  // Negating a point turns x into -x, which exchanges y + x with y - x and flips the sign of the
  // 2dxy term. Subtraction therefore swaps the factors here and the signs of c below. The callers
  // pass a constant for subtract, so these branches do not depend on point data.
  x25519_fe_mul_loose_loose(&a, &ypx, subtract ? qb : qa);
  x25519_fe_mul_loose_loose(&b, &ymx, subtract ? qa : qb);
  x25519_fe_copy_alt(&dl, d);
  x25519_fe_sub(&r->X, &a, &b);
  x25519_fe_add(&r->Y, &a, &b);
  // d arrives as a doubled, loose value, so it must be carried before c can be added to it or
  // subtracted from it.
  x25519_fe_carry(&dt, &dl);
  if (subtract) {
    x25519_fe_sub(&r->Z, &dt, c);
    x25519_fe_add(&r->T, &dt, c);
  } else {
    x25519_fe_add(&r->Z, &dt, c);
    x25519_fe_sub(&r->T, &dt, c);
  }
}

void x25519_ge_add(GeP1P1 *r, const GeP3 *p, const GeCached *q) {
  Fe25519 c, zz;
  Fe25519Loose d;
  x25519_fe_mul_loose_tight(&c, &q->T2d, &p->T);
  x25519_fe_mul_tight_loose(&zz, &p->Z, &q->Z);
  x25519_fe_add(&d, &zz, &zz);
  ge_add_common(r, p, &q->YplusX, &q->YminusX, &c, &d, 0);
}

void x25519_ge_sub(GeP1P1 *r, const GeP3 *p, const GeCached *q) {
  Fe25519 c, zz;
  Fe25519Loose d;
  x25519_fe_mul_loose_tight(&c, &q->T2d, &p->T);
  x25519_fe_mul_tight_loose(&zz, &p->Z, &q->Z);
  x25519_fe_add(&d, &zz, &zz);
  ge_add_common(r, p, &q->YplusX, &q->YminusX, &c, &d, 1);
}

// The addend is affine, with an implied Z of 1, so 2 * Z1 * Z2 is just 2 * Z1 and one
// multiplication is saved compared with x25519_ge_add.
void x25519_ge_madd(GeP1P1 *r, const GeP3 *p, const GePrecomp *q) {
  Fe25519 c;
  Fe25519Loose d;
  x25519_fe_mul_loose_tight(&c, &q->xy2d, &p->T);
  x25519_fe_add(&d, &p->Z, &p->Z);
  ge_add_common(r, p, &q->yplusx, &q->yminusx, &c, &d, 0);
}

void x25519_ge_msub(GeP1P1 *r, const GeP3 *p, const GePrecomp *q) {
  Fe25519 c;
  Fe25519Loose d;
  x25519_fe_mul_loose_tight(&c, &q->xy2d, &p->T);
  x25519_fe_add(&d, &p->Z, &p->Z);
  ge_add_common(r, p, &q->yplusx, &q->yminusx, &c, &d, 1);
}

void x25519_ge_tobytes(uint8_t s[32], const GeP3 *h) {
  Fe25519 recip, x, y;
  x25519_fe_invert(&recip, &h->Z);
  x25519_fe_mul_tight_tight(&x, &h->X, &recip);
  x25519_fe_mul_tight_tight(&y, &h->Y, &recip);
  x25519_fe_tobytes(s, &y);
  // y is below p and so leaves bit 255 clear; the sign of x is stored there.
  s[31] ^= static_cast<uint8_t>(x25519_fe_isnegative(&x) << 7);
}

uint8_t x25519_byte_equal(uint8_t b, uint8_t c) {
  uint32_t x = static_cast<uint32_t>(b ^ c);
  // Both bytes are widened first, so x - 1 wraps to 0xffffffff when they are equal and is at most
  // 254 otherwise; the top bit is the answer.
  return static_cast<uint8_t>((x - 1) >> 31);
}

// Returns 1 for a negative b and 0 otherwise, not an all-ones mask; callers widen it themselves.
uint8_t x25519_negative_mask(int8_t b) {
  uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(b));
  return static_cast<uint8_t>(x >> 31);
}

void x25519_precomp_cmov(GePrecomp *t, const GePrecomp *u, uint8_t b) {
  x25519_fe_cmov(&t->yplusx, &u->yplusx, b);
  x25519_fe_cmov(&t->yminusx, &u->yminusx, b);
  x25519_fe_cmov(&t->xy2d, &u->xy2d, b);
}

void x25519_cached_cmov(GeCached *t, const GeCached *u, uint8_t b) {
  x25519_fe_cmov(&t->YplusX, &u->YplusX, b);
  x25519_fe_cmov(&t->YminusX, &u->YminusX, b);
  x25519_fe_cmov(&t->Z, &u->Z, b);
  x25519_fe_cmov(&t->T2d, &u->T2d, b);
}

// Sets t to b * 256^pos times the base point, for b from -8 to 8. A digit of 0 matches no entry
// and leaves the neutral element.
void x25519_table_select(GePrecomp *t, int pos, int8_t b) {
  uint8_t neg = x25519_negative_mask(b);
  // Takes the absolute value without a branch. For b = -3 the masked byte is 253, and -3 - 506 =
  // -509, which is 3 mod 256.
  uint8_t babs = static_cast<uint8_t>(b - ((static_cast<uint8_t>(-neg) & b) << 1));
  x25519_ge_affine_precomp_zero(t);
  for (int j = 1; j <= 8; j++) {
    // All eight entries of the row are read whatever the digit is, so the memory access pattern
    // does not reveal it.
    x25519_precomp_cmov(t, &x25519_base_tables.table[pos][j - 1],
                        x25519_byte_equal(babs, static_cast<uint8_t>(j)));
  }
  GePrecomp minus_t;
  Fe25519 tmp;
  x25519_fe_copy_alt(&minus_t.yplusx, &t->yminusx);
  x25519_fe_copy_alt(&minus_t.yminusx, &t->yplusx);
  // xy2d is loose but x25519_fe_neg takes tight limbs, hence the carry. The negated point is
  // computed for every digit and selected by mask.
  x25519_fe_carry(&tmp, &t->xy2d);
  x25519_fe_neg(&minus_t.xy2d, &tmp);
  x25519_precomp_cmov(t, &minus_t, neg);
}

// Rewrites a as the sum of e[i] * 16^i with digits from -8 to 7, except that the last may reach 8.
// This needs a[31] <= 127; a larger top byte would give a last digit outside the table.
void x25519_signed_radix16(int8_t e[64], const uint8_t a[32]) {
  for (int i = 0; i < 32; i++) {
    e[2 * i] = static_cast<int8_t>(a[i] & 15);
    e[2 * i + 1] = static_cast<int8_t>((a[i] >> 4) & 15);
  }
  int8_t carry = 0;
  for (int i = 0; i < 63; i++) {
    e[i] = static_cast<int8_t>(e[i] + carry);
    // A digit of 8 or more lends 16 to the next one. The byte 0xff starts as 15, 15: the first
    // becomes -1 with a carry, the second 16 becomes 0 with a carry, and -1 + 256 is 255.
    carry = static_cast<int8_t>(static_cast<int8_t>(e[i] + 8) >> 4);
    e[i] = static_cast<int8_t>(e[i] - carry * 16);
  }
  e[63] = static_cast<int8_t>(e[63] + carry);
}

// The odd digits are summed first, then the sum is multiplied by 16, then the even digits are
// added. Since 16^(2k + 1) = 16 * 256^k, digits 2k and 2k + 1 share table row k, and 32 rows are
// enough for 64 digits. The limit on a[31] comes from x25519_signed_radix16.
void x25519_ge_scalarmult_base(GeP3 *h, const uint8_t a[32]) {
  int8_t e[64];
  x25519_signed_radix16(e, a);

  GeP1P1 r;
  GeP2 s;
  GePrecomp t;
  x25519_ge_p3_zero(h);
  for (int i = 1; i < 64; i += 2) {
    x25519_table_select(&t, i / 2, e[i]);
    x25519_ge_madd(&r, h, &t);
    x25519_ge_p1p1_to_p3(h, &r);
  }
  // Four doublings multiply by 16. The steps between them use the P2 form, and the last goes to P3
  // because the following additions read T.
  x25519_ge_p3_dbl(&r, h);
  x25519_ge_p1p1_to_p2(&s, &r);
  x25519_ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p2(&s, &r);
  x25519_ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p2(&s, &r);
  x25519_ge_p2_dbl(&r, &s);
  x25519_ge_p1p1_to_p3(h, &r);
  for (int i = 0; i < 64; i += 2) {
    x25519_table_select(&t, i / 2, e[i]);
    x25519_ge_madd(&r, h, &t);
    x25519_ge_p1p1_to_p3(h, &r);
  }
}

// Computes a * A with a fixed 4-bit window: 16 multiples of A are built, then every nibble costs
// four doublings and one addition, including zero nibbles.
void x25519_ge_scalarmult(GeP2 *r, const uint8_t a[32], const GeP3 *A) {
  GeP2 Ai_p2[8];
  GeCached Ai[16];
  GeP1P1 t;
  x25519_ge_cached_zero(&Ai[0]);
  x25519_ge_p3_to_cached(&Ai[1], A);
  x25519_ge_p3_to_p2(&Ai_p2[1], A);
  // Even multiples come from doubling entry i / 2, odd ones from adding A to the even one before,
  // so an entry must exist before it is used.
  for (unsigned i = 2; i < 16; i += 2) {
    x25519_ge_p2_dbl(&t, &Ai_p2[i / 2]);
    x25519_ge_p1p1_to_cached(&Ai[i], &t);
    // Just the multiples below 8 are doubled later, since i / 2 is at most 7, so the others need
    // no P2 copy.
    if (i < 8) x25519_ge_p1p1_to_p2(&Ai_p2[i], &t);
    x25519_ge_add(&t, A, &Ai[i]);
    x25519_ge_p1p1_to_cached(&Ai[i + 1], &t);
    if (i < 7) x25519_ge_p1p1_to_p2(&Ai_p2[i + 1], &t);
  }
  x25519_ge_p2_zero(r);
  GeP3 u;
  for (unsigned i = 0; i < 256; i += 4) {
    x25519_ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    x25519_ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    x25519_ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p2(r, &t);
    x25519_ge_p2_dbl(&t, r);
    x25519_ge_p1p1_to_p3(&u, &t);
    // Nibbles are taken from the top down: i = 0 uses the high half of a[31], i = 4 its low half,
    // and i = 8 moves to a[30].
    uint8_t index = a[31 - i / 8];
    if (!(i & 4)) index >>= 4;
    index &= 15;
    GeCached selected;
    x25519_ge_cached_zero(&selected);
    for (unsigned j = 0; j < 16; j++) {
      // Every entry is scanned and one is kept by mask, so the nibble does not show in the
      // addresses read.
      x25519_cached_cmov(&selected, &Ai[j], x25519_byte_equal(static_cast<uint8_t>(j), index));
    }
    x25519_ge_add(&t, &u, &selected);
    x25519_ge_p1p1_to_p2(r, &t);
  }
}

void x25519_ge_scalarmult_small_precomp(GeP3 *h, const uint8_t a[32],
                                        const uint8_t precomp_table[15 * 64]) {
  // A comb over four scalar bits that lie 64 positions apart. Entry m - 1 must hold the sum of
  // 2^(64j) * P over the bits j set in m, as affine x and y of 32 bytes each with bit 255 clear.
  // This brings a 256-bit scalar down to 64 rounds of one doubling and one addition.
  GePrecomp multiples[15];
  for (unsigned i = 0; i < 15; i++) {
    const uint8_t *bytes = &precomp_table[i * 64];
    Fe25519 x, y;
    x25519_fe_frombytes_strict(&x, bytes);
    x25519_fe_frombytes_strict(&y, bytes + 32);
    GePrecomp *out = &multiples[i];
    x25519_fe_add(&out->yplusx, &y, &x);
    x25519_fe_sub(&out->yminusx, &y, &x);
    x25519_fe_mul_tight_tight_to_loose(&out->xy2d, &x, &y);
    x25519_fe_mul_loose_tight_to_loose(&out->xy2d, &out->xy2d, &x25519_d2);
  }
  x25519_ge_p3_zero(h);
  for (int i = 63; i >= 0; i--) {
    uint8_t index = 0;
    for (unsigned j = 0; j < 4; j++) {
      // Round i = 0 gathers bits 0, 64, 128 and 192; if only bits 0 and 128 are set, index is 1 +
      // 4 = 5 and entry 4 is selected.
      unsigned bit_pos = static_cast<unsigned>(i) + 64 * j;
      uint8_t bit = static_cast<uint8_t>(1 & (a[bit_pos / 8] >> (bit_pos & 7)));
      index = static_cast<uint8_t>(index | (bit << j));
    }
    GePrecomp e;
    x25519_ge_affine_precomp_zero(&e);
    for (unsigned j = 1; j < 16; j++) {
      x25519_precomp_cmov(&e, &multiples[j - 1], x25519_byte_equal(index, static_cast<uint8_t>(j)));
    }
    GeCached cached;
    GeP1P1 r;
    // The doubling is done by adding h to itself, which works because these addition formulas also
    // hold for equal points and for the neutral element.
    x25519_ge_p3_to_cached(&cached, h);
    x25519_ge_add(&r, h, &cached);
    x25519_ge_p1p1_to_p3(h, &r);
    x25519_ge_madd(&r, h, &e);
    x25519_ge_p1p1_to_p3(h, &r);
  }
}

// Recodes a into digits that are zero or odd, from -15 to 15, with the sum of r[i] * 2^i equal to
// a. Nonzero digits are spread out, which saves additions. The running time depends on a, and a
// must leave room at the top, since a carry past position 255 is lost.
void x25519_slide(int8_t r[256], const uint8_t a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      int v = r[i + b] << b;
      if (r[i] + v <= 15) {
        r[i] = static_cast<int8_t>(r[i] + v);
        r[i + b] = 0;
      } else if (r[i] - v >= -15) {
        // Subtracting v in place of adding it leaves the sum 2v short, so one is added at position
        // i + b and ripples up through the set bits. For 31, the digit grows to 15, bit 4 turns it
        // into -1, and the carry sets bit 5: -1 + 32 = 31.
        r[i] = static_cast<int8_t>(r[i] - v);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

void x25519_ge_double_scalarmult_vartime(GeP2 *r, const uint8_t a[32], const GeP3 *A,
                                         const uint8_t b[32]) {
  // Computes a * A + b * B, B being the base point, with one run of doublings shared by both
  // scalars. It branches and indexes on the digits, so the scalars must not be secret.
  int8_t aslide[256], bslide[256];
  GeCached Ai[8];
  GeP1P1 t;
  GeP3 u, A2;
  x25519_slide(aslide, a);
  x25519_slide(bslide, b);
  x25519_ge_p3_to_cached(&Ai[0], A);
  x25519_ge_p3_dbl(&t, A);
  x25519_ge_p1p1_to_p3(&A2, &t);
  // Ai[i] is (2i + 1) * A, built by adding 2A repeatedly. An odd digit k therefore uses index k /
  // 2: 7 gives entry 3, and 15 gives the last, entry 7.
  for (int i = 0; i < 7; i++) {
    x25519_ge_add(&t, &A2, &Ai[i]);
    x25519_ge_p1p1_to_p3(&u, &t);
    x25519_ge_p3_to_cached(&Ai[i + 1], &u);
  }
  x25519_ge_p2_zero(r);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) i--;
  const GePrecomp *bi = x25519_base_tables.odd_multiples;
  for (; i >= 0; i--) {
    x25519_ge_p2_dbl(&t, r);
    if (aslide[i] > 0) {
      // Conversion to P3 costs an extra multiplication over P2, so it is done just before an
      // addition and skipped when both digits are zero.
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_add(&t, &u, &Ai[aslide[i] / 2]);
    } else if (aslide[i] < 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_sub(&t, &u, &Ai[(-aslide[i]) / 2]);
    }
    if (bslide[i] > 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_madd(&t, &u, &bi[bslide[i] / 2]);
    } else if (bslide[i] < 0) {
      x25519_ge_p1p1_to_p3(&u, &t);
      x25519_ge_msub(&t, &u, &bi[(-bslide[i]) / 2]);
    }
    x25519_ge_p1p1_to_p2(r, &t);
  }
}

// Scalars modulo L in 21-bit signed limbs.

uint64_t x25519_load_3(const uint8_t *in) {
  return static_cast<uint64_t>(in[0]) | (static_cast<uint64_t>(in[1]) << 8) |
         (static_cast<uint64_t>(in[2]) << 16);
}

uint64_t x25519_load_4(const uint8_t *in) {
  return x25519_load_3(in) | (static_cast<uint64_t>(in[3]) << 24);
}

int64_t x25519_shl21(int64_t x) {
  // Shifts as unsigned, because limbs and carries may be negative and a left shift of a negative
  // signed value is undefined in older C++ standards.
  return static_cast<int64_t>(static_cast<uint64_t>(x) << 21);
}

namespace {

// 2^252 mod L written in signed 21-bit limbs. Limb 12 has weight 21 * 12 = 252 bits, so a multiple
// of it can be replaced by these six products in limbs 0 to 5.
constexpr int64_t kFold[6] = {666643, 470296, 654183, -997805, 136657, -683901};
constexpr int64_t kLimbMask = (1 << 21) - 1;

// Limb k of a little-endian integer of |count| limbs; the last is unmasked.
void load_limbs(int64_t *s, const uint8_t *in, int count) {
  for (int k = 0; k < count; k++) {
    int bit = 21 * k, byte = bit / 8, shift = bit % 8;
    bool last = k == count - 1;
    // Three bytes hold the limb when the shift is 3 or less; otherwise four are needed. The last
    // limb takes four bytes and keeps all bits above its start: limb 23 begins at bit 483, byte
    // 60, and reads exactly to byte 63.
    uint64_t v = shift + 21 <= 24 && !last ? x25519_load_3(in + byte) : x25519_load_4(in + byte);
    v >>= shift;
    s[k] = static_cast<int64_t>(last ? v : (v & kLimbMask));
  }
}

// Replaces limb k by its equivalent in limbs k - 12 to k - 7, leaving the value mod L unchanged.
// s[k] must be small enough for the products to fit in 64 bits.
inline void fold(int64_t *s, int k) {
  for (int i = 0; i < 6; i++) s[k - 12 + i] += kFold[i] * s[k];
  s[k] = 0;
}

inline void carry_round(int64_t *s, int k) {
  // Rounds to the nearest multiple of 2^21, so the limb ends in [-2^20, 2^20); the smaller
  // magnitude leaves more headroom for the next fold.
  int64_t carry = (s[k] + (1 << 20)) >> 21;
  s[k + 1] += carry;
  s[k] -= x25519_shl21(carry);
}

inline void carry_floor(int64_t *s, int k) {
  // Rounds down, so the limb ends in [0, 2^21) even if it was negative. Packing into bytes needs
  // nonnegative limbs.
  int64_t carry = s[k] >> 21;
  s[k + 1] += carry;
  s[k] -= x25519_shl21(carry);
}

// Reduces 24 limbs (the top ones no wider than a 512-bit input's) below L.
void reduce_limbs(int64_t s[24], uint8_t out[32]) {
  // The targets of these folds are limbs 6 to 16, so none of the limbs still to be folded here
  // changes.
  for (int k = 23; k >= 18; k--) fold(s, k);
  // The limbs just grown are shrunk before 17 to 12 are folded in turn; without this the next
  // products could overflow. Even limbs go first, then the odd ones that received their carries.
  for (int k = 6; k <= 16; k += 2) carry_round(s, k);
  for (int k = 7; k <= 15; k += 2) carry_round(s, k);
  for (int k = 17; k >= 12; k--) fold(s, k);
  for (int k = 0; k <= 10; k += 2) carry_round(s, k);
  for (int k = 1; k <= 11; k += 2) carry_round(s, k);
  // The carry out of limb 11 has refilled limb 12, so it is folded again here, and once more after
  // the floor carries.
  fold(s, 12);
  for (int k = 0; k <= 11; k++) carry_floor(s, k);
  fold(s, 12);
  // Stops at limb 10, so limb 11 keeps whatever is left and no new limb 12 arises.
  for (int k = 0; k <= 10; k++) carry_floor(s, k);
  uint64_t w[4] = {0, 0, 0, 0};
  for (int k = 0; k < 12; k++) {
    int bit = 21 * k, word = bit / 64, shift = bit % 64;
    uint64_t v = static_cast<uint64_t>(s[k]);
    w[word] |= v << shift;
    // The width 22 allows for one spare bit. Limb 3 starts at bit 63, so one bit goes to word 0
    // and the rest to word 1.
    if (shift + 22 > 64 && word < 3) w[word + 1] |= v >> (64 - shift);
  }
  for (int i = 0; i < 4; i++) store_u64_le(out + 8 * i, w[i]);
}

}  // namespace

// Reduces the 64-byte integer in place: the result goes to the first 32 bytes and the upper 32
// keep their old contents, so callers should read just the first half.
void ed25519_scalar_reduce(uint8_t s[64]) {
  int64_t limbs[24];
  load_limbs(limbs, s, 24);
  reduce_limbs(limbs, s);
}

void ed25519_scalar_muladd(uint8_t s[32], const uint8_t a[32], const uint8_t b[32],
                           const uint8_t c[32]) {
  // Computes (a * b + c) mod L. The inputs are unpacked before s is written, so s may alias any of
  // them.
  int64_t al[12], bl[12], cl[12], limbs[24];
  load_limbs(al, a, 12);
  load_limbs(bl, b, 12);
  load_limbs(cl, c, 12);
  for (int k = 0; k < 24; k++) limbs[k] = k < 12 ? cl[k] : 0;
  for (int i = 0; i < 12; i++) {
    // Products land in limbs 0 to 22; limb 23 starts at zero and receives the carry from 22.
    for (int j = 0; j < 12; j++) limbs[i + j] += al[i] * bl[j];
  }
  // The product sums can exceed 2^45, and folding multiplies them by constants near 2^20, so they
  // must be carried down to about 21 bits before reduce_limbs.
  for (int k = 0; k <= 22; k += 2) carry_round(limbs, k);
  for (int k = 1; k <= 21; k += 2) carry_round(limbs, k);
  reduce_limbs(limbs, s);
}

}  // namespace ozm_lc
