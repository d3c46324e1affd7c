// SHA-1 and SHA-256 compression with the SHA instruction extensions.
//
// Only the kernels in this file are built for those instructions (through
// the target attribute); the dispatcher calls them after the capability
// test. Nothing here includes the library's shared inline helpers, so no
// copy of them compiled for these instructions can reach the rest of the
// library.

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "fipsmodule/sha/sha256_k.h"
#include "ozm_lc/base.h"

namespace ozm_lc {

void sha1_block_shaext(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha1_block_shaext);
void sha256_block_shaext(uint32_t *state, const uint8_t *data, size_t num_blocks)
    OZM_LC_SYMBOL(sha256_block_shaext);

#define OZM_SHAEXT_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four message words from |p| (any alignment), bytes put in the order that
// |byte_swap| gives.
OZM_SHAEXT_TARGET static inline __m128i load_words(const uint8_t *p, __m128i byte_swap) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), byte_swap);
}

// Four SHA-1 rounds of group |g| (0..19) with function |f| = g / 5. The
// message words of group g sit in m[g % 4]; the schedule for later groups is
// extended on the way: msg1 for group g + 3, the XOR for g + 2, msg2 for g + 1.
#define SHA1_GROUP(g, f, m0, m1, m2, m3)                        \
  do {                                                          \
    if ((g) == 0) {                                             \
      e0 = _mm_add_epi32(e0, m0);                               \
    } else {                                                    \
      e0 = _mm_sha1nexte_epu32(e1, m0);                         \
    }                                                           \
    e1 = abcd;                                                  \
    if ((g) >= 3 && (g) <= 18) m1 = _mm_sha1msg2_epu32(m1, m0); \
    abcd = _mm_sha1rnds4_epu32(abcd, e0, f);                    \
    if ((g) >= 1 && (g) <= 16) m3 = _mm_sha1msg1_epu32(m3, m0); \
    if ((g) >= 2 && (g) <= 17) m2 = _mm_xor_si128(m2, m0);      \
  } while (0)

OZM_SHAEXT_TARGET void sha1_block_shaext(uint32_t *state, const uint8_t *data, size_t num_blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  abcd = _mm_shuffle_epi32(abcd, 0x1B);

  while (num_blocks--) {
    const __m128i abcd_save = abcd;
    const __m128i e_save = e0;
    __m128i e1;
    __m128i w0 = load_words(data, byte_swap);
    __m128i w1 = load_words(data + 16, byte_swap);
    __m128i w2 = load_words(data + 32, byte_swap);
    __m128i w3 = load_words(data + 48, byte_swap);

    // Arguments: the current group's words, then the slots that group g
    // updates for g + 1 (msg2), g + 3 (msg1) and g + 2 (XOR), i.e. the
    // words of groups g - 3, g - 1 and g - 2.
    SHA1_GROUP(0, 0, w0, w1, w2, w3);
    SHA1_GROUP(1, 0, w1, w2, w3, w0);
    SHA1_GROUP(2, 0, w2, w3, w0, w1);
    SHA1_GROUP(3, 0, w3, w0, w1, w2);
    SHA1_GROUP(4, 0, w0, w1, w2, w3);
    SHA1_GROUP(5, 1, w1, w2, w3, w0);
    SHA1_GROUP(6, 1, w2, w3, w0, w1);
    SHA1_GROUP(7, 1, w3, w0, w1, w2);
    SHA1_GROUP(8, 1, w0, w1, w2, w3);
    SHA1_GROUP(9, 1, w1, w2, w3, w0);
    SHA1_GROUP(10, 2, w2, w3, w0, w1);
    SHA1_GROUP(11, 2, w3, w0, w1, w2);
    SHA1_GROUP(12, 2, w0, w1, w2, w3);
    SHA1_GROUP(13, 2, w1, w2, w3, w0);
    SHA1_GROUP(14, 2, w2, w3, w0, w1);
    SHA1_GROUP(15, 3, w3, w0, w1, w2);
    SHA1_GROUP(16, 3, w0, w1, w2, w3);
    SHA1_GROUP(17, 3, w1, w2, w3, w0);
    SHA1_GROUP(18, 3, w2, w3, w0, w1);
    SHA1_GROUP(19, 3, w3, w0, w1, w2);

    e0 = _mm_sha1nexte_epu32(e1, e_save);
    abcd = _mm_add_epi32(abcd, abcd_save);
    data += 64;
  }

  abcd = _mm_shuffle_epi32(abcd, 0x1B);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), abcd);
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Four SHA-256 rounds of group |g| (0..15) over the words in |m0|; on the
// way, msg1 prepares group g + 3 in |m3| (the words of g - 1) and, from
// group 3 on, group g + 1 is completed in |m1| (the words of g - 3).
#define SHA256_GROUP(g, m0, m1, m2, m3)                                                           \
  do {                                                                                            \
    __m128i wk =                                                                                  \
        _mm_add_epi32(m0, _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256K + 4 * (g)))); \
    cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                                 \
    if ((g) >= 3 && (g) <= 14) {                                                                  \
      m1 = _mm_add_epi32(m1, _mm_alignr_epi8(m0, m3, 4));                                         \
      m1 = _mm_sha256msg2_epu32(m1, m0);                                                          \
    }                                                                                             \
    wk = _mm_shuffle_epi32(wk, 0x0E);                                                             \
    abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);                                                 \
    if ((g) >= 1 && (g) <= 12) m3 = _mm_sha256msg1_epu32(m3, m0);                                 \
  } while (0)

OZM_SHAEXT_TARGET void sha256_block_shaext(uint32_t *state, const uint8_t *data,
                                           size_t num_blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
  // The round instruction wants (A, B, E, F) and (C, D, G, H).
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  while (num_blocks--) {
    const __m128i abef_save = abef;
    const __m128i cdgh_save = cdgh;
    __m128i w0 = load_words(data, byte_swap);
    __m128i w1 = load_words(data + 16, byte_swap);
    __m128i w2 = load_words(data + 32, byte_swap);
    __m128i w3 = load_words(data + 48, byte_swap);

    SHA256_GROUP(0, w0, w1, w2, w3);
    SHA256_GROUP(1, w1, w2, w3, w0);
    SHA256_GROUP(2, w2, w3, w0, w1);
    SHA256_GROUP(3, w3, w0, w1, w2);
    SHA256_GROUP(4, w0, w1, w2, w3);
    SHA256_GROUP(5, w1, w2, w3, w0);
    SHA256_GROUP(6, w2, w3, w0, w1);
    SHA256_GROUP(7, w3, w0, w1, w2);
    SHA256_GROUP(8, w0, w1, w2, w3);
    SHA256_GROUP(9, w1, w2, w3, w0);
    SHA256_GROUP(10, w2, w3, w0, w1);
    SHA256_GROUP(11, w3, w0, w1, w2);
    SHA256_GROUP(12, w0, w1, w2, w3);
    SHA256_GROUP(13, w1, w2, w3, w0);
    SHA256_GROUP(14, w2, w3, w0, w1);
    SHA256_GROUP(15, w3, w0, w1, w2);

    abef = _mm_add_epi32(abef, abef_save);
    cdgh = _mm_add_epi32(cdgh, cdgh_save);
    data += 64;
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), hgfe);
}

}  // namespace ozm_lc
