// AES-GCM seal and open (16 B, 1 KiB, 1350 B, 16 KiB), AES-128-CTR and
// AES-128-CBC decryption over 16 KiB, and a 16 KiB draw of the random
// generator. Built twice: against the crypto library (ozm_lc_cipher_bench)
// and, with OZM_BENCH_OPENSSL, against OpenSSL's libcrypto
// (ozm_lc_cipher_bench_openssl). The benchmark names are the same in both,
// so the two outputs compare row by row. Each side keys once and sets a
// fresh IV per message, as a TLS record layer does; the additional data is
// 13 bytes.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#ifdef OZM_BENCH_OPENSSL
#include <openssl/evp.h>
#include <openssl/rand.h>
#else
#include "../crypto/fipsmodule/modes/gcm.h"
#include "ozm_lc/aes.h"
#include "ozm_lc/rand.h"
#endif

namespace {

// Measures bulk cipher and random generator throughput, with the library chosen by the
// preprocessor. For GCM, a Gcm object is keyed in its constructor and then starts each message by
// setting the IV and the additional data, so the loops time per-message work without key setup.
// The open benchmark first seals one message with the same object, whose fixed IV and additional
// data make the tag match. The CTR and CBC runs also key once, but let their chaining state run on
// from one iteration to the next. Throughput comes from the message length given as the benchmark
// argument.
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const uint8_t kIv[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
// The first five bytes are given and the remaining eight are zero.
const uint8_t kAad[13] = {0x17, 3, 3, 0, 0x10};

void set_bytes(benchmark::State &state) {
  // Assumes that argument 0 is the byte count per iteration; tags and additional data are not
  // counted.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

#ifdef OZM_BENCH_OPENSSL

struct Gcm {
  // Separate contexts let each direction keep its own keyed state, so switching between seal and
  // open needs no new key setup.
  EVP_CIPHER_CTX *enc = EVP_CIPHER_CTX_new(), *dec = EVP_CIPHER_CTX_new();
  explicit Gcm(size_t key_len) {
    // A length of 16 uses the first half of kKey; any other value selects AES-256 and reads all 32
    // bytes.
    const EVP_CIPHER *c = key_len == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
    EVP_EncryptInit_ex(enc, c, nullptr, kKey, kIv);
    EVP_DecryptInit_ex(dec, c, nullptr, kKey, kIv);
  }
  ~Gcm() {
    EVP_CIPHER_CTX_free(enc);
    EVP_CIPHER_CTX_free(dec);
  }
  void seal(const uint8_t *in, uint8_t *out, size_t len, uint8_t tag[16]) {
    int n;
    // The null cipher and key keep those set in the constructor, so only the IV is renewed.
    // Without this call the context could not start another message after its final call.
    EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, kIv);
    EVP_EncryptUpdate(enc, nullptr, &n, kAad, sizeof(kAad));
    EVP_EncryptUpdate(enc, out, &n, in, static_cast<int>(len));
    // GCM has no padding, so this adds no output, but it completes the tag that is fetched next.
    EVP_EncryptFinal_ex(enc, out + n, &n);
    EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_GCM_GET_TAG, 16, tag);
  }
  bool open(const uint8_t *in, uint8_t *out, size_t len, const uint8_t tag[16]) {
    int n;
    EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, kIv);
    // The expected tag has to be in place before the final call, which compares it.
    EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_GCM_SET_TAG, 16, const_cast<uint8_t *>(tag));
    EVP_DecryptUpdate(dec, nullptr, &n, kAad, sizeof(kAad));
    EVP_DecryptUpdate(dec, out, &n, in, static_cast<int>(len));
    // This result is the authentication verdict. The plaintext has already been written to out by
    // now, so a caller must not use it when false comes back.
    return EVP_DecryptFinal_ex(dec, out + n, &n) == 1;
  }
};

#else

// Holds what depends on the key alone: the AES key, the GCM key and the counter routine.
// Everything tied to one message lives in a GcmContext on the stack of seal or open.
struct Gcm {
  ozm_lc::AesKey aes;
  ozm_lc::GcmKey key;
  ozm_lc::Ctr32Function ctr;
  explicit Gcm(size_t key_len) {
    // One call fills both aes and key and returns the counter routine that seal and open later
    // pass along with aes.
    ctr = ozm_lc::aes_ctr_set_key(&aes, &key, nullptr, kKey, key_len);
  }
  // Brings a context to the point where data can follow. The order matters: the key must be
  // present before the IV is set, and the additional data must be hashed before any ciphertext.
  void start(ozm_lc::GcmContext *ctx) {
    // The caller's context is uninitialised stack memory. Clearing has to come before the key is
    // copied in, or it would wipe the key.
    memset(ctx, 0, sizeof(*ctx));
    ctx->key = key;
    ozm_lc::gcm_setiv(ctx, &aes, kIv, sizeof(kIv));
    ozm_lc::gcm_aad(ctx, kAad, sizeof(kAad));
  }
  void seal(const uint8_t *in, uint8_t *out, size_t len, uint8_t tag[16]) {
    ozm_lc::GcmContext ctx;
    start(&ctx);
    ozm_lc::gcm_encrypt_ctr32(&ctx, &aes, in, out, len, ctr);
    ozm_lc::gcm_tag(&ctx, tag, 16);
  }
  bool open(const uint8_t *in, uint8_t *out, size_t len, const uint8_t tag[16]) {
    ozm_lc::GcmContext ctx;
    start(&ctx);
    ozm_lc::gcm_decrypt_ctr32(&ctx, &aes, in, out, len, ctr);
    // Compares the computed tag with the given one after the data has been decrypted, so out is
    // filled even when the result is false.
    return ozm_lc::gcm_finish(&ctx, tag, 16) == 1;
  }
};

#endif

// kKeyLen is in bytes, 16 or 32. The input is never changed, so each iteration seals the same
// plaintext under the same IV.
template <size_t kKeyLen>
void BM_GcmSeal(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), out(len);
  uint8_t tag[16];
  Gcm gcm(kKeyLen);
  for (auto _ : state) {
    gcm.seal(in.data(), out.data(), len, tag);
    benchmark::DoNotOptimize(tag);
  }
  set_bytes(state);
}

template <size_t kKeyLen>
void BM_GcmOpen(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), sealed(len), out(len);
  uint8_t tag[16];
  Gcm gcm(kKeyLen);
  // Done once before timing starts; the loop then opens this one ciphertext and tag again and
  // again.
  gcm.seal(in.data(), sealed.data(), len, tag);
  for (auto _ : state) {
    if (!gcm.open(sealed.data(), out.data(), len, tag)) state.SkipWithError("tag refused");
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// The counter is set only once, so each iteration continues the key stream where the last one
// stopped. With 16384 bytes, or 1024 whole blocks, an iteration always ends on a block boundary.
void BM_Aes128Ctr(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), out(len);
  uint8_t iv[16] = {0};
#ifdef OZM_BENCH_OPENSSL
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, kKey, iv);
  for (auto _ : state) {
    int n;
    EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
#else
  ozm_lc::AesKey key;
  ozm_lc::AES_set_encrypt_key(kKey, 128, &key);
  uint8_t ecount[16];
  // Starts at zero because no key stream block is partly used yet, which is also why ecount needs
  // no initial value.
  unsigned num = 0;
  for (auto _ : state) {
    ozm_lc::aes_ctr128_encrypt(in.data(), out.data(), len, &key, iv, ecount, &num);
    benchmark::DoNotOptimize(out.data());
  }
#endif
  set_bytes(state);
}

// The input is a constant fill, not real ciphertext. That works because CBC decryption without
// padding accepts any whole number of blocks, so len must be a multiple of 16.
void BM_Aes128CbcDecrypt(benchmark::State &state) {
  size_t len = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> in(len, 0x5a), out(len);
  uint8_t iv[16] = {0};
#ifdef OZM_BENCH_OPENSSL
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, kKey, iv);
  // With padding on, the update would hold back the last block until a final call. Turning it off
  // makes each update deliver all of its blocks, so the loop needs no final call.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  for (auto _ : state) {
    int n;
    EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(len));
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_CTX_free(ctx);
#else
  ozm_lc::AesKey key;
  ozm_lc::AES_set_decrypt_key(kKey, 128, &key);
  for (auto _ : state) {
    // The iv array is set before the loop and not reset between iterations.
    ozm_lc::aes_cbc_encrypt(in.data(), out.data(), len, &key, iv, AES_DECRYPT);
    benchmark::DoNotOptimize(out.data());
  }
#endif
  set_bytes(state);
}

void BM_RandomDraw(benchmark::State &state) {
  std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    RAND_bytes(out.data(), static_cast<int>(out.size()));
#else
    ozm_lc::rand_fill_bytes(out.data(), out.size());
#endif
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

}  // namespace

BENCHMARK(BM_GcmSeal<16>)->Name("AES-128-GCM/seal")->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);
BENCHMARK(BM_GcmOpen<16>)->Name("AES-128-GCM/open")->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);
BENCHMARK(BM_GcmSeal<32>)->Name("AES-256-GCM/seal")->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);
BENCHMARK(BM_GcmOpen<32>)->Name("AES-256-GCM/open")->Arg(16)->Arg(1024)->Arg(1350)->Arg(16384);
BENCHMARK(BM_Aes128Ctr)->Name("AES-128-CTR")->Arg(16384);
// 16384 is a multiple of the 16-byte block, which this benchmark requires.
BENCHMARK(BM_Aes128CbcDecrypt)->Name("AES-128-CBC/decrypt")->Arg(16384);
BENCHMARK(BM_RandomDraw)->Name("random")->Arg(16384);
