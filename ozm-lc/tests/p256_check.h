// Checks of the P-256 kernels and method against OpenSSL, shared by the
// in-process tests and the probe that runs them under a given
// OPENSSL_ia32cap: field and scalar Montgomery products against BN
// arithmetic, the table reads against a plain scan, and the multiplications
// against EC_POINT_mul.
#ifndef OZM_LC_TESTS_P256_CHECK_H
#define OZM_LC_TESTS_P256_CHECK_H

#include <string.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <random>
#include <string>

#include "fipsmodule/ec/p256_internal.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/ec.h"

namespace ozm_lc_test {

using P256Words = uint64_t[4];

// The field prime 2^256 - 2^224 + 2^192 + 2^96 - 1 and, below it, the order of the group.
inline const char *kP256PHex = "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF";
inline const char *kP256NHex = "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551";

// Words <-> OpenSSL big numbers, 4 little-endian words.
inline BIGNUM *p256_words_to_bn(const uint64_t w[4]) {
  // Byte i counts from the least significant end: byte 0 of word 0 lands in the last place of the
  // big-endian buffer.
  uint8_t be[32];
  for (int i = 0; i < 32; i++) be[31 - i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
  return BN_bin2bn(be, 32, nullptr);
}
// The value must be below 2^256, as the padded export has exactly 32 bytes to fill.
inline void p256_bn_to_words(uint64_t w[4], const BIGNUM *b) {
  uint8_t be[32];
  BN_bn2binpad(b, be, 32);
  memset(w, 0, 32);
  for (int i = 0; i < 32; i++) w[i / 8] |= static_cast<uint64_t>(be[31 - i]) << (8 * (i % 8));
}

// Modular arithmetic of the oracle: p or n, R = 2^256 and R^-1.
struct P256Oracle {
  BN_CTX *ctx = BN_CTX_new();
  // p and n start null so that BN_hex2bn allocates them. The object owns these numbers and frees
  // them in its destructor.
  BIGNUM *p = nullptr, *n = nullptr, *rinv_p = BN_new(), *rinv_n = BN_new();
  P256Oracle() {
    BN_hex2bn(&p, kP256PHex);
    BN_hex2bn(&n, kP256NHex);
    BIGNUM *r = BN_new();
    // Setting bit 256 of a zero number gives R = 2^256, one bit more than four words can hold. R
    // itself is needed just for the two inverses.
    BN_set_bit(r, 256);
    BN_mod_inverse(rinv_p, r, p, ctx);
    BN_mod_inverse(rinv_n, r, n, ctx);
    BN_free(r);
  }
  ~P256Oracle() {
    BN_free(p);
    BN_free(n);
    BN_free(rinv_p);
    BN_free(rinv_n);
    BN_CTX_free(ctx);
  }
  // out = a b R^-1 mod m.
  void mont(uint64_t out[4], const uint64_t a[4], const uint64_t b[4], bool order) {
    // Both operands are copied into big numbers before out is written, so out may be one of them.
    // The repeated squarings below use this.
    BIGNUM *x = p256_words_to_bn(a), *y = p256_words_to_bn(b);
    const BIGNUM *m = order ? n : p;
    BN_mod_mul(x, x, y, m, ctx);
    BN_mod_mul(x, x, order ? rinv_n : rinv_p, m, ctx);
    p256_bn_to_words(out, x);
    BN_free(x);
    BN_free(y);
  }
  // A random value below the modulus, with edge values now and then.
  void random_below(uint64_t out[4], std::mt19937_64 &gen, bool order) {
    const BIGNUM *m = order ? n : p;
    BIGNUM *v = BN_new();
    // Three of the eight outcomes are edges: 0, m - 1 and 1. The rest reduce a random 256-bit
    // value, so the result is below the modulus in each case.
    switch (gen() % 8) {
      case 0:
        BN_zero(v);
        break;
      case 1:
        BN_sub(v, m, BN_value_one());
        break;
      case 2:
        BN_one(v);
        break;
      default: {
        uint64_t w[4] = {gen(), gen(), gen(), gen()};
        BIGNUM *t = p256_words_to_bn(w);
        BN_mod(v, t, m, ctx);
        BN_free(t);
      }
    }
    p256_bn_to_words(out, v);
    BN_free(v);
  }
};

// Returns false so that a check can record its reason and leave in one statement; why may be null.
inline bool p256_fail(std::string *why, const std::string &what) {
  if (why != nullptr) *why = what;
  return false;
}

// The field and scalar kernels on random reduced inputs, aliasing included.
inline bool p256_check_arith(std::mt19937_64 &gen, int rounds, std::string *why) {
  P256Oracle o;
  for (int i = 0; i < rounds; i++) {
    for (int order = 0; order < 2; order++) {
      P256Words a, b, want, got, alias;
      o.random_below(a, gen, order);
      o.random_below(b, gen, order);
      o.mont(want, a, b, order);
      (order ? ozm_lc::p256_scalar_mul_mont : ozm_lc::p256_field_mul_mont)(got, a, b);
      if (memcmp(want, got, 32) != 0) return p256_fail(why, order ? "scalar mul" : "field mul");
      // Repeats the product with the output placed over the second operand; a kernel that stored
      // result words before it had finished reading b would fail here.
      memcpy(alias, b, 32);
      (order ? ozm_lc::p256_scalar_mul_mont : ozm_lc::p256_field_mul_mont)(alias, a, alias);
      if (memcmp(want, alias, 32) != 0) return p256_fail(why, "product into its operand");
      o.mont(want, a, a, order);
      if (order) {
        // One to five squarings in a single call. For rep = 3 the loop goes from a^2 R^-1 over a^4
        // R^-3 to a^8 R^-7, with a reduction by R after each squaring.
        unsigned rep = 1 + static_cast<unsigned>(gen() % 5);
        for (unsigned k = 1; k < rep; k++) o.mont(want, want, want, true);
        memcpy(got, a, 32);
        ozm_lc::p256_scalar_sqr_mont(got, got, rep);
        if (memcmp(want, got, 32) != 0) return p256_fail(why, "scalar squarings");
      } else {
        memcpy(got, a, 32);
        ozm_lc::p256_field_sqr_mont(got, got);
        if (memcmp(want, got, 32) != 0) return p256_fail(why, "field square");
        BIGNUM *x = p256_words_to_bn(a);
        // Zero has to stay zero: p - 0 would give p itself, which is not a reduced value.
        if (!BN_is_zero(x)) BN_sub(x, o.p, x);
        p256_bn_to_words(want, x);
        BN_free(x);
        ozm_lc::p256_field_negate(got, a);
        if (memcmp(want, got, 32) != 0) return p256_fail(why, "field negation");
      }
    }
  }
  return true;
}

// The table reads against a plain scan, every index and two beyond.
inline bool p256_check_selects(std::mt19937_64 &gen, std::string *why) {
  // The entries are random words, not points on the curve, which is enough because a table read
  // just copies one entry.
  alignas(64) static ozm_lc::P256Point table[16];
  alignas(64) static ozm_lc::P256PointAffine row[64];
  for (auto &e : table)
    for (int i = 0; i < 4; i++) e.X[i] = gen(), e.Y[i] = gen(), e.Z[i] = gen();
  for (auto &e : row)
    for (int i = 0; i < 4; i++) e.X[i] = gen(), e.Y[i] = gen();
  for (uint32_t index = 0; index <= 18; index++) {
    ozm_lc::P256Point got, want;
    memset(&want, 0, sizeof(want));
    // Indexes count from 1. Index 0 and those past the end, 17 and 18 here, must give an all-zero
    // entry.
    if (index >= 1 && index <= 16) want = table[index - 1];
    // The fill pattern makes words that the read failed to write show up in the comparison.
    memset(&got, 0xa5, sizeof(got));
    ozm_lc::p256_select_w5(&got, table, index);
    if (memcmp(&got, &want, sizeof(got)) != 0) return p256_fail(why, "select_w5");
  }
  // Samples both ends, the middle around 32, and indexes past the last entry, where 65 and 1000
  // must give zeros.
  for (uint32_t index : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 62u, 63u, 64u, 65u, 1000u}) {
    ozm_lc::P256PointAffine got, want;
    memset(&want, 0, sizeof(want));
    if (index >= 1 && index <= 64) want = row[index - 1];
    memset(&got, 0xa5, sizeof(got));
    ozm_lc::p256_select_w7(&got, row, index);
    if (memcmp(&got, &want, sizeof(got)) != 0) return p256_fail(why, "select_w7");
  }
  return true;
}

// Affine x and y of our point, 64 bytes; false for infinity.
inline bool p256_our_affine(const ozm_lc::EcGroup *g, const ozm_lc::EcJacobianPoint *j,
                            uint8_t out[64]) {
  // Wraps the bare Jacobian point in a point object so that the library's own conversion removes
  // Z. When that fails, out is left unwritten.
  ozm_lc::EcPoint *pt = ozm_lc::ec_point_new(g);
  pt->jacobian = *j;
  ozm_lc::BigNum *x = ozm_lc::bn_alloc(), *y = ozm_lc::bn_alloc();
  bool ok = ozm_lc::ec_point_get_affine(g, pt, x, y, nullptr) == 1;
  if (ok) {
    ozm_lc::bn_to_be_bytes_padded(out, 32, x);
    ozm_lc::bn_to_be_bytes_padded(out + 32, 32, y);
  }
  ozm_lc::bn_release(x);
  ozm_lc::bn_release(y);
  ozm_lc::ec_point_free(pt);
  return ok;
}

// g G + k P by OpenSSL, P = s G; false for infinity.
inline bool p256_ssl_affine(const uint64_t g_words[4], const uint64_t s[4], const uint64_t k[4],
                            uint8_t out[64]) {
  EC_GROUP *grp = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BN_CTX *ctx = BN_CTX_new();
  EC_POINT *p = EC_POINT_new(grp), *r = EC_POINT_new(grp);
  BIGNUM *bg = p256_words_to_bn(g_words), *bs = p256_words_to_bn(s), *bk = p256_words_to_bn(k);
  // First P = s G, then g G + k P in one call. The scalars are plain words, not in Montgomery
  // form.
  EC_POINT_mul(grp, p, bs, nullptr, nullptr, ctx);
  EC_POINT_mul(grp, r, bg, p, bk, ctx);
  bool ok = !EC_POINT_is_at_infinity(grp, r);
  if (ok) {
    BIGNUM *x = BN_new(), *y = BN_new();
    EC_POINT_get_affine_coordinates(grp, r, x, y, ctx);
    BN_bn2binpad(x, out, 32);
    BN_bn2binpad(y, out + 32, 32);
    BN_free(x);
    BN_free(y);
  }
  BN_free(bg);
  BN_free(bs);
  BN_free(bk);
  EC_POINT_free(p);
  EC_POINT_free(r);
  BN_CTX_free(ctx);
  EC_GROUP_free(grp);
  return ok;
}

// The three multiplications of the built-in group against OpenSSL.
inline bool p256_check_multiplications(std::mt19937_64 &gen, int rounds, std::string *why) {
  P256Oracle o;
  const ozm_lc::EcGroup *g = ozm_lc::ec_group_prime256v1();
  for (int i = 0; i < rounds; i++) {
    ozm_lc::EcScalar s{}, k{}, gs{}, zero{};
    o.random_below(s.words, gen, true);
    o.random_below(k.words, gen, true);
    o.random_below(gs.words, gen, true);
    // Keeps P away from infinity, since random_below returns 0 now and then.
    if (s.words[0] == 0 && s.words[3] == 0) s.words[0] = 5;
    ozm_lc::EcJacobianPoint p, r;
    // P comes from our own base multiplication while OpenSSL derives its P from s, so an error
    // here also shows up in the later cases.
    ozm_lc::ec_point_mul_scalar_base(g, &p, &s);
    uint8_t want[64], got[64];
    // A zero scalar switches off the term that a case does not use, so one OpenSSL formula serves
    // the three calls.
    struct {
      const uint64_t *g_scalar, *p_scalar;
      int kind;
      const char *what;
    } cases[] = {{gs.words, zero.words, 0, "base"},
                 {zero.words, k.words, 1, "point"},
                 {gs.words, k.words, 2, "public"}};
    for (const auto &c : cases) {
      if (c.kind == 0) ozm_lc::ec_point_mul_scalar_base(g, &r, &gs);
      if (c.kind == 1) ozm_lc::ec_point_mul_scalar(g, &r, &p, &k);
      if (c.kind == 2) ozm_lc::ec_point_mul_public(g, &r, &gs, &p, &k);
      bool want_finite = p256_ssl_affine(c.g_scalar, s.words, c.p_scalar, want);
      bool got_finite = p256_our_affine(g, &r, got);
      // Coordinates are compared just when both points are finite; at infinity neither buffer has
      // been filled.
      if (want_finite != got_finite || (want_finite && memcmp(want, got, 64) != 0)) {
        return p256_fail(why, c.what);
      }
    }
  }
  return true;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_P256_CHECK_H
