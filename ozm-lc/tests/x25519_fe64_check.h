// Checks of the four-word X25519 field kernels, shared by the in-process
// tests and the probe that runs them under a given OPENSSL_ia32cap: every
// operation against BN arithmetic mod p over edge and random operands (any
// value below 2^256 is one), the ladder step against the same formulas in BN
// arithmetic, the inversion and the square-root power, and the whole ladder
// and the Edwards group forms against the ten-limb ones.
#ifndef OZM_LC_TESTS_X25519_FE64_CHECK_H
#define OZM_LC_TESTS_X25519_FE64_CHECK_H

#include <string.h>

#include <openssl/bn.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fipsmodule/curve25519/internal.h"

namespace ozm_lc_test {

struct Fe64Words {
  uint64_t w[4];
};

inline BIGNUM *fe64_to_bn(const uint64_t w[4]) {
  uint8_t le[32];
  for (int i = 0; i < 32; i++) le[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return BN_lebin2bn(le, 32, nullptr);
}

// The canonical encoding of a BN value mod p.
inline std::string fe64_bn_bytes(const BIGNUM *v, const BIGNUM *p, BN_CTX *ctx) {
  BIGNUM *r = BN_new();
  BN_nnmod(r, v, p, ctx);
  std::string out(32, '\0');
  BN_bn2lebinpad(r, reinterpret_cast<uint8_t *>(out.data()), 32);
  BN_free(r);
  return out;
}

inline std::string fe64_bytes(const uint64_t w[4]) {
  std::string out(32, '\0');
  ozm_lc::x25519_fe64_tobytes(reinterpret_cast<uint8_t *>(out.data()), w);
  return out;
}

// 0, 1, p - 1, p, p + 1, 2^255 - 1, 2^255, 2^255 + 18, 2p - 1, 2p, 2p + 1,
// 2^256 - 1 and a few words of all ones or zeros.
inline std::vector<Fe64Words> fe64_edge_values() {
  const uint64_t m = ~uint64_t{0}, top = m >> 1;
  return {
      {{0, 0, 0, 0}},        {{1, 0, 0, 0}},      {{m - 19, m, m, top}}, {{m - 18, m, m, top}},
      {{m - 17, m, m, top}}, {{m, m, m, top}},    {{0, 0, 0, top + 1}},  {{18, 0, 0, top + 1}},
      {{m - 38, m, m, m}},   {{m - 37, m, m, m}}, {{m - 36, m, m, m}},   {{m, m, m, m}},
      {{m, 0, m, 0}},        {{0, m, 0, m}},      {{m, m, 0, 0}},
  };
}

inline Fe64Words fe64_random(std::mt19937_64 &gen) {
  Fe64Words v;
  for (uint64_t &x : v.w) x = gen();
  // Now and then words of all ones, where the carries run furthest.
  const uint64_t pick = gen();
  for (int i = 0; i < 4; i++)
    if ((pick >> (8 * i) & 7) == 0) v.w[i] = ~uint64_t{0};
  return v;
}

// Every kernel on (a, b), in place too; false with the reason on a mismatch.
inline bool fe64_check_pair(const Fe64Words &a, const Fe64Words &b, const BIGNUM *p, BN_CTX *ctx,
                            std::string *why) {
  BIGNUM *A = fe64_to_bn(a.w), *B = fe64_to_bn(b.w), *r = BN_new(), *k = BN_new();
  bool ok = true;
  auto expect = [&](const uint64_t got[4], const BIGNUM *want, const char *what) {
    if (ok && fe64_bytes(got) != fe64_bn_bytes(want, p, ctx)) {
      ok = false;
      char *ha = BN_bn2hex(A), *hb = BN_bn2hex(B);
      *why = std::string(what) + " of " + ha + ", " + hb;
      OPENSSL_free(ha);
      OPENSSL_free(hb);
    }
  };
  uint64_t t[4];
  expect(a.w, A, "encoding");
  ozm_lc::x25519_fe64_mul(t, a.w, b.w);
  BN_mul(r, A, B, ctx);
  expect(t, r, "product");
  memcpy(t, a.w, 32);
  ozm_lc::x25519_fe64_mul(t, t, b.w);
  expect(t, r, "product in place");
  ozm_lc::x25519_fe64_sqr_times(t, a.w, 1);
  BN_sqr(r, A, ctx);
  expect(t, r, "square");
  ozm_lc::x25519_fe64_sqr_times(t, a.w, 3);
  BN_set_word(k, 8);
  BN_mod_exp(r, A, k, p, ctx);
  expect(t, r, "three squarings");
  ozm_lc::x25519_fe64_add(t, a.w, b.w);
  BN_add(r, A, B);
  expect(t, r, "sum");
  ozm_lc::x25519_fe64_sub(t, a.w, b.w);
  BN_sub(r, A, B);
  expect(t, r, "difference");
  ozm_lc::x25519_fe64_mul121666(t, a.w);
  BN_set_word(k, 121666);
  BN_mul(r, A, k, ctx);
  expect(t, r, "121666 times");
  for (BIGNUM *v : {A, B, r, k}) BN_free(v);
  return ok;
}

// One ladder step, after the swap when |swap| is 1, against the same
// formulas over BN values.
inline bool fe64_check_step(const Fe64Words in[5], uint64_t swap, const BIGNUM *p, BN_CTX *ctx,
                            std::string *why) {
  uint64_t s[56] = {};
  for (int i = 0; i < 5; i++) memcpy(s + 4 * i, in[i].w, 32);
  ozm_lc::x25519_fe64_ladder_step(s, swap);
  BIGNUM *v[5];
  for (int i = 0; i < 5; i++) v[i] = fe64_to_bn(in[i].w);
  if (swap) std::swap(v[1], v[3]), std::swap(v[2], v[4]);
  BIGNUM *a = BN_new(), *b = BN_new(), *c = BN_new(), *d = BN_new(), *aa = BN_new(), *bb = BN_new(),
         *da = BN_new(), *cb = BN_new(), *t = BN_new(), *e = BN_new(),
         *want[4] = {BN_new(), BN_new(), BN_new(), BN_new()};
  BN_mod_add(a, v[1], v[2], p, ctx);
  BN_mod_sub(b, v[1], v[2], p, ctx);
  BN_mod_add(c, v[3], v[4], p, ctx);
  BN_mod_sub(d, v[3], v[4], p, ctx);
  BN_mod_sqr(aa, a, p, ctx);
  BN_mod_sqr(bb, b, p, ctx);
  BN_mod_mul(da, d, a, p, ctx);
  BN_mod_mul(cb, c, b, p, ctx);
  BN_mod_mul(want[0], aa, bb, p, ctx);  // x2
  BN_mod_sub(e, aa, bb, p, ctx);
  BN_set_word(t, 121666);
  BN_mod_mul(t, t, e, p, ctx);
  BN_mod_add(t, t, bb, p, ctx);
  BN_mod_mul(want[1], e, t, p, ctx);  // z2
  BN_mod_add(t, da, cb, p, ctx);
  BN_mod_sqr(want[2], t, p, ctx);  // x3
  BN_mod_sub(t, da, cb, p, ctx);
  BN_mod_sqr(t, t, p, ctx);
  BN_mod_mul(want[3], v[0], t, p, ctx);  // z3
  bool ok = memcmp(s, in[0].w, 32) == 0;
  if (!ok) *why = "ladder step changed x1";
  const char *names[4] = {"x2", "z2", "x3", "z3"};
  for (int i = 0; ok && i < 4; i++) {
    if (fe64_bytes(s + 4 + 4 * i) != fe64_bn_bytes(want[i], p, ctx)) {
      ok = false;
      *why = std::string("ladder step ") + names[i];
    }
  }
  for (BIGNUM *x : v) BN_free(x);
  for (BIGNUM *x : {a, b, c, d, aa, bb, da, cb, t, e}) BN_free(x);
  for (BIGNUM *x : want) BN_free(x);
  return ok;
}

// All of the above: edge pairs, |n| random pairs and steps, the inversion,
// and |n| ladders against the ten-limb one (edge points among them).
inline bool x25519_fe64_check(std::mt19937_64 &gen, int n, std::string *why) {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p = nullptr;
  BN_hex2bn(&p, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  std::vector<Fe64Words> values = fe64_edge_values();
  const size_t edges = values.size();
  for (int i = 0; i < n; i++) values.push_back(fe64_random(gen));
  bool ok = true;
  for (size_t i = 0; ok && i < values.size(); i++) {
    // Edge values meet every edge value; random ones a random partner.
    if (i < edges) {
      for (size_t j = 0; ok && j < edges; j++)
        ok = fe64_check_pair(values[i], values[j], p, ctx, why);
    } else {
      ok = fe64_check_pair(values[i], values[gen() % values.size()], p, ctx, why);
    }
  }
  for (int i = 0; ok && i < n; i++) {
    Fe64Words in[5];
    for (Fe64Words &w : in) w = values[gen() % values.size()];
    ok = fe64_check_step(in, i & 1, p, ctx, why);
  }
  // The inversion (p - 2) and the square-root power (p - 5) / 8.
  BIGNUM *e = nullptr, *f = nullptr, *r = BN_new();
  BN_hex2bn(&e, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeb");
  BN_hex2bn(&f, "0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd");
  for (size_t i = 0; ok && i < values.size(); i += 1 + i / 8) {
    uint64_t t[4];
    BIGNUM *A = fe64_to_bn(values[i].w);
    ozm_lc::x25519_fe64_invert(t, values[i].w);
    BN_mod_exp(r, A, e, p, ctx);  // zero stays zero
    if (fe64_bytes(t) != fe64_bn_bytes(r, p, ctx)) {
      ok = false;
      *why = "inversion";
    }
    ozm_lc::x25519_fe64_pow22523(t, values[i].w);
    BN_mod_exp(r, A, f, p, ctx);
    if (ok && fe64_bytes(t) != fe64_bn_bytes(r, p, ctx)) {
      ok = false;
      *why = "square-root power";
    }
    BN_free(A);
  }
  std::vector<std::string> points = {std::string(32, '\0'), std::string(32, '\xff')};
  for (const Fe64Words &v : fe64_edge_values())
    points.emplace_back(reinterpret_cast<const char *>(v.w), 32);
  for (int i = 0; i < n; i++) {
    Fe64Words v = fe64_random(gen);
    points.emplace_back(reinterpret_cast<const char *>(v.w), 32);
  }
  for (size_t i = 0; ok && i < points.size(); i++) {
    uint8_t k[32], want[32], got[32];
    for (uint8_t &x : k) x = static_cast<uint8_t>(gen());
    const uint8_t *u = reinterpret_cast<const uint8_t *>(points[i].data());
    ozm_lc::x25519_scalar_mult_generic(want, k, u);
    ozm_lc::x25519_scalar_mult_fe64(got, k, u);
    if (memcmp(want, got, 32) != 0) {
      ok = false;
      *why = "ladder at point " + std::to_string(i);
    }
  }
  // The group: base multiples and the double multiplication (with a negated
  // point, as verification passes it) against the ten-limb forms.
  for (int i = 0; ok && i < n / 4 + 2; i++) {
    uint8_t k[32], a[32], b[32], want[32], got[32];
    for (int j = 0; j < 32; j++) {
      k[j] = static_cast<uint8_t>(gen());
      a[j] = static_cast<uint8_t>(gen());
      b[j] = static_cast<uint8_t>(gen());
    }
    if (i == 0) memset(k, 0, 32);
    ozm_lc::x25519_public_from_private_generic(want, k);
    ozm_lc::x25519_public_from_private_fe64(got, k);
    if (memcmp(want, got, 32) != 0) ok = false, *why = "public value";
    k[31] &= 0x7f;
    ozm_lc::ed25519_base_mult_encode_generic(want, k);
    ozm_lc::ed25519_base_mult_encode_fe64(got, k);
    if (ok && memcmp(want, got, 32) != 0) ok = false, *why = "base multiple";
    a[31] &= 0x1f;
    b[31] &= 0x1f;
    ozm_lc::GeP3 C;
    ozm_lc::x25519_ge_scalarmult_base(&C, k);
    if (i % 2 == 1) {
      ozm_lc::Fe25519Loose t;
      ozm_lc::x25519_fe_neg(&t, &C.X);
      ozm_lc::x25519_fe_carry(&C.X, &t);
      ozm_lc::x25519_fe_neg(&t, &C.T);
      ozm_lc::x25519_fe_carry(&C.T, &t);
    }
    ozm_lc::ed25519_double_scalarmult_encode_generic(want, a, &C, b);
    ozm_lc::ed25519_double_scalarmult_encode_fe64(got, a, &C, b);
    if (ok && memcmp(want, got, 32) != 0) ok = false, *why = "double multiplication";
  }
  BN_free(e);
  BN_free(f);
  BN_free(r);
  BN_free(p);
  BN_CTX_free(ctx);
  return ok;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_X25519_FE64_CHECK_H
