// The Kyber sets' own FIPS 202 sponge, kept apart from the library's digest
// code so that the round-3 sets stand on nothing else.
#include <string.h>

#include "internal.h"

namespace ozm_lc {

namespace {

// Hashes and stretches bytes with the Keccak-f[1600] permutation over 25 little-endian 64-bit
// lanes. Input is XORed into the first rate bytes of the state, padding is added, and output is
// read back from the same bytes. Both ways of absorbing stop with the padded block not yet
// permuted, so the squeezing code permutes before it reads. Incremental use must go init,
// absorb_more, finalize, squeeze, because pos counts absorbed bytes up to finalize and squeezed
// bytes after it.
const uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rotation of lane x + 5y, and the lane it moves to under pi, in the order
// the rho-pi walk visits them starting from lane 1.
const uint8_t kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
const uint8_t kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

inline uint64_t rol(uint64_t x, unsigned n) {
  // The mask turns a right shift by 64, which is undefined, into a shift by 0 when n is 0. n
  // itself must stay below 64.
  return (x << n) | (x >> ((64 - n) & 63));
}

// Builds the lane from single bytes, so the result is little-endian on every host and |p| needs no
// alignment.
inline uint64_t load64(const uint8_t *p) {
  uint64_t r = 0;
  for (int i = 0; i < 8; i++) r |= static_cast<uint64_t>(p[i]) << (8 * i);
  return r;
}

inline void store64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void round(uint64_t a[25], uint64_t rc) {
  uint64_t c[5];
  for (int x = 0; x < 5; x++) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  for (int x = 0; x < 5; x++) {
    // Theta: (x + 4) % 5 is the column to the left without a negative index. All five parities are
    // taken before any lane changes.
    uint64_t d = c[(x + 4) % 5] ^ rol(c[(x + 1) % 5], 1);
    for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
  }
  // Pi moves every lane but lane 0 in one cycle of 24, so a single saved lane is enough to work in
  // place. The walk puts lane 1, rotated by 1, into lane 10, then the old lane 10, rotated by 3,
  // into lane 7, and ends by filling lane 1.
  uint64_t t = a[1];
  for (int i = 0; i < 24; i++) {
    uint64_t next = a[kPi[i]];
    a[kPi[i]] = rol(t, kRho[i]);
    t = next;
  }
  for (int y = 0; y < 25; y += 5) {
    uint64_t row[5];
    // Chi needs the old values of the whole row: without the copy, x = 3 and x = 4 would read
    // lanes already rewritten.
    for (int x = 0; x < 5; x++) row[x] = a[y + x];
    for (int x = 0; x < 5; x++) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
  }
  a[0] ^= rc;
}

// XORs bytes into the state from byte position |pos| on.
inline void xor_bytes(uint64_t s[25], unsigned pos, const uint8_t *in, size_t len) {
  for (size_t i = 0; i < len; i++) {
    // Byte position 10, for example, is lane 1 shifted left by 16 bits.
    s[(pos + i) / 8] ^= static_cast<uint64_t>(in[i]) << (8 * ((pos + i) % 8));
  }
}

// Permutes as soon as a block is full, so pos is below the rate on return and finalize has room
// for its domain byte. At rate 168 with pos 160, an input of 20 bytes gives 8 to the current block
// and 12 to the next.
void absorb_more(KyberKeccakState *state, unsigned rate, const uint8_t *in, size_t inlen) {
  while (inlen > 0) {
    size_t take = rate - state->pos;
    if (take > inlen) take = inlen;
    xor_bytes(state->s, state->pos, in, take);
    state->pos += static_cast<unsigned>(take);
    in += take;
    inlen -= take;
    if (state->pos == rate) {
      kyber_keccak_f1600(state->s);
      state->pos = 0;
    }
  }
}

void finalize(KyberKeccakState *state, unsigned rate, uint8_t domain) {
  state->s[state->pos / 8] ^= static_cast<uint64_t>(domain) << (8 * (state->pos % 8));
  // Sets the top bit of the last rate byte. If pos is rate - 1, the domain byte shares that byte,
  // and XOR keeps both: 0x1F ^ 0x80 = 0x9F.
  state->s[rate / 8 - 1] ^= 1ULL << 63;
  // Marks the block as used up, which makes the next squeeze permute the padded block before
  // reading it.
  state->pos = rate;
}

}  // namespace

void kyber_keccak_f1600(uint64_t state[25]) {
  for (int i = 0; i < 24; i += 2) {
    round(state, kRoundConstants[i]);
    round(state, kRoundConstants[i + 1]);
  }
}

void kyber_keccak_absorb_once(uint64_t state[25], unsigned rate, const uint8_t *in, size_t inlen,
                              uint8_t domain) {
  memset(state, 0, 25 * sizeof(uint64_t));
  // An input of exactly one rate is absorbed as a full block and leaves inlen at 0, so the padding
  // gets a block of its own. The rate must be a multiple of 8, since blocks are read by lanes.
  while (inlen >= rate) {
    for (unsigned i = 0; i < rate / 8; i++) state[i] ^= load64(in + 8 * i);
    kyber_keccak_f1600(state);
    in += rate;
    inlen -= rate;
  }
  xor_bytes(state, 0, in, inlen);
  state[inlen / 8] ^= static_cast<uint64_t>(domain) << (8 * (inlen % 8));
  state[rate / 8 - 1] ^= 1ULL << 63;
}

void kyber_keccak_squeeze_blocks(uint8_t *out, size_t blocks, uint64_t state[25], unsigned rate) {
  for (; blocks > 0; blocks--, out += rate) {
    kyber_keccak_f1600(state);
    for (unsigned i = 0; i < rate / 8; i++) store64(out + 8 * i, state[i]);
  }
}

// pos == rate means the block is spent. The permutation waits until another byte is wanted, so
// output taken in several calls equals output taken in one.
unsigned kyber_keccak_squeeze(uint8_t *out, size_t outlen, uint64_t state[25], unsigned pos,
                              unsigned rate) {
  while (outlen > 0) {
    if (pos == rate) {
      kyber_keccak_f1600(state);
      pos = 0;
    }
    for (; pos < rate && outlen > 0; pos++, outlen--) {
      *out++ = static_cast<uint8_t>(state[pos / 8] >> (8 * (pos % 8)));
    }
  }
  return pos;
}

void kyber_sha3_256(uint8_t out[32], const uint8_t *in, size_t inlen) {
  uint64_t s[25];
  kyber_keccak_absorb_once(s, KYBER_SHA3_256_RATE, in, inlen, 0x06);
  kyber_keccak_f1600(s);
  // 32 bytes are well inside the 136-byte rate, so one permutation yields the whole digest.
  for (int i = 0; i < 4; i++) store64(out + 8 * i, s[i]);
}

void kyber_sha3_512(uint8_t out[64], const uint8_t *in, size_t inlen) {
  uint64_t s[25];
  kyber_keccak_absorb_once(s, KYBER_SHA3_512_RATE, in, inlen, 0x06);
  kyber_keccak_f1600(s);
  for (int i = 0; i < 8; i++) store64(out + 8 * i, s[i]);
}

void kyber_shake128_absorb(KyberKeccakState *state, const uint8_t *in, size_t inlen) {
  kyber_keccak_absorb_once(state->s, KYBER_SHAKE128_RATE, in, inlen, 0x1F);
  state->pos = KYBER_SHAKE128_RATE;
}

// Leaves pos alone: it is still at the rate after absorbing, which also fits a block read to its
// end. Call it only at a block boundary, as it would skip the rest of a partly read block.
void kyber_shake128_squeeze_blocks(uint8_t *out, size_t blocks, KyberKeccakState *state) {
  kyber_keccak_squeeze_blocks(out, blocks, state->s, KYBER_SHAKE128_RATE);
}

void kyber_shake256_absorb(KyberKeccakState *state, const uint8_t *in, size_t inlen) {
  kyber_keccak_absorb_once(state->s, KYBER_SHAKE256_RATE, in, inlen, 0x1F);
  state->pos = KYBER_SHAKE256_RATE;
}

void kyber_shake256_squeeze_blocks(uint8_t *out, size_t blocks, KyberKeccakState *state) {
  kyber_keccak_squeeze_blocks(out, blocks, state->s, KYBER_SHAKE256_RATE);
}

void kyber_shake256_squeeze(uint8_t *out, size_t outlen, KyberKeccakState *state) {
  state->pos = kyber_keccak_squeeze(out, outlen, state->s, state->pos, KYBER_SHAKE256_RATE);
}

void kyber_keccak_absorb_136(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen) {
  KyberKeccakState state;
  kyber_shake256_absorb(&state, in, inlen);
  // Whole blocks go out by lanes and the tail by bytes: 192 bytes are one block of 136 plus 56.
  // For 32 bytes the block count is 0 and the byte form does the first permutation.
  size_t blocks = outlen / KYBER_SHAKE256_RATE;
  kyber_shake256_squeeze_blocks(out, blocks, &state);
  kyber_shake256_squeeze(out + blocks * KYBER_SHAKE256_RATE, outlen - blocks * KYBER_SHAKE256_RATE,
                         &state);
  memset(&state, 0, sizeof(state));
}

void kyber_shake256_prf(uint8_t *out, size_t outlen, const uint8_t key[32], uint8_t nonce) {
  uint8_t in[33];
  memcpy(in, key, 32);
  // The nonce follows the key as byte 33, so one key gives a separate stream for each nonce value.
  in[32] = nonce;
  kyber_keccak_absorb_136(out, outlen, in, sizeof(in));
}

void kyber_xof_absorb(KyberKeccakState *state, const uint8_t rho[32], uint8_t x, uint8_t y) {
  uint8_t in[34];
  memcpy(in, rho, 32);
  // The order of x and y matters: swapping them selects the stream of the mirrored matrix entry.
  in[32] = x;
  in[33] = y;
  kyber_shake128_absorb(state, in, sizeof(in));
}

void kyber_shake128_init(KyberKeccakState *state) {
  memset(state, 0, sizeof(*state));
}

void kyber_shake128_absorb_more(KyberKeccakState *state, const uint8_t *in, size_t inlen) {
  absorb_more(state, KYBER_SHAKE128_RATE, in, inlen);
}

void kyber_shake128_finalize(KyberKeccakState *state) {
  finalize(state, KYBER_SHAKE128_RATE, 0x1F);
}

void kyber_shake128_squeeze(uint8_t *out, size_t outlen, KyberKeccakState *state) {
  state->pos = kyber_keccak_squeeze(out, outlen, state->s, state->pos, KYBER_SHAKE128_RATE);
}

void kyber_shake256_init(KyberKeccakState *state) {
  memset(state, 0, sizeof(*state));
}

void kyber_shake256_absorb_more(KyberKeccakState *state, const uint8_t *in, size_t inlen) {
  absorb_more(state, KYBER_SHAKE256_RATE, in, inlen);
}

void kyber_shake256_finalize(KyberKeccakState *state) {
  finalize(state, KYBER_SHAKE256_RATE, 0x1F);
}

void kyber_shake128(uint8_t *out, size_t outlen, const uint8_t *in, size_t inlen) {
  KyberKeccakState state;
  kyber_shake128_absorb(&state, in, inlen);
  kyber_shake128_squeeze(out, outlen, &state);
}

}  // namespace ozm_lc
