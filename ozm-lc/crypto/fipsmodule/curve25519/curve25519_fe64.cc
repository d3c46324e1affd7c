// The X25519 ladder and the Edwards group over four 64-bit words: the
// ladder steps and point operations run in the assembly kernels, the table
// reads, the recoding and the encodings here. The encodings are canonical,
// so the results equal the other forms' on every input.

#include <string.h>
#include <x86intrin.h>

#include "../../internal.h"
#include "internal.h"

namespace ozm_lc {

void x25519_fe64_frombytes(uint64_t h[4], const uint8_t s[32]) {
  for (int i = 0; i < 4; i++) h[i] = load_u64_le(s + 8 * i);
  h[3] &= 0x7fffffffffffffff;  // bit 255 is dropped
}

void x25519_fe64_tobytes(uint8_t s[32], const uint64_t f[4]) {
  typedef unsigned __int128 u128;
  uint64_t t[4];
  // Bit 255 is 19 mod p: below 2^255 + 19 after folding it.
  u128 acc = static_cast<u128>(f[0]) + 19 * (f[3] >> 63);
  t[0] = static_cast<uint64_t>(acc);
  acc = (acc >> 64) + f[1];
  t[1] = static_cast<uint64_t>(acc);
  acc = (acc >> 64) + f[2];
  t[2] = static_cast<uint64_t>(acc);
  t[3] = static_cast<uint64_t>(acc >> 64) + (f[3] & 0x7fffffffffffffff);
  // t >= p exactly when t + 19 reaches bit 255; then t - p is t + 19 with
  // that bit cleared.
  uint64_t u[4];
  acc = static_cast<u128>(t[0]) + 19;
  u[0] = static_cast<uint64_t>(acc);
  for (int i = 1; i < 4; i++) {
    acc = (acc >> 64) + t[i];
    u[i] = static_cast<uint64_t>(acc);
  }
  const uint64_t take = value_barrier_w(0 - (u[3] >> 63));
  u[3] &= 0x7fffffffffffffff;
  for (int i = 0; i < 4; i++) store_u64_le(s + 8 * i, (take & u[i]) | (~take & t[i]));
}

// z^(p-2), the same chain as the other forms' inversions.
void x25519_fe64_invert(uint64_t out[4], const uint64_t z[4]) {
  uint64_t t0[4], t1[4], t2[4], t3[4];
  x25519_fe64_sqr_times(t0, z, 1);
  x25519_fe64_sqr_times(t1, t0, 2);
  x25519_fe64_mul(t1, z, t1);
  x25519_fe64_mul(t0, t0, t1);
  x25519_fe64_sqr_times(t2, t0, 1);
  x25519_fe64_mul(t1, t1, t2);
  x25519_fe64_sqr_times(t2, t1, 5);
  x25519_fe64_mul(t1, t2, t1);
  x25519_fe64_sqr_times(t2, t1, 10);
  x25519_fe64_mul(t2, t2, t1);
  x25519_fe64_sqr_times(t3, t2, 20);
  x25519_fe64_mul(t2, t3, t2);
  x25519_fe64_sqr_times(t2, t2, 10);
  x25519_fe64_mul(t1, t2, t1);
  x25519_fe64_sqr_times(t2, t1, 50);
  x25519_fe64_mul(t2, t2, t1);
  x25519_fe64_sqr_times(t3, t2, 100);
  x25519_fe64_mul(t2, t3, t2);
  x25519_fe64_sqr_times(t2, t2, 50);
  x25519_fe64_mul(t1, t2, t1);
  x25519_fe64_sqr_times(t1, t1, 5);
  x25519_fe64_mul(out, t1, t0);
  mem_secure_zero(t0, sizeof(t0));
  mem_secure_zero(t1, sizeof(t1));
  mem_secure_zero(t2, sizeof(t2));
  mem_secure_zero(t3, sizeof(t3));
}

// z^((p-5)/8) = z^(2^252 - 3), the same chain as the ten-limb form's.
void x25519_fe64_pow22523(uint64_t out[4], const uint64_t z[4]) {
  uint64_t t0[4], t1[4], t2[4];
  x25519_fe64_sqr_times(t0, z, 1);
  x25519_fe64_sqr_times(t1, t0, 2);
  x25519_fe64_mul(t1, z, t1);
  x25519_fe64_mul(t0, t0, t1);
  x25519_fe64_sqr_times(t0, t0, 1);
  x25519_fe64_mul(t0, t1, t0);
  x25519_fe64_sqr_times(t1, t0, 5);
  x25519_fe64_mul(t0, t1, t0);
  x25519_fe64_sqr_times(t1, t0, 10);
  x25519_fe64_mul(t1, t1, t0);
  x25519_fe64_sqr_times(t2, t1, 20);
  x25519_fe64_mul(t1, t2, t1);
  x25519_fe64_sqr_times(t1, t1, 10);
  x25519_fe64_mul(t0, t1, t0);
  x25519_fe64_sqr_times(t1, t0, 50);
  x25519_fe64_mul(t1, t1, t0);
  x25519_fe64_sqr_times(t2, t1, 100);
  x25519_fe64_mul(t1, t2, t1);
  x25519_fe64_sqr_times(t1, t1, 50);
  x25519_fe64_mul(t0, t1, t0);
  x25519_fe64_sqr_times(t0, t0, 2);
  x25519_fe64_mul(out, t0, z);
  mem_secure_zero(t0, sizeof(t0));
  mem_secure_zero(t1, sizeof(t1));
  mem_secure_zero(t2, sizeof(t2));
}

// The ten-limb power through the four-word kernels; both encodings are
// canonical, so the result is the same.
void x25519_fe_pow22523_fe64(Fe25519 *out, const Fe25519 *z) {
  uint8_t b[32];
  uint64_t w[4];
  x25519_fe_tobytes(b, z);
  x25519_fe64_frombytes(w, b);
  x25519_fe64_pow22523(w, w);
  x25519_fe64_tobytes(b, w);
  x25519_fe_frombytes(out, b);
  mem_secure_zero(b, sizeof(b));
  mem_secure_zero(w, sizeof(w));
}

namespace {

// Swaps (x2, z2) with (x3, z3), words 4..11 with 12..19, under a mask.
inline void ladder_cswap(uint64_t s[56], uint64_t b) {
  const uint64_t mask = value_barrier_w(0 - b);
  for (int i = 4; i < 12; i++) {
    const uint64_t x = mask & (s[i] ^ s[i + 8]);
    s[i] ^= x;
    s[i + 8] ^= x;
  }
}

}  // namespace

void x25519_scalar_mult_fe64(uint8_t out[32], const uint8_t scalar[32], const uint8_t point[32]) {
  uint8_t e[32];
  memcpy(e, scalar, 32);
  e[0] &= 0xf8;
  e[31] &= 0x7f;
  e[31] |= 0x40;
  uint64_t s[56] = {};
  x25519_fe64_frombytes(s, point);
  s[4] = 1;  // x2 = 1, z2 = 0
  memcpy(s + 12, s, 32);
  s[16] = 1;  // x3 = x1, z3 = 1
  uint64_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint64_t bit = 1 & (e[pos / 8] >> (pos & 7));
    x25519_fe64_ladder_step(s, swap ^ bit);
    swap = bit;
  }
  ladder_cswap(s, swap);
  uint64_t zinv[4];
  x25519_fe64_invert(zinv, s + 8);
  x25519_fe64_mul(zinv, s + 4, zinv);
  x25519_fe64_tobytes(out, zinv);
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(s, sizeof(s));
  mem_secure_zero(zinv, sizeof(zinv));
}

}  // namespace ozm_lc

namespace ozm_lc {

void x25519_fe64_from10(uint64_t h[4], const uint32_t v[10]) {
  // Pairs of limbs make 51-bit limbs (below 2^52 for tight inputs), each
  // split over two words; a carry out of the top comes back as 38. Named
  // scalars only: arrays here went through the stack in mismatched widths.
  uint64_t p0, p1, p2, p3, p4;
  memcpy(&p0, v, 8);  // little-endian: v[2j] low, v[2j+1] high
  memcpy(&p1, v + 2, 8);
  memcpy(&p2, v + 4, 8);
  memcpy(&p3, v + 6, 8);
  memcpy(&p4, v + 8, 8);
  const uint64_t l0 = (p0 & 0xffffffff) + ((p0 >> 32) << 26);
  const uint64_t l1 = (p1 & 0xffffffff) + ((p1 >> 32) << 26);
  const uint64_t l2 = (p2 & 0xffffffff) + ((p2 >> 32) << 26);
  const uint64_t l3 = (p3 & 0xffffffff) + ((p3 >> 32) << 26);
  const uint64_t l4 = (p4 & 0xffffffff) + ((p4 >> 32) << 26);
  unsigned long long w0, w1, w2, w3;
  unsigned char c = _addcarry_u64(0, l0, l1 << 51, &w0);
  c = _addcarry_u64(c, l1 >> 13, l2 << 38, &w1);
  c = _addcarry_u64(c, l2 >> 26, l3 << 25, &w2);
  c = _addcarry_u64(c, l3 >> 39, l4 << 12, &w3);
  const uint64_t top = (l4 >> 52) + c;
  c = _addcarry_u64(0, w0, 38 * top, &w0);
  c = _addcarry_u64(c, w1, 0, &w1);
  c = _addcarry_u64(c, w2, 0, &w2);
  c = _addcarry_u64(c, w3, 0, &w3);
  h[0] = w0 + 38 * static_cast<uint64_t>(c);  // cannot carry: the words wrapped
  h[1] = w1;
  h[2] = w2;
  h[3] = w3;
}

namespace {

struct Ge64P2 {
  uint64_t X[4], Y[4], Z[4];
};
struct Ge64P3 {
  uint64_t X[4], Y[4], Z[4], T[4];
};
struct Ge64P1P1 {
  uint64_t X[4], Y[4], Z[4], T[4];
};
struct Ge64Cached {
  uint64_t YplusX[4], YminusX[4], Z[4], T2d[4];
};
struct Ge64Precomp {
  uint64_t yplusx[4], yminusx[4], xy2d[4];
};

void ge64_identity(Ge64P3 *h) {
  memset(h, 0, sizeof(*h));
  h->Y[0] = 1;
  h->Z[0] = 1;
}

// The precomputed point of the table row pos at digit b, negated under a
// mask when b is negative.
void ge64_table_select(Ge64Precomp *t, uint32_t acc[30], int pos, int8_t b) {
  const uint8_t neg = x25519_negative_mask(b);
  x25519_table_select_words(acc, pos, b);
  x25519_fe64_from10(t->yplusx, acc);
  x25519_fe64_from10(t->yminusx, acc + 10);
  x25519_fe64_from10(t->xy2d, acc + 20);
  const uint64_t zero[4] = {0, 0, 0, 0};
  uint64_t minus[4];
  x25519_fe64_sub(minus, zero, t->xy2d);
  const uint64_t m = value_barrier_w(0 - static_cast<uint64_t>(neg));
  for (int i = 0; i < 4; i++) {
    const uint64_t x = m & (t->yplusx[i] ^ t->yminusx[i]);
    t->yplusx[i] ^= x;
    t->yminusx[i] ^= x;
    t->xy2d[i] ^= m & (t->xy2d[i] ^ minus[i]);
  }
}

// The same signed radix-16 recoding and table walk as the ten-limb form.
void ge64_scalarmult_base(Ge64P3 *h, const uint8_t a[32]) {
  int8_t e[64];
  x25519_signed_radix16(e, a);
  Ge64P1P1 r;
  Ge64P2 s;
  Ge64Precomp t;
  uint32_t acc[30];
  ge64_identity(h);
  for (int i = 1; i < 64; i += 2) {
    ge64_table_select(&t, acc, i / 2, e[i]);
    x25519_ge64_madd(r.X, h->X, t.yplusx);
    x25519_ge64_to_p3(h->X, r.X);
  }
  x25519_ge64_dbl(r.X, h->X);
  x25519_ge64_to_p2(s.X, r.X);
  x25519_ge64_dbl(r.X, s.X);
  x25519_ge64_to_p2(s.X, r.X);
  x25519_ge64_dbl(r.X, s.X);
  x25519_ge64_to_p2(s.X, r.X);
  x25519_ge64_dbl(r.X, s.X);
  x25519_ge64_to_p3(h->X, r.X);
  for (int i = 0; i < 64; i += 2) {
    ge64_table_select(&t, acc, i / 2, e[i]);
    x25519_ge64_madd(r.X, h->X, t.yplusx);
    x25519_ge64_to_p3(h->X, r.X);
  }
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&r, sizeof(r));
  mem_secure_zero(&s, sizeof(s));
  mem_secure_zero(&t, sizeof(t));
  mem_secure_zero(acc, sizeof(acc));
}

// y / Z with the sign of x / Z in the top bit.
void ge64_encode(uint8_t out[32], const uint64_t X[4], const uint64_t Y[4], const uint64_t Z[4]) {
  uint64_t recip[4], x[4], y[4];
  uint8_t xb[32];
  x25519_fe64_invert(recip, Z);
  x25519_fe64_mul(x, X, recip);
  x25519_fe64_mul(y, Y, recip);
  x25519_fe64_tobytes(out, y);
  x25519_fe64_tobytes(xb, x);
  out[31] ^= static_cast<uint8_t>((xb[0] & 1) << 7);
  mem_secure_zero(recip, sizeof(recip));
  mem_secure_zero(x, sizeof(x));
  mem_secure_zero(y, sizeof(y));
  mem_secure_zero(xb, sizeof(xb));
}

void ge64_to_cached(Ge64Cached *r, const Ge64P3 *p, const uint64_t d2[4]) {
  x25519_fe64_add(r->YplusX, p->Y, p->X);
  x25519_fe64_sub(r->YminusX, p->Y, p->X);
  memcpy(r->Z, p->Z, sizeof(r->Z));
  x25519_fe64_mul(r->T2d, p->T, d2);
}

}  // namespace

void x25519_public_from_private_fe64(uint8_t out[32], const uint8_t private_key[32]) {
  uint8_t e[32];
  memcpy(e, private_key, 32);
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  Ge64P3 A;
  ge64_scalarmult_base(&A, e);
  // The Montgomery u of the Edwards point: (1 + y) / (1 - y).
  uint64_t zplusy[4], zminusy[4], inv[4];
  x25519_fe64_add(zplusy, A.Z, A.Y);
  x25519_fe64_sub(zminusy, A.Z, A.Y);
  x25519_fe64_invert(inv, zminusy);
  x25519_fe64_mul(inv, zplusy, inv);
  x25519_fe64_tobytes(out, inv);
  mem_secure_zero(e, sizeof(e));
  mem_secure_zero(&A, sizeof(A));
  mem_secure_zero(zplusy, sizeof(zplusy));
  mem_secure_zero(zminusy, sizeof(zminusy));
  mem_secure_zero(inv, sizeof(inv));
}

void ed25519_base_mult_encode_fe64(uint8_t out[32], const uint8_t scalar[32]) {
  Ge64P3 R;
  ge64_scalarmult_base(&R, scalar);
  ge64_encode(out, R.X, R.Y, R.Z);
  mem_secure_zero(&R, sizeof(R));
}

// Public inputs only: the walk over the sliding windows is variable time.
// The negated multiples are kept beside the multiples, so every step is an
// addition.
void ed25519_double_scalarmult_encode_fe64(uint8_t out[32], const uint8_t a[32], const GeP3 *A10,
                                           const uint8_t b[32]) {
  int8_t aslide[256], bslide[256];
  x25519_slide(aslide, a);
  x25519_slide(bslide, b);
  uint64_t d2[4];
  x25519_fe64_from10(d2, x25519_d2.v);
  Ge64P3 A, A2, u;
  x25519_fe64_from10(A.X, A10->X.v);
  x25519_fe64_from10(A.Y, A10->Y.v);
  x25519_fe64_from10(A.Z, A10->Z.v);
  x25519_fe64_from10(A.T, A10->T.v);
  const uint64_t zero[4] = {0, 0, 0, 0};
  Ge64Cached Ai[2][8];  // [0]: (2i+1)A, [1]: -(2i+1)A
  Ge64P1P1 t;
  ge64_to_cached(&Ai[0][0], &A, d2);
  x25519_ge64_dbl(t.X, A.X);
  x25519_ge64_to_p3(A2.X, t.X);
  for (int i = 0; i < 7; i++) {
    x25519_ge64_add(t.X, A2.X, Ai[0][i].YplusX);
    x25519_ge64_to_p3(u.X, t.X);
    ge64_to_cached(&Ai[0][i + 1], &u, d2);
  }
  Ge64Precomp Bi[2][8];
  for (int i = 0; i < 8; i++) {
    const GePrecomp &m = x25519_base_tables.odd_multiples[i];
    x25519_fe64_from10(Bi[0][i].yplusx, m.yplusx.v);
    x25519_fe64_from10(Bi[0][i].yminusx, m.yminusx.v);
    x25519_fe64_from10(Bi[0][i].xy2d, m.xy2d.v);
    memcpy(Bi[1][i].yplusx, Bi[0][i].yminusx, 32);
    memcpy(Bi[1][i].yminusx, Bi[0][i].yplusx, 32);
    x25519_fe64_sub(Bi[1][i].xy2d, zero, Bi[0][i].xy2d);
    memcpy(Ai[1][i].YplusX, Ai[0][i].YminusX, 32);
    memcpy(Ai[1][i].YminusX, Ai[0][i].YplusX, 32);
    memcpy(Ai[1][i].Z, Ai[0][i].Z, 32);
    x25519_fe64_sub(Ai[1][i].T2d, zero, Ai[0][i].T2d);
  }
  Ge64P2 r;
  memset(&r, 0, sizeof(r));
  r.Y[0] = 1;
  r.Z[0] = 1;
  int i = 255;
  while (i >= 0 && !aslide[i] && !bslide[i]) i--;
  for (; i >= 0; i--) {
    x25519_ge64_dbl(t.X, r.X);
    if (aslide[i] != 0) {
      x25519_ge64_to_p3(u.X, t.X);
      const int k = aslide[i] > 0 ? aslide[i] : -aslide[i];
      x25519_ge64_add(t.X, u.X, Ai[aslide[i] < 0][k / 2].YplusX);
    }
    if (bslide[i] != 0) {
      x25519_ge64_to_p3(u.X, t.X);
      const int k = bslide[i] > 0 ? bslide[i] : -bslide[i];
      x25519_ge64_madd(t.X, u.X, Bi[bslide[i] < 0][k / 2].yplusx);
    }
    x25519_ge64_to_p2(r.X, t.X);
  }
  ge64_encode(out, r.X, r.Y, r.Z);
}

}  // namespace ozm_lc
