// The Merkle-Damgard buffering and padding shared by MD4, MD5, SHA-1,
// SHA-224/256 and RIPEMD-160: 64-byte blocks, a 64-bit bit count held as two
// 32-bit halves.
//
//   md32_update(sha1_block, st->h, st->block, 64, &st->block_len,
//               &st->bits_high, &st->bits_low, in, len);
//   md32_final(sha1_block, st->h, st->block, 64, &st->block_len,
//              st->bits_high, st->bits_low, /*big_endian=*/1);
//   // the digest is now in st->h
//
// The inline front ends below drive those two over a state record with the
// fields h[], bits_low, bits_high, block[64] and block_len; each algorithm
// keeps its own block function and byte order:
//
//   int md5_update(Md5State *st, const void *data, size_t len) {
//     md32_state_update<md5_block_x86_64>(st, data, len);
//     return 1;
//   }
#ifndef OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H
#define OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H

#include <assert.h>
#include <string.h>

#include "ozm_lc/base.h"
#include "ozm_lc/constant_time.h"

namespace ozm_lc {

// Compresses |num_blocks| whole blocks into the chaining words |h|.
typedef void (*Md32BlockFunc)(uint32_t *h, const uint8_t *data, size_t num_blocks);

// Adds |len| bytes of |in| to the message; whole blocks go to |block_func|
// straight from |in|, in one call.
void md32_update(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                 uint32_t *num, uint32_t *Nh, uint32_t *Nl, const uint8_t *in, size_t len)
    OZM_LC_SYMBOL(md32_update);

// Pads and compresses the last block(s); afterwards *num is 0 and |data| is
// zero. |big_endian| picks the byte order of the length field.
void md32_final(Md32BlockFunc block_func, uint32_t *h, uint8_t *data, size_t block_size,
                uint32_t *num, uint32_t Nh, uint32_t Nl, int big_endian) OZM_LC_SYMBOL(md32_final);

// The front ends are static so that no copy of them becomes a link symbol.

// The bodies of md32_update and md32_final, always inlined: where the front
// ends below name the block function and the block size, the block calls
// become direct and the fixed-size clearing inline, which is most of a short
// message's cost beside the compression.
__attribute__((always_inline)) static inline void md32_update_body(Md32BlockFunc block_func,
                                                                   uint32_t *h, uint8_t *data,
                                                                   size_t block_size, uint32_t *num,
                                                                   uint32_t *Nh, uint32_t *Nl,
                                                                   const uint8_t *in, size_t len) {
  if (len == 0) return;
  uint32_t l = *Nl + (static_cast<uint32_t>(len) << 3);
  if (l < *Nl) (*Nh)++;
  *Nh += static_cast<uint32_t>(static_cast<uint64_t>(len) >> 29);
  *Nl = l;

  size_t n = *num;
  if (n != 0) {
    if (len < block_size && n + len < block_size) {
      memcpy(data + n, in, len);
      *num += static_cast<uint32_t>(len);
      return;
    }
    memcpy(data + n, in, block_size - n);
    block_func(h, data, 1);
    in += block_size - n;
    len -= block_size - n;
    *num = 0;
    memset(data, 0, block_size);
  }
  n = len / block_size;
  if (n > 0) {
    block_func(h, in, n);
    in += n * block_size;
    len -= n * block_size;
  }
  if (len != 0) {
    *num = static_cast<uint32_t>(len);
    memcpy(data, in, len);
  }
}

// The padded block is put together in 16-byte lanes and stored whole. The
// kernel reads the block back right away, and a load over a run of narrower
// stores waits for them to reach the cache: a stall that every short
// message would pay in its final.
typedef uint8_t Md32Lane __attribute__((vector_size(16)));

// |v| as the word whose bytes in memory are |v|'s big-endian (or, with
// |big_endian| clear, little-endian) bytes.
static inline uint32_t md32_length_word(uint32_t v, int big_endian) {
  const bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  return (big_endian != 0) == host_little ? __builtin_bswap32(v) : v;
}

__attribute__((always_inline)) static inline void md32_final_body(Md32BlockFunc block_func,
                                                                  uint32_t *h, uint8_t *data,
                                                                  size_t block_size, uint32_t *num,
                                                                  uint32_t Nh, uint32_t Nl,
                                                                  int big_endian) {
  constexpr size_t kLanes = 4;
  assert(block_size == kLanes * sizeof(Md32Lane));
  (void)block_size;
  const uint8_t n = static_cast<uint8_t>(*num);
  Md32Lane lane[kLanes];
  memcpy(lane, data, sizeof(lane));
  // Keep the message bytes below n, put 0x80 at n, clear the rest.
  Md32Lane index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#pragma GCC unroll 4
  for (size_t k = 0; k < kLanes; k++) {
    Md32Lane keep = reinterpret_cast<Md32Lane>(index < n);
    Md32Lane mark = reinterpret_cast<Md32Lane>(index == n);
    lane[k] = (lane[k] & keep) | (mark & 0x80);
    index += 16;
  }
  if (n >= kLanes * sizeof(Md32Lane) - 8) {
    // No room for the length: this block goes as it is, the length in one
    // more.
    memcpy(data, lane, sizeof(lane));
    block_func(h, data, 1);
    memset(lane, 0, sizeof(lane));
  }
  typedef uint32_t Md32Words __attribute__((vector_size(16)));
  const uint32_t first = big_endian ? Nh : Nl, second = big_endian ? Nl : Nh;
  Md32Words length = {0, 0, md32_length_word(first, big_endian),
                      md32_length_word(second, big_endian)};
  lane[kLanes - 1] |= reinterpret_cast<Md32Lane>(length);
  memcpy(data, lane, sizeof(lane));
  block_func(h, data, 1);
  *num = 0;
  memset(data, 0, kLanes * sizeof(Md32Lane));
}

// Clears the whole record and loads the initial chaining words.
template <typename State, size_t N>
static inline void md32_state_init(State *state, const uint32_t (&iv)[N]) {
  static_assert(sizeof(state->h) == sizeof(iv), "one initial value per chaining word");
  memset(state, 0, sizeof(*state));
  memcpy(state->h, iv, sizeof(iv));
}

template <Md32BlockFunc Block, typename State>
static inline void md32_state_update(State *state, const void *data, size_t len) {
  md32_update_body(Block, state->h, state->block, sizeof(state->block), &state->block_len,
                   &state->bits_high, &state->bits_low, static_cast<const uint8_t *>(data), len);
}

// Pads and compresses the rest; the digest words are then in state->h.
template <Md32BlockFunc Block, bool kBigEndian, typename State>
static inline void md32_state_pad(State *state) {
  md32_final_body(Block, state->h, state->block, sizeof(state->block), &state->block_len,
                  state->bits_high, state->bits_low, kBigEndian);
}

// Writes the first |num_words| chaining words in the given byte order.
template <bool kBigEndian>
static inline void md32_store_words(uint8_t *out, const uint32_t *h, size_t num_words) {
  for (size_t i = 0; i < num_words; i++) {
    if constexpr (kBigEndian) {
      store_u32_be(out + 4 * i, h[i]);
    } else {
      store_u32_le(out + 4 * i, h[i]);
    }
  }
}

// The same for all of |h|; the count is known here, so the loop unrolls.
template <bool kBigEndian, size_t N>
static inline void md32_store_words(uint8_t *out, const uint32_t (&h)[N]) {
#pragma GCC unroll 8
  for (size_t i = 0; i < N; i++) {
    if constexpr (kBigEndian) {
      store_u32_be(out + 4 * i, h[i]);
    } else {
      store_u32_le(out + 4 * i, h[i]);
    }
  }
}

// Pads and writes every chaining word as the digest.
template <Md32BlockFunc Block, bool kBigEndian, typename State>
static inline void md32_state_final(uint8_t *out, State *state) {
  md32_state_pad<Block, kBigEndian>(state);
  md32_store_words<kBigEndian>(out, state->h);
}

// The chaining state on a block boundary, after |n| message bits; its words
// travel big-endian whatever the digest's byte order. Import refuses an |n|
// that is not a whole number of blocks, export a state that is not on one.
template <typename State>
static inline int md32_state_import(State *state, const uint8_t *h, uint64_t n) {
  if (n % (static_cast<uint64_t>(sizeof(state->block)) * 8) != 0) return 0;
  memset(state, 0, sizeof(*state));
  for (size_t i = 0; i < sizeof(state->h) / sizeof(state->h[0]); i++) {
    state->h[i] = load_u32_be(h + 4 * i);
  }
  state->bits_low = static_cast<uint32_t>(n);
  state->bits_high = static_cast<uint32_t>(n >> 32);
  return 1;
}

template <typename State>
static inline int md32_state_export(const State *state, uint8_t *out_h, uint64_t *out_n) {
  if (state->bits_low % (sizeof(state->block) * 8) != 0) return 0;
  md32_store_words<true>(out_h, state->h);
  *out_n = (static_cast<uint64_t>(state->bits_high) << 32) | state->bits_low;
  return 1;
}

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_DIGEST_MD32_COMMON_H
