// ChaCha20-Poly1305 seal and open throughput at 16 B, 1 KiB, 1350 B and
// 16 KiB, built three times: over this library, over OpenSSL's EVP
// (OZM_BENCH_OPENSSL) and over libsodium (OZM_BENCH_SODIUM), so each runs
// in a process of its own.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#if defined(OZM_BENCH_OPENSSL)
#include <openssl/evp.h>
#elif defined(OZM_BENCH_SODIUM)
#include <sodium.h>
#else
#include "ozm_lc/aead.h"
#endif

namespace {

// Times authenticated encryption through one small interface, Aead, whose implementation is picked
// at compile time. Its seal writes the ciphertext followed by a 16-byte tag, and its open takes
// that joined buffer back. The seal benchmark encrypts a constant plaintext over and over, while
// the open benchmark seals once before its loop and then decrypts the same result. Key, nonce and
// additional data are shared constants, which is what makes the tag from seal match in open.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kNonce[12] = {7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
// Five bytes are spelled out and the other eight are zero, but sizeof still gives the full 13.
const uint8_t kAd[13] = {0x17, 3, 3, 0, 0x10};

#if defined(OZM_BENCH_OPENSSL)

struct Aead {
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  ~Aead() { EVP_CIPHER_CTX_free(ctx); }
  bool seal(uint8_t *out, const uint8_t *in, size_t len) {
    int n = 0;
    // Cipher, key and nonce are set again for every message, so key setup is part of the measured
    // time. The update with a null output feeds the additional data and has to come before the
    // message. The tag can be read only after the final call and is placed at out + len, right
    // behind the ciphertext.
    return EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, kKey, kNonce) == 1 &&
           EVP_EncryptUpdate(ctx, nullptr, &n, kAd, sizeof(kAd)) == 1 &&
           EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(len)) == 1 &&
           EVP_EncryptFinal_ex(ctx, out + n, &n) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, out + len) == 1;
  }
  bool open(uint8_t *out, const uint8_t *in, size_t len) {
    int n = 0;
    // Here len includes the tag and must be at least 16: for a 16-byte message it is 32, the first
    // 16 bytes are decrypted and the tag is read from in + 16. The tag must be set before the
    // final call, which does the comparison. The cast is needed because the control call takes a
    // non-const pointer.
    return EVP_DecryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, kKey, kNonce) == 1 &&
           EVP_DecryptUpdate(ctx, nullptr, &n, kAd, sizeof(kAd)) == 1 &&
           EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(len - 16)) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16,
                               const_cast<uint8_t *>(in + len - 16)) == 1 &&
           EVP_DecryptFinal_ex(ctx, out + n, &n) == 1;
  }
};

#elif defined(OZM_BENCH_SODIUM)

struct Aead {
  Aead() {
    // A repeated sodium_init returns 1, not an error, so constructing Aead once per benchmark run
    // is fine and only a negative result aborts.
    if (sodium_init() < 0) abort();
  }
  bool seal(uint8_t *out, const uint8_t *in, size_t len) {
    unsigned long long n = 0;
    // The combined form appends the tag to the ciphertext itself. The null argument is the secret
    // nonce, which this construction does not use.
    return crypto_aead_chacha20poly1305_ietf_encrypt(out, &n, in, len, kAd, sizeof(kAd), nullptr,
                                                     kNonce, kKey) == 0;
  }
  bool open(uint8_t *out, const uint8_t *in, size_t len) {
    unsigned long long n = 0;
    return crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, in, len, kAd, sizeof(kAd),
                                                     kNonce, kKey) == 0;
  }
};

#else

struct Aead {
  ozm_lc::AeadCtx ctx;
  Aead() {
    // The context is zeroed before it is set up with a 32-byte key and a 16-byte tag. This happens
    // once per Aead, outside the timed loops.
    ozm_lc::aead_ctx_zero(&ctx);
    ozm_lc::EVP_AEAD_CTX_init(&ctx, ozm_lc::aead_chacha20_poly1305_descriptor(), kKey, 32, 16,
                              nullptr);
  }
  ~Aead() { ozm_lc::aead_ctx_cleanup(&ctx); }
  bool seal(uint8_t *out, const uint8_t *in, size_t len) {
    size_t n = 0;
    // The room offered in out is len + 16, for ciphertext plus tag, which is the size
    // BM_ChaChaPolySeal allocates.
    return ozm_lc::EVP_AEAD_CTX_seal(&ctx, out, &n, len + 16, kNonce, 12, in, len, kAd,
                                     sizeof(kAd)) == 1;
  }
  bool open(uint8_t *out, const uint8_t *in, size_t len) {
    size_t n = 0;
    // The sealed length serves both as input length and as the room in out, so the output buffer
    // must be as long as the sealed input although the plaintext is 16 bytes shorter.
    return ozm_lc::EVP_AEAD_CTX_open(&ctx, out, &n, len, kNonce, 12, in, len, kAd, sizeof(kAd)) ==
           1;
  }
};

#endif

void BM_ChaChaPolySeal(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x42), out(len + 16);
  Aead aead;
  for (auto _ : state) {
    if (!aead.seal(out.data(), in.data(), len)) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Only message bytes count towards throughput: a 1350-byte run adds 1350 per iteration, without
  // the tag or the additional data.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

void BM_ChaChaPolyOpen(benchmark::State &state) {
  const size_t len = static_cast<size_t>(state.range(0));
  // The extra 16 bytes in out match the room that the library variant of open claims for its
  // output.
  std::vector<uint8_t> in(len, 0x42), sealed(len + 16), out(len + 16);
  Aead aead;
  if (!aead.seal(sealed.data(), in.data(), len)) state.SkipWithError("seal failed");
  for (auto _ : state) {
    if (!aead.open(out.data(), sealed.data(), len + 16)) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(len));
}

BENCHMARK(BM_ChaChaPolySeal)->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);
BENCHMARK(BM_ChaChaPolyOpen)->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
