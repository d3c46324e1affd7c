// The X25519 ladder and the Edwards group operations over five 51-bit limbs
// with 128-bit products: a quarter of the ten-limb form's multiplications.
// Results leave as canonical encodings, so they equal the portable forms'
// on every input. The four-word forms are the ones chosen at run time; these
// stay for the tests to compare.

#include <emmintrin.h>
#include <string.h>

#include "../../internal.h"
#include "../dispatch.h"
#include "internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

#if defined(__SIZEOF_INT128__)

namespace {

typedef unsigned __int128 u128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct Fe51 {
  uint64_t v[5];
};

inline void fe51_frombytes(Fe51 *h, const uint8_t s[32]) {
  uint64_t w0 = load_u64_le(s), w1 = load_u64_le(s + 8), w2 = load_u64_le(s + 16),
           w3 = load_u64_le(s + 24);
  h->v[0] = w0 & kMask51;
  h->v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  h->v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  h->v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  h->v[4] = (w3 >> 12) & kMask51;  // bit 255 is dropped
}

inline void fe51_carry(uint64_t r[5]) {
  uint64_t c;
  c = r[0] >> 51, r[0] &= kMask51, r[1] += c;
  c = r[1] >> 51, r[1] &= kMask51, r[2] += c;
  c = r[2] >> 51, r[2] &= kMask51, r[3] += c;
  c = r[3] >> 51, r[3] &= kMask51, r[4] += c;
  c = r[4] >> 51, r[4] &= kMask51, r[0] += 19 * c;
}

inline void fe51_tobytes(uint8_t s[32], const Fe51 *f) {
  uint64_t t[5] = {f->v[0], f->v[1], f->v[2], f->v[3], f->v[4]};
  fe51_carry(t);
  fe51_carry(t);
  // t < 2^255 + small: subtract p when t >= p, without a branch.
  uint64_t q = (t[0] + 19) >> 51;
  q = (t[1] + q) >> 51;
  q = (t[2] + q) >> 51;
  q = (t[3] + q) >> 51;
  q = (t[4] + q) >> 51;
  t[0] += 19 * q;
  uint64_t c;
  c = t[0] >> 51, t[0] &= kMask51, t[1] += c;
  c = t[1] >> 51, t[1] &= kMask51, t[2] += c;
  c = t[2] >> 51, t[2] &= kMask51, t[3] += c;
  c = t[3] >> 51, t[3] &= kMask51, t[4] += c;
  t[4] &= kMask51;
  store_u64_le(s, t[0] | (t[1] << 51));
  store_u64_le(s + 8, (t[1] >> 13) | (t[2] << 38));
  store_u64_le(s + 16, (t[2] >> 26) | (t[3] << 25));
  store_u64_le(s + 24, (t[3] >> 39) | (t[4] << 12));
}

inline void fe51_add(Fe51 *h, const Fe51 *f, const Fe51 *g) {
  for (int i = 0; i < 5; i++) h->v[i] = f->v[i] + g->v[i];
}

// f + 4p - g keeps every limb positive for inputs below 2^53.
inline void fe51_sub(Fe51 *h, const Fe51 *f, const Fe51 *g) {
  h->v[0] = f->v[0] + 0x1fffffffffffb4 - g->v[0];
  for (int i = 1; i < 5; i++) h->v[i] = f->v[i] + 0x1ffffffffffffc - g->v[i];
}

inline void fe51_reduce128(Fe51 *h, u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) {
  uint64_t c;
  uint64_t o[5];
  c = static_cast<uint64_t>(r0 >> 51), o[0] = static_cast<uint64_t>(r0) & kMask51, r1 += c;
  c = static_cast<uint64_t>(r1 >> 51), o[1] = static_cast<uint64_t>(r1) & kMask51, r2 += c;
  c = static_cast<uint64_t>(r2 >> 51), o[2] = static_cast<uint64_t>(r2) & kMask51, r3 += c;
  c = static_cast<uint64_t>(r3 >> 51), o[3] = static_cast<uint64_t>(r3) & kMask51, r4 += c;
  c = static_cast<uint64_t>(r4 >> 51), o[4] = static_cast<uint64_t>(r4) & kMask51;
  o[0] += 19 * c;
  c = o[0] >> 51, o[0] &= kMask51, o[1] += c;
  memcpy(h->v, o, sizeof(o));
}

inline void fe51_mul(Fe51 *h, const Fe51 *f, const Fe51 *g) {
  const uint64_t f0 = f->v[0], f1 = f->v[1], f2 = f->v[2], f3 = f->v[3], f4 = f->v[4];
  const uint64_t g0 = g->v[0], g1 = g->v[1], g2 = g->v[2], g3 = g->v[3], g4 = g->v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  u128 r0 =
      (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  fe51_reduce128(h, r0, r1, r2, r3, r4);
}

inline void fe51_sq(Fe51 *h, const Fe51 *f) {
  const uint64_t f0 = f->v[0], f1 = f->v[1], f2 = f->v[2], f3 = f->v[3], f4 = f->v[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f3_19 = 19 * f3, f4_19 = 19 * f4;
  u128 r0 = (u128)f0 * f0 + (u128)f1_2 * f4_19 + (u128)(2 * f2) * f3_19;
  u128 r1 = (u128)f0_2 * f1 + (u128)(2 * f2) * f4_19 + (u128)f3 * f3_19;
  u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)(2 * f3) * f4_19;
  u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4 * f4_19;
  u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
  fe51_reduce128(h, r0, r1, r2, r3, r4);
}

inline void fe51_mul121666(Fe51 *h, const Fe51 *f) {
  fe51_reduce128(h, (u128)f->v[0] * 121666, (u128)f->v[1] * 121666, (u128)f->v[2] * 121666,
                 (u128)f->v[3] * 121666, (u128)f->v[4] * 121666);
}

inline void fe51_cswap(Fe51 *f, Fe51 *g, uint64_t b) {
  uint64_t mask = value_barrier_w(0 - b);
  for (int i = 0; i < 5; i++) {
    uint64_t x = mask & (f->v[i] ^ g->v[i]);
    f->v[i] ^= x;
    g->v[i] ^= x;
  }
}

void fe51_sq_times(Fe51 *out, const Fe51 *in, int n) {
  fe51_sq(out, in);
  for (int i = 1; i < n; i++) fe51_sq(out, out);
}

// z^(p-2) through the four-word kernels, whose squarings are the quicker.
void fe51_invert_fe64(Fe51 *out, const Fe51 *z) {
  uint8_t b[32];
  uint64_t w[4];
  fe51_tobytes(b, z);
  x25519_fe64_frombytes(w, b);
  x25519_fe64_invert(w, w);
  x25519_fe64_tobytes(b, w);
  fe51_frombytes(out, b);
  mem_secure_zero(b, sizeof(b));
  mem_secure_zero(w, sizeof(w));
}

// z^(p-2), the same chain as the ten-limb inversion.
void fe51_invert(Fe51 *out, const Fe51 *z) {
  Fe51 t0, t1, t2, t3;
  fe51_sq(&t0, z);
  fe51_sq_times(&t1, &t0, 2);
  fe51_mul(&t1, z, &t1);
  fe51_mul(&t0, &t0, &t1);
  fe51_sq(&t2, &t0);
  fe51_mul(&t1, &t1, &t2);
  fe51_sq_times(&t2, &t1, 5);
  fe51_mul(&t1, &t2, &t1);
  fe51_sq_times(&t2, &t1, 10);
  fe51_mul(&t2, &t2, &t1);
  fe51_sq_times(&t3, &t2, 20);
  fe51_mul(&t2, &t3, &t2);
  fe51_sq_times(&t2, &t2, 10);
  fe51_mul(&t1, &t2, &t1);
  fe51_sq_times(&t2, &t1, 50);
  fe51_mul(&t2, &t2, &t1);
  fe51_sq_times(&t3, &t2, 100);
  fe51_mul(&t2, &t3, &t2);
  fe51_sq_times(&t2, &t2, 50);
  fe51_mul(&t1, &t2, &t1);
  fe51_sq_times(&t1, &t1, 5);
  fe51_mul(out, &t1, &t0);
}

}  // namespace

void x25519_scalar_mult_fe51(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  uint8_t e[32];
  memcpy(e, scalar, 32);
  e[0] &= 0xf8;
  e[31] &= 0x7f;
  e[31] |= 0x40;
  Fe51 x1, x2 = {{1, 0, 0, 0, 0}}, z2 = {{0, 0, 0, 0, 0}}, x3, z3 = {{1, 0, 0, 0, 0}};
  Fe51 a, b, c, d, aa, bb, da, cb, t;
  fe51_frombytes(&x1, point);
  x3 = x1;
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    uint64_t bit = 1 & (e[pos / 8] >> (pos & 7));
    swap ^= bit;
    fe51_cswap(&x2, &x3, swap);
    fe51_cswap(&z2, &z3, swap);
    swap = bit;
    fe51_sub(&d, &x3, &z3);
    fe51_sub(&b, &x2, &z2);
    fe51_add(&a, &x2, &z2);
    fe51_add(&c, &x3, &z3);
    fe51_mul(&da, &d, &a);
    fe51_mul(&cb, &c, &b);
    fe51_sq(&bb, &b);
    fe51_sq(&aa, &a);
    fe51_add(&t, &da, &cb);
    fe51_sq(&x3, &t);
    fe51_sub(&t, &da, &cb);
    fe51_sq(&t, &t);
    fe51_mul(&z3, &x1, &t);
    fe51_mul(&x2, &aa, &bb);
    fe51_sub(&t, &aa, &bb);  // E
    fe51_mul121666(&c, &t);
    fe51_add(&c, &c, &bb);  // BB + 121666 E
    fe51_mul(&z2, &t, &c);
  }
  fe51_cswap(&x2, &x3, swap);
  fe51_cswap(&z2, &z3, swap);
  fe51_invert(&z2, &z2);
  fe51_mul(&x2, &x2, &z2);
  fe51_tobytes(out, &x2);
  mem_secure_zero(e, sizeof(e));
  Fe51 *wipe[] = {&x2, &z2, &x3, &z3, &a, &b, &c, &d, &aa, &bb, &da, &cb, &t};
  for (Fe51 *w : wipe) mem_secure_zero(w, sizeof(*w));
}

// v, or the 16 bytes at p where the mask m is all ones.
static inline __m128i select_vector(__m128i v, __m128i m, const uint8_t *p) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  return _mm_xor_si128(v, _mm_and_si128(m, _mm_xor_si128(v, x)));
}

// Row pos of the stored table at |b|, as its 30 ten-limb words (the neutral
// element for 0): every entry is read and kept under a mask, seven vectors
// and two words at a time.
void x25519_table_select_words(uint32_t acc[30], int pos, int8_t b) {
  const uint8_t neg = x25519_negative_mask(b);
  const uint32_t babs = static_cast<uint8_t>(b - ((static_cast<uint8_t>(-neg) & b) << 1));
  // The neutral element: y + x = 1, y - x = 1, 2dxy = 0. Named vectors, so
  // that all seven stay in registers.
  __m128i v0 = _mm_cvtsi32_si128(1), v1 = _mm_setzero_si128(), v2 = _mm_setr_epi32(0, 0, 1, 0),
          v3 = _mm_setzero_si128(), v4 = _mm_setzero_si128(), v5 = _mm_setzero_si128(),
          v6 = _mm_setzero_si128();
  uint32_t w28 = 0, w29 = 0;
  const uint8_t *e = reinterpret_cast<const uint8_t *>(&x25519_base_tables.table[pos][0]);
  for (uint32_t j = 1; j <= 8; j++, e += sizeof(GePrecomp)) {
    const uint32_t mask = value_barrier_u32(0u - (((babs ^ j) - 1) >> 31));
    const __m128i m = _mm_set1_epi32(static_cast<int>(mask));
    v0 = select_vector(v0, m, e);
    v1 = select_vector(v1, m, e + 16);
    v2 = select_vector(v2, m, e + 32);
    v3 = select_vector(v3, m, e + 48);
    v4 = select_vector(v4, m, e + 64);
    v5 = select_vector(v5, m, e + 80);
    v6 = select_vector(v6, m, e + 96);
    uint32_t x28, x29;
    memcpy(&x28, e + 112, 4);
    memcpy(&x29, e + 116, 4);
    w28 ^= mask & (w28 ^ x28);
    w29 ^= mask & (w29 ^ x29);
  }
  // Out as 64-bit words, which the readers' 64-bit loads take straight
  // from the store queue.
  const __m128i v[7] = {v0, v1, v2, v3, v4, v5, v6};
  for (int k = 0; k < 7; k++) {
    const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(v[k]));
    const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v[k], v[k])));
    memcpy(acc + 4 * k, &lo, 8);
    memcpy(acc + 4 * k + 2, &hi, 8);
  }
  const uint64_t last = w28 | (static_cast<uint64_t>(w29) << 32);
  memcpy(acc + 28, &last, 8);
}

namespace {

// Edwards points over the five-limb field, in the same coordinate systems
// and with the same formulas as the ten-limb group code. A "tight" value is
// a product or a carried sum (limbs just over 51 bits); subtrahends are
// always tight, so every intermediate stays below 2^54 per limb, where the
// products cannot overflow.
struct Ge51P2 {
  Fe51 X, Y, Z;
};
struct Ge51P3 {
  Fe51 X, Y, Z, T;
};
struct Ge51P1P1 {
  Fe51 X, Y, Z, T;
};
struct Ge51Cached {
  Fe51 YplusX, YminusX, Z, T2d;
};
struct Ge51Precomp {
  Fe51 yplusx, yminusx, xy2d;
};

// The ten-limb form's limbs sit at bits 0, 26, 51, 77, ...: each pair makes
// one 51-bit limb.
inline void fe51_from10(Fe51 *h, const uint32_t v[10]) {
  for (int j = 0; j < 5; j++) h->v[j] = v[2 * j] + (static_cast<uint64_t>(v[2 * j + 1]) << 26);
}

inline void fe51_carried(Fe51 *h, const Fe51 *f) {
  *h = *f;
  fe51_carry(h->v);
}

inline void fe51_set(Fe51 *h, uint64_t v) {
  *h = Fe51{{v, 0, 0, 0, 0}};
}

void ge51_from_p3(Ge51P3 *r, const GeP3 *p) {
  fe51_from10(&r->X, p->X.v);
  fe51_from10(&r->Y, p->Y.v);
  fe51_from10(&r->Z, p->Z.v);
  fe51_from10(&r->T, p->T.v);
}

void ge51_from_precomp(Ge51Precomp *r, const GePrecomp *p) {
  fe51_from10(&r->yplusx, p->yplusx.v);
  fe51_from10(&r->yminusx, p->yminusx.v);
  fe51_from10(&r->xy2d, p->xy2d.v);
}

void ge51_p1p1_to_p2(Ge51P2 *r, const Ge51P1P1 *p) {
  fe51_mul(&r->X, &p->X, &p->T);
  fe51_mul(&r->Y, &p->Y, &p->Z);
  fe51_mul(&r->Z, &p->Z, &p->T);
}

void ge51_p1p1_to_p3(Ge51P3 *r, const Ge51P1P1 *p) {
  fe51_mul(&r->X, &p->X, &p->T);
  fe51_mul(&r->Y, &p->Y, &p->Z);
  fe51_mul(&r->Z, &p->Z, &p->T);
  fe51_mul(&r->T, &p->X, &p->Y);
}

void ge51_p3_to_cached(Ge51Cached *r, const Ge51P3 *p, const Fe51 *d2) {
  fe51_add(&r->YplusX, &p->Y, &p->X);
  fe51_sub(&r->YminusX, &p->Y, &p->X);
  r->Z = p->Z;
  fe51_mul(&r->T2d, &p->T, d2);
}

void ge51_p2_dbl(Ge51P1P1 *r, const Ge51P2 *p) {
  Fe51 xx, yy, b, aa, t;
  fe51_sq(&xx, &p->X);
  fe51_sq(&yy, &p->Y);
  fe51_sq(&b, &p->Z);
  fe51_add(&b, &b, &b);
  fe51_add(&r->Y, &p->X, &p->Y);
  fe51_sq(&aa, &r->Y);
  fe51_add(&r->Y, &yy, &xx);
  fe51_sub(&r->Z, &yy, &xx);
  fe51_carried(&t, &r->Y);
  fe51_sub(&r->X, &aa, &t);
  fe51_carried(&t, &r->Z);
  fe51_sub(&r->T, &b, &t);
}

void ge51_p3_dbl(Ge51P1P1 *r, const Ge51P3 *p) {
  const Ge51P2 q = {p->X, p->Y, p->Z};
  ge51_p2_dbl(r, &q);
}

void ge51_add_common(Ge51P1P1 *r, const Ge51P3 *p, const Fe51 *qa, const Fe51 *qb, const Fe51 *c,
                     const Fe51 *d, int subtract) {
  Fe51 ypx, ymx, a, b, dt;
  fe51_add(&ypx, &p->Y, &p->X);
  fe51_sub(&ymx, &p->Y, &p->X);
  fe51_mul(&a, &ypx, subtract ? qb : qa);
  fe51_mul(&b, &ymx, subtract ? qa : qb);
  fe51_sub(&r->X, &a, &b);
  fe51_add(&r->Y, &a, &b);
  fe51_carried(&dt, d);
  if (subtract) {
    fe51_sub(&r->Z, &dt, c);
    fe51_add(&r->T, &dt, c);
  } else {
    fe51_add(&r->Z, &dt, c);
    fe51_sub(&r->T, &dt, c);
  }
}

void ge51_add(Ge51P1P1 *r, const Ge51P3 *p, const Ge51Cached *q, int subtract) {
  Fe51 c, zz, d;
  fe51_mul(&c, &q->T2d, &p->T);
  fe51_mul(&zz, &p->Z, &q->Z);
  fe51_add(&d, &zz, &zz);
  ge51_add_common(r, p, &q->YplusX, &q->YminusX, &c, &d, subtract);
}

void ge51_madd(Ge51P1P1 *r, const Ge51P3 *p, const Ge51Precomp *q, int subtract) {
  Fe51 c, d;
  fe51_mul(&c, &q->xy2d, &p->T);
  fe51_add(&d, &p->Z, &p->Z);
  ge51_add_common(r, p, &q->yplusx, &q->yminusx, &c, &d, subtract);
}

// The canonical encoding's low bit, which is the sign of an x coordinate.
uint8_t fe51_low_bit(const Fe51 *f) {
  uint8_t s[32];
  fe51_tobytes(s, f);
  return s[0] & 1;
}

// (|b| times 256^pos) B from the stored table: every entry of the row is read
// and kept under a mask, the chosen one widened to five limbs, and negated
// under a mask when |b| is negative.
void ge51_table_select(Ge51Precomp *t, uint32_t acc[30], int pos, int8_t b) {
  const uint8_t neg = x25519_negative_mask(b);
  x25519_table_select_words(acc, pos, b);
  fe51_from10(&t->yplusx, acc);
  fe51_from10(&t->yminusx, acc + 10);
  fe51_from10(&t->xy2d, acc + 20);
  const uint64_t m = value_barrier_w(0 - static_cast<uint64_t>(neg));
  const Fe51 zero = {{0, 0, 0, 0, 0}};
  Fe51 minus;
  fe51_sub(&minus, &zero, &t->xy2d);
  for (int i = 0; i < 5; i++) {
    const uint64_t x = m & (t->yplusx.v[i] ^ t->yminusx.v[i]);
    t->yplusx.v[i] ^= x;
    t->yminusx.v[i] ^= x;
    t->xy2d.v[i] ^= m & (t->xy2d.v[i] ^ minus.v[i]);
  }
}

// The same signed radix-16 recoding and table walk as the ten-limb form.
void ge51_scalarmult_base(Ge51P3 *h, const uint8_t a[32]) {
  int8_t e[64];
  x25519_signed_radix16(e, a);
  Ge51P1P1 r;
  Ge51P2 s;
  Ge51Precomp t;
  uint32_t acc[30];
  fe51_set(&h->X, 0);
  fe51_set(&h->Y, 1);
  fe51_set(&h->Z, 1);
  fe51_set(&h->T, 0);
  for (int i = 1; i < 64; i += 2) {
    ge51_table_select(&t, acc, i / 2, e[i]);
    ge51_madd(&r, h, &t, 0);
    ge51_p1p1_to_p3(h, &r);
  }
  ge51_p3_dbl(&r, h);
  ge51_p1p1_to_p2(&s, &r);
  ge51_p2_dbl(&r, &s);
  ge51_p1p1_to_p2(&s, &r);
  ge51_p2_dbl(&r, &s);
  ge51_p1p1_to_p2(&s, &r);
  ge51_p2_dbl(&r, &s);
  ge51_p1p1_to_p3(h, &r);
  for (int i = 0; i < 64; i += 2) {
    ge51_table_select(&t, acc, i / 2, e[i]);
    ge51_madd(&r, h, &t, 0);
    ge51_p1p1_to_p3(h, &r);
  }
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&r, sizeof(r));
  mem_secure_zero(&s, sizeof(s));
  mem_secure_zero(&t, sizeof(t));
  mem_secure_zero(acc, sizeof(acc));
}

// y / Z with the sign of x / Z in the top bit.
void ge51_encode(uint8_t out[32], const Fe51 *X, const Fe51 *Y, const Fe51 *Z) {
  Fe51 recip, x, y;
  fe51_invert_fe64(&recip, Z);
  fe51_mul(&x, X, &recip);
  fe51_mul(&y, Y, &recip);
  fe51_tobytes(out, &y);
  out[31] ^= static_cast<uint8_t>(fe51_low_bit(&x) << 7);
}

}  // namespace

void x25519_public_from_private_fe51(uint8_t out[32], const uint8_t private_key[32]) {
  uint8_t e[32];
  memcpy(e, private_key, 32);
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  Ge51P3 A;
  ge51_scalarmult_base(&A, e);
  // The Montgomery u of the Edwards point: (1 + y) / (1 - y).
  Fe51 zplusy, zminusy, inv, u;
  fe51_add(&zplusy, &A.Z, &A.Y);
  fe51_sub(&zminusy, &A.Z, &A.Y);
  fe51_invert_fe64(&inv, &zminusy);
  fe51_mul(&u, &zplusy, &inv);
  fe51_tobytes(out, &u);
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&A, sizeof(A));
  Fe51 *wipe[] = {&zplusy, &zminusy, &inv, &u};
  for (Fe51 *w : wipe) mem_secure_zero(w, sizeof(*w));
}

void ed25519_base_mult_encode_fe51(uint8_t out[32], const uint8_t scalar[32]) {
  Ge51P3 R;
  ge51_scalarmult_base(&R, scalar);
  ge51_encode(out, &R.X, &R.Y, &R.Z);
  mem_secure_zero(&R, sizeof(R));
}

// Public inputs only: the walk over the sliding windows is variable time.
void ed25519_double_scalarmult_encode_fe51(uint8_t out[32], const uint8_t a[32], const GeP3 *A10,
                                           const uint8_t b[32]) {
  int8_t aslide[256], bslide[256];
  x25519_slide(aslide, a);
  x25519_slide(bslide, b);
  Fe51 d2;
  fe51_from10(&d2, x25519_d2.v);
  Ge51P3 A, A2, u;
  ge51_from_p3(&A, A10);
  Ge51Cached Ai[8];
  Ge51P1P1 t;
  ge51_p3_to_cached(&Ai[0], &A, &d2);
  ge51_p3_dbl(&t, &A);
  ge51_p1p1_to_p3(&A2, &t);
  for (int i = 0; i < 7; i++) {
    ge51_add(&t, &A2, &Ai[i], 0);
    ge51_p1p1_to_p3(&u, &t);
    ge51_p3_to_cached(&Ai[i + 1], &u, &d2);
  }
  Ge51Precomp Bi[8];
  for (int i = 0; i < 8; i++) ge51_from_precomp(&Bi[i], &x25519_base_tables.odd_multiples[i]);
  Ge51P2 r;
  fe51_set(&r.X, 0);
  fe51_set(&r.Y, 1);
  fe51_set(&r.Z, 1);
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) i--;
  for (; i >= 0; i--) {
    ge51_p2_dbl(&t, &r);
    if (aslide[i] != 0) {
      ge51_p1p1_to_p3(&u, &t);
      ge51_add(&t, &u, &Ai[(aslide[i] > 0 ? aslide[i] : -aslide[i]) / 2], aslide[i] < 0);
    }
    if (bslide[i] != 0) {
      ge51_p1p1_to_p3(&u, &t);
      ge51_madd(&t, &u, &Bi[(bslide[i] > 0 ? bslide[i] : -bslide[i]) / 2], bslide[i] < 0);
    }
    ge51_p1p1_to_p2(&r, &t);
  }
  ge51_encode(out, &r.X, &r.Y, &r.Z);
}

#endif  // __SIZEOF_INT128__

namespace {

struct X25519Ladder {
  const char *name;
  void (*func)(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
};

int has_bmi2_adx(void) {
  return cpu_has_bmi2() && cpu_has_adx();
}

// The four-word kernels read the capability record themselves; the name
// says which body they take. Their MUL/ADC body is as fast as the five-limb
// ladder, so that one is left for the tests to compare.
X25519Ladder pick_ladder(void) {
  static const KernelRow<X25519Ladder> kRows[] = {
      {has_bmi2_adx, {"fe64_mulx", x25519_scalar_mult_fe64}},
      {kernel_always, {"fe64", x25519_scalar_mult_fe64}},
      {kernel_always, {"portable", x25519_scalar_mult_generic}},
  };
  return kernel_pick(kRows);
}

// The group form goes with the ladder's, and so does its name. The five-limb
// forms are left for the tests to compare, like the five-limb ladder.
Curve25519Group pick_group(void) {
  const X25519Ladder ladder = pick_ladder();
  if (ladder.func == x25519_scalar_mult_generic) {
    return {ladder.name, x25519_public_from_private_generic, ed25519_base_mult_encode_generic,
            ed25519_double_scalarmult_encode_generic, x25519_fe_pow22523};
  }
  return {ladder.name, x25519_public_from_private_fe64, ed25519_base_mult_encode_fe64,
          ed25519_double_scalarmult_encode_fe64, x25519_fe_pow22523_fe64};
}

}  // namespace

const Curve25519Group &curve25519_group(void) {
  static const Curve25519Group group = pick_group();
  return group;
}

const char *x25519_ladder_name(void) {
  static const X25519Ladder ladder = pick_ladder();
  return ladder.name;
}

void x25519_scalar_mult(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  static const X25519Ladder ladder = pick_ladder();
  ladder.func(out, scalar, point);
}

}  // namespace ozm_lc
