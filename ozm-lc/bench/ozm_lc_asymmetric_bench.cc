// X25519 and Ed25519 operations per second, built three times: over this
// library, over OpenSSL's EVP_PKEY (OZM_BENCH_OPENSSL) and over libsodium
// (OZM_BENCH_SODIUM), so each runs in a process of its own. The build over
// this library also times ML-KEM and ML-DSA.
#include <benchmark/benchmark.h>

#include <string.h>

#if defined(OZM_BENCH_OPENSSL)
#include <openssl/evp.h>
#elif defined(OZM_BENCH_SODIUM)
#include <sodium.h>
#else
#include "ozm_lc/curve25519.h"
#include "ozm_lc/mldsa.h"
#include "ozm_lc/mlkem.h"
#endif

namespace {

// Fills a buffer with a fixed pattern, so that runs use the same inputs. Values wrap at 256: seed
// 1 gives 1, 30, 59 and, at index 9, 262 cut to 6. Different seeds differ in the first byte
// already, which keeps the keys and messages apart.
void fill(uint8_t *p, size_t n, uint8_t seed) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(seed + 29 * i);
}

#if defined(OZM_BENCH_OPENSSL)

// The caller owns the returned key and frees it with EVP_PKEY_free.
EVP_PKEY *x25519_key(const uint8_t priv[32]) {
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
}

void BM_X25519_KeyPair(benchmark::State &state) {
  for (auto _ : state) {
    // The context is made and freed inside the loop, so its cost is part of the measured time
    // along with key generation and the export of the public key.
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY *key = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    uint8_t pub[32];
    // Holds the buffer's capacity going in and the written length coming out.
    size_t n = 32;
    EVP_PKEY_get_raw_public_key(key, pub, &n);
    benchmark::DoNotOptimize(pub);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
  }
}

void BM_X25519_SharedKey(benchmark::State &state) {
  uint8_t a[32], b[32], out[32];
  fill(a, 32, 1);
  fill(b, 32, 2);
  // The peer key is built from a private key too; OpenSSL works out its public half here, outside
  // the timed loop, and the derivation uses that half.
  EVP_PKEY *ka = x25519_key(a), *kb = x25519_key(b);
  for (auto _ : state) {
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(ka, nullptr);
    // Set again on every pass, because EVP_PKEY_derive overwrites it with the output length. Init,
    // peer and derive must run in this order.
    size_t n = 32;
    EVP_PKEY_derive_init(ctx);
    EVP_PKEY_derive_set_peer(ctx, kb);
    EVP_PKEY_derive(ctx, out, &n);
    benchmark::DoNotOptimize(out);
    EVP_PKEY_CTX_free(ctx);
  }
  EVP_PKEY_free(ka);
  EVP_PKEY_free(kb);
}

void BM_Ed25519_Sign(benchmark::State &state) {
  uint8_t seed[32], msg[64], sig[64];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  for (auto _ : state) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t n = 64;
    // The digest is null because Ed25519 does its own hashing; OpenSSL offers it through the
    // one-shot EVP_DigestSign and not through update calls.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k);
    EVP_DigestSign(ctx, sig, &n, msg, sizeof(msg));
    benchmark::DoNotOptimize(sig);
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(k);
}

void BM_Ed25519_Verify(benchmark::State &state) {
  uint8_t seed[32], msg[64], sig[64], pub[32];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, 32);
  size_t n = 64;
  EVP_MD_CTX *sctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(sctx, nullptr, nullptr, nullptr, k);
  EVP_DigestSign(sctx, sig, &n, msg, sizeof(msg));
  EVP_MD_CTX_free(sctx);
  // The same variable now gives the capacity of |pub|; it last held the signature's length.
  n = 32;
  EVP_PKEY_get_raw_public_key(k, pub, &n);
  // Verification runs on a key that holds the public half alone, as a receiver would have it.
  EVP_PKEY *pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub, 32);
  for (auto _ : state) {
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pk);
    // The result goes to DoNotOptimize but is not compared with 1, so a failing verification would
    // still be timed without notice.
    int ok = EVP_DigestVerify(ctx, sig, 64, msg, sizeof(msg));
    benchmark::DoNotOptimize(ok);
    EVP_MD_CTX_free(ctx);
  }
  EVP_PKEY_free(pk);
  EVP_PKEY_free(k);
}

#elif defined(OZM_BENCH_SODIUM)

void BM_X25519_KeyPair(benchmark::State &state) {
  uint8_t priv[32], pub[32];
  for (auto _ : state) {
    // Drawing the private key is part of the timed work, as it is in the OpenSSL key generation
    // above.
    randombytes_buf(priv, 32);
    crypto_scalarmult_base(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}

void BM_X25519_SharedKey(benchmark::State &state) {
  uint8_t a[32], b[32], pub[32], out[32];
  fill(a, 32, 1);
  fill(b, 32, 2);
  // The peer's public key is computed once before the loop, which leaves a single scalar
  // multiplication per pass.
  crypto_scalarmult_base(pub, b);
  for (auto _ : state) {
    int r = crypto_scalarmult(out, a, pub);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Ed25519_Sign(benchmark::State &state) {
  uint8_t seed[32], pk[32], sk[64], msg[64], sig[64];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  // libsodium's 64-byte secret key is the seed followed by the public key, so signing does not
  // have to derive the public key again.
  crypto_sign_seed_keypair(pk, sk, seed);
  for (auto _ : state) {
    // The null argument says that the signature length is not wanted; a detached signature is 64
    // bytes long.
    crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_Ed25519_Verify(benchmark::State &state) {
  uint8_t seed[32], pk[32], sk[64], msg[64], sig[64];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  crypto_sign_seed_keypair(pk, sk, seed);
  // Signing happens before the loop, so the passes time verification of one unchanging, matching
  // signature.
  crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
  for (auto _ : state) {
    int r = crypto_sign_verify_detached(sig, msg, sizeof(msg), pk);
    benchmark::DoNotOptimize(r);
  }
}

#else

using namespace ozm_lc;

// The four X25519 and Ed25519 benchmarks have the same names in all three builds, which lets their
// results be compared row by row.
void BM_X25519_KeyPair(benchmark::State &state) {
  uint8_t priv[32], pub[32];
  for (auto _ : state) {
    x25519_keypair(pub, priv);
    benchmark::DoNotOptimize(pub);
  }
}

void BM_X25519_SharedKey(benchmark::State &state) {
  uint8_t a[32], b[32], pub[32], out[32];
  fill(a, 32, 1);
  fill(b, 32, 2);
  // Prepared outside the loop, as in the libsodium build, so that both time the shared key alone.
  x25519_public_from_private(pub, b);
  for (auto _ : state) {
    int r = x25519_shared_key(out, a, pub);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Ed25519_Sign(benchmark::State &state) {
  uint8_t seed[32], pk[32], sk[64], msg[64], sig[64];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  ed25519_keypair_from_seed(pk, sk, seed);
  for (auto _ : state) {
    ed25519_sign(sig, msg, sizeof(msg), sk);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_Ed25519_Verify(benchmark::State &state) {
  uint8_t seed[32], pk[32], sk[64], msg[64], sig[64];
  fill(seed, 32, 3);
  fill(msg, 64, 4);
  ed25519_keypair_from_seed(pk, sk, seed);
  ed25519_sign(sig, msg, sizeof(msg), sk);
  for (auto _ : state) {
    // The message comes first here, while libsodium's verify call takes the signature first.
    int r = ed25519_verify(msg, sizeof(msg), sig, pk);
    benchmark::DoNotOptimize(r);
  }
}

void BM_MlKem768_KeyGen(benchmark::State &state) {
  static uint8_t ek[OZM_MLKEM768_EK_BYTES], dk[OZM_MLKEM768_DK_BYTES];
  uint8_t seed[64];
  fill(seed, 64, 5);
  for (auto _ : state) {
    // Changes the key pair from pass to pass without drawing random bytes. The byte wraps, so the
    // seeds repeat after 256 passes.
    seed[0]++;
    mlkem768_keypair_derand(ek, dk, seed);
    benchmark::DoNotOptimize(ek);
  }
}

void BM_MlKem768_Encaps(benchmark::State &state) {
  static uint8_t ek[OZM_MLKEM768_EK_BYTES], dk[OZM_MLKEM768_DK_BYTES], c[OZM_MLKEM768_CT_BYTES];
  uint8_t seed[64], m[32], k[32];
  fill(seed, 64, 5);
  fill(m, 32, 6);
  mlkem768_keypair_derand(ek, dk, seed);
  for (auto _ : state) {
    // A new input for each pass, repeating after 256, while the encapsulation key stays the same.
    m[0]++;
    mlkem768_enc_derand(c, k, ek, m);
    benchmark::DoNotOptimize(k);
  }
}

void BM_MlKem768_Decaps(benchmark::State &state) {
  static uint8_t ek[OZM_MLKEM768_EK_BYTES], dk[OZM_MLKEM768_DK_BYTES], c[OZM_MLKEM768_CT_BYTES];
  uint8_t seed[64], m[32], k[32];
  fill(seed, 64, 5);
  fill(m, 32, 6);
  mlkem768_keypair_derand(ek, dk, seed);
  // The ciphertext is made for the same key pair, so the loop times decapsulation of a matching
  // ciphertext. |k| receives the encapsulated secret first and is then overwritten by each pass.
  mlkem768_enc_derand(c, k, ek, m);
  for (auto _ : state) {
    mlkem768_dec(k, c, dk);
    benchmark::DoNotOptimize(k);
  }
}
// Registered inside this branch because the other two builds do not define these functions.
BENCHMARK(BM_MlKem768_KeyGen);
BENCHMARK(BM_MlKem768_Encaps);
BENCHMARK(BM_MlKem768_Decaps);

void BM_MlDsa65_KeyGen(benchmark::State &state) {
  static uint8_t pk[OZM_MLDSA65_PUBLIC_KEY_BYTES], sk[OZM_MLDSA65_SECRET_KEY_BYTES];
  uint8_t seed[32];
  fill(seed, 32, 7);
  for (auto _ : state) {
    seed[0]++;
    mldsa65_api_keypair_from_seed(pk, sk, seed);
    benchmark::DoNotOptimize(pk);
  }
}

void BM_MlDsa65_Sign(benchmark::State &state) {
  static uint8_t pk[OZM_MLDSA65_PUBLIC_KEY_BYTES], sk[OZM_MLDSA65_SECRET_KEY_BYTES],
      sig[OZM_MLDSA65_SIGNATURE_BYTES];
  // The two zero bytes are the prefix that FIPS 204 puts before the message in pure signing with
  // an empty context: a zero marker, then a context length of zero.
  uint8_t seed[32], rnd[32], msg[64], pre[2] = {0, 0};
  fill(seed, 32, 7);
  fill(rnd, 32, 8);
  fill(msg, 64, 9);
  mldsa65_api_keypair_from_seed(pk, sk, seed);
  size_t len;
  for (auto _ : state) {
    // ML-DSA signing retries until a candidate is acceptable, and the number of tries depends on
    // this input. Varying it spreads the timing over many such runs instead of repeating one.
    rnd[0]++;
    mldsa65_api_sign_internal(sk, sig, &len, msg, sizeof(msg), pre, 2, rnd);
    benchmark::DoNotOptimize(sig);
  }
}

void BM_MlDsa65_Verify(benchmark::State &state) {
  static uint8_t pk[OZM_MLDSA65_PUBLIC_KEY_BYTES], sk[OZM_MLDSA65_SECRET_KEY_BYTES],
      sig[OZM_MLDSA65_SIGNATURE_BYTES];
  uint8_t seed[32], rnd[32], msg[64], pre[2] = {0, 0};
  fill(seed, 32, 7);
  fill(rnd, 32, 8);
  fill(msg, 64, 9);
  mldsa65_api_keypair_from_seed(pk, sk, seed);
  size_t len;
  // Sets |len|, which the verification below needs, so this call must come before the loop.
  mldsa65_api_sign_internal(sk, sig, &len, msg, sizeof(msg), pre, 2, rnd);
  for (auto _ : state) {
    // Takes a null context of length 0, which matches the two-byte prefix used when signing.
    int ok = mldsa65_api_verify(pk, sig, len, msg, sizeof(msg), nullptr, 0);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_MlDsa65_KeyGen);
BENCHMARK(BM_MlDsa65_Sign);
BENCHMARK(BM_MlDsa65_Verify);

#endif

// Shared by the three builds, so each preprocessor branch has to define these four functions.
BENCHMARK(BM_X25519_KeyPair);
BENCHMARK(BM_X25519_SharedKey);
BENCHMARK(BM_Ed25519_Sign);
BENCHMARK(BM_Ed25519_Verify);

}  // namespace

// Expands to main, which has to be in the global namespace to be the program's entry point.
BENCHMARK_MAIN();
