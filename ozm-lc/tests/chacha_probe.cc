// Run by the ChaCha20 tests under a given OPENSSL_ia32cap: prints the
// capability words, the kernel chosen for 129 and 193 bytes and whether the
// fused AEAD path runs; then checks the chosen ChaCha20 kernels against the
// portable one and the AEAD against its portable path over the length list
// and every length up to 1024, with the buffers ending at an unmapped page.
// Exits 1 on the first mismatch.
//
// Output: "<w0> <w1> <w2> <w3> k129=<name> k193=<name> fused=<0|1>
// path=<avx2|sse|portable> ok"

#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "chacha/internal.h"
#include "guarded_pages.h"
#include "cipher_extra/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;

using ozm_lc_test::Guarded;

const size_t kLengths[] = {1,    15,   16,   63,   64,   65,   127,  128,  129,  191, 192, 193,
                           255,  256,  257,  320,  321,  383,  384,  385,  448,  511, 512, 513,
                           1000, 1023, 1024, 1025, 1350, 1536, 1551, 2049, 2560, 4200};

bool check_stream(std::mt19937_64 &gen) {
  for (size_t len : kLengths) {
    Bytes key(32), nonce(12), in(len);
    for (auto *v : {&key, &nonce, &in})
      for (auto &b : *v) b = static_cast<uint8_t>(gen());
    const uint32_t counter = static_cast<uint32_t>(gen() % 1000);
    Bytes want(len);
    uint32_t kw[8], block[4] = {counter, 0, 0, 0};
    memcpy(kw, key.data(), 32);
    memcpy(block + 1, nonce.data(), 12);
    ozm_lc::chacha20_ctr32_generic(want.data(), in.data(), len, kw, block);
    Guarded src(len), dst(len);
    memcpy(src.data, in.data(), len);
    ozm_lc::chacha20_xor_with_counter(dst.data, src.data, len, key.data(), nonce.data(), counter);
    if (memcmp(dst.data, want.data(), len) != 0) return false;
    // In place.
    ozm_lc::chacha20_xor_with_counter(src.data, src.data, len, key.data(), nonce.data(), counter);
    if (memcmp(src.data, want.data(), len) != 0) return false;
  }
  return true;
}

bool check_aead(std::mt19937_64 &gen) {
  using namespace ozm_lc;
  for (size_t len : kLengths) {
    for (size_t ad_len : {size_t{0}, size_t{13}, size_t{17}, size_t{64}}) {
      Bytes key(32), nonce(12), ad(ad_len), in(len);
      for (auto *v : {&key, &nonce, &ad, &in})
        for (auto &b : *v) b = static_cast<uint8_t>(gen());
      AeadCtx ctx;
      aead_ctx_zero(&ctx);
      if (!EVP_AEAD_CTX_init(&ctx, aead_chacha20_poly1305_descriptor(), key.data(), 32, 16,
                             nullptr))
        return false;
      Guarded sealed(len + 16);
      size_t n = 0;
      if (!EVP_AEAD_CTX_seal(&ctx, sealed.data, &n, len + 16, nonce.data(), 12, in.data(), len,
                             ad.data(), ad_len))
        return false;
      // The portable path as the reference.
      chacha20_poly1305_set_fused_allowed(0);
      Bytes want(len + 16);
      size_t m = 0;
      EVP_AEAD_CTX_seal(&ctx, want.data(), &m, want.size(), nonce.data(), 12, in.data(), len,
                        ad.data(), ad_len);
      chacha20_poly1305_set_fused_allowed(1);
      if (n != len + 16 || memcmp(sealed.data, want.data(), n) != 0) return false;
      Guarded opened(len);
      if (!EVP_AEAD_CTX_open(&ctx, opened.data, &m, len, nonce.data(), 12, sealed.data, n,
                             ad.data(), ad_len) ||
          m != len || memcmp(opened.data, in.data(), len) != 0)
        return false;
      // In place, both ways.
      Guarded buf(len + 16);
      memcpy(buf.data, in.data(), len);
      if (!EVP_AEAD_CTX_seal(&ctx, buf.data, &m, len + 16, nonce.data(), 12, buf.data, len,
                             ad.data(), ad_len) ||
          memcmp(buf.data, want.data(), len + 16) != 0 ||
          !EVP_AEAD_CTX_open(&ctx, buf.data, &m, len + 16, nonce.data(), 12, buf.data, len + 16,
                             ad.data(), ad_len) ||
          m != len || memcmp(buf.data, in.data(), len) != 0)
        return false;
      sealed.data[gen() % n] ^= 0x20;
      if (EVP_AEAD_CTX_open(&ctx, opened.data, &m, len, nonce.data(), 12, sealed.data, n, ad.data(),
                            ad_len))
        return false;
      aead_ctx_cleanup(&ctx);
    }
  }
  return true;
}

// Every length from 0 to 1024 against the portable path, the additional
// data cycling through the lengths around its shortcut and block edges, with
// extra input on the seal side and opening in place; each buffer ends at an
// unmapped page.
bool check_sweep(std::mt19937_64 &gen) {
  using namespace ozm_lc;
  const size_t kAdLens[] = {0, 1, 13, 15, 16, 17, 31, 32};
  Bytes key(32);
  for (auto &b : key) b = static_cast<uint8_t>(gen());
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  if (!EVP_AEAD_CTX_init(&ctx, aead_chacha20_poly1305_descriptor(), key.data(), 32, 16, nullptr))
    return false;
  bool ok = true;
  for (size_t len = 0; len <= 1024 && ok; len++) {
    const size_t ad_len = kAdLens[len % 8], extra_len = (len * 7) % 40;
    Bytes nonce(12), bytes(len + ad_len + extra_len + 1);
    for (auto *v : {&nonce, &bytes})
      for (auto &b : *v) b = static_cast<uint8_t>(gen());
    Guarded in(len), ad(ad_len), extra(extra_len);
    memcpy(in.data, bytes.data(), len);
    memcpy(ad.data, bytes.data() + len, ad_len);
    memcpy(extra.data, bytes.data() + len + ad_len, extra_len);
    Bytes want[2];
    for (int fused = 1; fused >= 0; fused--) {
      chacha20_poly1305_set_fused_allowed(fused);
      Guarded out(len), tag(extra_len + 16);
      size_t tag_len = 0;
      if (!aead_ctx_seal_scatter(&ctx, out.data, tag.data, &tag_len, extra_len + 16, nonce.data(),
                                 12, in.data, len, extra.data, extra_len, ad.data, ad_len) ||
          tag_len != extra_len + 16) {
        ok = false;
        break;
      }
      want[fused].assign(out.data, out.data + len);
      want[fused].insert(want[fused].end(), tag.data, tag.data + tag_len);
      // The sealed text without the extra input, opened in place.
      Guarded buf(len + 16);
      size_t n = 0;
      memcpy(buf.data, in.data, len);
      if (!EVP_AEAD_CTX_seal(&ctx, buf.data, &n, len + 16, nonce.data(), 12, buf.data, len, ad.data,
                             ad_len) ||
          !EVP_AEAD_CTX_open(&ctx, buf.data, &n, len + 16, nonce.data(), 12, buf.data, len + 16,
                             ad.data, ad_len) ||
          n != len || memcmp(buf.data, in.data, len) != 0)
        ok = false;
    }
    chacha20_poly1305_set_fused_allowed(1);
    if (want[0] != want[1]) ok = false;
  }
  aead_ctx_cleanup(&ctx);
  return ok;
}

}  // namespace

int main() {
  const uint32_t *w = ozm_lc::cpu_capabilities();
  const char *k129 = nullptr, *k193 = nullptr;
  ozm_lc::chacha20_kernel_for(129, &k129);
  ozm_lc::chacha20_kernel_for(193, &k193);
  printf("%x %x %x %x k129=%s k193=%s fused=%d path=%s ", w[0], w[1], w[2], w[3], k129, k193,
         ozm_lc::chacha20_poly1305_fused_capable(), ozm_lc::chacha20_poly1305_fused_path());
  std::mt19937_64 gen(0x5eed);
  const bool ok = check_stream(gen) && check_aead(gen) && check_sweep(gen);
  printf("%s\n", ok ? "ok" : "mismatch");
  return ok ? 0 : 1;
}
