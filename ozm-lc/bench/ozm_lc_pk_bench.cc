// RSA signing and verification (PKCS #1 v1.5 with SHA-256, e = 65537) at
// 2048, 3072 and 4096 bits, and finite-field Diffie-Hellman agreement over
// ffdhe2048 and ffdhe3072. Built twice: against the crypto library
// (ozm_lc_pk_bench) and, with OZM_BENCH_OPENSSL, against OpenSSL's libcrypto
// (ozm_lc_pk_bench_openssl), each run in a process of its own with the same
// benchmark names. Each side generates its own keys once per size.
#include <stdint.h>

#include <map>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef OZM_BENCH_OPENSSL
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#else
#include "ozm_lc/dh.h"
#include "ozm_lc/rsa.h"
#endif

namespace {

// Times RSA and finite-field Diffie-Hellman operations, with matching helpers and benchmarks for
// each library. RSA keys come from a cache indexed by modulus size, so signing and verifying at
// one size share a key and its slow generation happens once. Verification signs this digest before
// its loop and then checks that signature repeatedly. The agreement benchmark makes two fresh key
// pairs per run and times only the derivation of the shared secret. The digest is 32 bytes because
// that is the length of a SHA-256 value.
const std::vector<uint8_t> kDigest(32, 0x5c);

#ifdef OZM_BENCH_OPENSSL

EVP_PKEY *rsa_key(int bits) {
  static std::map<int, EVP_PKEY *> keys;
  // Looking up a new size inserts a null entry, which triggers generation. The cache keeps
  // ownership for the life of the process, so callers must not free the key; the benchmark library
  // may enter each function several times.
  if (keys[bits] == nullptr) keys[bits] = EVP_RSA_gen(static_cast<unsigned>(bits));
  return keys[bits];
}

void RsaSign(benchmark::State &state) {
  EVP_PKEY *key = rsa_key(static_cast<int>(state.range(0)));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // Naming the digest makes the signature cover the PKCS #1 structure that identifies SHA-256, not
  // just the bare 32 bytes.
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::vector<uint8_t> sig(static_cast<size_t>(EVP_PKEY_get_size(key)));
  for (auto _ : state) {
    // Reset for each call, since it carries the buffer size in and the signature length out.
    size_t len = sig.size();
    if (EVP_PKEY_sign(ctx, sig.data(), &len, kDigest.data(), kDigest.size()) <= 0) {
      state.SkipWithError("sign");
    }
  }
  EVP_PKEY_CTX_free(ctx);
}

void RsaVerify(benchmark::State &state) {
  EVP_PKEY *key = rsa_key(static_cast<int>(state.range(0)));
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  std::vector<uint8_t> sig(static_cast<size_t>(EVP_PKEY_get_size(key)));
  size_t len = sig.size();
  EVP_PKEY_sign(ctx, sig.data(), &len, kDigest.data(), kDigest.size());
  EVP_PKEY_CTX_free(ctx);
  // Verification gets a new context, so padding and digest have to be set again to the values used
  // for signing.
  ctx = EVP_PKEY_CTX_new(key, nullptr);
  EVP_PKEY_verify_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
  for (auto _ : state) {
    if (EVP_PKEY_verify(ctx, sig.data(), len, kDigest.data(), kDigest.size()) != 1) {
      state.SkipWithError("verify");
    }
  }
  EVP_PKEY_CTX_free(ctx);
}

// Generates a key pair in a named group: 2048 yields the name "ffdhe2048". The caller owns the
// result and must free it.
EVP_PKEY *ffdh_key(int bits) {
  EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  std::string group = "ffdhe" + std::to_string(bits);
  // The parameter points into group instead of copying it, so group must stay alive until the
  // parameters have been set. A length of 0 means the string is measured up to its terminator.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group.data(), 0),
      OSSL_PARAM_construct_end()};
  EVP_PKEY *key = nullptr;
  EVP_PKEY_keygen_init(pctx);
  // The group can be set only after the context has been initialised for key generation, and must
  // be set before generating.
  EVP_PKEY_CTX_set_params(pctx, params);
  EVP_PKEY_generate(pctx, &key);
  EVP_PKEY_CTX_free(pctx);
  return key;
}

void FfdhAgree(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  EVP_PKEY *a = ffdh_key(bits), *b = ffdh_key(bits);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(a, nullptr);
  EVP_PKEY_derive_init(ctx);
  // Padding keeps leading zero bytes, so the secret always has the length of the prime, 256 bytes
  // for 2048 bits, as in the other variant.
  EVP_PKEY_CTX_set_dh_pad(ctx, 1);
  EVP_PKEY_derive_set_peer(ctx, b);
  std::vector<uint8_t> out(static_cast<size_t>(bits / 8));
  for (auto _ : state) {
    size_t len = out.size();
    if (EVP_PKEY_derive(ctx, out.data(), &len) <= 0) state.SkipWithError("derive");
  }
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(a);
  EVP_PKEY_free(b);
}

#else

using namespace ozm_lc;

// Keeps one key per size in a static map that owns it, so callers must not release it. The
// exponent e is needed only during generation and is released right after.
RsaKey *rsa_key(int bits) {
  static std::map<int, RsaKey *> keys;
  if (keys[bits] == nullptr) {
    RsaKey *key = rsa_alloc();
    BigNum *e = bn_alloc();
    bn_set_word(e, 65537);
    rsa_generate_key(key, bits, e, nullptr);
    bn_release(e);
    keys[bits] = key;
  }
  return keys[bits];
}

// Signing and verifying must pass the same digest identifier for the signature to check out.
constexpr int kSha256 = 672;

void RsaSign(benchmark::State &state) {
  RsaKey *key = rsa_key(static_cast<int>(state.range(0)));
  // A signature is as long as the modulus, so a 2048-bit key needs 256 bytes.
  std::vector<uint8_t> sig(rsa_size(key));
  for (auto _ : state) {
    unsigned len;
    if (!rsa_sign_pkcs1(kSha256, kDigest.data(), kDigest.size(), sig.data(), &len, key)) {
      state.SkipWithError("sign");
    }
  }
}

void RsaVerify(benchmark::State &state) {
  RsaKey *key = rsa_key(static_cast<int>(state.range(0)));
  std::vector<uint8_t> sig(rsa_size(key));
  unsigned len;
  // Fills both sig and len, which the loop then only reads.
  rsa_sign_pkcs1(kSha256, kDigest.data(), kDigest.size(), sig.data(), &len, key);
  for (auto _ : state) {
    if (!rsa_verify_pkcs1(kSha256, kDigest.data(), kDigest.size(), sig.data(), len, key)) {
      state.SkipWithError("verify");
    }
  }
}

void FfdhAgree(benchmark::State &state) {
  const int bits = static_cast<int>(state.range(0));
  // Any size other than 2048 selects the 3072-bit group, so a new size needs its own case here;
  // otherwise out, sized from bits, would not fit.
  const int nid = bits == 2048 ? DH_NID_FFDHE2048 : DH_NID_FFDHE3072;
  DhKey *a = dh_new_by_nid(nid), *b = dh_new_by_nid(nid);
  dh_generate_key(a);
  dh_generate_key(b);
  std::vector<uint8_t> out(static_cast<size_t>(bits / 8));
  for (auto _ : state) {
    // The padded form returns the full prime length, 384 for 3072 bits, so any other value is
    // reported as an error.
    if (dh_compute_key_padded(out.data(), b->pub_value, a) != bits / 8) {
      state.SkipWithError("agree");
    }
  }
  dh_release(a);
  dh_release(b);
}

#endif

}  // namespace

BENCHMARK(RsaSign)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(RsaVerify)->Arg(2048)->Arg(3072)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(FfdhAgree)->Arg(2048)->Arg(3072)->Unit(benchmark::kMicrosecond);
