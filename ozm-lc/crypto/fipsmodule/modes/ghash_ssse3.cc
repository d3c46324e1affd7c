// GHASH with byte shuffles over a 4-bit table, for processors with SSSE3 but
// without carry-less multiply. Every row of the table is read for every
// block in the same order, and no address depends on H or the data.
//
// Row r of the table holds byte r of the sixteen products p(v).H, where the
// nibble v stands for the polynomial whose x^0..x^3 coefficients are v's
// bits 3..0 (the order in which GHASH writes bits). A block's high nibbles
// sit at x^8m and its low nibbles at x^(8m+4), so the product is
//   sum_m p(hi_m).H.x^8m + x^4 . sum_m p(lo_m).H.x^8m;
// each sum is sixteen shuffles, one per row, moved up a byte per row. The
// 256-bit result is reduced once at the end.

#include <string.h>

#include <immintrin.h>

#include "cpu/kernel_scrub.h"
#include "fipsmodule/modes/gcm.h"

namespace ozm_lc {

namespace {

typedef unsigned __int128 u128;

u128 load_be128(const uint8_t *p) {
  u128 v = 0;
  for (int i = 0; i < 16; i++) v = (v << 8) | p[i];
  return v;
}

void store_be128(uint8_t *p, u128 v) {
  for (int i = 15; i >= 0; i--) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

// v . x, with the bit that leaves at x^127 folded back through the
// polynomial; no branch on the bit.
u128 mul_x(u128 v) {
  u128 carry = -(v & 1);
  return (v >> 1) ^ (carry & (static_cast<u128>(0xe1) << 120));
}

#define GHASH_SSSE3_TARGET __attribute__((target("ssse3")))

GHASH_SSSE3_TARGET inline __m128i row(const uint8_t htable[16][16], int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(htable[r]));
}

// The 256-bit product lo | hi of the block x and H, both halves in GHASH's
// byte order (byte m holding x^8m..x^(8m+7)).
GHASH_SSSE3_TARGET void product(__m128i x, const uint8_t htable[16][16], __m128i *lo, __m128i *hi) {
  const __m128i low = _mm_set1_epi8(0x0f);
  __m128i nib_hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
  __m128i nib_lo = _mm_and_si128(x, low);
  __m128i a_lo = _mm_setzero_si128(), a_hi = _mm_setzero_si128();
  __m128i b_lo = _mm_setzero_si128(), b_hi = _mm_setzero_si128();
  for (int r = 15; r >= 0; r--) {
    a_hi = _mm_or_si128(_mm_slli_si128(a_hi, 1), _mm_srli_si128(a_lo, 15));
    a_lo = _mm_slli_si128(a_lo, 1);
    b_hi = _mm_or_si128(_mm_slli_si128(b_hi, 1), _mm_srli_si128(b_lo, 15));
    b_lo = _mm_slli_si128(b_lo, 1);
    __m128i t = row(htable, r);
    a_lo = _mm_xor_si128(a_lo, _mm_shuffle_epi8(t, nib_hi));
    b_lo = _mm_xor_si128(b_lo, _mm_shuffle_epi8(t, nib_lo));
  }
  // b . x^4: every byte's high nibble moves down within the byte and its low
  // nibble up into the next byte.
  const __m128i high = _mm_set1_epi8(static_cast<char>(0xf0));
  __m128i down_lo = _mm_and_si128(_mm_srli_epi16(b_lo, 4), low);
  __m128i down_hi = _mm_and_si128(_mm_srli_epi16(b_hi, 4), low);
  __m128i up_lo = _mm_and_si128(_mm_slli_epi16(b_lo, 4), high);
  __m128i up_hi = _mm_and_si128(_mm_slli_epi16(b_hi, 4), high);
  up_hi = _mm_or_si128(_mm_slli_si128(up_hi, 1), _mm_srli_si128(up_lo, 15));
  up_lo = _mm_slli_si128(up_lo, 1);
  *lo = _mm_xor_si128(a_lo, _mm_xor_si128(down_lo, up_lo));
  *hi = _mm_xor_si128(a_hi, _mm_xor_si128(down_hi, up_hi));
}

// Reduces lo + hi.x^128 modulo x^128 + x^7 + x^2 + x + 1 into |xi|.
void reduce(const uint8_t lo_bytes[16], const uint8_t hi_bytes[16], uint8_t xi[16]) {
  u128 lo = load_be128(lo_bytes), hi = load_be128(hi_bytes);
  lo ^= hi ^ (hi >> 1) ^ (hi >> 2) ^ (hi >> 7);
  u128 spill = (hi << 127) ^ (hi << 126) ^ (hi << 121);
  lo ^= spill ^ (spill >> 1) ^ (spill >> 2) ^ (spill >> 7);
  store_be128(xi, lo);
}

GHASH_SSSE3_TARGET void multiply(uint8_t xi[16], const uint8_t htable[16][16], __m128i x) {
  __m128i lo, hi;
  product(x, htable, &lo, &hi);
  alignas(16) uint8_t bytes[32];
  _mm_store_si128(reinterpret_cast<__m128i *>(bytes), lo);
  _mm_store_si128(reinterpret_cast<__m128i *>(bytes + 16), hi);
  reduce(bytes, bytes + 16, xi);
  memset(bytes, 0, sizeof(bytes));
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

}  // namespace

void gcm_init_ssse3(uint8_t htable[16][16], const uint8_t h[16]) {
  // p(8) = 1, p(4) = x, p(2) = x^2, p(1) = x^3.
  u128 basis[4];
  basis[3] = load_be128(h);
  for (int b = 2; b >= 0; b--) basis[b] = mul_x(basis[b + 1]);
  uint8_t bytes[16];
  for (unsigned v = 0; v < 16; v++) {
    u128 m = 0;
    for (unsigned b = 0; b < 4; b++) m ^= basis[b] & -static_cast<u128>((v >> b) & 1);
    store_be128(bytes, m);
    for (int r = 0; r < 16; r++) htable[r][v] = bytes[r];
  }
  // Multiples of the GHASH key, which would let a reader forge tags.
  memset(basis, 0, sizeof(basis));
  memset(bytes, 0, sizeof(bytes));
  __asm__ __volatile__("" : : "r"(basis), "r"(bytes) : "memory");
}

namespace {

// The bodies of the two kernels, each followed by kernel_scrub
// (cpu/kernel_scrub.h).
GHASH_SSSE3_TARGET __attribute__((noinline)) void gmult_body(uint8_t xi[16],
                                                             const uint8_t htable[16][16]) {
  multiply(xi, htable, _mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)));
}

GHASH_SSSE3_TARGET __attribute__((noinline)) void blocks_body(uint8_t xi[16],
                                                              const uint8_t htable[16][16],
                                                              const uint8_t *in, size_t len) {
  for (; len >= 16; len -= 16, in += 16) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(xi)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i *>(in)));
    multiply(xi, htable, x);
  }
}

}  // namespace

void ghash_gmult_ssse3(uint8_t xi[16], const uint8_t htable[16][16]) {
  gmult_body(xi, htable);
  kernel_scrub(kScrubSmall);
}

void ghash_blocks_ssse3(uint8_t xi[16], const uint8_t htable[16][16], const uint8_t *in,
                        size_t len) {
  blocks_body(xi, htable, in, len);
  kernel_scrub(kScrubSmall);
}

}  // namespace ozm_lc
