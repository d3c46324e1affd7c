// ECDSA signing and verification and ECDH per second on P-256, P-384 and
// P-521, built twice: over this library and over OpenSSL's EVP_PKEY
// (OZM_BENCH_OPENSSL), so each runs in a process of its own.
#include <benchmark/benchmark.h>

#include <string.h>

#if defined(OZM_BENCH_OPENSSL)
#include <openssl/evp.h>
#else
#include "ozm_lc/ecdh.h"
#include "ozm_lc/ecdsa.h"
#endif

namespace {

#if defined(OZM_BENCH_OPENSSL)

// Times public-key operations on the curve selected by the benchmark argument, an index into the
// table of curves. Both variants offer the same new_key helper and the same three benchmarks, so
// the registrations at the end serve either one. Signing repeats over a fixed 32-byte digest,
// verification checks one signature made before its loop, and key agreement combines the private
// key of one fresh pair with the public key of another. Keys are generated outside the timed loops
// and released after them.
const char *kCurveNames[] = {"P-256", "P-384", "P-521"};

EVP_PKEY *new_key(int curve) {
  // The curve name is the extra argument that the "EC" key type expects. The index is not checked,
  // so it must be 0 to 2.
  return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurveNames[curve]);
}

void BM_EcdsaSign(benchmark::State &state) {
  EVP_PKEY *key = new_key(static_cast<int>(state.range(0)));
  // 160 bytes hold the longest DER signature, that of P-521: two integers of up to 66 bytes with 2
  // header bytes each make 136, and the 3-byte sequence header brings it to 139.
  uint8_t digest[32], sig[160];
  memset(digest, 7, sizeof(digest));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  for (auto _ : state) {
    // Set anew each time, because the call reads len as the room in sig and overwrites it with the
    // actual length.
    size_t len = sizeof(sig);
    EVP_PKEY_sign(ctx, sig, &len, digest, sizeof(digest));
    benchmark::DoNotOptimize(sig);
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void BM_EcdsaVerify(benchmark::State &state) {
  EVP_PKEY *key = new_key(static_cast<int>(state.range(0)));
  uint8_t digest[32], sig[160];
  memset(digest, 7, sizeof(digest));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  size_t len = sizeof(sig);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_sign(ctx, sig, &len, digest, sizeof(digest));
  // The same context is switched from signing to verifying, so it has to come after the one
  // signature is made.
  EVP_PKEY_verify_init(ctx);
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, sig, len, digest, sizeof(digest)) != 1) state.SkipWithError("verify");
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
}

void BM_Ecdh(benchmark::State &state) {
  EVP_PKEY *a = new_key(static_cast<int>(state.range(0)));
  EVP_PKEY *b = new_key(static_cast<int>(state.range(0)));
  // A shared secret is one field element: 521 bits round up to 66 bytes, while P-256 fills only
  // 32.
  uint8_t out[66];
  for (auto _ : state) {
    // The context is created and freed inside the loop, so its setup counts towards the measured
    // agreement.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(a, nullptr);
    size_t len = sizeof(out);
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, b);
    EVP_PKEY_derive(ctx, out, &len);
    benchmark::DoNotOptimize(out);
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

#else

using namespace ozm_lc;

// Indexed by the benchmark argument, so the order must stay P-256, P-384, P-521.
const int kCurveIds[] = {415, 715, 716};

// The group must be set before generation, which needs the curve. The caller owns the key and
// gives it back with ec_key_release.
EcKey *new_key(int curve) {
  EcKey *key = ec_key_alloc();
  ec_key_set_group(key, ec_group_by_curve_id(kCurveIds[curve]));
  ec_key_generate(key);
  return key;
}

void BM_EcdsaSign(benchmark::State &state) {
  EcKey *key = new_key(static_cast<int>(state.range(0)));
  uint8_t digest[32], sig[160];
  memset(digest, 7, sizeof(digest));
  for (auto _ : state) {
    // Purely an output: no buffer size is passed in, so sig must be large enough for the largest
    // curve beforehand.
    uint32_t len;
    ecdsa_sign_der(0, digest, sizeof(digest), sig, &len, key);
    benchmark::DoNotOptimize(sig);
  }
  ec_key_release(key);
}

void BM_EcdsaVerify(benchmark::State &state) {
  EcKey *key = new_key(static_cast<int>(state.range(0)));
  uint8_t digest[32], sig[160];
  memset(digest, 7, sizeof(digest));
  uint32_t len;
  ecdsa_sign_der(0, digest, sizeof(digest), sig, &len, key);
  for (auto _ : state) {
    if (ecdsa_verify_der(0, digest, sizeof(digest), sig, len, key) != 1) {
      state.SkipWithError("verify");
    }
  }
  ec_key_release(key);
}

void BM_Ecdh(benchmark::State &state) {
  EcKey *a = new_key(static_cast<int>(state.range(0)));
  EcKey *b = new_key(static_cast<int>(state.range(0)));
  uint8_t out[66];
  for (auto _ : state) {
    size_t len = sizeof(out);
    // Only the public point of b and the private part of a take part; no context is set up per
    // iteration here.
    ecdh_compute_key_raw(out, &len, ec_key_get_public(b), a);
    benchmark::DoNotOptimize(out);
  }
  ec_key_release(a);
  ec_key_release(b);
}

#endif

// Argument: 0 P-256, 1 P-384, 2 P-521.
BENCHMARK(BM_EcdsaSign)->DenseRange(0, 2);
// DenseRange includes both ends, so this runs for 0, 1 and 2.
BENCHMARK(BM_EcdsaVerify)->DenseRange(0, 2);
BENCHMARK(BM_Ecdh)->DenseRange(0, 2);

}  // namespace
