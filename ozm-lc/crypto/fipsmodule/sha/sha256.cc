// SHA-224 and SHA-256 (FIPS 180-4) over the shared 32-bit Merkle-Damgard
// front end.

#include <assert.h>

#include "fipsmodule/digest/md32_common.h"
#include "fipsmodule/digest/oneshot.h"
#include "fipsmodule/sha/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/sha.h"

namespace ozm_lc {

namespace {

// SHA-224 runs the same compression as SHA-256. It differs in these starting words and in leaving
// out the last chaining word from the digest.
const uint32_t kSha224Iv[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
const uint32_t kSha256Iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

}  // namespace

int SHA224_Init(Sha256State *state) {
  md32_state_init(state, kSha224Iv);
  // sha256_final_md later compares this with the length its caller asks for, so a state set up for
  // one variant cannot be finished as the other.
  state->md_len = OZM_SHA224_DIGEST_LENGTH;
  return 1;
}

int SHA256_Init(Sha256State *state) {
  md32_state_init(state, kSha256Iv);
  state->md_len = OZM_SHA256_DIGEST_LENGTH;
  return 1;
}

int sha256_update(Sha256State *state, const void *data, size_t len) {
  md32_state_update<sha256_block>(state, data, len);
  return 1;
}

int sha224_update(Sha256State *state, const void *data, size_t len) {
  return sha256_update(state, data, len);
}

// Padding comes before the length check, so a mismatch returns 0 with |out| unwritten but the
// state already padded. Start again from an init after such a failure; the same message cannot be
// continued.
int sha256_final_md(uint8_t *out, size_t md_len, Sha256State *state) {
  md32_state_pad<sha256_block, true>(state);
  if (md_len != state->md_len) return 0;
  assert(md_len % 4 == 0);
  // SHA-256's length gets the unrolled store; only SHA-224 counts words.
  if (md_len == OZM_SHA256_DIGEST_LENGTH) {
    md32_store_words<true>(out, state->h);
  } else {
    // For SHA-224 this is 28 / 4 = 7 words, so the eighth chaining word is not written and |out|
    // needs only 28 bytes.
    md32_store_words<true>(out, state->h, md_len / 4);
  }
  fips_indicator_approved_noop();
  return 1;
}

int SHA224_Final(uint8_t out[OZM_SHA224_DIGEST_LENGTH], Sha256State *state) {
  return sha256_final_md(out, OZM_SHA224_DIGEST_LENGTH, state);
}

int SHA256_Final(uint8_t out[OZM_SHA256_DIGEST_LENGTH], Sha256State *state) {
  return sha256_final_md(out, OZM_SHA256_DIGEST_LENGTH, state);
}

uint8_t *sha224_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA224_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha256State, SHA224_Init, sha256_update, SHA224_Final>(data, len,
                                                                                        out);
}

uint8_t *sha256_oneshot(const uint8_t *data, size_t len, uint8_t out[OZM_SHA256_DIGEST_LENGTH]) {
  return digest_oneshot_approved<Sha256State, SHA256_Init, sha256_update, SHA256_Final>(data, len,
                                                                                        out);
}

void sha256_transform(Sha256State *state, const uint8_t block[OZM_SHA256_CBLOCK]) {
  sha256_block(state->h, block, 1);
}

// Works on the chaining words alone, past any buffering or length count. |num_blocks| must be at
// least 1, as the kernels require.
void sha256_blocks(Sha256State *state, const uint8_t *data, size_t num_blocks) {
  sha256_block(state->h, data, num_blocks);
}

// |md_len| is stored only after the import succeeds and is not checked here. The two
// init_from_state functions pass the lengths that sha256_final_md will later accept.
int sha256_ctx_from_chaining_state(Sha256State *state, size_t md_len,
                                   const uint8_t h[OZM_SHA256_CHAINING_LENGTH], uint64_t n) {
  if (!md32_state_import(state, h, n)) return 0;
  state->md_len = static_cast<uint32_t>(md_len);
  return 1;
}

int sha224_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_ctx_from_chaining_state(state, OZM_SHA224_DIGEST_LENGTH, h, n);
}

int sha256_init_from_state(Sha256State *state, const uint8_t h[OZM_SHA256_CHAINING_LENGTH],
                           uint64_t n) {
  return sha256_ctx_from_chaining_state(state, OZM_SHA256_DIGEST_LENGTH, h, n);
}

// Shared by both variants. The export is the full eight-word chaining value even for SHA-224,
// since the dropped word is still needed to resume hashing.
int sha256_get_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                     uint64_t *out_n) {
  return md32_state_export(state, out_h, out_n);
}

int sha224_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha256_get_state(state, out_h, out_n);
}

int sha256_export_state(const Sha256State *state, uint8_t out_h[OZM_SHA256_CHAINING_LENGTH],
                        uint64_t *out_n) {
  return sha256_get_state(state, out_h, out_n);
}

}  // namespace ozm_lc
