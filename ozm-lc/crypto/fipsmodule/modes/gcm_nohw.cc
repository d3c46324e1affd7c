// Portable GHASH, computed through POLYVAL arithmetic: a 16-byte state read
// as a big-endian 128-bit integer is a POLYVAL element, and the key table
// holds mulX_POLYVAL(H). The products use integer multiplications of
// operands with holes between their bits, so neither branch nor table
// depends on key or data.

#include <string.h>

#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {

namespace {

inline uint64_t load_be64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}
inline void store_be64(uint8_t *p, uint64_t v) {
  for (int i = 7; i >= 0; i--) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

void gf128_mul_x(uint64_t v[2]) {
  uint64_t mask = 0 - (v[0] & 1);
  v[0] = (v[1] << 63) | (v[0] >> 1);
  v[1] = (v[1] >> 1) ^ (mask & 0xE100000000000000ull);
}

uint64_t clmul32_portable(uint32_t a, uint32_t b) {
  uint64_t a0 = a & 0x11111111u, a1 = a & 0x22222222u, a2 = a & 0x44444444u, a3 = a & 0x88888888u;
  uint64_t b0 = b & 0x11111111u, b1 = b & 0x22222222u, b2 = b & 0x44444444u, b3 = b & 0x88888888u;
  // Each class holds at most eight bits, so the sums of a class never carry
  // into the next bit of the same class.
  uint64_t c0 = (a0 * b0) ^ (a1 * b3) ^ (a2 * b2) ^ (a3 * b1);
  uint64_t c1 = (a0 * b1) ^ (a1 * b0) ^ (a2 * b3) ^ (a3 * b2);
  uint64_t c2 = (a0 * b2) ^ (a1 * b1) ^ (a2 * b0) ^ (a3 * b3);
  uint64_t c3 = (a0 * b3) ^ (a1 * b2) ^ (a2 * b1) ^ (a3 * b0);
  return (c0 & 0x1111111111111111ull) | (c1 & 0x2222222222222222ull) |
         (c2 & 0x4444444444444444ull) | (c3 & 0x8888888888888888ull);
}

void clmul64_portable(uint64_t *out_lo, uint64_t *out_hi, uint64_t a, uint64_t b) {
  uint32_t a0 = static_cast<uint32_t>(a), a1 = static_cast<uint32_t>(a >> 32);
  uint32_t b0 = static_cast<uint32_t>(b), b1 = static_cast<uint32_t>(b >> 32);
  uint64_t lo = clmul32_portable(a0, b0);
  uint64_t hi = clmul32_portable(a1, b1);
  uint64_t mid = clmul32_portable(a0 ^ a1, b0 ^ b1) ^ lo ^ hi;
  *out_lo = lo ^ (mid << 32);
  *out_hi = hi ^ (mid >> 32);
}

void gf128_mul_nohw(uint64_t xi[2], const uint64_t h[2]) {
  uint64_t a_lo = xi[0], a_hi = xi[1];
  uint64_t b_lo = h[1], b_hi = h[0];
  uint64_t lo_lo, lo_hi, hi_lo, hi_hi, mid_lo, mid_hi;
  clmul64_portable(&lo_lo, &lo_hi, a_lo, b_lo);
  clmul64_portable(&hi_lo, &hi_hi, a_hi, b_hi);
  clmul64_portable(&mid_lo, &mid_hi, a_lo ^ a_hi, b_lo ^ b_hi);
  mid_lo ^= lo_lo ^ hi_lo;
  mid_hi ^= lo_hi ^ hi_hi;
  uint64_t r0 = lo_lo, r1 = lo_hi ^ mid_lo, r2 = hi_lo ^ mid_hi, r3 = hi_hi;
  // Two folds of x^-64 each, by x^128 + x^127 + x^126 + x^121 + 1.
  r1 ^= (r0 << 63) ^ (r0 << 62) ^ (r0 << 57);
  r2 ^= r0 ^ (r0 >> 1) ^ (r0 >> 2) ^ (r0 >> 7);
  r2 ^= (r1 << 63) ^ (r1 << 62) ^ (r1 << 57);
  r3 ^= r1 ^ (r1 >> 1) ^ (r1 >> 2) ^ (r1 >> 7);
  xi[0] = r2;
  xi[1] = r3;
}

void gcm_init_nohw(uint8_t htable[16][16], const uint8_t h[16]) {
  uint64_t hi = load_be64(h), lo = load_be64(h + 8);
  uint64_t carry = 0 - (hi >> 63);
  hi = (hi << 1) | (lo >> 63);
  lo <<= 1;
  hi ^= carry & 0xC200000000000000ull;
  lo ^= carry & 1;
  memset(htable, 0, 16 * 16);
  uint64_t entry[2] = {hi, lo};
  memcpy(htable[0], entry, 16);
}

void gcm_gmult_nohw(uint8_t xi[16], const uint8_t htable[16][16]) {
  uint64_t h[2];
  memcpy(h, htable[0], 16);
  uint64_t x[2] = {load_be64(xi + 8), load_be64(xi)};
  gf128_mul_nohw(x, h);
  store_be64(xi, x[1]);
  store_be64(xi + 8, x[0]);
}

void gcm_ghash_nohw(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in, size_t len) {
  uint64_t h[2];
  memcpy(h, htable[0], 16);
  uint64_t x[2] = {load_be64(xi + 8), load_be64(xi)};
  for (; len >= 16; len -= 16, in += 16) {
    x[1] ^= load_be64(in);
    x[0] ^= load_be64(in + 8);
    gf128_mul_nohw(x, h);
  }
  store_be64(xi, x[1]);
  store_be64(xi + 8, x[0]);
}

void polyval_byte_reverse(uint8_t block[16]) {
  for (int i = 0; i < 8; i++) {
    uint8_t t = block[i];
    block[i] = block[15 - i];
    block[15 - i] = t;
  }
}

void polyval_mulx_ghash(uint8_t block[16]) {
  uint64_t lo, hi;
  memcpy(&lo, block, 8);
  memcpy(&hi, block + 8, 8);
  uint64_t carry = constant_time_eq_w(lo & 1, 1);
  lo = (lo >> 1) | (hi << 63);
  hi = (hi >> 1) ^ (carry & 0xE100000000000000ull);
  store_be64(block, hi);
  store_be64(block + 8, lo);
}

}  // namespace ozm_lc
