// Arithmetic in Z_3329[X]/(X^256 + 1) for the Kyber round-3 sets, their
// constant-time byte helpers and the encodings. Everything here has internal
// linkage: each file that includes it (one per set) has its own copy.
#ifndef OZM_LC_KYBER_ARITH_H
#define OZM_LC_KYBER_ARITH_H

#include <string.h>

#include "ozm_lc/base.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {
namespace kyber_r3 {

// Implements the polynomial arithmetic, sampling and byte encodings that a Kyber parameter set is
// built from. A product runs through kyber_r3_poly_ntt on both factors, kyber_r3_poly_basemul,
// then kyber_r3_poly_invntt_tomont; the base multiplication leaves a factor 2^-16 that the inverse
// transform cancels. Coefficients are signed 16-bit values, often unreduced, so callers must track
// their size and reduce before an addition could overflow or an encoder needs a canonical value.
// Choices that depend on secret bits go through masks instead of branches.
constexpr int N = 256;
constexpr int Q = 3329;
constexpr int16_t QINV = -3327;  // q^-1 mod 2^16

// 2^16 * 17^bitrev7(i) mod q, centred.
static const int16_t kyber_r3_zetas[128] = {
    -1044, -758,  -359,  -1517, 1493,  1422,  287,   202,   -171,  622,   1577,  182,   962,
    -1202, -1474, 1468,  573,   -1325, 264,   383,   -829,  1458,  -1602, -130,  -681,  1017,
    732,   608,   -1542, 411,   -205,  -1571, 1223,  652,   -552,  1015,  -1293, 1491,  -282,
    -1544, 516,   -8,    -320,  -666,  -1618, -1162, 126,   1469,  -853,  -90,   -271,  830,
    107,   -1421, -247,  -951,  -398,  961,   -1508, -725,  448,   -1065, 677,   -1275, -1103,
    430,   555,   843,   -1251, 871,   1550,  105,   422,   587,   177,   -235,  -291,  -460,
    1574,  1653,  -246,  778,   1159,  -147,  -777,  1483,  -602,  1119,  -1590, 644,   -872,
    349,   418,   329,   -156,  -75,   817,   1097,  603,   610,   1322,  -1285, -1465, 384,
    -1215, -136,  1218,  -1335, -874,  220,   -1187, -1659, -1185, -1530, -1278, 794,   -1510,
    -854,  -870,  478,   -108,  -308,  996,   991,   958,   -1460, 1522,  1628};

// Returns a * 2^-16 mod q, strictly between -q and q, for |a| below q * 2^15. t is chosen so that
// a - t * q has sixteen zero low bits, which makes the shift exact. For a = 1, t is -3327 and 1 +
// 3327 * 3329 = 11075584 = 169 * 2^16, so the result is 169.
static inline int16_t kyber_r3_montgomery_reduce(int32_t a) {
  int16_t t = static_cast<int16_t>(static_cast<int16_t>(a) * QINV);
  return static_cast<int16_t>((a - static_cast<int32_t>(t) * Q) >> 16);
}

// Gives the representative nearest zero, from -1664 to 1664, by subtracting the rounded quotient a
// / q times q. For a = 3000 the quotient rounds to 1 and the result is -329.
static inline int16_t kyber_r3_barrett_reduce(int16_t a) {
  constexpr int32_t v = ((1 << 26) + Q / 2) / Q;  // 20159
  int16_t t = static_cast<int16_t>((v * a + (1 << 25)) >> 26);
  return static_cast<int16_t>(a - t * Q);
}

// The product carries a stray 2^-16, which vanishes when one factor is stored times 2^16, as the
// zetas are.
static inline int16_t kyber_r3_fqmul(int16_t a, int16_t b) {
  return kyber_r3_montgomery_reduce(static_cast<int32_t>(a) * b);
}

struct Poly {
  int16_t coeffs[N];
};

static inline void kyber_r3_poly_reduce(Poly *r) {
  for (int i = 0; i < N; i++) r->coeffs[i] = kyber_r3_barrett_reduce(r->coeffs[i]);
}

// Multiplying by 2^32 and reducing by 2^-16 leaves each coefficient times 2^16.
static inline void kyber_r3_poly_tomont(Poly *r) {
  constexpr int16_t f = static_cast<int16_t>((1ULL << 32) % Q);  // 1353
  for (int i = 0; i < N; i++) {
    r->coeffs[i] = kyber_r3_montgomery_reduce(static_cast<int32_t>(r->coeffs[i]) * f);
  }
}

// Does not reduce, so the operands must be small enough for the sum to fit in int16_t.
static inline void kyber_r3_poly_add(Poly *r, const Poly *a, const Poly *b) {
  for (int i = 0; i < N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] + b->coeffs[i]);
}

static inline void kyber_r3_poly_sub(Poly *r, const Poly *a, const Poly *b) {
  for (int i = 0; i < N; i++) r->coeffs[i] = static_cast<int16_t>(a->coeffs[i] - b->coeffs[i]);
}

// Output in bit-reversed order, unreduced.
static inline void kyber_r3_ntt(int16_t r[N]) {
  // Entry 0 of the table is not used by the transform; the seven layers consume entries 1 to 127
  // in order.
  unsigned k = 1;
  for (unsigned len = 128; len >= 2; len >>= 1) {
    for (unsigned start = 0; start < N; start += 2 * len) {
      int16_t zeta = kyber_r3_zetas[k++];
      for (unsigned j = start; j < start + len; j++) {
        // t stays below q in size, so each layer adds less than q. Inputs below q end below 8q =
        // 26632, which still fits in int16_t.
        int16_t t = kyber_r3_fqmul(zeta, r[j + len]);
        r[j + len] = static_cast<int16_t>(r[j] - t);
        r[j] = static_cast<int16_t>(r[j] + t);
      }
    }
  }
}

// The inverse transform times 2^16.
static inline void kyber_r3_invntt(int16_t r[N]) {
  // The 128 undoes the growth of the seven layers; of the 2^32, one 2^16 is used up by the
  // reduction in fqmul and the other stays in the result.
  constexpr int16_t f = 1441;  // 2^32 / 128 mod q
  unsigned k = 127;
  for (unsigned len = 2; len <= 128; len <<= 1) {
    for (unsigned start = 0; start < N; start += 2 * len) {
      // Reading the table backwards yields the negated inverses of the forward zetas, which is why
      // the difference below is r[j + len] - t and not the reverse.
      int16_t zeta = kyber_r3_zetas[k--];
      for (unsigned j = start; j < start + len; j++) {
        int16_t t = r[j];
        // Without this reduction the sums could double in every layer and overflow.
        r[j] = kyber_r3_barrett_reduce(static_cast<int16_t>(t + r[j + len]));
        r[j + len] = kyber_r3_fqmul(zeta, static_cast<int16_t>(r[j + len] - t));
      }
    }
  }
  for (int j = 0; j < N; j++) r[j] = kyber_r3_fqmul(r[j], f);
}

// Multiplies two linear polynomials modulo X^2 - zeta. r must not overlap a or b, since r[0] is
// written before a[0] and b[0] are read.
static inline void kyber_r3_basemul(int16_t r[2], const int16_t a[2], const int16_t b[2],
                                    int16_t zeta) {
  r[0] = kyber_r3_fqmul(kyber_r3_fqmul(a[1], b[1]), zeta);
  r[0] = static_cast<int16_t>(r[0] + kyber_r3_fqmul(a[0], b[0]));
  r[1] = static_cast<int16_t>(kyber_r3_fqmul(a[0], b[1]) + kyber_r3_fqmul(a[1], b[0]));
}

// The reduction brings the transform's grown coefficients back to at most 1664 in size.
static inline void kyber_r3_poly_ntt(Poly *r) {
  kyber_r3_ntt(r->coeffs);
  kyber_r3_poly_reduce(r);
}

static inline void kyber_r3_poly_invntt_tomont(Poly *r) {
  kyber_r3_invntt(r->coeffs);
}

// The transform leaves 128 pairs, and neighbouring pairs use zetas of opposite sign, so 64 table
// entries cover them all.
static inline void kyber_r3_poly_basemul(Poly *r, const Poly *a, const Poly *b) {
  for (int i = 0; i < N / 4; i++) {
    int16_t zeta = kyber_r3_zetas[64 + i];
    kyber_r3_basemul(&r->coeffs[4 * i], &a->coeffs[4 * i], &b->coeffs[4 * i], zeta);
    kyber_r3_basemul(&r->coeffs[4 * i + 2], &a->coeffs[4 * i + 2], &b->coeffs[4 * i + 2],
                     static_cast<int16_t>(-zeta));
  }
}

// Constant-time helpers: every mask passes the value barrier.
static inline uint64_t kyber_r3_msb_mask(uint64_t x) {
  // Spreads the top bit over the word: all ones if set, zero if not.
  return value_barrier_w(0u - (x >> 63));
}

// All ones for x = 0, else zero. The top bit of ~x & (x - 1) is set only when x - 1 borrows from
// zero.
static inline uint64_t kyber_r3_zero_mask(uint64_t x) {
  return kyber_r3_msb_mask(value_barrier_w(~x & (x - 1)));
}

// mask must be all ones, for a, or zero, for b; other values mix the two.
static inline uint64_t kyber_r3_select(uint64_t mask, uint64_t a, uint64_t b) {
  return (value_barrier_w(mask) & a) | (value_barrier_w(~mask) & b);
}

static inline uint8_t kyber_r3_select_8(uint64_t mask, uint8_t a, uint8_t b) {
  return static_cast<uint8_t>(kyber_r3_select(mask, a, b));
}

// 1 when any byte differs, else 0; reads every byte.
static inline int kyber_r3_verify(const uint8_t *a, const uint8_t *b, size_t len) {
  uint8_t r = 0;
  for (size_t i = 0; i < len; i++) r = static_cast<uint8_t>(r | (a[i] ^ b[i]));
  return static_cast<int>(1 & ~kyber_r3_zero_mask(r));
}

// dst takes src's bytes when cond is nonzero, with the same accesses either way.
static inline void kyber_r3_cmov(uint8_t *dst, const uint8_t *src, size_t len, uint8_t cond) {
  uint64_t keep = kyber_r3_zero_mask(cond);
  for (size_t i = 0; i < len; i++) dst[i] = kyber_r3_select_8(keep, dst[i], src[i]);
}

// Coefficient in [0, q): a negative value gets q added.
static inline uint32_t kyber_r3_to_unsigned(int16_t a) {
  int32_t v = a;
  // The shift gives -1 for a negative value and 0 otherwise. One addition is enough only for
  // inputs above -q.
  v += (v >> 15) & Q;
  return static_cast<uint32_t>(v);
}

// round(2^d x / q) mod 2^d by multiplication with a reciprocal.
static inline uint32_t kyber_r3_compress(int16_t c, int d) {
  // 64 bits are needed: for d = 4 and x = 3328, the product (53248 + 1665) * 80635 exceeds 2^32.
  // It shifts down to 16, and the mask wraps that to 0, as the rounding modulo 2^d requires.
  uint64_t x = kyber_r3_to_unsigned(c);
  switch (d) {
    case 4:
      return static_cast<uint32_t>(((x * 16 + 1665) * 80635) >> 28) & 0xF;
    case 5:
      return static_cast<uint32_t>(((x * 32 + 1664) * 40318) >> 27) & 0x1F;
    case 10:
      return static_cast<uint32_t>(((x * 1024 + 1665) * 1290167) >> 32) & 0x3FF;
    default:
      return static_cast<uint32_t>(((x * 2048 + 1664) * 645084) >> 31) & 0x7FF;
  }
}

// Computes round(q * y / 2^d). With d = 4, a coefficient of 1000 compresses to 5 and comes back as
// (16645 + 8) >> 4 = 1040, so the round trip is lossy.
static inline int16_t kyber_r3_decompress(uint32_t y, int d) {
  return static_cast<int16_t>((y * Q + (1u << (d - 1))) >> d);
}

// Little-endian packing of 256 values of d bits.
static inline void kyber_r3_pack(uint8_t *out, const uint32_t *v, int d) {
  // The loop only ORs bits in, so the 32 * d output bytes must start clear.
  memset(out, 0, static_cast<size_t>(N * d / 8));
  unsigned bit = 0;
  for (int i = 0; i < N; i++) {
    for (int b = 0; b < d; b++, bit++) {
      out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (((v[i] >> b) & 1) << (bit % 8)));
    }
  }
}

static inline void kyber_r3_unpack(uint32_t *v, const uint8_t *in, int d) {
  unsigned bit = 0;
  for (int i = 0; i < N; i++) {
    v[i] = 0;
    for (int b = 0; b < d; b++, bit++)
      v[i] |= static_cast<uint32_t>((in[bit / 8] >> (bit % 8)) & 1) << b;
  }
}

static inline void kyber_r3_poly_compress(uint8_t *out, const Poly *a, int d) {
  uint32_t v[N];
  for (int i = 0; i < N; i++) v[i] = kyber_r3_compress(a->coeffs[i], d);
  kyber_r3_pack(out, v, d);
}

static inline void kyber_r3_poly_decompress(Poly *r, const uint8_t *in, int d) {
  uint32_t v[N];
  kyber_r3_unpack(v, in, d);
  for (int i = 0; i < N; i++) r->coeffs[i] = kyber_r3_decompress(v[i], d);
}

// Packs two 12-bit values into three bytes: 0xABC and 0x123 become BC 3A 12. Coefficients must lie
// strictly between -q and q to come out canonical.
static inline void kyber_r3_poly_tobytes(uint8_t out[384], const Poly *a) {
  for (int i = 0; i < N / 2; i++) {
    uint32_t t0 = kyber_r3_to_unsigned(a->coeffs[2 * i]);
    uint32_t t1 = kyber_r3_to_unsigned(a->coeffs[2 * i + 1]);
    out[3 * i] = static_cast<uint8_t>(t0);
    out[3 * i + 1] = static_cast<uint8_t>((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = static_cast<uint8_t>(t1 >> 4);
  }
}

// No reduction: 12-bit values up to 4095 are kept as they are.
static inline void kyber_r3_poly_frombytes(Poly *r, const uint8_t in[384]) {
  for (int i = 0; i < N / 2; i++) {
    r->coeffs[2 * i] = static_cast<int16_t>((in[3 * i] | (in[3 * i + 1] << 8)) & 0xFFF);
    r->coeffs[2 * i + 1] =
        static_cast<int16_t>(((in[3 * i + 1] >> 4) | (in[3 * i + 2] << 4)) & 0xFFF);
  }
}

static inline void kyber_r3_poly_frommsg(Poly *r, const uint8_t msg[32]) {
  for (int i = 0; i < 32; i++) {
    for (int j = 0; j < 8; j++) {
      // A set bit becomes 1665, about q / 2, and a clear bit 0. The mask keeps the message bit out
      // of any branch.
      uint64_t bit_set = ~kyber_r3_zero_mask((msg[i] >> j) & 1);
      r->coeffs[8 * i + j] = static_cast<int16_t>(kyber_r3_select(bit_set, (Q + 1) / 2, 0));
    }
  }
}

// Reads a bit as 1 when the coefficient is nearer q / 2 than 0 modulo q. Negative inputs need no
// correction, as the arithmetic wraps modulo 2^32: 1665 shifts to 1 and -1664, the same residue,
// to 15, both odd.
static inline void kyber_r3_poly_tomsg(uint8_t msg[32], const Poly *a) {
  for (int i = 0; i < 32; i++) {
    msg[i] = 0;
    for (int j = 0; j < 8; j++) {
      uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(a->coeffs[8 * i + j]));
      t = ((t * 161270u + 134257275u) >> 28) & 1;
      msg[i] = static_cast<uint8_t>(msg[i] | (t << j));
    }
  }
}

// Accepted coefficients below q from 12-bit candidates; returns how many.
static inline unsigned kyber_r3_rej_uniform(int16_t *r, unsigned want, const uint8_t *buf,
                                            size_t buflen) {
  unsigned ctr = 0;
  size_t pos = 0;
  // Each three bytes give two candidates. The loop can end with fewer than want accepted, so the
  // caller must check the count and supply more bytes.
  while (ctr < want && pos + 3 <= buflen) {
    uint16_t d1 = static_cast<uint16_t>((buf[pos] | (buf[pos + 1] << 8)) & 0xFFF);
    uint16_t d2 = static_cast<uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (d1 < Q) r[ctr++] = static_cast<int16_t>(d1);
    // ctr is tested again because the first candidate may have filled the last place.
    if (ctr < want && d2 < Q) r[ctr++] = static_cast<int16_t>(d2);
  }
  return ctr;
}

// The casts keep the top byte from being shifted into the sign bit of an int.
static inline uint32_t kyber_r3_load32(const uint8_t *p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Each coefficient is the sum of two bits minus the sum of the next two, so it lies in -2 to 2.
// The bits 0111 give 2 - 1 = 1.
static inline void kyber_r3_cbd2(Poly *r, const uint8_t buf[128]) {
  for (int i = 0; i < N / 8; i++) {
    uint32_t t = kyber_r3_load32(buf + 4 * i);
    // Adds neighbouring bits in parallel, leaving sixteen 2-bit sums that cannot carry into each
    // other.
    uint32_t d = (t & 0x55555555) + ((t >> 1) & 0x55555555);
    for (int j = 0; j < 8; j++) {
      int16_t a = static_cast<int16_t>((d >> (4 * j)) & 3);
      int16_t b = static_cast<int16_t>((d >> (4 * j + 2)) & 3);
      r->coeffs[8 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

// The same scheme with three bits a side: 24 bits give four coefficients in -3 to 3.
static inline void kyber_r3_cbd3(Poly *r, const uint8_t buf[192]) {
  for (int i = 0; i < N / 4; i++) {
    uint32_t t = buf[3 * i] | (static_cast<uint32_t>(buf[3 * i + 1]) << 8) |
                 (static_cast<uint32_t>(buf[3 * i + 2]) << 16);
    uint32_t d = (t & 0x249249) + ((t >> 1) & 0x249249) + ((t >> 2) & 0x249249);
    for (int j = 0; j < 4; j++) {
      int16_t a = static_cast<int16_t>((d >> (6 * j)) & 7);
      int16_t b = static_cast<int16_t>((d >> (6 * j + 3)) & 7);
      r->coeffs[4 * i + j] = static_cast<int16_t>(a - b);
    }
  }
}

}  // namespace kyber_r3
}  // namespace ozm_lc

#endif  // OZM_LC_KYBER_ARITH_H
