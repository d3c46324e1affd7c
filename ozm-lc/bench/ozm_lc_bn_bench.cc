// Montgomery multiplication at 1024, 2048 and 4096 bits and constant-time
// modular exponentiation with 1024- and 2048-bit moduli (full-width secret
// exponents). Built twice: against the crypto library (ozm_lc_bn_bench) and,
// with OZM_BENCH_OPENSSL, against OpenSSL's libcrypto
// (ozm_lc_bn_bench_openssl). The benchmark names are the same in both, so
// the two outputs compare row by row.
#include <stdint.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef OZM_BENCH_OPENSSL
#include <openssl/bn.h>
#else
#include "ozm_lc/bn.h"
#endif

namespace {

// The same operands on both sides: an odd modulus with its top bit set and
// values below it, as big-endian bytes.
struct Operands {
  std::vector<uint8_t> n, a, b;
  // Each value takes bits / 8 bytes, so 1024 gives 128. The generator is seeded with the size
  // alone, which makes both builds draw identical operands for the same argument.
  explicit Operands(int bits) : n(bits / 8), a(bits / 8), b(bits / 8) {
    std::mt19937_64 gen(bits);
    for (auto *v : {&n, &a, &b}) {
      // One 64-bit draw is spent per byte and only its low eight bits are kept.
      for (auto &x : *v) x = static_cast<uint8_t>(gen());
    }
    // With the top bit of n set and those of a and b cleared, n is at least 2^(bits-1) and both
    // other values lie below that, so they are already reduced modulo n.
    n[0] |= 0x80;
    // Montgomery reduction needs an inverse of the modulus modulo a power of two, which exists
    // only when n is odd.
    n.back() |= 1;
    a[0] &= 0x7f;
    b[0] &= 0x7f;
  }
};

#ifdef OZM_BENCH_OPENSSL

void MontMul(benchmark::State &state) {
  Operands ops(static_cast<int>(state.range(0)));
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *n = BN_bin2bn(ops.n.data(), static_cast<int>(ops.n.size()), nullptr);
  BIGNUM *a = BN_bin2bn(ops.a.data(), static_cast<int>(ops.a.size()), nullptr);
  BIGNUM *b = BN_bin2bn(ops.b.data(), static_cast<int>(ops.b.size()), nullptr);
  BIGNUM *r = BN_new();
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  // The context holds values derived from n, so it has to be set before either operand is
  // converted.
  BN_MONT_CTX_set(mont, n, ctx);
  // Both operands are converted in place ahead of the loop, which leaves only the multiplication
  // in the timed part.
  BN_to_montgomery(a, a, mont, ctx);
  BN_to_montgomery(b, b, mont, ctx);
  for (auto _ : state) {
    // With both inputs in Montgomery form the product is in that form too. The result goes to r
    // and leaves a and b alone, so each iteration repeats the same work.
    BN_mod_mul_montgomery(r, a, b, mont, ctx);
    benchmark::DoNotOptimize(r);
  }
  for (BIGNUM *x : {n, a, b, r}) BN_free(x);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
}

void ModExpSecret(benchmark::State &state) {
  Operands ops(static_cast<int>(state.range(0)));
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *n = BN_bin2bn(ops.n.data(), static_cast<int>(ops.n.size()), nullptr);
  BIGNUM *a = BN_bin2bn(ops.a.data(), static_cast<int>(ops.a.size()), nullptr);
  // The exponent reuses the bytes of b, whose top bit is clear, so a 1024-bit run has an exponent
  // of at most 1023 bits.
  BIGNUM *p = BN_bin2bn(ops.b.data(), static_cast<int>(ops.b.size()), nullptr);
  BIGNUM *r = BN_new();
  BN_MONT_CTX *mont = BN_MONT_CTX_new();
  BN_MONT_CTX_set(mont, n, ctx);
  for (auto _ : state) {
    // The base goes in as an ordinary residue, not in Montgomery form as in MontMul. Passing the
    // ready mont keeps the setup for n out of the timing.
    BN_mod_exp_mont_consttime(r, a, p, n, ctx, mont);
    benchmark::DoNotOptimize(r);
  }
  for (BIGNUM *x : {n, a, p, r}) BN_free(x);
  BN_MONT_CTX_free(mont);
  BN_CTX_free(ctx);
}

#else

using namespace ozm_lc;

void MontMul(benchmark::State &state) {
  Operands ops(static_cast<int>(state.range(0)));
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *n = bn_from_be_bytes(ops.n.data(), ops.n.size(), nullptr);
  BigNum *a = bn_from_be_bytes(ops.a.data(), ops.a.size(), nullptr);
  BigNum *b = bn_from_be_bytes(ops.b.data(), ops.b.size(), nullptr);
  BigNum *r = bn_alloc();
  // Built from n before the conversions, which depend on it, and released after the loop together
  // with the pool.
  MontgomeryContext *mont = bn_mont_ctx_for_modulus(n, pool);
  bn_to_montgomery(a, a, mont, pool);
  bn_to_montgomery(b, b, mont, pool);
  for (auto _ : state) {
    bn_mont_mul_checked(r, a, b, mont, pool);
    benchmark::DoNotOptimize(r);
  }
  for (BigNum *x : {n, a, b, r}) bn_release(x);
  bn_mont_ctx_release(mont);
  bn_ctx_release(pool);
}

void ModExpSecret(benchmark::State &state) {
  Operands ops(static_cast<int>(state.range(0)));
  BnScratchPool *pool = bn_ctx_alloc();
  BigNum *n = bn_from_be_bytes(ops.n.data(), ops.n.size(), nullptr);
  BigNum *a = bn_from_be_bytes(ops.a.data(), ops.a.size(), nullptr);
  BigNum *p = bn_from_be_bytes(ops.b.data(), ops.b.size(), nullptr);
  BigNum *r = bn_alloc();
  MontgomeryContext *mont = bn_mont_ctx_for_modulus(n, pool);
  for (auto _ : state) {
    // Takes a unconverted, like the OpenSSL variant, and is handed the prepared mont so that no
    // iteration has to derive it from n.
    bn_mod_exp_mont_secret(r, a, p, n, pool, mont);
    benchmark::DoNotOptimize(r);
  }
  for (BigNum *x : {n, a, p, r}) bn_release(x);
  bn_mont_ctx_release(mont);
  bn_ctx_release(pool);
}

#endif

// The argument is the modulus size in bits. It must be a multiple of 8, because Operands divides
// it by 8 to get a byte count.
BENCHMARK(MontMul)->Arg(1024)->Arg(2048)->Arg(4096);
BENCHMARK(ModExpSecret)->Arg(1024)->Arg(2048);

}  // namespace
