// The X25519 ladder over four 64-bit words: the steps run in the assembly
// kernels, the conditional swaps and the final encoding here. The encoding is
// canonical, so the result equals the other ladders' on every input.

#include <string.h>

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
    swap ^= bit;
    ladder_cswap(s, swap);
    swap = bit;
    x25519_fe64_ladder_step(s);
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
