// ChaCha20-Poly1305 in one pass. Poly1305 runs in 64-bit words, in the
// integer units, while ChaCha20 runs in the vector units: with AVX2 and BMI2
// the ciphertext is absorbed during the rounds of the next eight key-stream
// blocks, so the two overlap. The tag is left in the parameter block;
// comparing it is the caller's (constant-time) work.

#include <immintrin.h>
#include <string.h>

#include "chacha/avx2_quarter.h"
#include "chacha/internal.h"
#include "cipher_extra/internal.h"
#include "cpu/kernel_scrub.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"

namespace ozm_lc {

namespace {

#define OZM_AVX2_BMI2 __attribute__((target("avx2,bmi2")))

// The stack run_body and its callees use, with a margin of four or five
// stores: the AVX2 path leaves secret words down to about 1,650 bytes below
// the caller to open and 1,170 to seal, the SSE path about 1,100. The scrub
// clears all of it, key-stream buffers and the Poly1305 state included, so
// nothing in those frames is wiped twice; each 32 bytes more is one more
// store on every call. Address-sanitized and unoptimized frames are larger.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr size_t kFusedOpenScrub = 3584, kFusedSealScrub = 3584;
#else
constexpr size_t kFusedOpenScrub = 1792, kFusedSealScrub = 1280;
#endif

typedef unsigned __int128 u128;

inline uint64_t load_u64_le(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// The accumulator h = h0 + h1 2^64 + h2 2^128 (h2 a few bits), the clamped
// r = r0 + r1 2^64, s1 = 5 (r1 / 4) (r1 is a multiple of 4), and the final
// addend s.
struct Poly {
  uint64_t h0, h1, h2;
  uint64_t r0, r1, s1;
  uint64_t s_lo, s_hi;
  uint8_t buf[16];
  size_t used;
  bool mulx;  // BMI2 is there: the blocks outside the batches use MULX too
};

// h = (h + m + 2^128) r, kept below 2^131: the product's bits from 130 up
// come back times 5 (2^130 = 5 modulo 2^130 - 5), as 4t + t.
__attribute__((always_inline)) inline void poly_step(uint64_t &h0, uint64_t &h1, uint64_t &h2,
                                                     const uint8_t *m, uint64_t r0, uint64_t r1,
                                                     uint64_t s1) {
  u128 t = static_cast<u128>(h0) + load_u64_le(m);
  h0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(h1) + load_u64_le(m + 8) + static_cast<uint64_t>(t >> 64);
  h1 = static_cast<uint64_t>(t);
  h2 += static_cast<uint64_t>(t >> 64) + 1;
  const u128 d0 = static_cast<u128>(h0) * r0 + static_cast<u128>(h1) * s1;
  u128 d1 = static_cast<u128>(h0) * r1 + static_cast<u128>(h1) * r0 + h2 * s1;
  d1 += static_cast<uint64_t>(d0 >> 64);
  const uint64_t d2 = h2 * r0 + static_cast<uint64_t>(d1 >> 64);
  const uint64_t c = (d2 >> 2) + (d2 & ~uint64_t{3});
  t = static_cast<u128>(static_cast<uint64_t>(d0)) + c;
  h0 = static_cast<uint64_t>(t);
  t = static_cast<u128>(static_cast<uint64_t>(d1)) + static_cast<uint64_t>(t >> 64);
  h1 = static_cast<uint64_t>(t);
  h2 = (d2 & 3) + static_cast<uint64_t>(t >> 64);
}

// poly_step with MULX, for the AVX2 path: written out so that the
// compiler keeps the chain in registers beside the vector rounds instead of
// spilling its 128-bit temporaries, which left the two units idle in turn.
// The same value modulo 2^130 - 5, so the same tag.
OZM_AVX2_BMI2 __attribute__((always_inline)) inline void poly_step_mulx(uint64_t &h0, uint64_t &h1,
                                                                        uint64_t &h2,
                                                                        const uint8_t *m,
                                                                        uint64_t r0, uint64_t r1,
                                                                        uint64_t s1) {
  uint64_t t0, t1, a0, a1, v;
  __asm__(
      // h += m + 2^128
      "addq 0(%[m]), %[h0]\n\t"
      "adcq 8(%[m]), %[h1]\n\t"
      "adcq $1, %[h2]\n\t"
      // The products in the order their factors arrive, summed in pairs:
      // t = h0 r0 + h1 s1 (words 0, 1), a = h0 r1 + h1 r0 (words 1, 2).
      // h0 and h1 take the later products once read for the last time.
      "movq %[r0], %%rdx\n\t"
      "mulxq %[h0], %[t0], %[t1]\n\t"
      "movq %[r1], %%rdx\n\t"
      "mulxq %[h0], %[a0], %[a1]\n\t"
      "movq %[r0], %%rdx\n\t"
      "mulxq %[h1], %[h0], %[v]\n\t"
      "addq %[h0], %[a0]\n\t"
      "adcq %[v], %[a1]\n\t"
      "movq %[s1], %%rdx\n\t"
      "mulxq %[h1], %[h1], %[v]\n\t"
      "addq %[h1], %[t0]\n\t"
      "adcq %[v], %[t1]\n\t"
      // + h2 s1 into word 1, h2 r0 into word 2
      "imulq %[h2], %%rdx\n\t"
      "movq %[r0], %[v]\n\t"
      "imulq %[h2], %[v]\n\t"
      "addq %%rdx, %[a0]\n\t"
      "adcq %[v], %[a1]\n\t"
      // Bits from 130 up come back times 5, as 4t + t, taken from word 2
      // before a's word 0 joins word 1: that carry lands in h2 instead,
      // which then stays below 6 (h below 1.5 2^130).
      "movq %[a1], %[h2]\n\t"
      "andq $3, %[h2]\n\t"
      "movq %[a1], %[v]\n\t"
      "andq $-4, %[v]\n\t"
      "shrq $2, %[a1]\n\t"
      "addq %[a1], %[v]\n\t"
      "addq %[a0], %[t1]\n\t"
      "adcq $0, %[h2]\n\t"
      "addq %[v], %[t0]\n\t"
      "adcq $0, %[t1]\n\t"
      "adcq $0, %[h2]\n\t"
      "movq %[t0], %[h0]\n\t"
      "movq %[t1], %[h1]\n\t"
      : [h0] "+&r"(h0), [h1] "+&r"(h1), [h2] "+&r"(h2), [t0] "=&r"(t0), [t1] "=&r"(t1),
        [a0] "=&r"(a0), [a1] "=&r"(a1), [v] "=&r"(v)
      : [m] "r"(m),
        "m"(*reinterpret_cast<const uint8_t(*)[16]>(m)), [r0] "rm"(r0), [r1] "rm"(r1), [s1] "rm"(s1)
      : "rdx", "cc");
}

void poly_init(Poly *p, const uint8_t key[32]) {
  p->r0 = load_u64_le(key) & 0x0ffffffc0fffffffull;
  p->r1 = load_u64_le(key + 8) & 0x0ffffffc0ffffffcull;
  p->s1 = p->r1 + (p->r1 >> 2);
  p->s_lo = load_u64_le(key + 16);
  p->s_hi = load_u64_le(key + 24);
  p->h0 = p->h1 = p->h2 = 0;
  p->used = 0;
}

OZM_AVX2_BMI2 void poly_blocks_mulx(Poly *p, const uint8_t *in, size_t blocks) {
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  const uint64_t r0 = p->r0, r1 = p->r1, s1 = p->s1;
  for (size_t i = 0; i < blocks; i++) poly_step_mulx(h0, h1, h2, in + 16 * i, r0, r1, s1);
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
}

// Whole 16-byte blocks, with MULX on the AVX2 path.
void poly_blocks(Poly *p, const uint8_t *in, size_t blocks) {
  if (p->mulx) {
    poly_blocks_mulx(p, in, blocks);
    return;
  }
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  const uint64_t r0 = p->r0, r1 = p->r1, s1 = p->s1;
  for (size_t i = 0; i < blocks; i++) poly_step(h0, h1, h2, in + 16 * i, r0, r1, s1);
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
}

// Bytes of one zero-padded stream (the AD, or the ciphertext with the extra
// ciphertext after it); partial blocks wait in |buf|, copied byte by byte.
void poly_stream(Poly *p, const uint8_t *in, size_t len) {
  if (p->used > 0) {
    while (len > 0 && p->used < 16) {
      p->buf[p->used++] = *in++;
      len--;
    }
    if (p->used < 16) return;
    poly_blocks(p, p->buf, 1);
    p->used = 0;
  }
  poly_blocks(p, in, len / 16);
  in += len & ~size_t{15};
  for (size_t i = 0; i < len % 16; i++) p->buf[i] = in[i];
  p->used = len % 16;
}

void poly_stream_end(Poly *p) {
  if (p->used == 0) return;
  memset(p->buf + p->used, 0, 16 - p->used);
  poly_blocks(p, p->buf, 1);
  p->used = 0;
}

void poly_finish(Poly *p, size_t ad_len, size_t text_len, uint8_t tag[16]) {
  uint8_t lens[16];
  const uint64_t a = ad_len, t = text_len;
  memcpy(lens, &a, 8);
  memcpy(lens + 8, &t, 8);
  poly_blocks(p, lens, 1);
  // h < 2p; h - p = h + 5 - 2^130 is taken when it does not borrow.
  u128 g = static_cast<u128>(p->h0) + 5;
  const uint64_t g0 = static_cast<uint64_t>(g);
  g = static_cast<u128>(p->h1) + static_cast<uint64_t>(g >> 64);
  const uint64_t g1 = static_cast<uint64_t>(g);
  const uint64_t g2 = p->h2 + static_cast<uint64_t>(g >> 64);
  const uint64_t take = 0 - (g2 >> 2);
  const uint64_t h0 = (p->h0 & ~take) | (g0 & take);
  const uint64_t h1 = (p->h1 & ~take) | (g1 & take);
  const u128 f = static_cast<u128>(h0) + p->s_lo;
  const uint64_t f0 = static_cast<uint64_t>(f);
  const uint64_t f1 = h1 + p->s_hi + static_cast<uint64_t>(f >> 64);
  memcpy(tag, &f0, 8);
  memcpy(tag + 8, &f1, 8);
}

const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// State word |i| in all eight lanes (the counter word as 0), read from the
// parameter block when a batch starts and ends rather than kept in a copy
// on the stack, which the scrub would then have to clear.
OZM_AVX2_BMI2 __attribute__((always_inline)) inline __m256i state_word(
    const ChaChaPolyKernelBlock *data, int i) {
  uint32_t w = 0;
  if (i < 4) {
    w = kSigma[i];
  } else if (i < 12) {
    memcpy(&w, data->in.key + 4 * (i - 4), 4);
  } else if (i > 12) {
    memcpy(&w, data->in.nonce + 4 * (i - 13), 4);
  }
  return _mm256_set1_epi32(static_cast<int>(w));
}

// One batch of eight blocks from |counter| (512 bytes of key stream XORed
// into |in|), each register one state word of the eight: block k in the
// low half, block k + 4 in the high half. The |blocks| 16-byte blocks at
// |auth| are absorbed during the rounds, spread over the double rounds; the
// steady state's 32 blocks go four, four, then three to a double round, one
// before each pair of quarter rounds. The state lives in sixteen named
// values, never in an array, so that the compiler can keep it in registers.
#define OZM_QR2(a, b, c, d, e, f, g, h) \
  chacha_quarter_pair_x8(x##a, x##b, x##c, x##d, x##e, x##f, x##g, x##h)
#define OZM_PS()                                  \
  do {                                            \
    poly_step_mulx(h0, h1, h2, auth, r0, r1, s1); \
    auth += 16;                                   \
  } while (0)
template <bool kSteady>
OZM_AVX2_BMI2 void batch(uint8_t *out, const uint8_t *in, const ChaChaPolyKernelBlock *data,
                         uint32_t counter, const uint8_t *auth, size_t blocks, Poly *p) {
  const __m256i ctr = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)),
                                       _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i x0 = state_word(data, 0), x1 = state_word(data, 1), x2 = state_word(data, 2);
  __m256i x3 = state_word(data, 3), x4 = state_word(data, 4), x5 = state_word(data, 5);
  __m256i x6 = state_word(data, 6), x7 = state_word(data, 7), x8 = state_word(data, 8);
  __m256i x9 = state_word(data, 9), x10 = state_word(data, 10), x11 = state_word(data, 11);
  __m256i x12 = ctr, x13 = state_word(data, 13), x14 = state_word(data, 14);
  __m256i x15 = state_word(data, 15);
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  const uint64_t r0 = p->r0, r1 = p->r1, s1 = p->s1;
  for (size_t i = 0; i < 10; i++) {
    if (kSteady) {
      OZM_PS();
      OZM_QR2(0, 4, 8, 12, 1, 5, 9, 13);
      OZM_PS();
      OZM_QR2(2, 6, 10, 14, 3, 7, 11, 15);
      OZM_PS();
      OZM_QR2(0, 5, 10, 15, 1, 6, 11, 12);
      if (i < 2) OZM_PS();
      OZM_QR2(2, 7, 8, 13, 3, 4, 9, 14);
    } else {
      const size_t take = (blocks + 9 - i) / (10 - i);
      for (size_t j = 0; j < take; j++) OZM_PS();
      blocks -= take;
      OZM_QR2(0, 4, 8, 12, 1, 5, 9, 13);
      OZM_QR2(2, 6, 10, 14, 3, 7, 11, 15);
      OZM_QR2(0, 5, 10, 15, 1, 6, 11, 12);
      OZM_QR2(2, 7, 8, 13, 3, 4, 9, 14);
    }
  }
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
  __m256i x[16] = {x0, x1, x2, x3, x4, x5, x6, x7, x8, x9, x10, x11, x12, x13, x14, x15};
  // Unrolled to the end, so that the words stay in registers.
#pragma GCC unroll 16
  for (int i = 0; i < 16; i++) x[i] = _mm256_add_epi32(x[i], i == 12 ? ctr : state_word(data, i));
#pragma GCC unroll 4
  // Transpose each group of four words: row k of group g then holds words
  // 4g..4g+3 of block k (low half) and block k + 4 (high half).
  for (int g = 0; g < 4; g++) {
    __m256i &a = x[4 * g], &b = x[4 * g + 1], &c = x[4 * g + 2], &d = x[4 * g + 3];
    const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
    const __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
    a = _mm256_unpacklo_epi64(t0, t1);
    b = _mm256_unpackhi_epi64(t0, t1);
    c = _mm256_unpacklo_epi64(t2, t3);
    d = _mm256_unpackhi_epi64(t2, t3);
  }
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    const __m256i w[4] = {
        _mm256_permute2x128_si256(x[k], x[4 + k], 0x20),
        _mm256_permute2x128_si256(x[8 + k], x[12 + k], 0x20),
        _mm256_permute2x128_si256(x[k], x[4 + k], 0x31),
        _mm256_permute2x128_si256(x[8 + k], x[12 + k], 0x31),
    };
    const size_t at[4] = {64u * k, 64u * k + 32, 64u * (k + 4), 64u * (k + 4) + 32};
#pragma GCC unroll 4
    for (int j = 0; j < 4; j++) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + at[j]));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + at[j]), _mm256_xor_si256(v, w[j]));
    }
  }
}
#undef OZM_QR2

// Two blocks from |counter| (128 bytes of key stream into |ks|), each
// register one row of the state for both: block 0 in the low half, block 1
// in the high half. It stands in for a batch whose last 128 bytes or fewer
// would leave six or seven of its eight blocks unused: one chain of rounds
// on four registers, with the |blocks| 16-byte blocks at |auth| absorbed
// in the integer units alongside, spread over the double rounds.
OZM_AVX2_BMI2 void pair(uint8_t ks[128], const ChaChaPolyKernelBlock *data, uint32_t counter,
                        const uint8_t *auth, size_t blocks, Poly *p) {
  const __m256i a0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(kSigma)));
  const __m256i b0 =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data->in.key)));
  const __m256i c0 = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i *>(data->in.key + 16)));
  uint32_t n[3];
  memcpy(n, data->in.nonce, 12);
  const __m256i d0 =
      _mm256_setr_epi32(static_cast<int>(counter), static_cast<int>(n[0]), static_cast<int>(n[1]),
                        static_cast<int>(n[2]), static_cast<int>(counter + 1),
                        static_cast<int>(n[0]), static_cast<int>(n[1]), static_cast<int>(n[2]));
  __m256i a = a0, b = b0, c = c0, d = d0;
  uint64_t h0 = p->h0, h1 = p->h1, h2 = p->h2;
  const uint64_t r0 = p->r0, r1 = p->r1, s1 = p->s1;
  for (size_t i = 0; i < 10; i++) {
    const size_t take = (blocks + 9 - i) / (10 - i);
    for (size_t j = 0; j < take; j++) OZM_PS();
    blocks -= take;
    chacha_quarter_x8(a, b, c, d);
    // The diagonals as columns: rows 1, 2 and 3 turned by one, two and
    // three words.
    b = _mm256_shuffle_epi32(b, 0x39);
    c = _mm256_shuffle_epi32(c, 0x4e);
    d = _mm256_shuffle_epi32(d, 0x93);
    chacha_quarter_x8(a, b, c, d);
    b = _mm256_shuffle_epi32(b, 0x93);
    c = _mm256_shuffle_epi32(c, 0x4e);
    d = _mm256_shuffle_epi32(d, 0x39);
  }
  p->h0 = h0;
  p->h1 = h1;
  p->h2 = h2;
  a = _mm256_add_epi32(a, a0);
  b = _mm256_add_epi32(b, b0);
  c = _mm256_add_epi32(c, c0);
  d = _mm256_add_epi32(d, d0);
  __m256i *out = reinterpret_cast<__m256i *>(ks);
  _mm256_storeu_si256(out, _mm256_permute2x128_si256(a, b, 0x20));
  _mm256_storeu_si256(out + 1, _mm256_permute2x128_si256(c, d, 0x20));
  _mm256_storeu_si256(out + 2, _mm256_permute2x128_si256(a, b, 0x31));
  _mm256_storeu_si256(out + 3, _mm256_permute2x128_si256(c, d, 0x31));
}
#undef OZM_PS

// out = in XOR ks over |len| bytes: 32 at a time, the rest byte by byte.
OZM_AVX2_BMI2 void xor_from(uint8_t *out, const uint8_t *in, const uint8_t *ks, size_t len) {
  size_t i = 0;
  for (; i + 32 <= len; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
    const __m256i k = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ks + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_xor_si256(v, k));
  }
  for (; i < len; i++) out[i] = in[i] ^ ks[i];
}

alignas(32) const uint8_t kZeros512[512] = {0};

// The whole operation in batches of eight blocks. The first batch starts at
// the key block, so it also yields the Poly1305 key and the first 448
// bytes; later batches cover 512 bytes each. The ciphertext is absorbed as
// it becomes available: for seal the previous batch's output, for open
// everything up to the end of the current batch, before it is stored over.
// Open stores the first batch's bytes last, after the next batch has
// absorbed them.
template <bool kSeal>
OZM_AVX2_BMI2 void run_avx2(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ad,
                            size_t ad_len, const ChaChaPolyKernelBlock *data, Poly *p,
                            size_t extra_len) {
  // Seal is done with the first batch's key stream before any later one,
  // so the two share a buffer there, and the frame the scrub clears is
  // smaller; open stores the first batch's bytes last.
  alignas(32) uint8_t ks[kSeal ? 512 : 1024];
  uint8_t *const first_ks = ks, *const last_ks = kSeal ? ks : ks + 512;
  uint32_t counter = data->in.counter;
  batch<false>(first_ks, kZeros512, data, counter, nullptr, 0, p);
  poly_init(p, first_ks);
  poly_stream(p, ad, ad_len);
  poly_stream_end(p);
  const uint8_t *ct = kSeal ? out : in;
  const size_t first = len < 448 ? len : 448;
  size_t done = first, absorbed = 0;
  if (kSeal) xor_from(out, in, first_ks + 64, first);
  counter += 8;
  while (done < len) {
    const size_t n = len - done < 512 ? len - done : 512;
    const size_t blocks = ((kSeal ? done : done + n) - absorbed) / 16;
    if (n == 512 && blocks == 32) {
      batch<true>(out + done, in + done, data, counter, ct + absorbed, blocks, p);
      absorbed += 16 * blocks;
    } else if (n == 512) {
      batch<false>(out + done, in + done, data, counter, ct + absorbed, blocks, p);
      absorbed += 16 * blocks;
    } else {
      if (n <= 128) {
        pair(last_ks, data, counter, ct + absorbed, blocks, p);
      } else {
        batch<false>(last_ks, kZeros512, data, counter, ct + absorbed, blocks, p);
      }
      absorbed += 16 * blocks;
      if (!kSeal) {
        poly_stream(p, in + absorbed, len - absorbed);
        absorbed = len;
      }
      xor_from(out + done, in + done, last_ks, n);
    }
    done += n;
    counter += 8;
  }
  poly_stream(p, ct + absorbed, len - absorbed);
  if (!kSeal) xor_from(out, in, first_ks + 64, first);
  if (kSeal) poly_stream(p, data->in.extra_ciphertext, extra_len);
  poly_stream_end(p);
  _mm256_zeroall();
}

struct Start {
  uint32_t key[8];
  uint32_t block[4];
};

void start(Start *s, Poly *p, const ChaChaPolyKernelBlock *data, const uint8_t *ad, size_t ad_len) {
  memcpy(s->key, data->in.key, 32);
  s->block[0] = data->in.counter;
  memcpy(s->block + 1, data->in.nonce, 12);
  static const uint8_t kZeros[32] = {0};
  uint8_t poly_key[32];
  chacha20_ctr32_generic(poly_key, kZeros, 32, s->key, s->block);
  poly_init(p, poly_key);
  mem_secure_zero(poly_key, sizeof(poly_key));
  poly_stream(p, ad, ad_len);
  poly_stream_end(p);
  s->block[0]++;
}

int use_avx2(void) {
  return cpu_has_avx2() && cpu_has_bmi2();
}

// Without AVX2 and BMI2: the text in cache-sized pieces, each encrypted by
// the four-way kernel and authenticated while still in cache.
constexpr size_t kPiece = 2048;

template <bool kSeal>
void run_sse(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ad, size_t ad_len,
             const ChaChaPolyKernelBlock *data, Poly *p, size_t extra_len) {
  Start s;
  start(&s, p, data, ad, ad_len);
  for (size_t done = 0; done < len;) {
    const size_t n = len - done < kPiece ? len - done : kPiece;
    s.block[0] = data->in.counter + 1 + static_cast<uint32_t>(done / 64);
    // Open authenticates before it decrypts, so that opening in place works.
    if (!kSeal) poly_stream(p, in + done, n);
    chacha20_ctr32_ssse3_4x(out + done, in + done, n, s.key, s.block);
    if (kSeal) poly_stream(p, out + done, n);
    done += n;
  }
  if (kSeal) poly_stream(p, data->in.extra_ciphertext, extra_len);
  poly_stream_end(p);
  mem_secure_zero(&s, sizeof(s));
}

// The whole operation, tag included; its frames and those of what it calls
// hold key words, key stream and the Poly1305 key, so run scrubs them.
template <bool kSeal>
__attribute__((noinline)) void run_body(uint8_t *out, const uint8_t *in, size_t len,
                                        const uint8_t *ad, size_t ad_len,
                                        ChaChaPolyKernelBlock *data) {
  Poly p = {};
  p.mulx = use_avx2();
  const size_t extra = kSeal ? static_cast<size_t>(data->in.extra_ciphertext_len) : 0;
  if (p.mulx) {
    run_avx2<kSeal>(out, in, len, ad, ad_len, data, &p, extra);
  } else {
    run_sse<kSeal>(out, in, len, ad, ad_len, data, &p, extra);
  }
  // The key has been read by now; the tag goes over its first half.
  poly_finish(&p, ad_len, len + extra, data->out.tag);
}

template <bool kSeal>
void run(uint8_t *out, const uint8_t *in, size_t len, const uint8_t *ad, size_t ad_len,
         ChaChaPolyKernelBlock *data) {
  run_body<kSeal>(out, in, len, ad, ad_len, data);
  constexpr size_t scrub = kSeal ? kFusedSealScrub : kFusedOpenScrub;
  if (use_avx2()) {
    kernel_scrub_wide(scrub);
  } else {
    kernel_scrub(scrub);
  }
}

}  // namespace

const char *chacha20_poly1305_fused_path(void) {
  if (!chacha20_poly1305_fused_capable()) return "portable";
  return use_avx2() ? "avx2" : "sse";
}

void chacha20_poly1305_seal_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *data) {
  run<true>(out, in, in_len, ad, ad_len, data);
}

void chacha20_poly1305_open_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *data) {
  run<false>(out, in, in_len, ad, ad_len, data);
}

}  // namespace ozm_lc
