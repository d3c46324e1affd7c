// The P-384 method: its field arithmetic against OpenSSL's BIGNUM, its comb
// table against the group law, and its point operations against the
// generic Montgomery method on a copy of the group.

#include <openssl/bn.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fipsmodule/ec/ec_nistp.h"
#include "ozm_lc/err.h"

namespace p384_test {

namespace {

using namespace ozm_lc;

// The prime 2^384 - 2^128 - 2^96 + 2^32 - 1 as 96 big-endian hex digits, the form BN_hex2bn reads.
const char kP384PHex[] =
    "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffeffffffff0000000000000000ffff"
    "ffff";

// Owns one BIGNUM for its scope. Copying is deleted because two owners would free the same number,
// and that declaration suppresses the implicit default constructor, hence the explicit one. |b| is
// open so that calls taking a BIGNUM ** can be handed its address.
struct Bn {
  BIGNUM *b = BN_new();
  Bn() = default;
  Bn(const Bn &) = delete;
  ~Bn() { BN_free(b); }
};

// The modulus and the Montgomery constants the expected values are built from: |r| is 2^384, the
// radix for twelve 32-bit limbs, and |rinv| its inverse mod p.
struct Field {
  Bn p, r, rinv;
  BN_CTX *ctx = BN_CTX_new();
  Field() {
    // |p.b| already points to a number, so BN_hex2bn fills that one in and allocates no other.
    BN_hex2bn(&p.b, kP384PHex);
    BN_set_bit(r.b, 384);
    BN_mod_inverse(rinv.b, r.b, p.b, ctx);
  }
  ~Field() { BN_CTX_free(ctx); }

  // Copies 48 little-endian bytes straight over the twelve words, which holds on a little-endian
  // host: the value 1 gives out[0] = 1. The return type must be void, because ASSERT_EQ returns
  // from the function it stands in; a value too long for 48 bytes fails there and leaves |out|
  // unwritten.
  void to_limbs(uint32_t out[12], const BIGNUM *v) const {
    uint8_t le[48];
    ASSERT_EQ(BN_bn2lebinpad(v, le, sizeof(le)), 48);
    memcpy(out, le, sizeof(le));
  }
  void from_limbs(BIGNUM *out, const uint32_t in[12]) const {
    BN_lebin2bn(reinterpret_cast<const uint8_t *>(in), 48, out);
  }
  // Zero, one, p - 1, p - 2, 2^383 or random, below p.
  void random(BIGNUM *out, std::mt19937_64 &gen) const {
    // The five edge values take one draw in eight each and the random case takes the other three,
    // so 400 rounds meet many pairs of edge values.
    switch (gen() % 8) {
      case 0:
        BN_zero(out);
        return;
      case 1:
        BN_one(out);
        return;
      case 2:
        BN_sub(out, p.b, BN_value_one());
        return;
      case 3:
        // BN_copy returns |out|, so the 2 is taken from the copy and |p.b| keeps its value.
        BN_sub_word(BN_copy(out, p.b), 2);
        return;
      case 4:
        BN_zero(out);
        BN_set_bit(out, 383);
        return;
      default: {
        uint8_t bytes[48];
        for (uint8_t &x : bytes) x = static_cast<uint8_t>(gen());
        BN_bin2bn(bytes, sizeof(bytes), out);
        // 48 random bytes can reach 2^384 - 1, which is above p, while inputs have to be reduced.
        BN_mod(out, out, p.b, ctx);
      }
    }
  }
};

TEST(OzmLcP384Field, AgreesWithBignumArithmetic) {
  const NistpFieldOps *ops = ec_nistp_meth_p384();
  ASSERT_EQ(ops->felem_num_limbs, 12u);
  ASSERT_EQ(ops->felem_bit_count, 384u);
  Field f;
  std::mt19937_64 gen(384);
  Bn a, b, want, got;
  for (int i = 0; i < 400; i++) {
    f.random(a.b, gen);
    f.random(b.b, gen);
    uint32_t la[12], lb[12], out[12];
    f.to_limbs(la, a.b);
    f.to_limbs(lb, b.b);
    // Captureless lambdas convert to plain function pointers, so every operation fits one
    // signature; sqr and neg ignore the second operand.
    struct Case {
      const char *name;
      void (*run)(const NistpFieldOps *, uint32_t *, const uint32_t *, const uint32_t *);
    } cases[] = {
        {"add", [](const NistpFieldOps *o, uint32_t *r, const uint32_t *x,
                   const uint32_t *y) { o->fe_add(r, x, y); }},
        {"sub", [](const NistpFieldOps *o, uint32_t *r, const uint32_t *x,
                   const uint32_t *y) { o->fe_sub(r, x, y); }},
        {"mul", [](const NistpFieldOps *o, uint32_t *r, const uint32_t *x,
                   const uint32_t *y) { o->fe_mul(r, x, y); }},
        {"sqr", [](const NistpFieldOps *o, uint32_t *r, const uint32_t *x,
                   const uint32_t *) { o->fe_sqr(r, x); }},
        {"neg", [](const NistpFieldOps *o, uint32_t *r, const uint32_t *x,
                   const uint32_t *) { o->fe_neg(r, x); }},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      std::string name = c.name;
      if (name == "add") BN_mod_add(want.b, a.b, b.b, f.p.b, f.ctx);
      if (name == "sub") BN_mod_sub(want.b, a.b, b.b, f.p.b, f.ctx);
      if (name == "mul" || name == "sqr") {
        BN_mod_mul(want.b, a.b, name == "mul" ? b.b : a.b, f.p.b, f.ctx);
        // The kernels return a b / 2^384 mod p, so the plain product is multiplied by |rinv| once
        // more. With both inputs equal to 2^384 mod p, the Montgomery one, the result is that same
        // number again.
        BN_mod_mul(want.b, want.b, f.rinv.b, f.p.b, f.ctx);
      }
      // The subtraction reduces as well: for a = 0, p - 0 becomes 0, so the kernel has to give
      // zero limbs and not the limbs of p.
      if (name == "neg") BN_mod_sub(want.b, f.p.b, a.b, f.p.b, f.ctx);
      c.run(ops, out, la, lb);
      f.from_limbs(got.b, out);
      // |got| is compared without a reduction first, so an output that is right mod p but not
      // below p fails here.
      EXPECT_EQ(BN_cmp(want.b, got.b), 0);
      // The output may be the first input.
      uint32_t alias[12];
      memcpy(alias, la, sizeof(alias));
      c.run(ops, alias, alias, lb);
      EXPECT_EQ(memcmp(alias, out, sizeof(out)), 0);
    }
    // The result is tested against zero alone, which leaves the form of a nonzero answer open.
    EXPECT_EQ(ops->fe_nonzero(la) == 0, BN_is_zero(a.b) == 1);
  }
}

TEST(OzmLcP384Field, MontgomeryOneAndTheCombTable) {
  const NistpFieldOps *ops = ec_nistp_meth_p384();
  Field f;
  Bn one;
  f.from_limbs(one.b, ops->fe_one);
  // |f.r| changes from 2^384 to 2^384 mod p here, which is what one looks like in Montgomery form.
  BN_mod(f.r.b, f.r.b, f.p.b, f.ctx);
  EXPECT_EQ(BN_cmp(one.b, f.r.b), 0);
  // Entry k of sub-table j is (2k + 1) 2^(20j) G, affine, Montgomery form.
  const EcGroup *g = ec_group_secp384r1();
  // The first two, a middle and the last sub-table are sampled, each at its first, second and last
  // entry (1, 3 and 31 times the base of the sub-table).
  for (int j : {0, 1, 7, 19}) {
    for (int k : {0, 1, 15}) {
      // (2k + 1) 2^(20j) reaches past n for the last sub-table: reduce it.
      Bn v, n;
      BN_set_word(v.b, static_cast<unsigned long>(2 * k + 1));
      BN_lshift(v.b, v.b, 20 * j);
      BN_lebin2bn(reinterpret_cast<const uint8_t *>(g->order.N.d), 48, n.b);
      // For j = 19 and k = 15 the number is 31 * 2^380, which needs 385 bits. Unreduced, it would
      // not fit the 48 bytes written into the scalar below.
      BN_mod(v.b, v.b, n.b, f.ctx);
      EcScalar s{};
      ASSERT_EQ(BN_bn2lebinpad(v.b, reinterpret_cast<uint8_t *>(s.words), 48), 48);
      EcJacobianPoint p;
      ASSERT_EQ(ec_point_mul_scalar_base(g, &p, &s), 1);
      EcFieldElement x, y;
      ASSERT_EQ(g->method->to_affine(g, &p, &x, &y), 1);
      // An entry is 24 words, twelve of x and then twelve of y, and a sub-table has 16 entries.
      // For j = 7 and k = 15 the offset is (112 + 15) * 24 = 3048 words.
      const uint32_t *entry = ops->base_comb_table + (16 * j + k) * 24;
      EXPECT_EQ(memcmp(entry, x.words, 48), 0) << j << " " << k;
      EXPECT_EQ(memcmp(entry + 12, y.words, 48), 0) << j << " " << k;
    }
  }
}

TEST(OzmLcP384Field, BytesOfTheFieldAndTheirLimits) {
  const EcGroup *g = ec_group_secp384r1();
  const EcMethod *m = g->method;
  uint8_t bytes[49], out[48];
  size_t len = 0;
  EcFieldElement e;
  // A known fill shows afterwards which words the reader wrote.
  memset(&e, 0x5a, sizeof(e));
  // p - 1 and zero are accepted; words 6 to 8 keep what they held.
  Bn p, v;
  BN_hex2bn(&p.b, kP384PHex);
  BN_sub(v.b, p.b, BN_value_one());
  ASSERT_EQ(BN_bn2binpad(v.b, bytes, 48), 48);
  ASSERT_EQ(m->field_from_bytes(g, &e, bytes, 48), 1);
  EXPECT_EQ(e.words[6], 0x5a5a5a5a5a5a5a5aull);
  m->field_to_bytes(g, out, &len, &e);
  EXPECT_EQ(len, 48u);
  EXPECT_EQ(memcmp(out, bytes, 48), 0);
  memset(bytes, 0, sizeof(bytes));
  ASSERT_EQ(m->field_from_bytes(g, &e, bytes, 48), 1);
  m->field_to_bytes(g, out, &len, &e);
  EXPECT_EQ(memcmp(out, bytes, 48), 0);
  // One, held as the Montgomery one, is written as ...01.
  memcpy(e.words, ec_nistp_meth_p384()->fe_one, 48);
  m->field_to_bytes(g, out, &len, &e);
  bytes[47] = 1;
  EXPECT_EQ(memcmp(out, bytes, 48), 0);
  // p itself and the wrong lengths are refused, and out is left alone.
  ASSERT_EQ(BN_bn2binpad(p.b, bytes, 48), 48);
  EcFieldElement before = e;
  // Length 48 tests the value p, 47 and 49 the length check. |bytes| has 49 elements, so the
  // longest read stays inside it.
  for (size_t n : {48u, 47u, 49u}) {
    // Emptied on each pass, so that the error found below comes from this call.
    err_queue_clear();
    EXPECT_EQ(m->field_from_bytes(g, &e, bytes, n), 0) << n;
    EXPECT_EQ(memcmp(&e, &before, sizeof(e)), 0);
    EXPECT_NE(err_get_error(), 0u);
  }
  err_queue_clear();
}

// A private copy of the P-384 group whose method is swapped for the generic one. The swap must be
// made on a copy, since the group returned by ec_group_secp384r1 has to keep the method under
// test.
struct GenericCopy {
  EcGroup *group = ec_group_copy_by_nid(EC_CURVE_P384);
  GenericCopy() {
    if (group != nullptr) group->method = ec_method_generic_mont();
  }
  ~GenericCopy() { ec_group_free(group); }
};

TEST(OzmLcP384Method, AgreesWithTheGenericMethod) {
  const EcGroup *q = ec_group_secp384r1();
  // Without this the comparisons below could pass while running some other method.
  ASSERT_EQ(q->method, ec_method_p384());
  GenericCopy copy;
  ASSERT_NE(copy.group, nullptr);
  // |g| is the reference and |q| the method under test. Points move between the two without
  // conversion, so both must hold coordinates in the same representation.
  const EcGroup *g = copy.group;
  std::mt19937_64 gen(385);
  // Index 0 stays zero, 1 to 3 are set to one, n - 1 and two, and the twelve random scalars start
  // at index 4; the code below relies on these positions.
  std::vector<EcScalar> scalars(4);
  scalars[1].words[0] = 1;
  memcpy(scalars[2].words, q->order.N.d, 48);
  // n is odd, so its lowest word is at least 1 and the subtraction borrows nothing from the next
  // word.
  scalars[2].words[0] -= 1;  // n - 1
  scalars[3].words[0] = 2;
  for (int i = 0; i < 12; i++) {
    EcScalar k{};
    for (int w = 0; w < 6; w++) k.words[w] = gen();
    k.words[5] >>= 1;  // below n
    scalars.push_back(k);
  }
  EcJacobianPoint p, want, got;
  EcScalar seven{};
  seven.words[0] = 7;
  ASSERT_EQ(ec_point_mul_scalar_base(g, &p, &seven), 1);
  for (const EcScalar &k : scalars) {
    ASSERT_EQ(ec_point_mul_scalar_base(g, &want, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar_base(q, &got, &k), 1);
    // The two methods may reach the same point with different Z, so the points are compared as
    // points and not byte by byte.
    EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    ASSERT_EQ(ec_point_mul_scalar(g, &want, &p, &k), 1);
    ASSERT_EQ(ec_point_mul_scalar(q, &got, &p, &k), 1);
    EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    // Zero for |gk| leaves k P alone, and gk = k gives k G + 7 k G = 8 k G.
    for (const EcScalar &gk : {scalars[0], scalars[5], k}) {
      ASSERT_EQ(ec_point_mul_public(g, &want, &gk, &p, &k), 1);
      ASSERT_EQ(ec_point_mul_public(q, &got, &gk, &p, &k), 1);
      EXPECT_TRUE(ec_jacobian_equal(g, &want, &got));
    }
  }
  // Scalar zero gives Z = 0; both public scalars zero give infinity.
  ASSERT_EQ(ec_point_mul_scalar_base(q, &got, &scalars[0]), 1);
  EXPECT_TRUE(ec_jacobian_is_infinity(q, &got));
  // The fill keeps an old result in |got| from passing as infinity if the call writes nothing.
  memset(&got, 0x77, sizeof(got));
  q->method->scalar_mul_public(q, &got, &scalars[0], &p, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(q, &got));

  // Addition and doubling, into an input too.
  EcJacobianPoint a, b, r, d, inf{};
  ec_point_mul_scalar_base(q, &a, &scalars[5]);
  ec_point_mul_scalar_base(q, &b, &scalars[6]);
  g->method->point_add(g, &want, &a, &b);
  r = a;
  q->method->point_add(q, &r, &r, &b);
  EXPECT_TRUE(ec_jacobian_equal(g, &want, &r));
  g->method->point_double(g, &want, &a);
  d = a;
  q->method->point_double(q, &d, &d);
  EXPECT_TRUE(ec_jacobian_equal(g, &want, &d));
  // |inf| is all zero, so its Z is 0; adding it must give back the other operand.
  q->method->point_add(q, &r, &inf, &b);
  EXPECT_TRUE(ec_jacobian_equal(g, &r, &b));

  // The affine form agrees and keeps words 6 to 8; infinity is refused.
  EcFieldElement x1, y1, x2, y2;
  memset(&x2, 0x3c, sizeof(x2));
  // |want| is now 2a from the doubling above, and it stays the point used down to the end of the
  // test.
  ASSERT_EQ(g->method->to_affine(g, &want, &x1, &y1), 1);
  ASSERT_EQ(q->method->to_affine(q, &want, &x2, &y2), 1);
  EXPECT_EQ(memcmp(x1.words, x2.words, 48), 0);
  EXPECT_EQ(memcmp(y1.words, y2.words, 48), 0);
  EXPECT_EQ(x2.words[6], 0x3c3c3c3c3c3c3c3cull);
  // With both outputs null, the call still reports that the point is finite.
  EXPECT_EQ(q->method->to_affine(q, &want, nullptr, nullptr), 1);
  EcFieldElement untouched = x2;
  EXPECT_EQ(q->method->to_affine(q, &inf, &x2, &y2), 0);
  EXPECT_EQ(memcmp(&x2, &untouched, sizeof(x2)), 0);
  err_queue_clear();

  // The x comparison: x mod n itself, its neighbour, infinity.
  uint8_t xb[48];
  size_t len;
  // |x2| still holds the affine x of |want|, since the refused call left it alone. The bytes come
  // out big-endian and in plain form.
  q->method->field_to_bytes(q, xb, &len, &x2);
  EcScalar rx{};
  Bn xv, n;
  BN_bin2bn(xb, 48, xv.b);
  BN_lebin2bn(reinterpret_cast<const uint8_t *>(q->order.N.d), 48, n.b);
  BN_CTX *ctx = BN_CTX_new();
  // x is below p, but n is smaller than p, so x itself may be n or more.
  BN_mod(xv.b, xv.b, n.b, ctx);
  BN_CTX_free(ctx);
  BN_bn2lebinpad(xv.b, reinterpret_cast<uint8_t *>(rx.words), 48);
  EXPECT_EQ(q->method->cmp_x_mod_order(q, &want, &rx), 1);
  EXPECT_EQ(g->method->cmp_x_mod_order(g, &want, &rx), 1);
  // Flipping the lowest bit moves the value by one, up or down, so the comparison must now fail.
  rx.words[0] ^= 1;
  EXPECT_EQ(q->method->cmp_x_mod_order(q, &want, &rx), 0);
  EXPECT_EQ(q->method->cmp_x_mod_order(q, &inf, &rx), 0);
}

}  // namespace

}  // namespace p384_test
