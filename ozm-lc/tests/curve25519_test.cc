// Curve25519 arithmetic, X25519 and Ed25519: edge cases of the field, the
// group and the scalars against big-number arithmetic, the RFC vectors, and
// random keys against libsodium and OpenSSL.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "abi_check.h"
#include "digest_test_util.h"
#include "fipsmodule/curve25519/internal.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/err.h"
#include "ozm_lc/sha.h"
#include "test_util.h"
#include "x25519_fe64_check.h"

namespace curve25519_test {

using namespace ozm_lc;

namespace {

using Bytes = std::vector<uint8_t>;

using ozm_lc_test::random_bytes;
using ozm_lc_test::rng;
using ozm_lc_test::to_hex;

Bytes from_hex(const std::string &text) {
  return ozm_lc_test::hex(text);
}

// Little-endian bytes <-> OpenSSL big numbers.
BIGNUM *bn_le(const uint8_t *p, size_t n) {
  // With a null destination OpenSSL allocates the number, so the caller owns the result and must
  // free it.
  return BN_lebin2bn(p, static_cast<int>(n), nullptr);
}
// Pads with zero bytes up to 32. A value that needs more makes BN_bn2lebinpad return -1, which
// fails the expectation instead of being cut short.
Bytes le_32(const BIGNUM *b) {
  Bytes out(32);
  EXPECT_EQ(BN_bn2lebinpad(b, out.data(), 32), 32);
  return out;
}

// Holds the two moduli of these tests, the field prime p = 2^255 - 19 and the prime order l of the
// base point, with a scratch context. BN_hex2bn allocates them because the pointers start out
// null. An object must not be copied, since both destructors would free the same numbers.
struct BnCtx {
  BN_CTX *ctx = BN_CTX_new();
  BIGNUM *p = nullptr, *l = nullptr;
  BnCtx() {
    BN_hex2bn(&p, "7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
    BN_hex2bn(&l, "1000000000000000000000000000000014def9dea2f79cd65812631a5cf5d3ed");
  }
  ~BnCtx() {
    BN_free(p);
    BN_free(l);
    BN_CTX_free(ctx);
  }
};

// Tests compare field elements through these bytes rather than through limbs, because one value
// can have several limb forms while its encoding is unique.
Bytes fe_bytes(const Fe25519 &f) {
  Bytes out(32);
  x25519_fe_tobytes(out.data(), &f);
  return out;
}

// Takes any 32 bytes, including values from p up to 2^255 - 1. Bit 255 is dropped, as
// EncodingEdgeCases checks.
Fe25519 fe_of(const Bytes &b) {
  Fe25519 f;
  x25519_fe_frombytes(&f, b.data());
  return f;
}

// Limbs spelling a value below 2^255 exactly, without reduction.
Fe25519 fe_limbs_of(const char *hex_be) {
  // The text is big-endian, as BN_hex2bn expects, and is turned into the 32 little-endian bytes
  // that the field code reads.
  BIGNUM *v = nullptr;
  BN_hex2bn(&v, hex_be);
  Bytes b(32);
  BN_bn2lebinpad(v, b.data(), 32);
  BN_free(v);
  Fe25519 f;
  x25519_fe_frombytes_strict(&f, b.data());
  return f;
}

// The expected encoding is the value modulo p. So p becomes 0, p + 1 becomes 1, and 2^255 - 1 = p
// + 18 becomes 18, or 0x12 in the first byte. Zero and p - 1 are already reduced and stay as they
// are.
TEST(Curve25519Field, EncodingEdgeCases) {
  struct Case {
    const char *value_be;
    const char *encoding_le;
  } cases[] = {
      {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed",
       "0000000000000000000000000000000000000000000000000000000000000000"},
      {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffee",
       "0100000000000000000000000000000000000000000000000000000000000000"},
      {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
       "1200000000000000000000000000000000000000000000000000000000000000"},
      {"0", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec",
       "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(to_hex(fe_bytes(fe_limbs_of(c.value_be)).data(), 32), c.encoding_le) << c.value_be;
  }
  // Bit 255 is ignored on input.
  Bytes ff(32, 0xff), f7(32, 0xff);
  // The two strings now differ in bit 255 alone, and both must read as 2^255 - 1.
  f7[31] = 0x7f;
  EXPECT_EQ(fe_bytes(fe_of(ff)), fe_bytes(fe_of(f7)));
}

TEST(Curve25519Field, PredicatesAndInversionOfZero) {
  // This element has nonzero limbs but the value zero, so the zero test below must reduce before
  // it decides.
  Fe25519 p = fe_limbs_of("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffed");
  Fe25519 pm1 = fe_limbs_of("7fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffec");
  Fe25519 one, zero, out;
  x25519_fe_one(&one);
  x25519_fe_zero(&zero);
  Fe25519Loose l;
  x25519_fe_copy_to_loose(&l, &p);
  EXPECT_EQ(x25519_fe_isnonzero(&l), 0);
  x25519_fe_copy_to_loose(&l, &one);
  EXPECT_EQ(x25519_fe_isnonzero(&l), 1);
  // Negative means odd here: the sign is the lowest bit of the reduced encoding. Hence 1 counts as
  // negative, while p - 1, whose encoding starts with the even byte 0xec, does not.
  EXPECT_EQ(x25519_fe_isnegative(&zero), 0);
  EXPECT_EQ(x25519_fe_isnegative(&pm1), 0);
  EXPECT_EQ(x25519_fe_isnegative(&one), 1);
  // Zero has no inverse. Inversion by raising to a power gives 0 for it, and callers see that
  // value instead of an error.
  x25519_fe_invert(&out, &zero);
  EXPECT_EQ(fe_bytes(out), Bytes(32, 0));
  x25519_fe_pow22523(&out, &zero);
  EXPECT_EQ(fe_bytes(out), Bytes(32, 0));
}

// OpenSSL computes each expected value in r or r2, and the field code must produce the same
// canonical bytes. The steps build on one another: s and r from the subtraction feed the product
// after it, so their order matters.
TEST(Curve25519Field, OperationsAgreeWithBigNumbers) {
  BnCtx bn;
  for (int iter = 0; iter < 200; iter++) {
    Bytes a = random_bytes(32), b = random_bytes(32);
    a[31] &= 0x7f;
    b[31] &= 0x7f;
    // Just 19 values lie between p and 2^255, so random bytes practically never hit one. The first
    // round forces such an unreduced input.
    if (iter == 0) a.assign(32, 0xff), a[31] = 0x7f;  // 2^255 - 1, above p
    BIGNUM *A = bn_le(a.data(), 32), *B = bn_le(b.data(), 32), *r = BN_new();
    Fe25519 fa = fe_of(a), fb = fe_of(b), t;
    Fe25519Loose s;

    BN_mod_mul(r, A, B, bn.p, bn.ctx);
    x25519_fe_mul_tight_tight(&t, &fa, &fb);
    EXPECT_EQ(fe_bytes(t), le_32(r));
    // In place, as the ladder and the inversion chains use it.
    Fe25519 in_place = fa;
    x25519_fe_mul_tight_tight(&in_place, &in_place, &fb);
    EXPECT_EQ(fe_bytes(in_place), le_32(r));

    BN_mod_sqr(r, A, bn.p, bn.ctx);
    x25519_fe_sq_tight(&t, &fa);
    EXPECT_EQ(fe_bytes(t), le_32(r));
    // sq2 yields twice the square, so the expected square in r is doubled modulo p before the
    // comparison.
    x25519_fe_sq2(&t, &fa);
    BN_mod_add(r, r, r, bn.p, bn.ctx);
    EXPECT_EQ(fe_bytes(t), le_32(r));

    BN_mod_add(r, A, B, bn.p, bn.ctx);
    // A sum is left in the loose form, with limbs too large for the encoder. The carry step brings
    // it back to the tight form that fe_bytes takes.
    x25519_fe_add(&s, &fa, &fb);
    x25519_fe_carry(&t, &s);
    EXPECT_EQ(fe_bytes(t), le_32(r));

    BN_mod_sub(r, A, B, bn.p, bn.ctx);
    x25519_fe_sub(&s, &fa, &fb);
    x25519_fe_carry(&t, &s);
    EXPECT_EQ(fe_bytes(t), le_32(r));
    // A loose product input (sums feed multiplications directly).
    Fe25519 u;
    // Here s still holds the uncarried difference a - b, while r holds the same value reduced, so
    // both sides compute (a - b) * b.
    x25519_fe_mul_loose_tight(&u, &s, &fb);
    BIGNUM *r2 = BN_new();
    BN_mod_mul(r2, r, B, bn.p, bn.ctx);
    EXPECT_EQ(fe_bytes(u), le_32(r2));

    BIGNUM *w = BN_new();
    // 121666 is (486662 + 2) / 4, where 486662 is the curve coefficient. The Montgomery ladder
    // multiplies by it in its doubling.
    BN_set_word(w, 121666);
    BN_mod_mul(r2, A, w, bn.p, bn.ctx);
    x25519_fe_copy_to_loose(&s, &fa);
    x25519_fe_mul121666(&t, &s);
    EXPECT_EQ(fe_bytes(t), le_32(r2));

    // The negative is computed as p - A and brought into range. In the first round A is p + 18, so
    // the difference is -18 and the expected value p - 18.
    BN_mod_sub(r2, bn.p, A, bn.p, bn.ctx);
    BN_nnmod(r2, r2, bn.p, bn.ctx);
    x25519_fe_neg(&s, &fa);
    x25519_fe_carry(&t, &s);
    EXPECT_EQ(fe_bytes(t), le_32(r2));

    BIGNUM *e = BN_new();
    BN_sub(e, bn.p, BN_value_one());
    BN_sub(e, e, BN_value_one());  // p - 2
    // By Fermat's little theorem a^(p-2) is the inverse of a, which gives a reference for the
    // inversion that does not share its method.
    BN_mod_exp(r2, A, e, bn.p, bn.ctx);
    x25519_fe_invert(&t, &fa);
    EXPECT_EQ(fe_bytes(t), le_32(r2));

    // The exponent is 2^252 - 3 = (p - 5) / 8, the power used to find a square root when a point
    // is decoded. BN_hex2bn reuses the number that e already points to.
    BN_hex2bn(&e, "0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd");
    BN_mod_exp(r2, A, e, bn.p, bn.ctx);
    x25519_fe_pow22523(&t, &fa);
    EXPECT_EQ(fe_bytes(t), le_32(r2));
    x25519_fe_pow22523_fe64(&t, &fa);
    EXPECT_EQ(fe_bytes(t), le_32(r2));

    Fe25519 x = fa, y = fb;
    // A flag of 1 exchanges the two elements. The call with 0 must then leave them exchanged,
    // since it may not touch them.
    x25519_fe_cswap(&x, &y, 1);
    EXPECT_EQ(fe_bytes(x), fe_bytes(fb));
    EXPECT_EQ(fe_bytes(y), fe_bytes(fa));
    x25519_fe_cswap(&x, &y, 0);
    EXPECT_EQ(fe_bytes(x), fe_bytes(fb));
    // These six numbers are allocated anew in every round, so they are released before the next
    // one.
    for (BIGNUM *v : {A, B, r, r2, w, e}) BN_free(v);
  }
}

// Returns the 32-byte encoding of scalar * B. Tests compare points in this form because the same
// point has many projective coordinates but one encoding.
Bytes base_mult(const Bytes &scalar) {
  GeP3 h;
  x25519_ge_scalarmult_base(&h, scalar.data());
  Bytes out(32);
  x25519_ge_tobytes(out.data(), &h);
  return out;
}

// Spreads v over the first eight bytes, lowest byte first, and leaves the other 24 at zero. For
// example, 255 becomes ff followed by zeros.
Bytes scalar_of(uint64_t v) {
  Bytes s(32, 0);
  for (int i = 0; i < 8; i++) s[i] = static_cast<uint8_t>(v >> (8 * i));
  return s;
}

// The order of the base point, lowest byte first. It is the same number as BnCtx::l, which is
// written there in big-endian form.
const char *kOrderLe = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
// The neutral element is the point x = 0, y = 1. Its encoding is therefore y = 1 with a clear sign
// bit.
const char *kNeutral = "0100000000000000000000000000000000000000000000000000000000000000";

TEST(Curve25519Group, BaseMultiplicationEdgeCases) {
  EXPECT_EQ(to_hex(base_mult(scalar_of(1)).data(), 32),
            "5866666666666666666666666666666666666666666666666666666666666666");
  EXPECT_EQ(to_hex(base_mult(scalar_of(0)).data(), 32), kNeutral);
  // The base point has order L, so multiplying it by L must give the neutral element, just as the
  // scalar 0 does.
  EXPECT_EQ(to_hex(base_mult(from_hex(kOrderLe)).data(), 32), kNeutral);
  GeP3 zero;
  x25519_ge_p3_zero(&zero);
  Bytes enc(32);
  x25519_ge_tobytes(enc.data(), &zero);
  EXPECT_EQ(to_hex(enc.data(), 32), kNeutral);
}

// Checks the three kinds of signed digit. Zero gives the neutral entry, and digit 8 gives index 7,
// since index j holds the multiple j + 1. Digit -3 takes index 2 and negates the point, which
// swaps y + x with y - x and changes the sign of the xy2d term.
TEST(Curve25519Group, TableSelectDigits) {
  GePrecomp t;
  x25519_table_select(&t, 3, 0);
  GePrecomp zero;
  x25519_ge_affine_precomp_zero(&zero);
  EXPECT_EQ(memcmp(&t, &zero, sizeof(t)), 0);
  x25519_table_select(&t, 5, 8);
  EXPECT_EQ(memcmp(&t, &x25519_base_tables.table[5][7], sizeof(t)), 0);
  x25519_table_select(&t, 2, -3);
  const GePrecomp &e = x25519_base_tables.table[2][2];
  EXPECT_EQ(memcmp(&t.yplusx, &e.yminusx, sizeof(t.yplusx)), 0);
  EXPECT_EQ(memcmp(&t.yminusx, &e.yplusx, sizeof(t.yminusx)), 0);
  Fe25519 a, b;
  // A negated element need not have the limbs the test would compute for it, so both sides are
  // carried and compared by their encodings instead of by memcmp.
  x25519_fe_carry(&a, &t.xy2d);
  Fe25519Loose n;
  x25519_fe_carry(&b, &e.xy2d);
  x25519_fe_neg(&n, &b);
  x25519_fe_carry(&b, &n);
  EXPECT_EQ(fe_bytes(a), fe_bytes(b));
}

// The tables against the group law: entry j of row i is (j+1)*256^i*B.
TEST(Curve25519Group, BaseTablesHoldTheirMultiples) {
  BnCtx bn;
  for (int row : {0, 1, 17, 31}) {
    for (int j = 0; j < 8; j++) {
      BIGNUM *k = BN_new(), *m = BN_new();
      BN_set_word(k, static_cast<unsigned>(j + 1));
      BN_set_word(m, 256);
      BN_set_word(m, 0);
      // Setting one bit gives 256^row directly: row 17 sets bit 136. The largest multiple tested
      // is 8 * 2^248 = 2^251, which fits the 32 bytes of le_32.
      BN_set_bit(m, 8 * row);
      BN_mul(k, k, m, bn.ctx);
      BN_nnmod(k, k, bn.l, bn.ctx);
      Bytes expect = base_mult(le_32(k));
      // Decode the table entry: x = ((y+x) - (y-x)) / 2, y = ((y+x) + (y-x)) / 2.
      const GePrecomp &e = x25519_base_tables.table[row][j];
      Fe25519 ypx, ymx, x2, y2, half, x, y;
      x25519_fe_carry(&ypx, &e.yplusx);
      x25519_fe_carry(&ymx, &e.yminusx);
      Fe25519Loose s;
      x25519_fe_sub(&s, &ypx, &ymx);
      x25519_fe_carry(&x2, &s);
      x25519_fe_add(&s, &ypx, &ymx);
      x25519_fe_carry(&y2, &s);
      Fe25519 two;
      x25519_fe_one(&two);
      // The lowest limb has weight 1, so replacing its 1 by 2 gives the field element 2. Its
      // inverse is the factor one half that decodes both coordinates.
      two.v[0] = 2;
      x25519_fe_invert(&half, &two);
      x25519_fe_mul_tight_tight(&x, &x2, &half);
      x25519_fe_mul_tight_tight(&y, &y2, &half);
      Bytes enc = fe_bytes(y);
      // An encoded point is y with the parity of x in bit 255. The bytes of y leave that bit
      // clear, so the XOR sets it exactly when x is odd.
      enc[31] ^= static_cast<uint8_t>(x25519_fe_isnegative(&x) << 7);
      EXPECT_EQ(enc, expect) << row << " " << j;
      BN_free(k);
      BN_free(m);
    }
  }
}

// The recoding turns a scalar into 256 signed digits with the sum of r[i] * 2^i equal to it. For
// 255 that is -1 at position 0 and 1 at position 8, as 256 - 1 = 255. Random scalars are rebuilt
// from their digits and compared.
TEST(Curve25519Group, SlideRecodesTheScalar) {
  int8_t r[256];
  x25519_slide(r, scalar_of(0).data());
  for (int i = 0; i < 256; i++) EXPECT_EQ(r[i], 0);
  x25519_slide(r, scalar_of(255).data());
  for (int i = 0; i < 256; i++) EXPECT_EQ(r[i], i == 0 ? -1 : i == 8 ? 1 : 0) << i;
  BnCtx bn;
  for (int iter = 0; iter < 50; iter++) {
    Bytes a = random_bytes(32);
    // Keeps the scalar below 2^255, which leaves the top position free for a carry out of the
    // digits below it.
    a[31] &= 0x7f;
    x25519_slide(r, a.data());
    BIGNUM *sum = BN_new(), *term = BN_new();
    BN_zero(sum);
    for (int i = 0; i < 256; i++) {
      // A digit must be zero or odd and within -15 to 15. An even or larger digit would have no
      // entry in a table of odd multiples.
      ASSERT_TRUE(r[i] == 0 || ((r[i] & 1) && r[i] >= -15 && r[i] <= 15));
      if (r[i] == 0) continue;
      // BN_set_word takes an unsigned word, so the magnitude is shifted first and the sign then
      // chooses between adding and subtracting. The running sum may be negative on the way, which
      // big numbers allow.
      BN_set_word(term, static_cast<unsigned>(r[i] < 0 ? -r[i] : r[i]));
      BN_lshift(term, term, i);
      if (r[i] < 0)
        BN_sub(sum, sum, term);
      else
        BN_add(sum, sum, term);
    }
    EXPECT_EQ(le_32(sum), a);
    BN_free(sum);
    BN_free(term);
  }
}

// a*(c*B) + b*B equals (a*c + b)*B, by every multiplication routine.
TEST(Curve25519Group, MultiplicationsAgree) {
  BnCtx bn;
  for (int iter = 0; iter < 20; iter++) {
    Bytes a = random_bytes(32), b = random_bytes(32), c = random_bytes(32);
    // The masks keep the three scalars below 2^252, and so below L, which lies slightly above
    // that.
    a[31] &= 0x0f;
    b[31] &= 0x0f;
    c[31] &= 0x0f;
    // With both scalars zero the double multiplication must return the neutral element, whatever
    // point C is.
    if (iter == 0) a = scalar_of(0), b = scalar_of(0);
    GeP3 C;
    x25519_ge_scalarmult_base(&C, c.data());
    BIGNUM *A = bn_le(a.data(), 32), *B = bn_le(b.data(), 32), *Cn = bn_le(c.data(), 32);
    BIGNUM *t = BN_new();
    BN_mul(t, A, Cn, bn.ctx);
    BN_add(t, t, B);
    // The base point has order L, so reducing a * c + b modulo L leaves the expected point
    // unchanged and makes the scalar fit 32 bytes again.
    BN_nnmod(t, t, bn.l, bn.ctx);
    Bytes expect = base_mult(le_32(t));

    GeP2 r;
    x25519_ge_double_scalarmult_vartime(&r, a.data(), &C, b.data());
    GeP3 r3;
    x25519_ge_p3_zero(&r3);
    // The encoder takes the larger point type, so the three projective coordinates are copied
    // over. An encoding depends on X/Z and Y/Z alone, so T may keep its value from the neutral
    // element.
    r3.X = r.X;
    r3.Y = r.Y;
    r3.Z = r.Z;
    Bytes enc(32);
    x25519_ge_tobytes(enc.data(), &r3);
    EXPECT_EQ(enc, expect);

    // a*(c*B) alone by the constant-time variable-base routine.
    BN_mul(t, A, Cn, bn.ctx);
    BN_nnmod(t, t, bn.l, bn.ctx);
    x25519_ge_scalarmult(&r, a.data(), &C);
    r3.X = r.X;
    r3.Y = r.Y;
    r3.Z = r.Z;
    x25519_ge_tobytes(enc.data(), &r3);
    EXPECT_EQ(enc, base_mult(le_32(t)));
    for (BIGNUM *v : {A, B, Cn, t}) BN_free(v);
  }
}

// The five-limb and four-word group forms equal the ten-limb ones: base
// multiples (for X25519 public values and Ed25519 encodings) over edge and
// random scalars, and the double multiplication over random points,
// including points with a negative x (as verification passes them) and the
// neutral element.
TEST(Curve25519Group, WideLimbFormsEqualThePortableOnes) {
  const std::string chosen = curve25519_group().name;
  EXPECT_TRUE(chosen == "fe64_mulx" || chosen == "fe64" || chosen == "portable") << chosen;
  // The group arithmetic and the X25519 ladder must settle on the same implementation, so their
  // reported names have to be equal.
  EXPECT_EQ(chosen, std::string(x25519_ladder_name()));
  // The fixed scalars cover zero, one, the cofactor 8, all bits set, and the group order, whose
  // multiple of the base point is the neutral element.
  std::vector<Bytes> scalars = {scalar_of(0), scalar_of(1), scalar_of(8), Bytes(32, 0xff),
                                from_hex(kOrderLe)};
  for (int i = 0; i < 40; i++) scalars.push_back(random_bytes(32));
  for (const Bytes &k : scalars) {
    Bytes a(32), b(32);
    x25519_public_from_private_generic(a.data(), k.data());
    x25519_public_from_private_fe51(b.data(), k.data());
    EXPECT_EQ(a, b) << to_hex(k);
    x25519_public_from_private_fe64(b.data(), k.data());
    EXPECT_EQ(a, b) << to_hex(k);
    Bytes r = k;
    // The Ed25519 multiplication takes the scalar as it stands, so its top bit is cleared to keep
    // it below 2^255. The X25519 calls above get all 256 bits.
    r[31] &= 0x7f;
    ed25519_base_mult_encode_generic(a.data(), r.data());
    ed25519_base_mult_encode_fe51(b.data(), r.data());
    EXPECT_EQ(a, b) << to_hex(r);
    ed25519_base_mult_encode_fe64(b.data(), r.data());
    EXPECT_EQ(a, b) << to_hex(r);
  }
  for (int iter = 0; iter < 30; iter++) {
    Bytes a = random_bytes(32), b = random_bytes(32), c = random_bytes(32);
    // Both scalars stay below 2^253, a bound slightly under twice the group order, so values that
    // are not reduced modulo L occur as well.
    a[31] &= 0x1f;
    b[31] &= 0x1f;
    if (iter == 0) c = scalar_of(0);
    GeP3 C;
    x25519_ge_scalarmult_base(&C, c.data());
    // Every second round replaces C by -C. In extended coordinates that means negating X and also
    // T, because T stands for X * Y / Z and would otherwise no longer match the other coordinates.
    if (iter % 2 == 1) {
      Fe25519Loose t;
      x25519_fe_neg(&t, &C.X);
      x25519_fe_carry(&C.X, &t);
      x25519_fe_neg(&t, &C.T);
      x25519_fe_carry(&C.T, &t);
    }
    Bytes want(32), got(32);
    ed25519_double_scalarmult_encode_generic(want.data(), a.data(), &C, b.data());
    ed25519_double_scalarmult_encode_fe51(got.data(), a.data(), &C, b.data());
    EXPECT_EQ(want, got) << iter;
    ed25519_double_scalarmult_encode_fe64(got.data(), a.data(), &C, b.data());
    EXPECT_EQ(want, got) << iter;
  }
}

// Inputs near the group order come first, where the result is known without big numbers. Extreme
// and random inputs follow and are compared with OpenSSL.
TEST(Curve25519Scalar, ReduceAndMulAddAgreeWithBigNumbers) {
  BnCtx bn;
  Bytes l = from_hex(kOrderLe);
  // L and L + 1 as 64-byte inputs; bytes 32..63 stay as they were.
  Bytes s(64, 0);
  std::copy(l.begin(), l.end(), s.begin());
  ed25519_scalar_reduce(s.data());
  EXPECT_EQ(Bytes(s.begin(), s.begin() + 32), Bytes(32, 0));
  s.assign(64, 0);
  std::copy(l.begin(), l.end(), s.begin());
  // The low byte of L is 0xed, so adding 1 gives 0xee without a carry. The result must be 1, which
  // has the same bytes as kNeutral.
  s[0]++;
  ed25519_scalar_reduce(s.data());
  EXPECT_EQ(to_hex(s.data(), 32), kNeutral);
  // The marker value 0xab makes a write into the upper half visible, since the reduced scalar
  // belongs in the first 32 bytes.
  s.assign(64, 0xab);
  ed25519_scalar_reduce(s.data());
  EXPECT_EQ(Bytes(s.begin() + 32, s.end()), Bytes(32, 0xab));

  Bytes one = scalar_of(1), lm1 = l, out(32);
  lm1[0]--;
  // Computes 1 * (L - 1) + 1 = L, which must come out as 0 and not as the unreduced L.
  ed25519_scalar_muladd(out.data(), one.data(), lm1.data(), one.data());
  EXPECT_EQ(out, Bytes(32, 0));

  for (int iter = 0; iter < 300; iter++) {
    Bytes x = random_bytes(64);
    // The largest possible input, 2^512 - 1.
    if (iter == 0) x.assign(64, 0xff);
    BIGNUM *X = bn_le(x.data(), 64), *r = BN_new();
    BN_nnmod(r, X, bn.l, bn.ctx);
    Bytes red = x;
    ed25519_scalar_reduce(red.data());
    EXPECT_EQ(Bytes(red.begin(), red.begin() + 32), le_32(r));

    Bytes a = random_bytes(32), b = random_bytes(32), c = random_bytes(32);
    // The largest operands the routine can be given. With m = 2^256 - 1 the sum m * m + m is 2^512
    // - 2^256, which still fits in 512 bits, and none of the operands is reduced beforehand.
    if (iter == 1) a.assign(32, 0xff), b.assign(32, 0xff), c.assign(32, 0xff);
    BIGNUM *A = bn_le(a.data(), 32), *B = bn_le(b.data(), 32), *C = bn_le(c.data(), 32);
    BN_mul(r, A, B, bn.ctx);
    BN_add(r, r, C);
    BN_nnmod(r, r, bn.l, bn.ctx);
    ed25519_scalar_muladd(out.data(), a.data(), b.data(), c.data());
    EXPECT_EQ(out, le_32(r));
    for (BIGNUM *v : {X, r, A, B, C}) BN_free(v);
  }
}

// X25519.

std::string vectors_dir() {
#ifdef OZM_LC_VECTORS_DIR
  return OZM_LC_VECTORS_DIR;
#else
  // Without a configured directory the paths below start at the root, and when no such file opens
  // there the tests take their missing-tool branch.
  return "";
#endif
}

TEST(X25519, Rfc7748Vectors) {
  std::ifstream in(vectors_dir() + "/asymmetric/X25519/rfc7748.txt");
  if (!in) OZM_LC_MISSING_TOOL("python3-cryptography-vectors is not installed");
  std::string line, scalar, u;
  int count = 0;
  while (std::getline(in, line)) {
    // Returns the text after "key = " when the line starts with it and an empty string otherwise,
    // so blank lines and comments match no key.
    auto value = [&](const char *key) {
      std::string k = std::string(key) + " = ";
      return line.rfind(k, 0) == 0 ? line.substr(k.size()) : std::string();
    };
    if (!value("INPUT_SCALAR").empty()) scalar = value("INPUT_SCALAR");
    if (!value("INPUT_U").empty()) u = value("INPUT_U");
    // The output line completes a record, so the scalar and the coordinate remembered from earlier
    // lines are used here. The file must list the inputs before the output.
    if (!value("OUTPUT_U").empty()) {
      Bytes k = from_hex(scalar), p = from_hex(u), out(32);
      EXPECT_EQ(x25519_shared_key(out.data(), k.data(), p.data()), 1);
      EXPECT_EQ(to_hex(out.data(), 32), value("OUTPUT_U"));
      count++;
    }
  }
  // Fixes the number of records, so that a file that is truncated or has other key names cannot
  // pass without running a vector.
  EXPECT_EQ(count, 3);
}

TEST(X25519, IteratedAndDiffieHellmanExample) {
  Bytes k = scalar_of(9), u = scalar_of(9), out(32);
  for (int i = 1; i <= 1000; i++) {
    x25519_scalar_mult_generic(out.data(), k.data(), u.data());
    // The old scalar becomes the next coordinate and the result becomes the next scalar. The two
    // assignments must stay in this order, or the old scalar would be lost.
    u = k;
    k = out;
    if (i == 1) {
      EXPECT_EQ(to_hex(k.data(), 32),
                "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079");
    }
  }
  EXPECT_EQ(to_hex(k.data(), 32),
            "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51");

  Bytes alice = from_hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes bob = from_hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes alice_pub(32), bob_pub(32), s1(32), s2(32);
  x25519_public_from_private(alice_pub.data(), alice.data());
  x25519_public_from_private(bob_pub.data(), bob.data());
  EXPECT_EQ(to_hex(alice_pub.data(), 32),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(bob_pub.data(), 32),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own private key with the other's public key. Both must reach the same
  // secret, which is then compared with the published one.
  EXPECT_EQ(x25519_shared_key(s1.data(), alice.data(), bob_pub.data()), 1);
  EXPECT_EQ(x25519_shared_key(s2.data(), bob.data(), alice_pub.data()), 1);
  EXPECT_EQ(s1, s2);
  EXPECT_EQ(to_hex(s1.data(), 32),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

// The five-limb and four-word ladders equal the ten-limb one on every kind
// of input.
TEST(X25519, WideLimbLadderEqualsThePortableOne) {
  const std::string name = x25519_ladder_name();
  EXPECT_TRUE(name == "fe64_mulx" || name == "fe64" || name == "portable") << name;
  // The three long literals are p, p + 1 and p - 1. Together with the all-ones string, which reads
  // as 2^255 - 1, they test coordinates at and above the field prime.
  std::vector<Bytes> points = {
      Bytes(32, 0),
      Bytes(32, 0xff),
      scalar_of(1),
      scalar_of(9),
      from_hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      from_hex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
      from_hex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")};
  for (int i = 0; i < 200; i++) points.push_back(random_bytes(32));
  for (const Bytes &u : points) {
    Bytes k = random_bytes(32), a(32), b(32), c(32);
    x25519_scalar_mult_generic(a.data(), k.data(), u.data());
    x25519_scalar_mult_fe51(b.data(), k.data(), u.data());
    // This call goes through the selected ladder, while the others name their implementation, so
    // the selection itself is covered too.
    x25519_scalar_mult(c.data(), k.data(), u.data());
    EXPECT_EQ(a, b) << to_hex(u);
    EXPECT_EQ(a, c) << to_hex(u);
    x25519_scalar_mult_fe64(c.data(), k.data(), u.data());
    EXPECT_EQ(a, c) << to_hex(u);
  }
}

// The four-word kernels, in the body this processor takes.
TEST(X25519, FourWordKernelsAgreeWithBigNumbers) {
  std::mt19937_64 gen(rng()());
  std::string why;
  EXPECT_TRUE(ozm_lc_test::x25519_fe64_check(gen, 100, &why)) << why;
}

// The kernels are called through a wrapper that reports violations of the calling convention in
// broken. Their numeric results are not looked at here, since FourWordKernelsAgreeWithBigNumbers
// covers the arithmetic.
TEST(X25519, FourWordKernelsKeepTheCallingConvention) {
  using ozm_lc_test::abi_arg;
  using ozm_lc_test::abi_checked_call;
  uint64_t a[4] = {~0ull, ~0ull, ~0ull, ~0ull}, b[4] = {19, 0, 0, 1ull << 63}, r[4];
  uint64_t s[56];
  // The product wraps modulo 2^64, which is well defined for unsigned words. It fills the state
  // with differing patterns, so that the kernels do not work on zeros.
  for (int i = 0; i < 56; i++) s[i] = 0x0123456789abcdefull * (i + 1);
  // Starts with all bits set, so the first check can pass only if the wrapper has written a zero.
  uint64_t broken = ~0ull;
  abi_checked_call(x25519_fe64_mul, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
  EXPECT_EQ(broken, 0u) << "mul";
  abi_checked_call(x25519_fe64_sqr_times, &broken, {abi_arg(r), abi_arg(a), 3});
  EXPECT_EQ(broken, 0u) << "sqr_times";
  abi_checked_call(x25519_fe64_add, &broken, {abi_arg(r), abi_arg(a), abi_arg(b)});
  EXPECT_EQ(broken, 0u) << "add";
  abi_checked_call(x25519_fe64_sub, &broken, {abi_arg(r), abi_arg(b), abi_arg(a)});
  EXPECT_EQ(broken, 0u) << "sub";
  abi_checked_call(x25519_fe64_mul121666, &broken, {abi_arg(r), abi_arg(a)});
  EXPECT_EQ(broken, 0u) << "mul121666";
  abi_checked_call(x25519_fe64_ladder_step, &broken, {abi_arg(s), 1});
  EXPECT_EQ(broken, 0u) << "ladder step";
  uint64_t p[16];
  for (auto fn : {x25519_ge64_madd, x25519_ge64_add}) {
    abi_checked_call(fn, &broken, {abi_arg(p), abi_arg(s), abi_arg(s + 16)});
    EXPECT_EQ(broken, 0u) << "point addition";
  }
  for (auto fn : {x25519_ge64_dbl, x25519_ge64_to_p2, x25519_ge64_to_p3}) {
    abi_checked_call(fn, &broken, {abi_arg(p), abi_arg(s)});
    EXPECT_EQ(broken, 0u) << "point doubling or conversion";
  }
}

// Both bodies of the four-word kernels, each in a child process of its own.
TEST(X25519, EveryFourWordBodyAgreesInItsOwnProcess) {
  // A cap string is a setting for OPENSSL_ia32cap, whose part after the colon clears bits of the
  // extended features. 0x100 is BMI2 and 0x80000 is ADX, so 0x80100 clears both. The MULX bodies
  // need the two together, hence no_mulx is true if either is missing.
  struct Case {
    const char *cap;
    bool no_mulx;
  } cases[] = {
      {nullptr, false},
      {"~0:~0x80100", true},  // no BMI2 and ADX: MUL/ADC bodies
      {"~0:~0x80000", true},  // no ADX alone
      {"~0:~0x100", true},    // no BMI2 alone
  };
  const uint32_t *here = cpu_capabilities();
  const bool mulx_here = cpu_has_bmi2_in(here) && cpu_has_adx_in(here);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cap ? c.cap : "(as detected)");
    // An inherited OPENSSL_ia32cap is removed first. Otherwise the case without a cap would run
    // under the caller's setting instead of the detected features.
    std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                      (c.cap ? std::string("OPENSSL_ia32cap='") + c.cap + "' " : "") +
                      OZM_LC_CURVE25519_PROBE;
    int status = -1;
    std::string out = ozm_lc_test::run_command(cmd, &status);
    EXPECT_EQ(status, 0) << out;
    std::istringstream in(out);
    std::string mulx, ladder, verdict;
    in >> mulx >> ladder >> verdict;
    // The probe prints three words on success. After a mismatch the third word is "mismatch:", so
    // this comparison fails and shows the whole output.
    EXPECT_EQ(verdict, "ok") << out;
    // Clearing bits can take the MULX bodies away but cannot add them, so the child is expected to
    // use them only if this process sees both features as well.
    const bool mulx_there = !c.no_mulx && mulx_here;
    EXPECT_EQ(mulx, mulx_there ? "mulx=1" : "mulx=0");
    EXPECT_EQ(ladder, mulx_there ? "ladder=fe64_mulx" : "ladder=fe64");
  }
}

TEST(X25519, SmallOrderPeersGiveZero) {
  // The output starts as 0xaa bytes, so for the first peer the zeros must really have been written
  // although the call returns 0.
  Bytes priv = random_bytes(32), out(32, 0xaa);
  const char *peers[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // p + 1
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // -1
  };
  // These coordinates belong to points whose order divides 8. A clamped scalar is a multiple of 8,
  // so the product is the neutral element and the shared value is zero for any private key. The
  // call must report that by returning 0.
  for (const char *peer : peers) {
    Bytes u = from_hex(peer);
    EXPECT_EQ(x25519_shared_key(out.data(), priv.data(), u.data()), 0) << peer;
    EXPECT_EQ(out, Bytes(32, 0)) << peer;
  }
}

// OpenSSL derives the public key from the raw private one. n carries the buffer size in and the
// written length out, and the key object is freed before returning.
Bytes openssl_x25519_public(const Bytes &priv) {
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  Bytes out(32);
  size_t n = 32;
  EVP_PKEY_get_raw_public_key(k, out.data(), &n);
  EVP_PKEY_free(k);
  return out;
}

// The context is created for our own key and the other side enters as its peer. The three OpenSSL
// objects are released here, and the caller gets plain bytes.
Bytes openssl_x25519_derive(const Bytes &priv, const Bytes &peer) {
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv.data(), 32);
  EVP_PKEY *p = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k, nullptr);
  Bytes out(32);
  size_t n = 32;
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, p), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &n), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(p);
  EVP_PKEY_free(k);
  return out;
}

TEST(X25519, RandomKeysAgreeWithLibsodiumAndOpenssl) {
  // libsodium returns 0 for the first initialisation, 1 if it was already done and -1 on failure,
  // so any value from 0 up is fine when several tests call it.
  ASSERT_GE(sodium_init(), 0);
  for (int iter = 0; iter < 64; iter++) {
    Bytes a = random_bytes(32), b = random_bytes(32);
    Bytes pub_a(32), pub_b(32), ladder(32), nine = scalar_of(9);
    x25519_public_from_private(pub_a.data(), a.data());
    x25519_public_from_private(pub_b.data(), b.data());
    // The public key routine may use base point tables, so it is checked against the general
    // ladder run on the base coordinate 9.
    x25519_scalar_mult_generic(ladder.data(), a.data(), nine.data());
    EXPECT_EQ(ladder, pub_a);
    Bytes sodium_pub(32);
    crypto_scalarmult_base(sodium_pub.data(), a.data());
    EXPECT_EQ(pub_a, sodium_pub);
    EXPECT_EQ(pub_a, openssl_x25519_public(a));

    Bytes shared(32), sodium_shared(32);
    EXPECT_EQ(x25519_shared_key(shared.data(), a.data(), pub_b.data()), 1);
    // libsodium computes the secret from the other side, with b and the public key of a, so
    // agreement covers both directions of the exchange.
    ASSERT_EQ(crypto_scalarmult(sodium_shared.data(), b.data(), pub_a.data()), 0);
    EXPECT_EQ(shared, sodium_shared);
    EXPECT_EQ(shared, openssl_x25519_derive(a, pub_b));

    // Bit 255 of the peer value and the clamped bits of the key change nothing.
    Bytes high = pub_b, a2 = a, again(32);
    high[31] ^= 0x80;
    // Flips the three low bits of the key here and its two top bits in the next line. Clamping
    // sets these five bits to fixed values, so the scalar actually used is the same.
    a2[0] ^= 0x07;
    a2[31] ^= 0xc0;
    EXPECT_EQ(x25519_shared_key(again.data(), a2.data(), high.data()), 1);
    EXPECT_EQ(again, shared);
  }
}

// Ed25519.

TEST(Ed25519, SignInputVectors) {
  std::ifstream in(vectors_dir() + "/asymmetric/Ed25519/sign.input");
  if (!in) OZM_LC_MISSING_TOOL("python3-cryptography-vectors is not installed");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    size_t start = 0, pos;
    // A field is stored when the colon that ends it is found, so any text after the last colon is
    // dropped. An empty message still gives an empty field, which keeps the later ones in place.
    while ((pos = line.find(':', start)) != std::string::npos) {
      f.push_back(line.substr(start, pos - start));
      start = pos + 1;
    }
    ASSERT_GE(f.size(), 4u);
    Bytes sk = from_hex(f[0]), pk = from_hex(f[1]), msg = from_hex(f[2]), sig = from_hex(f[3]);
    Bytes our_pk(32), our_sk(64), our_sig(64);
    // The first field is 64 bytes long, the seed followed by the public key. The routine gets a
    // pointer to it and takes the seed from its first 32 bytes.
    ed25519_keypair_from_seed(our_pk.data(), our_sk.data(), sk.data());
    ASSERT_EQ(our_pk, pk) << count;
    ASSERT_EQ(our_sk, sk) << count;
    ASSERT_EQ(ed25519_sign(our_sig.data(), msg.data(), msg.size(), our_sk.data()), 1);
    // The fourth field holds the signature with the message appended, so just its first 64 bytes
    // are compared.
    ASSERT_EQ(our_sig, Bytes(sig.begin(), sig.begin() + 64)) << count;
    ASSERT_EQ(ed25519_verify(msg.data(), msg.size(), our_sig.data(), pk.data()), 1) << count;
    Bytes bad = msg;
    // Adding a zero byte changes the length but no existing byte, and the signature must no longer
    // verify.
    bad.push_back(0);
    ASSERT_EQ(ed25519_verify(bad.data(), bad.size(), our_sig.data(), pk.data()), 0) << count;
    count++;
  }
  EXPECT_EQ(count, 1024);
}

Bytes openssl_ed25519_sign(const Bytes &seed, const Bytes &msg) {
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), 32);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  Bytes sig(64);
  size_t n = 64;
  // The digest argument stays null because Ed25519 fixes its own hash, and the message is handed
  // over in one call.
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, msg.data(), msg.size()), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return sig;
}

// The verdict is returned instead of being expected here, so that callers can also ask about
// signatures that must be refused.
int openssl_ed25519_verify(const Bytes &pk, const Bytes &msg, const Bytes &sig) {
  EVP_PKEY *k = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), 32);
  EVP_MD_CTX *ctx = EVP_MD_CTX_new();
  EXPECT_EQ(EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, k), 1);
  int r = EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return r;
}

TEST(Ed25519, RandomKeysAgreeWithLibsodiumAndOpenssl) {
  ASSERT_GE(sodium_init(), 0);
  for (int iter = 0; iter < 48; iter++) {
    // The length runs from 0 to 299, so an empty message can occur. That is why the
    // altered-message check further down is guarded.
    Bytes seed = random_bytes(32), msg = random_bytes(rng()() % 300);
    Bytes pk(32), sk(64), sig(64);
    ed25519_keypair_from_seed(pk.data(), sk.data(), seed.data());
    Bytes spk(32), ssk(64);
    crypto_sign_seed_keypair(spk.data(), ssk.data(), seed.data());
    EXPECT_EQ(pk, spk);
    ASSERT_EQ(ed25519_sign(sig.data(), msg.data(), msg.size(), sk.data()), 1);
    Bytes ssig(64);
    crypto_sign_detached(ssig.data(), nullptr, msg.data(), msg.size(), ssk.data());
    EXPECT_EQ(sig, ssig);
    // Ed25519 signatures are deterministic, so equal seeds and messages must give equal bytes and
    // not merely signatures that verify.
    EXPECT_EQ(sig, openssl_ed25519_sign(seed, msg));
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()), 0);
    EXPECT_EQ(openssl_ed25519_verify(pk, msg, sig), 1);
    EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), ssig.data(), spk.data()), 1);
    // Any altered bit of the signature or the message is refused by all three.
    Bytes bad = sig;
    // Flips one random bit, which may fall in either the R half or the S half of the signature.
    bad[rng()() % 64] ^= static_cast<uint8_t>(1u << (rng()() % 8));
    EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), bad.data(), pk.data()), 0);
    EXPECT_EQ(openssl_ed25519_verify(pk, msg, bad), 0);
    if (!msg.empty()) {
      Bytes m2 = msg;
      m2[0] ^= 1;
      EXPECT_EQ(ed25519_verify(m2.data(), m2.size(), sig.data(), pk.data()), 0);
    }
  }
}

// Where the scheme leaves room, our answers are pinned here.
TEST(Ed25519, DecodingAndRangeDecisions) {
  Bytes seed = random_bytes(32), pk(32), sk(64), sig(64), msg = {1, 2, 3};
  ed25519_keypair_from_seed(pk.data(), sk.data(), seed.data());
  ed25519_sign(sig.data(), msg.data(), msg.size(), sk.data());

  // S + L and S = L are refused before any hashing.
  BnCtx bn;
  BIGNUM *s = bn_le(sig.data() + 32, 32);
  // S + L is the same scalar modulo the order, so the verification equation would still hold and
  // the refusal has to come from the range check. S is below L, so the sum still fits 32 bytes.
  BN_add(s, s, bn.l);
  Bytes high = sig;
  Bytes s_bytes = le_32(s);
  std::copy(s_bytes.begin(), s_bytes.end(), high.begin() + 32);
  EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), high.data(), pk.data()), 0);
  Bytes eq_l = sig;
  Bytes l = from_hex(kOrderLe);
  // S = L is the smallest value out of range, the exact boundary of the check.
  std::copy(l.begin(), l.end(), eq_l.begin() + 32);
  EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), eq_l.data(), pk.data()), 0);
  Bytes top = sig;
  // Sets bit 253 of S, which makes it at least 2^253 and therefore larger than L.
  top[63] |= 0x20;
  EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), top.data(), pk.data()), 0);
  BN_free(s);

  struct Case {
    const char *key;
    int valid;
  } keys[] = {
      // y = 1 and y = p - 1 (x = 0) with the sign bit set: accepted.
      {"0100000000000000000000000000000000000000000000000000000000000080", 1},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", 1},
      // y = p (acts as 0) and y = p + 1 (acts as 1): accepted.
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 1},
      // y = 2 has no x.
      {"0200000000000000000000000000000000000000000000000000000000000000", 0},
  };
  for (const auto &c : keys) {
    Bytes k = from_hex(c.key);
    EXPECT_EQ(ed25519_public_key_valid(k.data()), c.valid) << c.key;
  }

  // With the neutral element as key and S = 0, S*B - k*A is the neutral
  // element whatever k is: R = its canonical encoding verifies (no cofactor
  // or small-order refusal), a non-canonical R of the same point does not,
  // and a key spelling y = 1 as p + 1 is used as the bytes it is.
  struct SigCase {
    const char *key;
    const char *r;
    int valid;
  } sigs[] = {
      {kNeutral, kNeutral, 1},
      {kNeutral, "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", 0},
      {"eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", kNeutral, 1},
      {"0100000000000000000000000000000000000000000000000000000000000080", kNeutral, 1},
      {"0200000000000000000000000000000000000000000000000000000000000000", kNeutral, 0},
  };
  for (const auto &c : sigs) {
    Bytes key = from_hex(c.key), sig0 = from_hex(c.r);
    // Appends 32 zero bytes to R, which makes S = 0.
    sig0.resize(64, 0);
    EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), sig0.data(), key.data()), c.valid)
        << c.key << " " << c.r;
  }
}

TEST(Ed25519, ContextsAndPrehash) {
  Bytes seed = random_bytes(32), pk(32), sk(64), sig(64), sig2(64), msg = random_bytes(50);
  ed25519_keypair_from_seed(pk.data(), sk.data(), seed.data());
  Bytes ctx255 = random_bytes(255), ctx256 = random_bytes(256);

  // Empties the error queue, so that the reason read below comes from the signing call that
  // follows.
  err_queue_clear();
  EXPECT_EQ(ed25519ctx_sign(sig.data(), msg.data(), msg.size(), sk.data(), nullptr, 0), 0);
  EXPECT_EQ(err_code_reason(err_get_error()), 14u);
  EXPECT_EQ(ed25519ctx_sign(sig.data(), msg.data(), msg.size(), sk.data(), ctx255.data(), 255), 1);
  EXPECT_EQ(ed25519ctx_verify(msg.data(), msg.size(), sig.data(), pk.data(), ctx255.data(), 255),
            1);
  // Verifies with the same context cut by one byte. The context and its length are part of what is
  // hashed, so this must fail.
  EXPECT_EQ(ed25519ctx_verify(msg.data(), msg.size(), sig.data(), pk.data(), ctx255.data(), 254),
            0);
  EXPECT_EQ(ed25519ctx_sign(sig.data(), msg.data(), msg.size(), sk.data(), ctx256.data(), 256), 0);
  // A null context is accepted with length 0 by the pre-hash calls below, but a null pointer with
  // a nonzero length is refused.
  EXPECT_EQ(ed25519ctx_sign(sig.data(), msg.data(), msg.size(), sk.data(), nullptr, 3), 0);

  // Pre-hash: the message form equals the digest form.
  uint8_t digest[64];
  sha512_oneshot(msg.data(), msg.size(), digest);
  EXPECT_EQ(ed25519ph_sign(sig.data(), msg.data(), msg.size(), sk.data(), nullptr, 0), 1);
  EXPECT_EQ(ed25519ph_sign_digest(sig2.data(), digest, sk.data(), nullptr, 0), 1);
  EXPECT_EQ(sig, sig2);
  EXPECT_EQ(ed25519ph_verify_digest(digest, sig.data(), pk.data(), nullptr, 0), 1);
  EXPECT_EQ(ed25519ph_verify(msg.data(), msg.size(), sig.data(), pk.data(), nullptr, 0), 1);
  // Not the pure signature of the digest.
  ed25519_sign(sig2.data(), digest, 64, sk.data());
  EXPECT_NE(sig, sig2);
  // Mode 2 signs a 64-byte SHA-512 digest, so an input of 63 bytes is refused.
  EXPECT_EQ(ed25519_sign_mode(2, sig2.data(), digest, 63, sk.data(), nullptr, 0), 0);

  // 289 bytes are room for the longest prefix: the 32-byte text, a flag byte, a length byte and a
  // context of up to 255 bytes. With an empty context 34 bytes remain.
  uint8_t dom[289] = {0};
  size_t len = 0;
  EXPECT_EQ(ed25519_dom2_prefix(2, dom, &len, nullptr, 0), 1);
  EXPECT_EQ(len, 34u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dom), 32), "SigEd25519 no Ed25519 collisions");
  EXPECT_EQ(dom[32], 1);
  EXPECT_EQ(dom[33], 0);
  EXPECT_EQ(ed25519_dom2_prefix(0, dom, nullptr, nullptr, 0), 0);
}

}  // namespace

namespace {

// Ed25519ctx and Ed25519ph signatures byte-equal to the oracle's, both ways.
TEST(Ed25519, ContextVariantsAgreeWithTheOracle) {
  std::string why = ozm_lc_test::oracle_unavailable();
  if (!why.empty()) OZM_LC_MISSING_TOOL(why);
  // Keeps everything one request was made from, so that the oracle's answer can be checked after
  // all requests have been sent in a single run. ok records what our signing call returned.
  struct Case {
    int ph;
    size_t ctx_len;
    Bytes seed, pk, sk, msg, ctx, sig;
    int ok;
  };
  std::vector<Case> cases;
  std::string requests = "[";
  for (int ph : {0, 1}) {
    for (size_t ctx_len : {size_t{0}, size_t{1}, size_t{255}, size_t{256}}) {
      Case c{ph,
             ctx_len,
             random_bytes(32),
             Bytes(32),
             Bytes(64),
             random_bytes(rng()() % 200),
             random_bytes(ctx_len),
             Bytes(64),
             0};
      ed25519_keypair_from_seed(c.pk.data(), c.sk.data(), c.seed.data());
      c.ok = ph ? ed25519ph_sign(c.sig.data(), c.msg.data(), c.msg.size(), c.sk.data(),
                                 c.ctx.data(), ctx_len)
                : ed25519ctx_sign(c.sig.data(), c.msg.data(), c.msg.size(), c.sk.data(),
                                  c.ctx.data(), ctx_len);
      std::string op = ph ? "ed25519ph_sign" : "ed25519ctx_sign";
      // The requests form one JSON array. The comma depends on whether an earlier case exists, so
      // it is added before the case is stored.
      requests += std::string(cases.empty() ? "" : ",") + "{\"op\":\"" + op + "\",\"seed\":\"" +
                  to_hex(c.seed) + "\",\"msg\":\"" + to_hex(c.msg) + "\",\"ctx\":\"" +
                  to_hex(c.ctx) + "\"}";
      cases.push_back(c);
    }
  }
  requests += "]";
  auto answers = ozm_lc_test::run_oracle(requests);
  // Answers are matched to cases by position, so a differing count has to end the test before the
  // loop indexes both.
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const Case &c = cases[i];
    // Our refusals: an empty Ed25519ctx context and any context above 255.
    bool expect_ok = c.ctx_len <= 255 && (c.ph || c.ctx_len > 0);
    EXPECT_EQ(c.ok, expect_ok ? 1 : 0) << c.ph << " " << c.ctx_len;
    // For a context that we refuse, the oracle's answer is not examined. Of the eight cases five
    // remain: lengths 1 and 255 for both variants, and length 0 for pre-hash.
    if (!expect_ok) continue;
    ASSERT_EQ(answers[i].count("sig"), 1u) << answers[i]["error"];
    Bytes theirs = from_hex(answers[i]["sig"]);
    EXPECT_EQ(to_hex(c.sig), answers[i]["sig"]) << c.ph << " " << c.ctx_len;
    // The oracle's signature is verified by our code, using the function of the variant that made
    // it.
    int verified = c.ph ? ed25519ph_verify(c.msg.data(), c.msg.size(), theirs.data(), c.pk.data(),
                                           c.ctx.data(), c.ctx_len)
                        : ed25519ctx_verify(c.msg.data(), c.msg.size(), theirs.data(), c.pk.data(),
                                            c.ctx.data(), c.ctx_len);
    EXPECT_EQ(verified, 1);
  }
}

}  // namespace

namespace {

TEST(X25519, RandomKeyPairsAgreeWithLibsodiumAndOpenssl) {
  ASSERT_GE(sodium_init(), 0);
  for (int iter = 0; iter < 32; iter++) {
    Bytes pub(32), priv(32), pub2(32), priv2(32);
    x25519_keypair(pub.data(), priv.data());
    x25519_keypair(pub2.data(), priv2.data());
    // The stored form: low bits set, bit 254 clear, bit 255 set.
    EXPECT_EQ(priv[0] & 7, 7);
    // The stored bits are the opposite of the clamped ones, which would have the low three clear,
    // bit 254 set and bit 255 clear. A stored key thus differs from the scalar it stands for.
    EXPECT_EQ(priv[31] & 0xc0, 0x80);
    Bytes again(32), clamped = priv, clamped_pub(32);
    x25519_public_from_private(again.data(), priv.data());
    EXPECT_EQ(again, pub);
    // Clamps a copy by hand. It must give the same public key, which shows that the routine clamps
    // the stored form itself.
    clamped[0] &= 0xf8;
    clamped[31] = static_cast<uint8_t>((clamped[31] & 0x7f) | 0x40);
    x25519_public_from_private(clamped_pub.data(), clamped.data());
    EXPECT_EQ(clamped_pub, pub);

    Bytes sodium_pub(32), sodium_shared(32), shared(32);
    crypto_scalarmult_base(sodium_pub.data(), priv.data());
    EXPECT_EQ(sodium_pub, pub);
    EXPECT_EQ(openssl_x25519_public(priv), pub);
    EXPECT_EQ(x25519_shared_key(shared.data(), priv.data(), pub2.data()), 1);
    ASSERT_EQ(crypto_scalarmult(sodium_shared.data(), priv2.data(), pub.data()), 0);
    EXPECT_EQ(shared, sodium_shared);
    EXPECT_EQ(openssl_x25519_derive(priv2, pub), shared);
  }
}

TEST(Ed25519, FreshKeyPairs) {
  ASSERT_GE(sodium_init(), 0);
  Bytes first_pk;
  for (int iter = 0; iter < 8; iter++) {
    Bytes pk(32), sk(64), pk2(32), sk2(64), sig(64), msg = random_bytes(33);
    ASSERT_EQ(ED25519_keypair_internal(pk.data(), sk.data()), 1);
    // The 64-byte private key is the seed followed by the public key. The seed half alone must
    // reproduce both keys below.
    EXPECT_EQ(Bytes(sk.begin() + 32, sk.end()), pk);
    ed25519_keypair_from_seed(pk2.data(), sk2.data(), sk.data());
    EXPECT_EQ(pk2, pk);
    EXPECT_EQ(sk2, sk);
    // first_pk is empty in the first round, so the check says nothing there. Later rounds compare
    // with the key of the round before.
    EXPECT_NE(pk, first_pk);
    first_pk = pk;
    ASSERT_EQ(ed25519_sign(sig.data(), msg.data(), msg.size(), sk.data()), 1);
    EXPECT_EQ(crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()), 0);
    // Overwrites pk and sk with a new pair, while pk2 keeps the old public key. The mixed key
    // below depends on that difference.
    EXPECT_EQ(ed25519_generate_keypair(pk.data(), sk.data()), 1);
    // A private key whose public half is not its seed's signs nothing valid.
    Bytes mixed = sk;
    std::copy(pk2.begin(), pk2.end(), mixed.begin() + 32);
    // Signing succeeds because it does not compare the two halves. The challenge is hashed over
    // the old public key while the secret scalar comes from the new seed, so the signature
    // verifies under neither key.
    ASSERT_EQ(ed25519_sign(sig.data(), msg.data(), msg.size(), mixed.data()), 1);
    EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), sig.data(), pk.data()), 0);
    EXPECT_EQ(ed25519_verify(msg.data(), msg.size(), sig.data(), pk2.data()), 0);
  }
}

}  // namespace

}  // namespace curve25519_test
