// The P-521 method: its field arithmetic on nineteen mixed-radix limbs
// against OpenSSL's BIGNUM (inputs in carried form too), the edge cases of
// both forms of zero, its comb table against the group law, and its point
// operations against OpenSSL's P-521.

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <string.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "fipsmodule/ec/ec_nistp.h"
#include "ozm_lc/err.h"

namespace p521_test {

namespace {

using namespace ozm_lc;

// Entry i is the bit position of limb i, which is 521 i / 19 rounded up: 521 / 19 = 27.42 gives
// 28, and 1042 / 19 = 54.84 gives 55. The twentieth entry is the end, so that width() works for
// limb 18 too.
constexpr int kStart[20] = {0,   28,  55,  83,  110, 138, 165, 192, 220, 247,
                            275, 302, 330, 357, 384, 412, 439, 467, 494, 521};

// Either 28 or 27 bits: limb 0 spans 0 to 28, limb 1 spans 28 to 55.
int width(int i) {
  return kStart[i + 1] - kStart[i];
}

// Owns one BIGNUM; copying is deleted so that it is freed once, and the default constructor then
// has to be asked for.
struct Bn {
  BIGNUM *b = BN_new();
  Bn() = default;
  Bn(const Bn &) = delete;
  ~Bn() { BN_free(b); }
};

struct Field {
  Bn p;
  BN_CTX *ctx = BN_CTX_new();
  Field() {
    // Sets p to 2^521 - 1. BN_new starts at zero, so setting one bit gives exactly 2^521.
    BN_set_bit(p.b, 521);
    BN_sub_word(p.b, 1);
  }
  ~Field() { BN_CTX_free(ctx); }

  // The number the limbs stand for, not reduced.
  void value(BIGNUM *out, const uint32_t *a) const {
    // The limbs are added and not merged bit by bit, because limb 2 may hold 2^28, whose weight
    // 2^(55 + 28) = 2^83 is that of the lowest bit of limb 3.
    BN_zero(out);
    Bn t;
    for (int i = 18; i >= 0; i--) {
      BN_set_word(t.b, a[i]);
      BN_lshift(t.b, t.b, kStart[i]);
      BN_add(out, out, t.b);
    }
  }
  // Limbs within their widths (limb 18 of a value below 2^521).
  void limbs(uint32_t *out, const BIGNUM *v) const {
    // Reads each limb from its top bit down. Bits of |v| from 521 upwards are not looked at, so
    // the value has to be below 2^521.
    for (int i = 0; i < 19; i++) {
      uint32_t x = 0;
      for (int b = width(i) - 1; b >= 0; b--) {
        x = (x << 1) | static_cast<uint32_t>(BN_is_bit_set(v, kStart[i] + b));
      }
      out[i] = x;
    }
  }
};

// Carried form: limbs 0, 1, 3 to 18 within their widths, limb 2 at most
// 2^28.
bool carried(const uint32_t *a) {
  for (int i = 0; i < 19; i++) {
    // Limb 2 spans bits 55 to 82 and so holds at most 2^28 - 1 when fully carried; the limit here
    // is one more, which allows for one pending carry into limb 3.
    uint32_t max = i == 2 ? (1u << 28) : (1u << width(i)) - 1;
    if (a[i] > max) return false;
  }
  return true;
}

// Inputs in every shape the operations accept: zero both ways, one, p - 1,
// all limbs at their maxima with limb 2 at 2^28, random limbs, and random
// values below p.
void random_input(uint32_t *out, const Field &f, std::mt19937_64 &gen) {
  Bn v;
  // Seven shapes have a case of their own, with 5 and 6 sharing one, and 7 and 8 fall to the
  // default.
  switch (gen() % 9) {
    case 0:
      memset(out, 0, 76);
      return;
    case 1:
      // With every limb full the number is 2^521 - 1, which is p: the second form of zero.
      for (int i = 0; i < 19; i++) out[i] = (1u << width(i)) - 1;  // p
      return;
    case 2:
      memset(out, 0, 76);
      out[0] = 1;
      return;
    case 3:
      BN_sub(v.b, f.p.b, BN_value_one());
      f.limbs(out, v.b);
      return;
    case 4:
      // Raising limb 2 from 2^28 - 1 to 2^28 adds one unit of 2^55, so this input stands for p +
      // 2^55, the largest value in carried form.
      for (int i = 0; i < 19; i++) out[i] = (1u << width(i)) - 1;
      out[2] = 1u << 28;
      return;
    case 5:
    case 6:
      for (int i = 0; i < 19; i++) out[i] = static_cast<uint32_t>(gen()) & ((1u << width(i)) - 1);
      if (gen() % 2) out[2] = static_cast<uint32_t>(gen()) & ((1u << 28) | 0xfff);
      return;
    default:
      // This draws from OpenSSL's own generator, not from |gen|, so these values differ between
      // runs in spite of the fixed seed.
      BN_rand_range(v.b, f.p.b);
      f.limbs(out, v.b);
  }
}

TEST(OzmLcP521Field, AgreesWithBignumArithmetic) {
  const NistpFieldOps *ops = ec_nistp_meth_p521();
  ASSERT_EQ(ops->felem_num_limbs, 19u);
  ASSERT_EQ(ops->felem_bit_count, 521u);
  Field f;
  std::mt19937_64 gen(521);
  Bn a, b, want, got;
  for (int i = 0; i < 400; i++) {
    uint32_t la[19], lb[19], out[19];
    random_input(la, f, gen);
    random_input(lb, f, gen);
    // The numbers are taken as they stand and may be p or more; the BN_mod calls below reduce the
    // expected results.
    f.value(a.b, la);
    f.value(b.b, lb);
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
      // No factor for a radix here, unlike P-384: the limbs hold the plain number, not a
      // Montgomery form.
      if (name == "mul") BN_mod_mul(want.b, a.b, b.b, f.p.b, f.ctx);
      if (name == "sqr") BN_mod_mul(want.b, a.b, a.b, f.p.b, f.ctx);
      // a may exceed p. For a = p + 2^55 the difference is -2^55, and the expected result is p -
      // 2^55.
      if (name == "neg") BN_mod_sub(want.b, f.p.b, a.b, f.p.b, f.ctx);
      c.run(ops, out, la, lb);
      // An output must be usable as an input of the next operation, so it has to be in carried
      // form again.
      EXPECT_TRUE(carried(out));
      f.value(got.b, out);
      Bn two_p;
      BN_lshift1(two_p.b, f.p.b);
      // An output need not be fully reduced, so the bound is 2p; the reduction follows before the
      // comparison.
      EXPECT_LT(BN_cmp(got.b, two_p.b), 0);
      BN_mod(got.b, got.b, f.p.b, f.ctx);
      EXPECT_EQ(BN_cmp(want.b, got.b), 0);
      // Bytes reduce fully.
      uint8_t bytes[66], want_bytes[66];
      // Here the representative has to be unique: whichever form |out| is in, the 66 little-endian
      // bytes are those of the value below p.
      p521_fe_to_bytes(bytes, out);
      ASSERT_EQ(BN_bn2lebinpad(want.b, want_bytes, 66), 66);
      EXPECT_EQ(memcmp(bytes, want_bytes, 66), 0);
      // The output may be the first input.
      uint32_t alias[19];
      memcpy(alias, la, sizeof(alias));
      c.run(ops, alias, alias, lb);
      EXPECT_EQ(memcmp(alias, out, sizeof(out)), 0);
    }
    // la may be p itself, so zero has to be judged after a reduction, and fe_nonzero must agree
    // for both forms.
    BN_mod(want.b, a.b, f.p.b, f.ctx);
    EXPECT_EQ(ops->fe_nonzero(la) == 0, BN_is_zero(want.b) == 1);
    // Zero has no inverse, so it is left out here and has its own checks in the next test. The
    // inverse is tried in one round of eight.
    if (!BN_is_zero(want.b) && i % 8 == 0) {
      uint32_t inv[19], prod[19];
      p521_fe_inv(inv, la);
      ops->fe_mul(prod, inv, la);
      // Little-endian one: the first byte is 1 and the other 65 are zero.
      uint8_t bytes[66] = {0}, one[66] = {1};
      p521_fe_to_bytes(bytes, prod);
      EXPECT_EQ(memcmp(bytes, one, 66), 0);
    }
  }
}

TEST(OzmLcP521Field, BothFormsOfZeroAndTheLimits) {
  const NistpFieldOps *ops = ec_nistp_meth_p521();
  Field f;
  uint32_t zero[19] = {0}, p[19], pm1[19], one[19] = {1}, out[19];
  // Full limbs give p. Limb 0 is then 2^28 - 1, so taking one from it for p - 1 needs no borrow.
  for (int i = 0; i < 19; i++) p[i] = (1u << width(i)) - 1;
  memcpy(pm1, p, sizeof(p));
  pm1[0] -= 1;
  uint8_t bytes[66], want[66];
  EXPECT_EQ(ops->fe_nonzero(zero), 0u);
  EXPECT_EQ(ops->fe_nonzero(p), 0u);
  // A nonzero input must give a mask with all 32 bits set, not just some nonzero word.
  EXPECT_EQ(ops->fe_nonzero(one), 0xffffffffu);
  EXPECT_EQ(ops->fe_nonzero(pm1), 0xffffffffu);
  // p is written as 66 zero bytes; p - 1 as FE FF .. FF 01.
  p521_fe_to_bytes(bytes, p);
  memset(want, 0, 66);
  EXPECT_EQ(memcmp(bytes, want, 66), 0);
  p521_fe_to_bytes(bytes, pm1);
  // 66 bytes are 528 bits and the number has 521, so the last little-endian byte holds one bit,
  // hence 01. The first byte is FE because p - 1 is even.
  memset(want, 0xff, 66);
  want[0] = 0xfe;
  want[65] = 0x01;
  EXPECT_EQ(memcmp(bytes, want, 66), 0);
  // p + 1 gives the limbs of 1; p - 1 + 1 and -0 represent zero; 0 - 1 is
  // p - 1.
  ops->fe_add(out, p, one);
  EXPECT_EQ(memcmp(out, one, sizeof(one)), 0);
  // The sum is p, which may stay as it is or become zero limbs, so the test asks fe_nonzero and
  // does not compare limbs.
  ops->fe_add(out, pm1, one);
  EXPECT_EQ(ops->fe_nonzero(out), 0u);
  ops->fe_neg(out, zero);
  EXPECT_EQ(ops->fe_nonzero(out), 0u);
  ops->fe_sub(out, zero, one);
  p521_fe_to_bytes(bytes, out);
  // |want| still holds the bytes of p - 1 from above.
  EXPECT_EQ(memcmp(bytes, want, 66), 0);
  // x one is x; the inverse of zero is zero and of one is one.
  ops->fe_mul(out, pm1, ops->fe_one);
  p521_fe_to_bytes(bytes, out);
  EXPECT_EQ(memcmp(bytes, want, 66), 0);
  p521_fe_inv(out, zero);
  EXPECT_EQ(ops->fe_nonzero(out), 0u);
  // p is the other form of zero, and the inverse must treat it in the same way.
  p521_fe_inv(out, p);
  EXPECT_EQ(ops->fe_nonzero(out), 0u);
  p521_fe_inv(out, one);
  p521_fe_to_bytes(bytes, out);
  uint8_t one_bytes[66] = {1};
  EXPECT_EQ(memcmp(bytes, one_bytes, 66), 0);
  // Words: to, from and to again give the same words, nothing above bit 8
  // of word 8.
  std::mt19937_64 gen(5210);
  for (int i = 0; i < 50; i++) {
    uint32_t a[19], b[19];
    random_input(a, f, gen);
    BN_ULONG w1[9], w2[9];
    // The fill makes bits that p521_fe_to_words leaves unwritten show up in the checks below.
    memset(w1, 0xa5, sizeof(w1));
    p521_fe_to_words(w1, a);
    // 521 = 8 * 64 + 9, so word 8 has nine bits of the number, 0 to 8, and the rest must be clear.
    EXPECT_EQ(w1[8] >> 9, 0u);
    p521_fe_from_words(b, w1);
    p521_fe_to_words(w2, b);
    // The words are compared, not the limbs: |a| may be in an unreduced form, so |b| can differ
    // from it limb by limb and still be the same field element.
    EXPECT_EQ(memcmp(w1, w2, sizeof(w1)), 0);
    p521_fe_to_bytes(bytes, a);
    EXPECT_EQ(memcmp(w1, bytes, 66), 0);
    // Nine words are 72 bytes and the number takes 66; the last six must be zero. |zero| serves
    // here as a plain run of zero bytes.
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t *>(w1) + 66, zero, 6), 0);
  }
}

TEST(OzmLcP521Field, BytesOfTheFieldAndTheirLimits) {
  const EcGroup *g = ec_group_secp521r1();
  ASSERT_EQ(g->method, ec_method_p521());
  const EcMethod *m = g->method;
  uint8_t bytes[67], out[66];
  size_t len = 0;
  EcFieldElement e;
  memset(&e, 0, sizeof(e));
  // p - 1 and zero are accepted; one is written as 65 zero bytes and 01.
  memset(bytes, 0xff, sizeof(bytes));
  // The method's bytes are big-endian, the reverse of p521_fe_to_bytes, so p - 1 starts with 01
  // and ends with FE at index 65.
  bytes[0] = 0x01;
  bytes[65] = 0xfe;
  ASSERT_EQ(m->field_from_bytes(g, &e, bytes, 66), 1);
  m->field_to_bytes(g, out, &len, &e);
  EXPECT_EQ(len, 66u);
  EXPECT_EQ(memcmp(out, bytes, 66), 0);
  memset(bytes, 0, sizeof(bytes));
  ASSERT_EQ(m->field_from_bytes(g, &e, bytes, 66), 1);
  m->field_to_bytes(g, out, &len, &e);
  EXPECT_EQ(memcmp(out, bytes, 66), 0);
  // The Z of the generator is one, which makes it a ready element of value one in the method's own
  // form.
  memcpy(e.words, ec_group_generator_z(g)->words, sizeof(e.words));
  m->field_to_bytes(g, out, &len, &e);
  bytes[65] = 1;
  EXPECT_EQ(memcmp(out, bytes, 66), 0);
  // p itself and the wrong lengths are refused.
  memset(bytes, 0xff, sizeof(bytes));
  bytes[0] = 0x01;
  for (size_t n : {66u, 65u, 67u}) {
    err_queue_clear();
    EXPECT_EQ(m->field_from_bytes(g, &e, bytes, n), 0) << n;
    EXPECT_EQ(err_code_reason_low12(err_peek_newest()),
              static_cast<uint32_t>(OZM_EC_R_DECODE_ERROR));
  }
  err_queue_clear();
  // The slots the method leaves empty.
  EXPECT_EQ(m->to_affine_batch, nullptr);
  EXPECT_EQ(m->scalar_mul_batch, nullptr);
  EXPECT_EQ(m->scalar_mul_public_batch, nullptr);
  EXPECT_EQ(m->precomp_build, nullptr);
  EXPECT_EQ(m->precomp_mul, nullptr);
  EXPECT_EQ(m->field_reduce, nullptr);
  EXPECT_EQ(m->field_exp, nullptr);
}

// OpenSSL's P-521 as the reference for points.
struct Ssl {
  EC_GROUP *group = EC_GROUP_new_by_curve_name(NID_secp521r1);
  BN_CTX *ctx = BN_CTX_new();
  ~Ssl() {
    EC_GROUP_free(group);
    BN_CTX_free(ctx);
  }
  // 133 bytes of 04 x y, or the single 00 of infinity.
  std::vector<uint8_t> encode(const EC_POINT *p) const {
    // 133 = 1 + 2 * 66. point2oct returns the bytes written, 1 for infinity, and the vector is cut
    // to that.
    std::vector<uint8_t> out(133);
    size_t n =
        EC_POINT_point2oct(group, p, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx);
    out.resize(n);
    return out;
  }
};

// Writes a point in the same layout as Ssl::encode, so the two vectors can be compared directly. A
// refusal by to_affine is read as infinity, and its error is dropped so that it does not reach
// later checks.
std::vector<uint8_t> our_encoding(const EcGroup *g, const EcJacobianPoint *p) {
  EcFieldElement x, y;
  if (g->method->to_affine(g, p, &x, &y) == 0) {
    err_queue_clear();
    return {0};
  }
  std::vector<uint8_t> out(133);
  out[0] = 4;
  size_t len;
  g->method->field_to_bytes(g, out.data() + 1, &len, &x);
  // y starts after the leading 04 and the 66 bytes of x, at 1 + 66 = 67.
  g->method->field_to_bytes(g, out.data() + 67, &len, &y);
  return out;
}

void scalar_to_bn(BIGNUM *out, const EcScalar &k) {
  // Nine 64-bit words, 72 bytes, lowest word first.
  BN_lebin2bn(reinterpret_cast<const uint8_t *>(k.words), 72, out);
}

TEST(OzmLcP521Method, CombTableFollowsItsRule) {
  const NistpFieldOps *ops = ec_nistp_meth_p521();
  Ssl ssl;
  Field f;
  EC_POINT *pt = EC_POINT_new(ssl.group);
  Bn k, x, y;
  // Entry k of sub-table j is (2k + 1) 2^(20j) G, affine, plain limbs.
  for (int j : {0, 1, 13, 26}) {
    for (int e : {0, 1, 15}) {
      BN_set_word(k.b, static_cast<unsigned long>(2 * e + 1));
      BN_lshift(k.b, k.b, 20 * j);
      ASSERT_EQ(EC_POINT_mul(ssl.group, pt, k.b, nullptr, nullptr, ssl.ctx), 1);
      ASSERT_EQ(EC_POINT_get_affine_coordinates(ssl.group, pt, x.b, y.b, ssl.ctx), 1);
      // 38 words an entry, 19 limbs of x and 19 of y, with 16 entries to a sub-table. For j = 26
      // and e = 15 the offset is (416 + 15) * 38 = 16378 words.
      const uint32_t *entry = ops->base_comb_table + (16 * j + e) * 38;
      uint32_t want[19];
      f.limbs(want, x.b);
      // Compared limb by limb, so the table must hold limbs within their widths and values below
      // p; an equal value in another form would fail.
      EXPECT_EQ(memcmp(entry, want, 76), 0) << j << " " << e;
      f.limbs(want, y.b);
      EXPECT_EQ(memcmp(entry + 19, want, 76), 0) << j << " " << e;
    }
  }
  EC_POINT_free(pt);
}

TEST(OzmLcP521Method, AgreesWithOpenssl) {
  const EcGroup *q = ec_group_secp521r1();
  ASSERT_EQ(q->method, ec_method_p521());
  Ssl ssl;
  std::mt19937_64 gen(5211);
  // Index 0 stays zero, 1 to 3 become one, n - 1 and two, and ten random scalars follow from index
  // 4. Later checks pick them by position.
  std::vector<EcScalar> scalars(4);
  scalars[1].words[0] = 1;
  memcpy(scalars[2].words, q->order.N.d, 72);
  scalars[2].words[0] -= 1;  // n - 1
  scalars[3].words[0] = 2;
  for (int i = 0; i < 10; i++) {
    EcScalar k{};
    for (int w = 0; w < 9; w++) k.words[w] = gen();
    // Eight bits are kept in word 8, so the scalar is below 2^520 while n lies just under 2^521.
    k.words[8] &= 0xff;  // below n
    scalars.push_back(k);
  }
  // P = 7 G.
  EcScalar seven{};
  seven.words[0] = 7;
  EcJacobianPoint p, got;
  ASSERT_EQ(ec_point_mul_scalar_base(q, &p, &seven), 1);
  EC_POINT *sp = EC_POINT_new(ssl.group), *want = EC_POINT_new(ssl.group);
  Bn bk, bg, b7;
  BN_set_word(b7.b, 7);
  // |sp| is the same 7 G computed by OpenSSL alone, so an error in our |p| shows as a mismatch and
  // is not carried into the reference.
  EC_POINT_mul(ssl.group, sp, b7.b, nullptr, nullptr, ssl.ctx);
  for (const EcScalar &k : scalars) {
    scalar_to_bn(bk.b, k);
    ASSERT_EQ(ec_point_mul_scalar_base(q, &got, &k), 1);
    // EC_POINT_mul computes g_scalar G + p_scalar Q; null in one half leaves that half out.
    EC_POINT_mul(ssl.group, want, bk.b, nullptr, nullptr, ssl.ctx);
    EXPECT_EQ(our_encoding(q, &got), ssl.encode(want));
    ASSERT_EQ(ec_point_mul_scalar(q, &got, &p, &k), 1);
    EC_POINT_mul(ssl.group, want, nullptr, sp, bk.b, ssl.ctx);
    EXPECT_EQ(our_encoding(q, &got), ssl.encode(want));
    // Zero takes away the G part, one gives the generator itself, and gk = k gives 8 k G. For k =
    // 0 and gk = 0 both sides encode infinity as the single 00.
    for (const EcScalar &gk : {scalars[0], scalars[1], scalars[6], k}) {
      scalar_to_bn(bg.b, gk);
      ASSERT_EQ(ec_point_mul_public(q, &got, &gk, &p, &k), 1);
      EC_POINT_mul(ssl.group, want, bg.b, sp, bk.b, ssl.ctx);
      EXPECT_EQ(our_encoding(q, &got), ssl.encode(want));
    }
  }
  // Scalar zero gives Z = 0; both public scalars zero give infinity; one
  // gives the point itself.
  ASSERT_EQ(ec_point_mul_scalar_base(q, &got, &scalars[0]), 1);
  EXPECT_TRUE(ec_jacobian_is_infinity(q, &got));
  q->method->scalar_mul(q, &got, &p, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(q, &got));
  // Filled first, so that a call which writes nothing cannot pass.
  memset(&got, 0x77, sizeof(got));
  q->method->scalar_mul_public(q, &got, &scalars[0], &p, &scalars[0]);
  EXPECT_TRUE(ec_jacobian_is_infinity(q, &got));
  q->method->scalar_mul(q, &got, &p, &scalars[1]);
  EXPECT_TRUE(ec_jacobian_equal(q, &got, &p));
  q->method->scalar_mul_base(q, &got, &scalars[1]);
  EXPECT_TRUE(ec_jacobian_equal(q, &got, &ec_group_generator(q)->jacobian));

  // Addition and doubling, into an input too, and the doubling case of
  // addition.
  EcJacobianPoint a, b, r, d, inf{};
  ec_point_mul_scalar_base(q, &a, &scalars[5]);
  ec_point_mul_scalar_base(q, &b, &scalars[6]);
  EC_POINT *sa = EC_POINT_new(ssl.group), *sb = EC_POINT_new(ssl.group);
  scalar_to_bn(bk.b, scalars[5]);
  EC_POINT_mul(ssl.group, sa, bk.b, nullptr, nullptr, ssl.ctx);
  scalar_to_bn(bk.b, scalars[6]);
  EC_POINT_mul(ssl.group, sb, bk.b, nullptr, nullptr, ssl.ctx);
  r = a;
  q->method->point_add(q, &r, &r, &b);
  EC_POINT_add(ssl.group, want, sa, sb, ssl.ctx);
  EXPECT_EQ(our_encoding(q, &r), ssl.encode(want));
  d = a;
  q->method->point_double(q, &d, &d);
  EC_POINT_dbl(ssl.group, want, sa, ssl.ctx);
  EXPECT_EQ(our_encoding(q, &d), ssl.encode(want));
  r = a;
  // Equal inputs make the general addition formula collapse to zeros, so the method has to notice
  // them and double. |want| still holds 2a from the doubling above.
  q->method->point_add(q, &r, &r, &a);
  EXPECT_EQ(our_encoding(q, &r), ssl.encode(want));
  q->method->point_add(q, &r, &inf, &b);
  EXPECT_TRUE(ec_jacobian_equal(q, &r, &b));

  // The affine form: Z = 1 gives X and Y back; both outputs null write
  // nothing; infinity is refused and leaves the outputs alone.
  EcFieldElement x2, y2;
  const EcJacobianPoint &gen_point = ec_group_generator(q)->jacobian;
  ASSERT_EQ(q->method->to_affine(q, &gen_point, &x2, &y2), 1);
  // Equality is byte for byte over the whole element, so with Z = 1 the coordinates must come back
  // in the very same limbs.
  EXPECT_EQ(memcmp(&x2, &gen_point.X, sizeof(x2)), 0);
  EXPECT_EQ(memcmp(&y2, &gen_point.Y, sizeof(y2)), 0);
  EXPECT_EQ(q->method->to_affine(q, &a, nullptr, nullptr), 1);
  EcFieldElement untouched = x2;
  // Emptied first, so that the newest error read below belongs to the refusal.
  err_queue_clear();
  EXPECT_EQ(q->method->to_affine(q, &inf, &x2, &y2), 0);
  EXPECT_EQ(memcmp(&x2, &untouched, sizeof(x2)), 0);
  EXPECT_EQ(err_code_reason_low12(err_peek_newest()),
            static_cast<uint32_t>(OZM_EC_R_POINT_AT_INFINITY));
  err_queue_clear();

  EC_POINT_free(sa);
  EC_POINT_free(sb);
  EC_POINT_free(sp);
  EC_POINT_free(want);
}

}  // namespace

}  // namespace p521_test
