// The P-384 field kernels against the portable 32-bit-limb forms of the
// method and, for the product, against OpenSSL: random reduced inputs, the
// edge values and every pair of them, outputs into either operand. Shared by
// the unit test and by the probe that runs under a forced OPENSSL_ia32cap.
#ifndef OZM_LC_TESTS_P384_CHECK_H
#define OZM_LC_TESTS_P384_CHECK_H

#include <string.h>

#include <openssl/bn.h>

#include <random>
#include <string>
#include <vector>

#include "fipsmodule/ec/mont32.h"
#include "fipsmodule/ec/p384_internal.h"

namespace ozm_lc_test {

struct P384CheckField {
  static constexpr size_t kLimbs = 12;
  static constexpr uint32_t kP[12] = {0xffffffff, 0,          0,          0xffffffff,
                                      0xfffffffe, 0xffffffff, 0xffffffff, 0xffffffff,
                                      0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff};
};
typedef ozm_lc::Mont32<P384CheckField> P384Portable;

struct P384Words {
  uint64_t w[6];
  uint32_t *limbs() { return reinterpret_cast<uint32_t *>(w); }
  const uint32_t *limbs() const { return reinterpret_cast<const uint32_t *>(w); }
};

inline const uint64_t kP384P[6] = {
    0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe, ~0ull, ~0ull, ~0ull};

// Reduced values where carries and borrows run through every word: 0, 1,
// 2, p - 1, p - 2, R mod p, 2^383, the high half of ones, the words of p
// one by one, and p minus small values in a middle word.
inline std::vector<P384Words> p384_edge_values() {
  std::vector<P384Words> v;
  auto push = [&](std::initializer_list<uint64_t> ws) {
    P384Words x{};
    size_t i = 0;
    for (uint64_t w : ws) x.w[i++] = w;
    v.push_back(x);
  };
  push({0});
  push({1});
  push({2});
  P384Words pm1{}, pm2{};
  memcpy(pm1.w, kP384P, 48);
  pm1.w[0] -= 1;
  v.push_back(pm1);
  memcpy(pm2.w, kP384P, 48);
  pm2.w[0] -= 2;
  v.push_back(pm2);
  push({0xffffffff00000001, 0x00000000ffffffff, 1});
  push({0, 0, 0, 0, 0, 0x8000000000000000});
  push({0, 0, 0, ~0ull, ~0ull, ~0ull - 1});
  push({0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe, ~0ull, ~0ull, 0});
  push({~0ull, ~0ull, ~0ull, ~0ull, ~0ull, 0x7fffffffffffffff});
  push({0x00000000fffffffe, 0xffffffff00000000, 0xfffffffffffffffd, ~0ull, ~0ull, ~0ull});
  return v;
}

inline void p384_random_below(P384Words *x, std::mt19937_64 &gen) {
  // Top word near all ones half the time, so values close to p come up.
  for (;;) {
    for (uint64_t &w : x->w) w = gen();
    if (gen() & 1) x->w[5] |= 0xffffffff00000000;
    bool below = false;
    for (int i = 5; i >= 0; i--) {
      if (x->w[i] != kP384P[i]) {
        below = x->w[i] < kP384P[i];
        break;
      }
    }
    if (below) return;
  }
}

inline bool p384_fail(std::string *why, const std::string &what, const P384Words &a,
                      const P384Words &b) {
  char buf[256];
  snprintf(buf, sizeof(buf), "%s: a[5]=%016llx a[0]=%016llx b[5]=%016llx b[0]=%016llx",
           what.c_str(), static_cast<unsigned long long>(a.w[5]),
           static_cast<unsigned long long>(a.w[0]), static_cast<unsigned long long>(b.w[5]),
           static_cast<unsigned long long>(b.w[0]));
  *why = buf;
  return false;
}

// a b R^-1 mod p by OpenSSL.
inline void p384_openssl_mont(P384Words *out, const P384Words &a, const P384Words &b) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p = BN_lebin2bn(reinterpret_cast<const uint8_t *>(kP384P), 48, nullptr);
  BIGNUM *x = BN_lebin2bn(reinterpret_cast<const uint8_t *>(a.w), 48, nullptr);
  BIGNUM *y = BN_lebin2bn(reinterpret_cast<const uint8_t *>(b.w), 48, nullptr);
  BIGNUM *rinv = BN_new();
  BN_one(rinv);
  BN_lshift(rinv, rinv, 384);
  BN_mod_inverse(rinv, rinv, p, ctx);
  BN_mod_mul(x, x, y, p, ctx);
  BN_mod_mul(x, x, rinv, p, ctx);
  BN_bn2lebinpad(x, reinterpret_cast<uint8_t *>(out->w), 48);
  BN_free(p);
  BN_free(x);
  BN_free(y);
  BN_free(rinv);
  BN_CTX_free(ctx);
}

// The four kernels against the portable forms on one pair (the square on
// each operand), with the
// output in place of either operand.
inline bool p384_check_pair(const P384Words &a, const P384Words &b, std::string *why) {
  using namespace ozm_lc;
  struct Op {
    const char *name;
    void (*kernel)(uint64_t *, const uint64_t *, const uint64_t *);
    void (*portable)(uint32_t *, const uint32_t *, const uint32_t *);
  } ops[] = {
      {"product", p384_field_mul_mont, P384Portable::mul},
      {"sum", p384_field_add, P384Portable::add},
      {"difference", p384_field_sub, P384Portable::sub},
  };
  for (const P384Words *x : {&a, &b}) {
    P384Words want, got;
    P384Portable::mul(want.limbs(), x->limbs(), x->limbs());
    p384_field_sqr_mont(got.w, x->w);
    if (memcmp(want.w, got.w, 48) != 0) return p384_fail(why, "square", *x, *x);
    got = *x;
    p384_field_sqr_mont(got.w, got.w);
    if (memcmp(want.w, got.w, 48) != 0) return p384_fail(why, "square in place", *x, *x);
  }
  for (const Op &op : ops) {
    P384Words want, got, alias;
    op.portable(want.limbs(), a.limbs(), b.limbs());
    op.kernel(got.w, a.w, b.w);
    if (memcmp(want.w, got.w, 48) != 0) return p384_fail(why, op.name, a, b);
    alias = a;
    op.kernel(alias.w, alias.w, b.w);
    if (memcmp(want.w, alias.w, 48) != 0)
      return p384_fail(why, std::string(op.name) + " into a", a, b);
    alias = b;
    op.kernel(alias.w, a.w, alias.w);
    if (memcmp(want.w, alias.w, 48) != 0)
      return p384_fail(why, std::string(op.name) + " into b", a, b);
  }
  return true;
}

// |rounds| random pairs, every pair of edge values, a few products against
// OpenSSL and a chain of squarings fed back into itself.
inline bool p384_check_arith(std::mt19937_64 &gen, int rounds, std::string *why) {
  std::vector<P384Words> edges = p384_edge_values();
  for (const P384Words &a : edges) {
    for (const P384Words &b : edges) {
      if (!p384_check_pair(a, b, why)) return false;
    }
  }
  for (int i = 0; i < rounds; i++) {
    P384Words a, b;
    p384_random_below(&a, gen);
    p384_random_below(&b, gen);
    if (i % 4 == 0) b = edges[static_cast<size_t>(gen() % edges.size())];
    if (!p384_check_pair(a, b, why)) return false;
    if (i < 16) {
      P384Words want, got;
      p384_openssl_mont(&want, a, b);
      ozm_lc::p384_field_mul_mont(got.w, a.w, b.w);
      if (memcmp(want.w, got.w, 48) != 0) return p384_fail(why, "product against OpenSSL", a, b);
    }
  }
  P384Words x, y;
  p384_random_below(&x, gen);
  y = x;
  for (int i = 0; i < 500; i++) {
    P384Portable::mul(x.limbs(), x.limbs(), x.limbs());
    ozm_lc::p384_field_sqr_mont(y.w, y.w);
  }
  if (memcmp(x.w, y.w, 48) != 0) return p384_fail(why, "squaring chain", x, y);
  return true;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_P384_CHECK_H
