// Random bytes: one CTR-DRBG (AES-256, no derivation function) per thread,
// seeded from the operating system and reseeded every 4,096 requests and in
// every forked child.
//
//   uint8_t nonce[12];
//   ozm_lc::rand_fill_bytes(nonce, sizeof(nonce));   // always 1
//
// The fill functions never fail from the caller's side: a broken entropy
// source or generator ends the process. No lock is taken on the way.
#ifndef OZM_LC_RAND_H
#define OZM_LC_RAND_H

#include "ozm_lc/aes.h"

namespace ozm_lc {

#define CTR_DRBG_ENTROPY_LEN 48
#define CTR_DRBG_MAX_GENERATE_LENGTH 65536
#define RAND_RESEED_INTERVAL 4096

int rand_fill_bytes(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_fill_bytes);
int rand_fill_bytes_private(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_fill_bytes_private);
int rand_fill_bytes_pseudo(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_fill_bytes_pseudo);
// The thread generator with 32 bytes of the caller's own additional input.
void rand_bytes_thread_drbg(uint8_t *out, size_t len, const uint8_t additional[32])
    OZM_LC_SYMBOL(rand_bytes_thread_drbg);
// At most 256 bytes straight from the operating system; more ends the
// process.
void rand_os_entropy_small(uint8_t *out, size_t len) OZM_LC_SYMBOL(rand_os_entropy_small);

// Draws 10 bytes once, so a broken generator shows at start rather than in
// the middle of a handshake.
void crypto_entropy_warm_up(void) OZM_LC_SYMBOL(crypto_entropy_warm_up);

// One CTR-DRBG instance (SP 800-90A), owned by its caller.
struct CtrDrbgState {
  AesKey ks;
  BlockFunction block;
  Ctr32Function ctr32;  // or null
  uint8_t counter[16];  // V; only its last four bytes count
  uint64_t reseed_counter;
};

// 1 on success, 0 on refusal (overlapping inputs, extra input over 48 bytes,
// a request over 65,536 bytes, an exhausted reseed counter); nothing queued.
int ctr_drbg_instantiate(CtrDrbgState *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                         const uint8_t *personalization, size_t personalization_len)
    OZM_LC_SYMBOL(ctr_drbg_instantiate);
int ctr_drbg_reseed(CtrDrbgState *drbg, const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                    const uint8_t *additional, size_t additional_len)
    OZM_LC_SYMBOL(ctr_drbg_reseed);
int ctr_drbg_generate(CtrDrbgState *drbg, uint8_t *out, size_t out_len, const uint8_t *additional,
                      size_t additional_len) OZM_LC_SYMBOL(ctr_drbg_generate);
// From the library allocator, instantiated; null on failure.
CtrDrbgState *ctr_drbg_alloc(const uint8_t entropy[CTR_DRBG_ENTROPY_LEN],
                             const uint8_t *personalization, size_t personalization_len)
    OZM_LC_SYMBOL(ctr_drbg_alloc);
void ctr_drbg_release(CtrDrbgState *drbg) OZM_LC_SYMBOL(ctr_drbg_release);
void ctr_drbg_wipe(CtrDrbgState *drbg) OZM_LC_SYMBOL(ctr_drbg_wipe);
// The SP 800-90A update with up to 48 bytes of provided data; 0 for more.
int ctr_drbg_update(CtrDrbgState *drbg, const uint8_t *data, size_t data_len)
    OZM_LC_SYMBOL(ctr_drbg_update);
// Adds |n| modulo 2^32 to the last four bytes of V.
void ctr_drbg_increment_counter(CtrDrbgState *drbg, uint32_t n)
    OZM_LC_SYMBOL(ctr_drbg_increment_counter);

// The process's fork generation: non-zero, and different in every forked
// child from its parent's, so state copied across a fork is never reused.
uint64_t rand_fork_generation(void) OZM_LC_SYMBOL(rand_fork_generation);

}  // namespace ozm_lc

#endif  // OZM_LC_RAND_H
