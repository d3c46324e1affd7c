// ChaCha20-Poly1305 in one pass: the text goes through in pieces small
// enough to stay in the first-level cache, each encrypted by the widest
// ChaCha20 kernel and authenticated while it is still there. The tag is
// left in the parameter block; comparing it is the caller's (constant-time)
// work.

#include <string.h>

#include "chacha/internal.h"
#include "cipher_extra/internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/poly1305.h"

namespace ozm_lc {

namespace {

constexpr size_t kPiece = 2048;

struct Fused {
  uint32_t key[8];
  uint32_t block[4];
  ChachaKernel kernel;
  alignas(64) poly1305_state poly;
};

uint32_t load_u32_le(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void pad16(poly1305_state *st, size_t len) {
  static const uint8_t kZeros[16] = {0};
  if (len % 16 != 0) poly1305_update(st, kZeros, 16 - len % 16);
}

void start(Fused *f, const ChaChaPolyKernelBlock *data, const uint8_t *ad, size_t ad_len) {
  for (int i = 0; i < 8; i++) f->key[i] = load_u32_le(data->in.key + 4 * i);
  f->block[0] = data->in.counter;
  for (int i = 0; i < 3; i++) f->block[1 + i] = load_u32_le(data->in.nonce + 4 * i);
  f->kernel = cpu_has_avx2() ? chacha20_ctr32_avx2 : chacha20_ctr32_ssse3_4x;
  static const uint8_t kZeros[32] = {0};
  uint8_t poly_key[32];
  chacha20_ctr32_generic(poly_key, kZeros, 32, f->key, f->block);
  poly1305_init(&f->poly, poly_key);
  mem_secure_zero(poly_key, sizeof(poly_key));
  if (ad_len > 0) poly1305_update(&f->poly, ad, ad_len);
  pad16(&f->poly, ad_len);
  f->block[0]++;
}

void finish(Fused *f, ChaChaPolyKernelBlock *data, size_t ad_len, size_t text_len) {
  pad16(&f->poly, text_len);
  uint8_t lens[16];
  for (int i = 0; i < 8; i++) {
    lens[i] = static_cast<uint8_t>(static_cast<uint64_t>(ad_len) >> (8 * i));
    lens[8 + i] = static_cast<uint8_t>(static_cast<uint64_t>(text_len) >> (8 * i));
  }
  poly1305_update(&f->poly, lens, 16);
  uint8_t tag[16];
  poly1305_finish(&f->poly, tag);
  memcpy(data->out.tag, tag, 16);
  mem_secure_zero(f, sizeof(*f));
}

}  // namespace

void chacha20_poly1305_seal_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *data) {
  Fused f;
  start(&f, data, ad, ad_len);
  for (size_t at = 0; at < in_len; at += kPiece) {
    const size_t n = in_len - at < kPiece ? in_len - at : kPiece;
    f.kernel(out + at, in + at, n, f.key, f.block);
    poly1305_update(&f.poly, out + at, n);
    f.block[0] += static_cast<uint32_t>(kPiece / 64);
  }
  const size_t extra = static_cast<size_t>(data->in.extra_ciphertext_len);
  if (extra > 0) poly1305_update(&f.poly, data->in.extra_ciphertext, extra);
  finish(&f, data, ad_len, in_len + extra);
}

void chacha20_poly1305_open_fused(uint8_t *out, const uint8_t *in, size_t in_len, const uint8_t *ad,
                                  size_t ad_len, ChaChaPolyKernelBlock *data) {
  Fused f;
  start(&f, data, ad, ad_len);
  for (size_t at = 0; at < in_len; at += kPiece) {
    const size_t n = in_len - at < kPiece ? in_len - at : kPiece;
    // Authenticated before decrypted, so that opening in place works.
    poly1305_update(&f.poly, in + at, n);
    f.kernel(out + at, in + at, n, f.key, f.block);
    f.block[0] += static_cast<uint32_t>(kPiece / 64);
  }
  finish(&f, data, ad_len, in_len);
}

}  // namespace ozm_lc
