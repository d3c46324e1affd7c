// The X25519 ladder over five 51-bit limbs with 128-bit products: a quarter
// of the ten-limb form's multiplications. Its result is the canonical
// encoding, so it equals the portable ladder's on every input.

#include <string.h>

#include "../../internal.h"
#include "../dispatch.h"
#include "internal.h"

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

#endif  // __SIZEOF_INT128__

namespace {

struct X25519Ladder {
  const char *name;
  void (*func)(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]);
};

int has_wide_products(void) {
  return 1;
}

X25519Ladder pick_ladder(void) {
  static const KernelRow<X25519Ladder> kRows[] = {
#if defined(__SIZEOF_INT128__)
    {has_wide_products, {"fe51", x25519_scalar_mult_fe51}},
#endif
    {kernel_always, {"portable", x25519_scalar_mult_generic}},
  };
  return kernel_pick(kRows);
}

}  // namespace

const char *x25519_ladder_name(void) {
  static const X25519Ladder ladder = pick_ladder();
  return ladder.name;
}

void x25519_scalar_mult(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  static const X25519Ladder ladder = pick_ladder();
  ladder.func(out, scalar, point);
}

}  // namespace ozm_lc
