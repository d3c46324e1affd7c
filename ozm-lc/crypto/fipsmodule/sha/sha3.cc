// SHA-3 and SHAKE over the sponge: absorb, one fixed finish or a stream of
// squeezes.

#include <string.h>

#include "ozm_lc/constant_time.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/sha3.h"

namespace ozm_lc {

namespace {

// kAbsorbing must stay 0 and kSqueezing nonzero, because the phase is also passed to
// keccak1600_squeeze as its |permute_first| flag.
enum : uint8_t { kAbsorbing = 0, kSqueezing = 1, kFinished = 2 };

}  // namespace

// Resets the sponge but leaves the rate, pad byte and output length alone, so a state that was set
// up once can start a new message with the same parameters.
void keccak_ctx_zero(KeccakState *state) {
  memset(state->A, 0, sizeof(state->A));
  state->buf_used = 0;
  state->phase = kAbsorbing;
}

int keccak_init(KeccakState *state, uint8_t pad_byte, size_t rate, size_t bits) {
  // Refused before anything is written, so a failed init leaves the state as it was.
  if ((pad_byte != 0x06 && pad_byte != 0x1F) || rate > OZM_SHA3_MAX_BLOCKSIZE) return 0;
  keccak_ctx_zero(state);
  state->rate = rate;
  state->out_len = bits / 8;
  state->pad_byte = pad_byte;
  return 1;
}

int SHA3_Init(KeccakState *state, size_t bits) {
  if (state == nullptr) return 0;
  if (bits != 224 && bits != 256 && bits != 384 && bits != 512) return 0;
  // The capacity is twice the digest size: 256 bits gives 32 bytes, and 200 - 64 is a rate of 136.
  return keccak_init(state, 0x06, 200 - 2 * (bits / 8), bits);
}

int SHAKE_Init(KeccakState *state, size_t rate) {
  if (state == nullptr) return 0;
  if (rate != OZM_SHAKE128_RATE && rate != OZM_SHAKE256_RATE) return 0;
  return keccak_init(state, 0x1F, rate, 0);
}

// While absorbing, |buf_used| counts pending input and is below |rate| between calls, which
// keccak_pad relies on to place its pad byte. With a rate of 136, 100 bytes pending and 200 new
// ones, 36 complete the buffer, 136 are absorbed straight from |data| and 28 are kept.
int keccak_absorb(KeccakState *state, const uint8_t *data, size_t len) {
  if (state->phase != kAbsorbing) return 0;
  size_t rate = state->rate;
  if (state->buf_used != 0) {
    size_t room = rate - state->buf_used;
    if (len < room) {
      memcpy(state->buf + state->buf_used, data, len);
      state->buf_used += len;
      return 1;
    }
    memcpy(state->buf + state->buf_used, data, room);
    if (keccak1600_absorb(state->A, state->buf, rate, rate) != 0) return 0;
    state->buf_used = 0;
    data += room;
    len -= room;
  }
  if (len >= rate) {
    size_t rest = keccak1600_absorb(state->A, data, len, rate);
    data += len - rest;
    len = rest;
  }
  memcpy_safe(state->buf, data, len);
  state->buf_used = len;
  return 1;
}

int sha3_update(KeccakState *state, const void *data, size_t len) {
  if (state == nullptr || (data == nullptr && len != 0)) return 0;
  if (len == 0) return 1;
  return keccak_absorb(state, static_cast<const uint8_t *>(data), len);
}

int shake_absorb(KeccakState *state, const void *data, size_t len) {
  return sha3_update(state, data, len);
}

// Leaves the phase at kAbsorbing, so the caller has to advance it. Clearing |buf_used| matters to
// SHAKE_Squeeze, which reuses the field to count unread output.
int keccak_pad(uint8_t *unused, KeccakState *state) {
  (void)unused;
  if (state->phase != kAbsorbing) return 0;
  size_t rate = state->rate;
  memset(state->buf + state->buf_used, 0, rate - state->buf_used);
  state->buf[state->buf_used] = state->pad_byte;
  // OR rather than assignment, since the pad byte may sit in this same last position: 0x06 then
  // becomes 0x86.
  state->buf[rate - 1] |= 0x80;
  keccak1600_absorb(state->A, state->buf, rate, rate);
  state->buf_used = 0;
  return 1;
}

namespace {

// Steps shared by SHA3_Final and shake_final once the length is known.
int finish(uint8_t *out, KeccakState *state, size_t len) {
  if (!keccak_pad(nullptr, state)) return 0;
  // The phase is still kAbsorbing, that is 0, or keccak_pad would have failed. The first block is
  // therefore read without another permutation, the absorb having just done one.
  keccak1600_squeeze(state->A, out, len, state->rate, state->phase);
  state->phase = kFinished;
  fips_indicator_approved_noop();
  return 1;
}

}  // namespace

int SHA3_Final(uint8_t *out, KeccakState *state) {
  if (out == nullptr || state == nullptr) return 0;
  // A state from SHAKE_Init has no output length yet, so this succeeds without writing, padding or
  // changing the phase.
  if (state->out_len == 0) return 1;
  return finish(out, state, state->out_len);
}

int shake_final(uint8_t *out, KeccakState *state, size_t len) {
  if (out == nullptr || state == nullptr) return 0;
  state->out_len = len;
  if (len == 0) return 1;
  return finish(out, state, len);
}

// Output may be drawn in pieces of any size. Unread bytes sit at the end of |buf| and |buf_used|
// counts them: with a rate of 136, asking for 10 bytes fills the buffer and leaves 126, and the
// next call reads from offset 10.
int SHAKE_Squeeze(uint8_t *out, KeccakState *state, size_t len) {
  if (out == nullptr || state == nullptr) return 0;
  state->out_len = len;
  if (len == 0) return 1;
  if (state->phase == kFinished) return 0;
  if (state->phase == kAbsorbing && !keccak_pad(nullptr, state)) return 0;

  size_t rate = state->rate;
  if (state->buf_used >= len) {
    memcpy(out, state->buf + rate - state->buf_used, len);
    state->buf_used -= len;
    return 1;
  }
  memcpy_safe(out, state->buf + rate - state->buf_used, state->buf_used);
  out += state->buf_used;
  len -= state->buf_used;
  state->buf_used = 0;

  if (len > rate) {
    size_t whole = (len / rate) * rate;
    // Whole blocks go directly to |out|. The phase is 0 only for the first block after padding, so
    // it must move to kSqueezing here, or the next squeeze would repeat the last block.
    keccak1600_squeeze(state->A, out, whole, rate, state->phase);
    state->phase = kSqueezing;
    out += whole;
    len -= whole;
  }
  if (len != 0) {
    // A full block is squeezed even for a short request, because keccak1600_squeeze cannot resume
    // inside a block.
    keccak1600_squeeze(state->A, state->buf, rate, rate, state->phase);
    memcpy(out, state->buf, len);
    state->buf_used = rate - len;
    state->phase = kSqueezing;
  }
  return 1;
}

int sha3_224_init(KeccakState *state) {
  return SHA3_Init(state, 224);
}
int sha3_256_init(KeccakState *state) {
  return SHA3_Init(state, 256);
}
int sha3_384_init(KeccakState *state) {
  return SHA3_Init(state, 384);
}
int sha3_512_init(KeccakState *state) {
  return SHA3_Init(state, 512);
}
int sha3_224_update(KeccakState *state, const void *data, size_t len) {
  return sha3_update(state, data, len);
}
int sha3_256_update(KeccakState *state, const void *data, size_t len) {
  return sha3_update(state, data, len);
}
int sha3_384_update(KeccakState *state, const void *data, size_t len) {
  return sha3_update(state, data, len);
}
int sha3_512_update(KeccakState *state, const void *data, size_t len) {
  return sha3_update(state, data, len);
}
// The size in the name is not checked; the length written is the one stored by the init function.
int sha3_224_final(uint8_t *out, KeccakState *state) {
  return SHA3_Final(out, state);
}
int sha3_256_final(uint8_t *out, KeccakState *state) {
  return SHA3_Final(out, state);
}
int sha3_384_final(uint8_t *out, KeccakState *state) {
  return SHA3_Final(out, state);
}
int sha3_512_final(uint8_t *out, KeccakState *state) {
  return SHA3_Final(out, state);
}

namespace {

uint8_t *sha3_oneshot(size_t bits, const uint8_t *data, size_t len, uint8_t *out) {
  fips_indicator_lock();
  KeccakState state;
  int ok = SHA3_Init(&state, bits) && sha3_update(&state, data, len) && SHA3_Final(out, &state);
  // The wipe and the unlock run whether or not the hash succeeded, so the failure return has to
  // stay below them.
  mem_secure_zero(&state, sizeof(state));
  fips_indicator_unlock();
  if (!ok) return nullptr;
  fips_indicator_approved_noop();
  return out;
}

// An |out_len| of 0 counts as success and returns |out|, while a null |out| makes shake_final fail
// and gives nullptr.
uint8_t *shake_oneshot(size_t rate, const uint8_t *data, size_t len, uint8_t *out, size_t out_len) {
  fips_indicator_lock();
  KeccakState state;
  int ok = SHAKE_Init(&state, rate) && shake_absorb(&state, data, len) &&
           shake_final(out, &state, out_len);
  mem_secure_zero(&state, sizeof(state));
  fips_indicator_unlock();
  if (!ok) return nullptr;
  fips_indicator_approved_noop();
  return out;
}

}  // namespace

uint8_t *sha3_224_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(224, data, len, out);
}
uint8_t *sha3_256_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(256, data, len, out);
}
uint8_t *sha3_384_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(384, data, len, out);
}
uint8_t *sha3_512_oneshot(const uint8_t *data, size_t len, uint8_t *out) {
  return sha3_oneshot(512, data, len, out);
}
uint8_t *shake128_oneshot(const uint8_t *data, size_t len, uint8_t *out, size_t out_len) {
  return shake_oneshot(OZM_SHAKE128_RATE, data, len, out, out_len);
}
uint8_t *shake256_oneshot(const uint8_t *data, size_t len, uint8_t *out, size_t out_len) {
  return shake_oneshot(OZM_SHAKE256_RATE, data, len, out, out_len);
}

}  // namespace ozm_lc
