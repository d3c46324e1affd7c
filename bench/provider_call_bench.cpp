// The fixed cost of one short call through a provider, as libssl makes
// them: a SHA-256 of 64 bytes (EVP_Digest: a fresh context per call), an
// HMAC-SHA256 tag of 64 bytes (EVP_Q_mac, as the TLS 1.3 Finished values
// are made), and TLS 1.3 records sealed
// on one cipher context (AES-128-GCM at 16 bytes, ChaCha20-Poly1305 at
// 1 KiB). Each row runs on the ozmlc provider and on OpenSSL's default
// provider; a paired run compares the two:
//
//   provider_call_bench --benchmark_filter='BM_Sha256_64B/ozmlc$'
//   provider_call_bench --benchmark_filter='BM_Sha256_64B/default$'
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <cstdint>
#include <vector>

#include "ozm_lc_rs/provider.h"

namespace {

OSSL_LIB_CTX* context(bool ours) {
  if (ours) {
    static OSSL_LIB_CTX* const ctx =
        ozm_lc_rs::provider::library_context({OSSL_LIB_CTX_new, OSSL_LIB_CTX_free,
                                              OSSL_PROVIDER_add_builtin, OSSL_PROVIDER_load,
                                              RAND_set_DRBG_type})
            .ctx;
    return ctx;
  }
  static OSSL_LIB_CTX* const ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    OSSL_PROVIDER_load(c, "default");
    return c;
  }();
  return ctx;
}

void BM_Sha256_64B(benchmark::State& state, bool ours) {
  EVP_MD* md = EVP_MD_fetch(context(ours), "SHA2-256", nullptr);
  if (md == nullptr) {
    state.SkipWithError("no SHA2-256");
    return;
  }
  std::vector<unsigned char> in(64, 0x61);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state) {
    if (EVP_Digest(in.data(), in.size(), out, &len, md, nullptr) != 1) {
      state.SkipWithError("digest failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_free(md);
}

// As libssl makes a TLS 1.3 Finished value: EVP_Q_mac, which fetches the
// MAC, makes a context, keys it, tags the input and frees the context.
void BM_HmacSha256_64B(benchmark::State& state, bool ours) {
  std::vector<unsigned char> key(32, 0x0b), in(64, 0x61);
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  for (auto _ : state) {
    if (EVP_Q_mac(context(ours), "HMAC", nullptr, "SHA2-256", nullptr, key.data(), key.size(),
                  in.data(), in.size(), out, sizeof(out), &len) == nullptr) {
      state.SkipWithError("HMAC failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// TLS 1.3 records of |size| bytes sealed on one context: a nonce per record,
// the record header as additional data, one data update, the tag.
void BM_Record(benchmark::State& state, const char* name, std::size_t size, bool ours) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(context(ours), name, nullptr);
  if (cipher == nullptr) {
    state.SkipWithError("no cipher");
    return;
  }
  std::vector<std::uint8_t> key(EVP_CIPHER_get_key_length(cipher), 7), iv(12, 9);
  std::vector<std::uint8_t> data(size, 0x5a), out(size + 16);
  const std::size_t wire = size + 16;
  std::uint8_t header[5] = {0x17, 0x03, 0x03, static_cast<std::uint8_t>(wire >> 8),
                            static_cast<std::uint8_t>(wire)};
  std::uint8_t tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, 1);
  std::uint64_t seq = 0;
  for (auto _ : state) {
    std::uint8_t nonce[12];
    for (int i = 0; i < 12; ++i) nonce[i] = iv[i];
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(seq >> (56 - 8 * i));
    int n = 0, f = 0;
    if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
        EVP_CipherUpdate(ctx, nullptr, &n, header, 5) != 1 ||
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx, out.data() + n, &f) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) != 1) {
      state.SkipWithError("record failed");
      break;
    }
    benchmark::DoNotOptimize(tag);
    ++seq;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
}

void BM_Aes128Gcm_16B(benchmark::State& state, bool ours) {
  BM_Record(state, "AES-128-GCM", 16, ours);
}

void BM_ChaCha20Poly1305_1KiB(benchmark::State& state, bool ours) {
  BM_Record(state, "ChaCha20-Poly1305", 1024, ours);
}

BENCHMARK_CAPTURE(BM_Sha256_64B, ozmlc, true);
BENCHMARK_CAPTURE(BM_Sha256_64B, default, false);
BENCHMARK_CAPTURE(BM_HmacSha256_64B, ozmlc, true);
BENCHMARK_CAPTURE(BM_HmacSha256_64B, default, false);
BENCHMARK_CAPTURE(BM_Aes128Gcm_16B, ozmlc, true);
BENCHMARK_CAPTURE(BM_Aes128Gcm_16B, default, false);
BENCHMARK_CAPTURE(BM_ChaCha20Poly1305_1KiB, ozmlc, true);
BENCHMARK_CAPTURE(BM_ChaCha20Poly1305_1KiB, default, false);

}  // namespace
