// ChaCha20 with its kernel choice by length, and HChaCha20.

#include <assert.h>
#include <string.h>

#include "chacha/internal.h"
#include "ozm_lc/cpu.h"

namespace ozm_lc {

namespace {

// Runs ChaCha20 over a buffer and derives subkeys with HChaCha20. chacha20_xor_with_counter loads
// key and nonce into words, cuts the input where the block counter would wrap, and passes each
// piece to chacha20_ctr32_dispatch, which picks a kernel by length and processor. The portable
// kernel and hchacha20 share the same twenty rounds in rounds().
const uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline uint32_t load_u32_le(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void store_u32_le(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t rotl_u32(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

// Works on an array named x in the enclosing scope; the arguments are indices into it.
#define QUARTERROUND(a, b, c, d)    \
  x[a] += x[b];                     \
  x[d] = rotl_u32(x[d] ^ x[a], 16); \
  x[c] += x[d];                     \
  x[b] = rotl_u32(x[b] ^ x[c], 12); \
  x[a] += x[b];                     \
  x[d] = rotl_u32(x[d] ^ x[a], 8);  \
  x[c] += x[d];                     \
  x[b] = rotl_u32(x[b] ^ x[c], 7);

// Each pass does four column quarter rounds and then four diagonal ones, so ten passes make twenty
// rounds.
void rounds(uint32_t x[16]) {
  for (int i = 0; i < 10; i++) {
    QUARTERROUND(0, 4, 8, 12)
    QUARTERROUND(1, 5, 9, 13)
    QUARTERROUND(2, 6, 10, 14)
    QUARTERROUND(3, 7, 11, 15)
    QUARTERROUND(0, 5, 10, 15)
    QUARTERROUND(1, 6, 11, 12)
    QUARTERROUND(2, 7, 8, 13)
    QUARTERROUND(3, 4, 9, 14)
  }
}

// MOVBE without XSAVE marks the processors on which the four-way kernel
// loses to the one-way kernel for short inputs.
int cpu_movbe_without_xsave(const uint32_t *w) {
  return (w[1] & (1u << 26)) == 0 && (w[1] & (1u << 22)) != 0;
}

}  // namespace

void chacha20_core(uint8_t out[64], const uint32_t input[16]) {
  uint32_t x[16];
  memcpy(x, input, sizeof(x));
  rounds(x);
  // Adding the input words back keeps the rounds from simply being run backwards from the output.
  for (int i = 0; i < 16; i++) store_u32_le(out + 4 * i, x[i] + input[i]);
}

void chacha20_ctr32_generic(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                            const uint32_t counter_and_nonce[4]) {
  uint32_t input[16];
  memcpy(input, kSigma, sizeof(kSigma));
  memcpy(input + 4, key, 32);
  memcpy(input + 12, counter_and_nonce, 16);
  uint8_t buf[64];
  while (len > 0) {
    chacha20_core(buf, input);
    const size_t todo = len < 64 ? len : 64;
    for (size_t i = 0; i < todo; i++) out[i] = in[i] ^ buf[i];
    out += todo;
    in += todo;
    len -= todo;
    input[12]++;
  }
}

ChachaKernel chacha20_kernel_for(size_t len, const char **name) {
  const uint32_t *w = cpu_capabilities();
  struct Choice {
    const char *name;
    ChachaKernel kernel;
  } c = {"generic", chacha20_ctr32_generic};
  // Pieces of up to 128 bytes stay on the generic kernel. From 129 to 192 bytes without AVX2, a
  // processor matching cpu_movbe_without_xsave gets the one-way kernel; above 192 it gets the
  // four-way one.
  if (len > 128 && cpu_has_avx2_in(w)) {
    c = {"avx2", chacha20_ctr32_avx2};
  } else if (len > 128 && cpu_cap_word1_bit9_in(w) && (len > 192 || !cpu_movbe_without_xsave(w))) {
    c = {"ssse3_4x", chacha20_ctr32_ssse3_4x};
  } else if (len > 128 && cpu_cap_word1_bit9_in(w)) {
    c = {"ssse3", chacha20_ctr32_ssse3};
  }
  if (name != nullptr) *name = c.name;
  return c.kernel;
}

void chacha20_ctr32_dispatch(uint8_t *out, const uint8_t *in, size_t len, const uint32_t key[8],
                             const uint32_t counter_and_nonce[4]) {
  if (len == 0) return;
  chacha20_kernel_for(len, nullptr)(out, in, len, key, counter_and_nonce);
}

int buffers_alias(const uint8_t *a, size_t a_len, const uint8_t *b, size_t b_len) {
  if (a_len == 0 || b_len == 0) return 0;
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  // Two half-open ranges overlap when each starts before the other ends; ranges that merely touch
  // do not.
  return x < y + b_len && y < x + a_len;
}

void chacha20_xor_with_counter(uint8_t *out, const uint8_t *in, size_t in_len,
                               const uint8_t key[32], const uint8_t nonce[12], uint32_t counter) {
  // Working in place is allowed, a partial overlap is not: output would overwrite input not yet
  // read.
  assert(!buffers_alias(out, in_len, in, in_len) || in == out);
  uint32_t key_words[8], block[4];
  for (int i = 0; i < 8; i++) key_words[i] = load_u32_le(key + 4 * i);
  block[0] = counter;
  for (int i = 0; i < 3; i++) block[1 + i] = load_u32_le(nonce + 4 * i);
  while (in_len > 0) {
    // The bytes left before the 32-bit counter would pass 2^32 - 1.
    const uint64_t room = 64 * (uint64_t{1} << 32) - 64 * static_cast<uint64_t>(block[0]);
    // With counter 0xFFFFFFFF the room is 64 bytes, so a 100-byte input is split into 64 and 36.
    const size_t n = in_len < room ? in_len : static_cast<size_t>(room);
    chacha20_ctr32_dispatch(out, in, n, key_words, block);
    in += n;
    out += n;
    in_len -= n;
    // The piece after a split starts at block 0 with the nonce words unchanged.
    block[0] = 0;
  }
}

void hchacha20(uint8_t out[32], const uint8_t key[32], const uint8_t nonce[16]) {
  uint32_t x[16];
  memcpy(x, kSigma, sizeof(kSigma));
  for (int i = 0; i < 8; i++) x[4 + i] = load_u32_le(key + 4 * i);
  // All sixteen nonce bytes fill words 12 to 15, so there is no separate block counter.
  for (int i = 0; i < 4; i++) x[12 + i] = load_u32_le(nonce + 4 * i);
  rounds(x);
  // Unlike chacha20_core, the input words are not added back; the output is words 0 to 3 and 12 to
  // 15 as the rounds left them.
  for (int i = 0; i < 4; i++) {
    store_u32_le(out + 4 * i, x[i]);
    store_u32_le(out + 16 + 4 * i, x[12 + i]);
  }
}

}  // namespace ozm_lc
