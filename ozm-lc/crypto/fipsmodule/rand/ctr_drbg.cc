// CTR-DRBG of SP 800-90A with AES-256, no derivation function and a 32-bit
// counter field.

#include <string.h>

#include "fipsmodule/rand/internal.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/thread.h"

namespace ozm_lc {

namespace {

// The counter starts at 1 and is compared before each generate call, so one seeding allows exactly
// 2^48 calls.
constexpr uint64_t kMaxReseedCounter = uint64_t{1} << 48;
constexpr size_t kChunk = 8192;

// The Update of an all-zero Key and V: AES-256 under the zero key of the
// counter blocks 1, 2 and 3. XOR-ing a seed with it is the instantiate's
// first Update without running AES each time.
uint8_t g_zero_state[CTR_DRBG_ENTROPY_LEN];
CryptoOnce g_zero_state_once = CRYPTO_ONCE_INIT;

void compute_zero_state(void) {
  static const uint8_t kZeroKey[32] = {0};
  AesKey key;
  BlockFunction block;
  aes_ctr_set_key(&key, nullptr, &block, kZeroKey, sizeof(kZeroKey));
  for (int i = 0; i < 3; i++) {
    uint8_t counter[16] = {0};
    counter[15] = static_cast<uint8_t>(i + 1);
    block(counter, g_zero_state + 16 * i, &key);
  }
}

// The schedule and both function pointers are replaced together, since they must match each other.
// ctr32 may be null, in which case generate falls back to single blocks.
void set_key(CtrDrbgState *drbg, const uint8_t key[32]) {
  drbg->ctr32 = aes_ctr_set_key(&drbg->ks, nullptr, &drbg->block, key, 32);
}

}  // namespace

// Adds n modulo 2^32 to the last 4 bytes only. From 0xFFFFFFFF a step of 1 gives 0, and the upper
// 12 bytes do not change.
void ctr_drbg_increment_counter(CtrDrbgState *drbg, uint32_t n) {
  uint8_t *p = drbg->counter + 12;
  uint32_t c = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  c += n;
  p[0] = static_cast<uint8_t>(c >> 24);
  p[1] = static_cast<uint8_t>(c >> 16);
  p[2] = static_cast<uint8_t>(c >> 8);
  p[3] = static_cast<uint8_t>(c);
}

// Produces 48 bytes of key stream under the old key, mixes in data, and takes the first 32 bytes
// as the new key and the last 16 as the new V. Data shorter than 48 bytes counts as padded with
// zeros, and longer data is refused before the state changes.
int ctr_drbg_update(CtrDrbgState *drbg, const uint8_t *data, size_t data_len) {
  if (data_len > CTR_DRBG_ENTROPY_LEN) return 0;
  uint8_t temp[CTR_DRBG_ENTROPY_LEN];
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i += 16) {
    ctr_drbg_increment_counter(drbg, 1);
    drbg->block(drbg->counter, temp + i, &drbg->ks);
  }
  for (size_t i = 0; i < data_len; i++) temp[i] ^= data[i];
  set_key(drbg, temp);
  memcpy(drbg->counter, temp + 32, 16);
  mem_secure_zero(temp, sizeof(temp));
  return 1;
}

int ctr_drbg_instantiate(CtrDrbgState *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                         const uint8_t *personalization, size_t personalization_len) {
  // Overlapping buffers are refused because identical bytes would cancel out in the XOR below and
  // remove the entropy from the seed.
  if (buffers_alias(entropy, CTR_DRBG_ENTROPY_LEN, personalization, personalization_len) ||
      personalization_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  thread_run_once(&g_zero_state_once, compute_zero_state);
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < personalization_len; i++) seed[i] ^= personalization[i];
  for (size_t i = 0; i < CTR_DRBG_ENTROPY_LEN; i++) seed[i] ^= g_zero_state[i];
  set_key(drbg, seed);
  memcpy(drbg->counter, seed + 32, 16);
  drbg->reseed_counter = 1;
  mem_secure_zero(seed, sizeof(seed));
  return 1;
}

int ctr_drbg_reseed(CtrDrbgState *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t *additional, size_t additional_len) {
  if (buffers_alias(entropy, CTR_DRBG_ENTROPY_LEN, additional, additional_len) ||
      additional_len > CTR_DRBG_ENTROPY_LEN) {
    return 0;
  }
  uint8_t seed[CTR_DRBG_ENTROPY_LEN];
  memcpy(seed, entropy, CTR_DRBG_ENTROPY_LEN);
  for (size_t i = 0; i < additional_len; i++) seed[i] ^= additional[i];
  // Unlike instantiate, this goes through the current key and V, so the old state also contributes
  // to the new one.
  int ok = ctr_drbg_update(drbg, seed, sizeof(seed));
  mem_secure_zero(seed, sizeof(seed));
  if (!ok) return 0;
  drbg->reseed_counter = 1;
  return 1;
}

int ctr_drbg_generate(CtrDrbgState *drbg, uint8_t *out, size_t out_len, const uint8_t *additional,
                      size_t additional_len) {
  if (out_len > CTR_DRBG_MAX_GENERATE_LENGTH || drbg->reseed_counter > kMaxReseedCounter) {
    return 0;
  }
  // Also enforces the 48-byte limit on additional input before any output is written.
  if (additional_len != 0 && !ctr_drbg_update(drbg, additional, additional_len)) return 0;
  while (out_len >= 16) {
    size_t chunk = out_len < kChunk ? out_len : kChunk;
    // Only whole blocks are produced in the loop. A request for 100 bytes takes 96 here, as 6
    // blocks, and leaves 4 for the partial block below.
    chunk -= chunk % 16;
    size_t n = chunk / 16;
    if (drbg->ctr32 != nullptr) {
      // The key stream of V + 1 ... V + n over a zeroed output, V left on
      // the last counter used.
      memset(out, 0, chunk);
      ctr_drbg_increment_counter(drbg, 1);
      drbg->ctr32(out, out, n, &drbg->ks, drbg->counter);
      // The first increment already counted one block, so n - 1 are left. For a full chunk of 512
      // blocks V advances by 1 and then by 511.
      ctr_drbg_increment_counter(drbg, static_cast<uint32_t>(n - 1));
    } else {
      for (size_t i = 0; i < chunk; i += 16) {
        ctr_drbg_increment_counter(drbg, 1);
        drbg->block(drbg->counter, out + i, &drbg->ks);
      }
    }
    out += chunk;
    out_len -= chunk;
  }
  // The rest of this block is discarded, not kept for the next call.
  if (out_len > 0) {
    uint8_t block[16];
    ctr_drbg_increment_counter(drbg, 1);
    drbg->block(drbg->counter, block, &drbg->ks);
    memcpy(out, block, out_len);
    mem_secure_zero(block, sizeof(block));
  }
  // Runs even without additional input, so the key that produced this output is replaced before
  // returning. The additional bytes are read a second time here, after out was written, so the two
  // buffers must not overlap.
  if (!ctr_drbg_update(drbg, additional, additional_len)) return 0;
  drbg->reseed_counter++;
  return 1;
}

CtrDrbgState *ctr_drbg_alloc(const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                             const uint8_t *personalization, size_t personalization_len) {
  CtrDrbgState *drbg = static_cast<CtrDrbgState *>(mem_alloc(sizeof(CtrDrbgState)));
  if (drbg == nullptr) return nullptr;
  if (!ctr_drbg_instantiate(drbg, entropy, personalization, personalization_len)) {
    ctr_drbg_release(drbg);
    return nullptr;
  }
  return drbg;
}

void ctr_drbg_release(CtrDrbgState *drbg) {
  mem_free(drbg);
}

// Clears the function pointers along with the key and V, so the state must be instantiated again
// before further use. The memory itself is not freed.
void ctr_drbg_wipe(CtrDrbgState *drbg) {
  mem_secure_zero(drbg, sizeof(*drbg));
}

}  // namespace ozm_lc
