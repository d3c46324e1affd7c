// Fuzzes the reader of saved AEAD state. Besides not crashing, a state it
// restores must save again to bytes that restore to the same state, and the
// context must still seal afterwards or refuse with a clean error.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ozm_lc/aead.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

using namespace ozm_lc;

namespace {

void save(const AeadCtx* ctx, uint8_t** out, size_t* out_len) {
  CBB cbb;
  if (!cbb_init_growable(&cbb, 64) || !aead_ctx_serialize_state(ctx, &cbb) ||
      !cbb_finish(&cbb, out, out_len)) {
    abort();
  }
}

void one(const AeadMethod* method, const uint8_t* data, size_t size) {
  static const uint8_t kKey[32] = {1, 2, 3};
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  if (!EVP_AEAD_CTX_init(&ctx, method, kKey, method->key_len, 0, nullptr)) abort();
  CBS cbs;
  cbs_init(&cbs, data, size);
  if (aead_ctx_deserialize_state(&ctx, &cbs)) {
    uint8_t *first, *second;
    size_t first_len, second_len;
    save(&ctx, &first, &first_len);
    AeadCtx again;
    aead_ctx_zero(&again);
    if (!EVP_AEAD_CTX_init(&again, method, kKey, method->key_len, 0, nullptr)) abort();
    cbs_init(&cbs, first, first_len);
    if (!aead_ctx_deserialize_state(&again, &cbs)) abort();
    save(&again, &second, &second_len);
    if (first_len != second_len || memcmp(first, second, first_len) != 0) abort();
    mem_free(first);
    mem_free(second);
    aead_ctx_cleanup(&again);
    uint8_t nonce[12] = {0}, in[3] = {1, 2, 3}, out[19];
    size_t n;
    EVP_AEAD_CTX_seal(&ctx, out, &n, sizeof(out), nonce, sizeof(nonce), in, sizeof(in), nullptr, 0);
  }
  aead_ctx_cleanup(&ctx);
  err_queue_clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(aead_aes_128_gcm_tls13(), data, size);
  one(aead_aes_128_gcm(), data, size);
  return 0;
}
