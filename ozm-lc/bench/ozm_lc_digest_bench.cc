// SHA-1, SHA-256, SHA-512, SHA3-256 and HMAC-SHA256 over 64 B, 1 KiB and
// 16 KiB messages. Built twice: against the crypto library
// (ozm_lc_digest_bench) and, with OZM_BENCH_OPENSSL, against OpenSSL's
// libcrypto (ozm_lc_digest_bench_openssl). The benchmark names are the same
// in both, so the two JSON outputs compare row by row:
//
//   ozm_lc_digest_bench --benchmark_format=json > ours.json
//   ozm_lc_digest_bench_openssl --benchmark_format=json > openssl.json
//
// Each side uses its fastest plain form: a state on the stack per message
// (OpenSSL's direct SHA-1/SHA-2 functions, which skip the provider fetch of
// its one-shots; its EVP context for SHA3-256, which has no direct form), and
// for HMAC one keyed context re-used for every message.
#include <stdint.h>
#include <string.h>

#include <vector>

#include <benchmark/benchmark.h>

#ifdef OZM_BENCH_OPENSSL
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#else
#include "ozm_lc/hmac.h"
#include "ozm_lc/sha.h"
#include "ozm_lc/sha3.h"
#endif

namespace {

const std::vector<uint8_t> &message(size_t len) {
  static std::vector<uint8_t> buf(16384 + 64, 0x5a);
  (void)len;
  return buf;
}

void set_bytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SHA1(benchmark::State &state) {
  const uint8_t *in = message(state.range(0)).data();
  uint8_t out[20];
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    SHA_CTX c;
    SHA1_Init(&c);
    SHA1_Update(&c, in, state.range(0));
    SHA1_Final(out, &c);
#else
    ozm_lc::Sha1State st;
    ozm_lc::SHA1_Init(&st);
    ozm_lc::sha1_update(&st, in, state.range(0));
    ozm_lc::SHA1_Final(out, &st);
#endif
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}

void BM_SHA256(benchmark::State &state) {
  const uint8_t *in = message(state.range(0)).data();
  uint8_t out[32];
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, in, state.range(0));
    SHA256_Final(out, &c);
#else
    ozm_lc::Sha256State st;
    ozm_lc::SHA256_Init(&st);
    ozm_lc::sha256_update(&st, in, state.range(0));
    ozm_lc::SHA256_Final(out, &st);
#endif
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}

void BM_SHA512(benchmark::State &state) {
  const uint8_t *in = message(state.range(0)).data();
  uint8_t out[64];
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    SHA512_CTX c;
    SHA512_Init(&c);
    SHA512_Update(&c, in, state.range(0));
    SHA512_Final(out, &c);
#else
    ozm_lc::Sha512State st;
    ozm_lc::SHA512_Init(&st);
    ozm_lc::sha512_update(&st, in, state.range(0));
    ozm_lc::SHA512_Final(out, &st);
#endif
    benchmark::DoNotOptimize(out);
  }
  set_bytes(state);
}

void BM_SHA3_256(benchmark::State &state) {
  const uint8_t *in = message(state.range(0)).data();
  uint8_t out[32];
#ifdef OZM_BENCH_OPENSSL
  EVP_MD *md = EVP_MD_fetch(nullptr, "SHA3-256", nullptr);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
#endif
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    EVP_DigestInit_ex2(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, in, state.range(0));
    EVP_DigestFinal_ex(ctx, out, nullptr);
#else
    ozm_lc::KeccakState st;
    ozm_lc::SHA3_Init(&st, 256);
    ozm_lc::sha3_update(&st, in, state.range(0));
    ozm_lc::SHA3_Final(out, &st);
#endif
    benchmark::DoNotOptimize(out);
  }
#ifdef OZM_BENCH_OPENSSL
  EVP_MD_CTX_free(ctx);
  EVP_MD_free(md);
#endif
  set_bytes(state);
}

void BM_HMAC_SHA256(benchmark::State &state) {
  const uint8_t *in = message(state.range(0)).data();
  static const uint8_t key[32] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t out[32];
  unsigned out_len = 0;
#ifdef OZM_BENCH_OPENSSL
  HMAC_CTX *ctx = HMAC_CTX_new();
  HMAC_Init_ex(ctx, key, sizeof(key), EVP_sha256(), nullptr);
#else
  ozm_lc::HmacCtx ctx;
  ozm_lc::hmac_ctx_zero(&ctx);
  ozm_lc::hmac_init_ex(&ctx, key, sizeof(key), ozm_lc::digest_sha256(), nullptr);
#endif
  for (auto _ : state) {
#ifdef OZM_BENCH_OPENSSL
    HMAC_Init_ex(ctx, nullptr, 0, nullptr, nullptr);
    HMAC_Update(ctx, in, state.range(0));
    HMAC_Final(ctx, out, &out_len);
#else
    ozm_lc::hmac_init_ex(&ctx, nullptr, 0, nullptr, nullptr);
    ozm_lc::HMAC_Update(&ctx, in, state.range(0));
    ozm_lc::HMAC_Final(&ctx, out, &out_len);
#endif
    benchmark::DoNotOptimize(out);
  }
#ifdef OZM_BENCH_OPENSSL
  HMAC_CTX_free(ctx);
#else
  ozm_lc::hmac_ctx_cleanse(&ctx);
#endif
  set_bytes(state);
}

}  // namespace

BENCHMARK(BM_SHA1)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SHA256)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SHA512)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SHA3_256)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(BM_HMAC_SHA256)->Arg(64)->Arg(1024)->Arg(16384);
