// Prime-curve groups, field elements, scalars, points and their octet forms:
// the built-in constants against OpenSSL's parameters and their defining
// rules, the group law and multiplications against OpenSSL's EC_POINT
// arithmetic on every curve (built-in, explicit copies, brainpool), and the
// edge cases of each layer.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ec_test_util.h"
#include "fipsmodule/bn/internal.h"
#include "fipsmodule/ec/internal.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ec_test {

namespace {

using namespace ozm_lc_test;
namespace oz = ozm_lc;

// Compares the reason bits alone and leaves the library part of the code aside. The error stays
// queued after the peek, so tests clear the queue before a call whose reason they check.
uint32_t newest_reason() {
  return oz::err_code_reason_low12(oz::err_peek_newest());
}

// Affine coordinates of one of our points as big-endian bytes; empty for
// infinity.
std::pair<Bytes, Bytes> our_affine(const oz::EcGroup *g, const oz::EcPoint *p) {
  OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
  // The empty pair makes two infinities compare equal in the tests that set this result against
  // ssl_affine().
  if (oz::ec_point_is_at_infinity(g, p)) return {};
  // One point has many Jacobian forms but a single affine one, so results computed along different
  // routes can be compared.
  EXPECT_TRUE(oz::ec_point_get_affine(g, p, x.get(), y.get(), nullptr));
  return {our_bytes(x.get()), our_bytes(y.get())};
}
// Mirrors our_affine() for OpenSSL's points, with the same empty pair for infinity, so that both
// results can go straight into EXPECT_EQ.
std::pair<Bytes, Bytes> ssl_affine(const EC_GROUP *g, const EC_POINT *p) {
  if (EC_POINT_is_at_infinity(g, p)) return {};
  SslBn x(BN_new()), y(BN_new());
  EXPECT_TRUE(EC_POINT_get_affine_coordinates(g, p, x.get(), y.get(), nullptr));
  return {ssl_bytes(x.get()), ssl_bytes(y.get())};
}

// Our point from OpenSSL's (through affine coordinates).
OurPoint our_point(const oz::EcGroup *g, const EC_GROUP *sg, const EC_POINT *sp) {
  // A new point starts at infinity, so it can be returned as it is when OpenSSL's point is
  // infinity, which has no affine coordinates to carry over.
  OurPoint p(oz::ec_point_new(g));
  if (EC_POINT_is_at_infinity(sg, sp)) return p;
  auto [x, y] = ssl_affine(sg, sp);
  // Setting the coordinates also checks the curve equation, so a group that does not match
  // OpenSSL's shows up here instead of in later arithmetic.
  EXPECT_TRUE(oz::ec_point_set_affine(g, p.get(), our_bn(x).get(), our_bn(y).get(), nullptr));
  return p;
}

// The map key is the first character of the word in the file, so two entries of one curve must not
// start with the same letter.
struct CurveParams {
  std::map<char, std::string> v;  // p a b x y n, lower-case hex
};

// Reads lines of a key and a value. A line whose key is curve opens a new record, named by its
// third word, and the lines after it fill that record. A file that can't be opened gives an empty
// map, which the caller's size check catches.
std::map<std::string, CurveParams> read_curve_file() {
  std::map<std::string, CurveParams> out;
  std::ifstream in(std::string(OZM_LC_TEST_TOOLS) + "/../../crypto/fipsmodule/ec/curves.txt");
  std::string line, current;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key, value, extra;
    words >> key >> value >> extra;
    if (key == "curve") {
      current = extra;  // keyed by the standard name
    } else {
      out[current].v[key[0]] = value;
    }
  }
  return out;
}

// The openssl text pads numbers with leading zeros, for a sign byte or a fixed width, while the
// file's values are compared without them. 00ffab becomes ffab, and a string of zeros becomes 0
// rather than empty.
std::string trim_hex(const std::string &h) {
  size_t i = h.find_first_not_of('0');
  return i == std::string::npos ? "0" : h.substr(i);
}

TEST(OzmLcEcCurveData, FileMatchesTheExplicitParameters) {
  auto file = read_curve_file();
  ASSERT_EQ(file.size(), 5u);
  for (const char *name : {"secp224r1", "prime256v1", "secp384r1", "secp521r1", "secp256k1"}) {
    SCOPED_TRACE(name);
    int status = -1;
    std::string text = run_command(
        std::string("openssl ecparam -name ") + name + " -param_enc explicit -text -noout 2>&1",
        &status);
    ASSERT_EQ(status, 0) << text;
    // Field name -> its colon-separated hex (or the inline small value).
    std::map<std::string, std::string> fields;
    std::string current;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) continue;
      // A line that starts in the first column names a field; indented lines continue the field
      // opened last. That is why current outlives a single pass of the loop.
      if (line[0] != ' ') {
        size_t colon = line.find(':');
        current = line.substr(0, colon);
        std::string rest = colon == std::string::npos ? "" : line.substr(colon + 1);
        std::istringstream r(rest);
        // Takes just the first word after the colon, so a small value printed as 7 (0x7) is stored
        // as 7. For a field whose digits follow on later lines, this is empty and the loop below
        // appends to it.
        std::string first;
        r >> first;
        fields[current] = first;
        continue;
      }
      for (char c : line) {
        // Keeps the hex digits and drops the colons and spaces between them. The cast avoids
        // passing a negative char.
        if (oz::mem_isxdigit(static_cast<unsigned char>(c))) fields[current] += c;
      }
    }
    // A letter missing from the file makes at() throw below, which fails the test instead of
    // comparing with an empty value.
    const CurveParams &ours = file[name];
    EXPECT_EQ(trim_hex(fields["Prime"]), ours.v.at('p'));
    EXPECT_EQ(trim_hex(fields["A"]), ours.v.at('a'));
    std::string b = fields["B"];
    EXPECT_EQ(trim_hex(b), ours.v.at('b'));
    EXPECT_EQ(trim_hex(fields["Order"]), ours.v.at('n'));
    std::string g = fields["Generator (uncompressed)"];
    ASSERT_EQ(g.substr(0, 2), "04");
    // After the 04 prefix, x and y have equal width. For P-521 the text has 266 digits, so each
    // half is 132. The halves are trimmed separately because either may start with zeros.
    size_t half = (g.size() - 2) / 2;
    EXPECT_EQ(trim_hex(g.substr(2, half)), ours.v.at('x'));
    EXPECT_EQ(trim_hex(g.substr(2 + half)), ours.v.at('y'));
  }
}

// Every stored constant against the rule that defines it, computed with
// OpenSSL's big numbers.
TEST(OzmLcEcCurveData, DerivedConstantsFollowTheirRules) {
  // OpenSSL supplies p, a, b, n and the generator for each built-in curve. The stored widths,
  // Montgomery constants and field elements are then recomputed from these numbers alone.
  for (const auto &c : curve_cases()) {
    if (c.explicit_copy) continue;
    SCOPED_TRACE(c.name);
    const oz::EcGroup *g = oz::ec_group_by_curve_id(c.our_id);
    ASSERT_NE(g, nullptr);
    SslGroup sg(EC_GROUP_new_by_curve_name(c.ssl_nid));
    BN_CTX *ctx = BN_CTX_new();
    SslBn p(BN_new()), a(BN_new()), b(BN_new());
    EC_GROUP_get_curve(sg.get(), p.get(), a.get(), b.get(), ctx);
    const BIGNUM *n = EC_GROUP_get0_order(sg.get());
    int w = g->field.N.width;
    // The width is the bit length rounded up to 64-bit words: 224 bits give 4 and 521 bits give 9.
    EXPECT_EQ(w, (BN_num_bits(p.get()) + 63) / 64);
    // The order needs as many words as the field, which is why a single r works for both moduli
    // below.
    EXPECT_EQ(g->order.N.width, w);
    SslBn r(BN_new()), rr(BN_new()), t(BN_new()), two64(BN_new());
    // r is the Montgomery radix R = 2^(64w), and two64 is 2^64, the modulus for n0.
    BN_set_bit(r.get(), 64 * w);
    BN_set_bit(two64.get(), 64);
    // Checks one context: its modulus, R^2 mod N, and the word-sized inverse that Montgomery
    // reduction uses.
    auto check_mont = [&](const oz::MontgomeryContext &m, const BIGNUM *mod) {
      EXPECT_EQ(BN_cmp(ssl_from_our(&m.N).get(), mod), 0);
      BN_mod_mul(rr.get(), r.get(), r.get(), mod, ctx);
      EXPECT_EQ(BN_cmp(ssl_from_our(&m.r_squared).get(), rr.get()), 0);
      // n0 * N = -1 mod 2^64
      BN_set_word(t.get(), m.n0_inv[0]);
      BN_mul(t.get(), t.get(), mod, ctx);
      // The rule is tested as n0 * N + 1 = 0 mod 2^64, which avoids building a negative number.
      BN_add_word(t.get(), 1);
      BN_mod(t.get(), t.get(), two64.get(), ctx);
      EXPECT_TRUE(BN_is_zero(t.get()));
    };
    check_mont(g->field, p.get());
    check_mont(g->order, n);
    // Stored field elements are x R mod p, or x itself where the method
    // keeps plain values (P-521).
    bool plain_form = c.ssl_nid == NID_secp521r1;
    // Compares a stored element with the value it should represent, after putting that value into
    // the form the group's method uses.
    auto check_felem = [&](const oz::EcFieldElement &fe, const BIGNUM *plain) {
      // Multiplying by one keeps the plain value for P-521; multiplying by R gives the Montgomery
      // form for the others.
      BN_mod_mul(t.get(), plain, plain_form ? BN_value_one() : r.get(), p.get(), ctx);
      Bytes want(static_cast<size_t>(8 * w), 0);
      BN_bn2binpad(t.get(), want.data(), static_cast<int>(want.size()));
      Bytes got(static_cast<size_t>(8 * w));
      for (int i = 0; i < w; i++) {
        for (int j = 0; j < 8; j++) {
          // Words are stored least significant first, while the expected bytes are big-endian.
          // With w = 4, byte 0 of word 0 lands at index 31 and byte 7 of word 3 at index 0.
          got[static_cast<size_t>(8 * (w - 1 - i) + (7 - j))] =
              static_cast<uint8_t>(fe.words[i] >> (8 * j));
        }
      }
      EXPECT_EQ(to_hex(got), to_hex(want));
      // The array is sized for the widest curve. Words beyond this curve's width must be zero in
      // the stored constants.
      for (int i = w; i < oz::EC_MAX_WORDS; i++) EXPECT_EQ(fe.words[i], 0u);
    };
    SslBn x(BN_new()), y(BN_new());
    EC_POINT_get_affine_coordinates(sg.get(), EC_GROUP_get0_generator(sg.get()), x.get(), y.get(),
                                    ctx);
    check_felem(g->generator.jacobian.X, x.get());
    check_felem(g->generator.jacobian.Y, y.get());
    // With Z equal to one, the generator's Jacobian X and Y are its affine coordinates, which is
    // what the two checks above rely on.
    check_felem(g->generator.jacobian.Z, BN_value_one());
    check_felem(g->b, b.get());
    check_felem(g->a, a.get());
    // Of the built-in curves only secp256k1 has an a other than p - 3; its a is 0.
    EXPECT_EQ(g->a_minus_three, c.ssl_nid != NID_secp256k1 ? 1u : 0u);
    BN_CTX_free(ctx);
  }
}

TEST(OzmLcEcGroup, BuiltInGroupsAreSharedAndDescribed) {
  // A null name marks secp256k1, which is described but has no entry in the name table, so the
  // lookup by id has to return null for it.
  struct Row {
    int id;
    unsigned degree;
    const char *name;
    const char *description;
    size_t oid_len;
  } rows[] = {{713, 224, "P-224", "NIST P-224", 5},
              {415, 256, "P-256", "NIST P-256", 8},
              {715, 384, "P-384", "NIST P-384", 5},
              {716, 521, "P-521", "NIST P-521", 5},
              {714, 256, nullptr, "secp256k1", 5}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.id);
    const oz::EcGroup *g = oz::ec_group_by_curve_id(row.id);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g, oz::ec_group_by_curve_id(row.id));
    EXPECT_EQ(oz::ec_group_degree(g), row.degree);
    // The order of each of these five curves has as many bits as the field. This is a property of
    // the table's curves, not of curves in general.
    EXPECT_EQ(oz::ec_group_order_bits(g), static_cast<int>(row.degree));
    EXPECT_EQ(oz::ec_group_get_nid(g), row.id);
    EXPECT_STREQ(g->description, row.description);
    EXPECT_EQ(g->oid_length, row.oid_len);
    EXPECT_EQ(oz::ec_group_get_conv_form(g), oz::POINT_FORM_UNCOMPRESSED);
    if (row.name != nullptr) {
      EXPECT_STREQ(oz::ec_curve_nid_to_name(row.id), row.name);
      EXPECT_EQ(oz::ec_curve_name_to_nid(row.name), row.id);
    } else {
      EXPECT_EQ(oz::ec_curve_nid_to_name(row.id), nullptr);
    }
    // Duplicating a built-in group returns the same pointer, so callers may pair each dup with a
    // free. The group must therefore survive being freed, as the degree check below confirms.
    EXPECT_EQ(oz::ec_group_dup(g), g);
    oz::ec_group_free(const_cast<oz::EcGroup *>(g));  // a no-op for static groups
    EXPECT_EQ(oz::ec_group_degree(g), row.degree);
  }
  // The list holds functions that return groups. Its order is part of what is tested, so a new
  // curve can't be put in the middle unnoticed.
  const int order[] = {713, 415, 715, 716, 714};
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(oz::ec_group_get_nid(oz::ec_builtin_group_list[i]()), order[i]);
  for (int bad : {0, 406, -1}) {
    oz::err_queue_clear();
    EXPECT_EQ(oz::ec_group_by_curve_id(bad), nullptr);
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_UNKNOWN_GROUP));
  }
  // Names match exactly: another case, a trailing space, the empty string and a description used
  // as a name all give 0.
  for (const char *text : {"p-256", "secp256k1", "", "P-256 "}) {
    EXPECT_EQ(oz::ec_curve_name_to_nid(text), 0) << text;
  }
  oz::ec_group_free(nullptr);
}

TEST(OzmLcEcGroup, FirstUseFromManyThreadsGivesOneGroup) {
  // Each thread writes its own element, so no lock is needed, and the elements are read only after
  // the threads have been joined.
  std::vector<const oz::EcGroup *> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); i++) {
    // i is captured by value because the loop changes it while earlier threads may still be
    // running.
    threads.emplace_back([&, i] { seen[i] = oz::ec_group_by_curve_id(716); });
  }
  for (auto &t : threads) t.join();
  for (auto *g : seen) EXPECT_EQ(g, seen[0]);
}

TEST(OzmLcEcGroup, CopiesAndComparisons) {
  const oz::EcGroup *p256 = oz::ec_group_prime256v1();
  // Unlike ec_group_by_curve_id(), this returns a separate object that the caller owns and may
  // modify. It still compares equal to the built-in group; 0 means equal and 1 different.
  OurGroup copy(oz::ec_group_copy_by_nid(415));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), p256);
  EXPECT_EQ(oz::ec_group_cmp(copy.get(), p256, nullptr), 0);
  OurGroup dup(oz::ec_group_dup(copy.get()));
  ASSERT_TRUE(dup);
  // Duplicating a private copy makes another object, whereas duplicating a built-in group returns
  // the group itself.
  EXPECT_NE(dup.get(), copy.get());
  EXPECT_EQ(oz::ec_group_cmp(dup.get(), copy.get(), nullptr), 0);
  EXPECT_EQ(oz::ec_group_cmp(dup.get(), p256, nullptr), 0);
  // A private copy's form may change; the built-in group's never does.
  oz::ec_group_set_conv_form(copy.get(), oz::POINT_FORM_COMPRESSED);
  EXPECT_EQ(oz::ec_group_get_conv_form(copy.get()), oz::POINT_FORM_COMPRESSED);
  oz::ec_group_set_conv_form(const_cast<oz::EcGroup *>(p256), oz::POINT_FORM_COMPRESSED);
  EXPECT_EQ(oz::ec_group_get_conv_form(p256), oz::POINT_FORM_UNCOMPRESSED);
  EXPECT_EQ(oz::ec_group_copy_by_nid(1), nullptr);

  // Built from P-256's numbers but without the curve's identity. It compares different from the
  // built-in group, yet equal to a second explicit group with the same numbers.
  OurGroup explicit_p256 = explicit_group(NID_X9_62_prime256v1);
  ASSERT_TRUE(explicit_p256);
  EXPECT_EQ(oz::ec_group_cmp(explicit_p256.get(), p256, nullptr), 1);
  EXPECT_EQ(
      oz::ec_group_cmp(explicit_p256.get(), explicit_group(NID_X9_62_prime256v1).get(), nullptr),
      0);
  EXPECT_EQ(
      oz::ec_group_cmp(explicit_p256.get(), explicit_group(NID_brainpoolP256r1).get(), nullptr), 1);
  EXPECT_EQ(oz::ec_group_cmp(p256, oz::ec_group_secp384r1(), nullptr), 1);
  // Without generators two groups of the same curve are equal; one
  // generator makes them differ.
  OurBn p(oz::bn_alloc()), a(oz::bn_alloc()), b(oz::bn_alloc());
  // p, a and b are read back from the built-in group, so both bare groups below describe P-256
  // without a generator or an order.
  ASSERT_TRUE(oz::ec_group_get_curve(p256, p.get(), a.get(), b.get(), nullptr));
  OurGroup bare1(oz::ec_group_new_curve(p.get(), a.get(), b.get(), nullptr));
  OurGroup bare2(oz::ec_group_new_curve(p.get(), a.get(), b.get(), nullptr));
  ASSERT_TRUE(bare1 && bare2);
  EXPECT_EQ(bare1->a_minus_three, 1u);
  EXPECT_EQ(oz::ec_group_cmp(bare1.get(), bare2.get(), nullptr), 0);
  EXPECT_EQ(oz::ec_group_generator(bare1.get()), nullptr);
  // The generator has to be a point of bare1 itself, so the affine coordinates are taken from the
  // built-in group and set on a new point.
  OurPoint gen(oz::ec_point_new(bare1.get()));
  OurBn x(oz::bn_alloc()), y(oz::bn_alloc()), one(oz::bn_alloc());
  oz::bn_set_word(one.get(), 1);
  ASSERT_TRUE(
      oz::ec_point_get_affine(p256, oz::ec_group_generator(p256), x.get(), y.get(), nullptr));
  ASSERT_TRUE(oz::ec_point_set_affine(bare1.get(), gen.get(), x.get(), y.get(), nullptr));
  ASSERT_TRUE(
      oz::ec_group_set_generator(bare1.get(), gen.get(), oz::ec_group_order(p256), one.get()));
  EXPECT_EQ(oz::ec_group_cmp(bare1.get(), bare2.get(), nullptr), 1);
  oz::err_queue_clear();
  // The arguments are the ones that have just worked. The refusal comes from the generator being
  // set already, since a group accepts one only once.
  EXPECT_FALSE(
      oz::ec_group_set_generator(bare1.get(), gen.get(), oz::ec_group_order(p256), one.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
}

TEST(OzmLcEcGroup, ExplicitCurveRefusals) {
  const oz::EcGroup *p256 = oz::ec_group_prime256v1();
  OurBn p(oz::bn_alloc()), a(oz::bn_alloc()), b(oz::bn_alloc());
  ASSERT_TRUE(oz::ec_group_get_curve(p256, p.get(), a.get(), b.get(), nullptr));
  // Each row breaks one rule for the modulus: longer than the 66 bytes the largest curve needs,
  // even, or too small.
  struct Row {
    const char *what;
    OurBn p;
    uint32_t reason;
  };
  std::vector<Row> rows;
  rows.push_back({"67-byte p", our_bn(Bytes(67, 0xff)), oz::OZM_EC_R_INVALID_FIELD});
  rows.push_back({"even p", our_bn_hex("100"), oz::OZM_EC_R_INVALID_FIELD});
  rows.push_back({"p = 3", our_bn_hex("03"), oz::OZM_EC_R_INVALID_FIELD});
  for (auto &row : rows) {
    oz::err_queue_clear();
    // Zero is in range for both a and b, so the modulus is the sole cause of the refusal.
    OurBn zero(oz::bn_alloc());
    EXPECT_EQ(oz::ec_group_new_curve(row.p.get(), zero.get(), zero.get(), nullptr), nullptr)
        << row.what;
    EXPECT_EQ(newest_reason(), row.reason) << row.what;
  }
  // p = 7 is accepted; a = p - 3 is -3, a = p - 2 is not; a and b of any
  // size or sign are reduced.
  OurBn seven = our_bn_hex("07"), four = our_bn_hex("04"), five = our_bn_hex("05");
  OurGroup g7(oz::ec_group_new_curve(seven.get(), four.get(), five.get(), nullptr));
  ASSERT_TRUE(g7);
  // With p = 7, a = 4 equals p - 3 and sets the flag. The second group swaps a and b, so a = 5
  // must leave it clear.
  EXPECT_EQ(g7->a_minus_three, 1u);
  OurGroup g7b(oz::ec_group_new_curve(seven.get(), five.get(), four.get(), nullptr));
  ASSERT_TRUE(g7b);
  EXPECT_EQ(g7b->a_minus_three, 0u);
  OurBn big_a(oz::bn_alloc()), neg_b(oz::bn_alloc());
  // a + p is too large and b - p is negative, but both are congruent to the original values.
  // Reading them back must give a and b, and the -3 flag must be worked out from the reduced a.
  ASSERT_TRUE(oz::bn_add(big_a.get(), a.get(), p.get()));
  ASSERT_TRUE(oz::bn_copy_value(neg_b.get(), b.get()));
  ASSERT_TRUE(oz::bn_sub(neg_b.get(), neg_b.get(), p.get()));
  OurGroup reduced(oz::ec_group_new_curve(p.get(), big_a.get(), neg_b.get(), nullptr));
  ASSERT_TRUE(reduced);
  OurBn a2(oz::bn_alloc()), b2(oz::bn_alloc());
  ASSERT_TRUE(oz::ec_group_get_curve(reduced.get(), nullptr, a2.get(), b2.get(), nullptr));
  EXPECT_EQ(oz::BN_cmp(a2.get(), a.get()), 0);
  EXPECT_EQ(oz::BN_cmp(b2.get(), b.get()), 0);
  EXPECT_EQ(reduced->a_minus_three, 1u);

  // Generators: order too small, cofactor 2, and a built-in group.
  OurPoint gen(oz::ec_point_new(reduced.get()));
  OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
  ASSERT_TRUE(
      oz::ec_point_get_affine(p256, oz::ec_group_generator(p256), x.get(), y.get(), nullptr));
  ASSERT_TRUE(oz::ec_point_set_affine(reduced.get(), gen.get(), x.get(), y.get(), nullptr));
  OurBn half(oz::bn_alloc()), one = our_bn_hex("01"), two = our_bn_hex("02");
  // Half of p has the right kind of size to look plausible, but it is below the smallest order
  // accepted for this field.
  ASSERT_TRUE(oz::bn_rshift1(half.get(), p.get()));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_group_set_generator(reduced.get(), gen.get(), half.get(), one.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_GROUP_ORDER));
  // The order is right this time, so the cofactor is the one thing left to refuse: it has to be 1.
  EXPECT_FALSE(
      oz::ec_group_set_generator(reduced.get(), gen.get(), oz::ec_group_order(p256), two.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_COFACTOR));
  // Both refusals must leave the group without an order, not half set up.
  EXPECT_EQ(reduced->has_order, 0u);
  // A fresh point of the built-in group, so the refusal below concerns the group, which already
  // has a generator.
  OurPoint builtin_gen(oz::ec_point_dup(oz::ec_group_generator(p256), p256));
  EXPECT_FALSE(oz::ec_group_set_generator(const_cast<oz::EcGroup *>(p256), builtin_gen.get(),
                                          oz::ec_group_order(p256), one.get()));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED));
}

TEST(OzmLcEcFieldScalar, EdgeCases) {
  for (const auto &c : curve_cases()) {
    if (c.explicit_copy) continue;
    SCOPED_TRACE(c.name);
    const oz::EcGroup *g = oz::ec_group_by_curve_id(c.our_id);
    const oz::BigNum *n = oz::ec_group_order(g);
    oz::EcScalar s, t;
    OurBn n1(oz::bn_alloc()), neg(oz::bn_alloc()), wide(oz::bn_alloc());
    // n - 1 is the largest valid scalar. It stays in s as the reference for the negation and
    // inversion checks below, where it plays the part of -1.
    oz::bn_copy_value(n1.get(), n);
    oz::bn_sub_word(n1.get(), 1);
    EXPECT_TRUE(oz::ec_scalar_from_bn(g, &s, n1.get()));
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_scalar_from_bn(g, &t, n));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_SCALAR));
    oz::bn_set_word(neg.get(), 1);
    oz::bn_set_negative(neg.get(), 1);
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_scalar_from_bn(g, &t, neg.get()));
    // The number layer queues its own error before the scalar layer adds one, so the underlying
    // cause is the oldest entry.
    EXPECT_EQ(oz::err_code_reason_low12(oz::err_peek_oldest()),
              static_cast<uint32_t>(oz::OZM_BN_R_NEGATIVE_NUMBER));
    // 2^(64w) needs w + 1 words, so it fails while being copied into the fixed array, before the
    // comparison with n.
    oz::bn_set_bit(wide.get(), 64 * g->order.N.width);
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_scalar_from_bn(g, &t, wide.get()));
    EXPECT_EQ(oz::err_code_reason_low12(oz::err_peek_oldest()),
              static_cast<uint32_t>(oz::OZM_BN_R_BIGNUM_TOO_LONG));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_SCALAR));
    // Byte forms: only the order length.
    size_t len = (oz::BN_num_bytes)(n);
    // The buffers hold the value 1, which is in range, so the length is the only reason to refuse
    // them.
    for (size_t bad : {len - 1, len + 1}) {
      Bytes small(bad, 0);
      small.back() = 1;
      EXPECT_FALSE(oz::ec_scalar_from_bytes(g, &t, small.data(), small.size()));
    }
    // (n - 1)^2 reduces to 1; Montgomery round trips.
    uint64_t sq[2 * oz::EC_MAX_WORDS] = {0};
    // The square is computed by OpenSSL, so the check of the reduction does not depend on this
    // library's own multiplication. It is exported to 2w words, the size handed to the reduction.
    OurBn square(oz::bn_alloc());
    SslBn sn = ssl_from_our(n1.get());
    BN_CTX *ctx = BN_CTX_new();
    BN_sqr(sn.get(), sn.get(), ctx);
    BN_CTX_free(ctx);
    square = our_from_ssl(sn.get());
    ASSERT_TRUE(oz::bn_export_words(sq, 2 * g->order.N.width, square.get()));
    oz::ec_scalar_reduce(g, &t, sq, 2 * g->order.N.width);
    EXPECT_EQ(t.words[0], 1u);
    for (int i = 1; i < g->order.N.width; i++) EXPECT_EQ(t.words[i], 0u);
    oz::EcScalar m, back, zero{}, one{};
    one.words[0] = 1;
    // m keeps n - 1 in Montgomery form and is used again as the input of the first inversion
    // below.
    oz::ec_scalar_to_mont(g, &m, &s);
    oz::ec_scalar_from_mont(g, &back, &m);
    EXPECT_TRUE(oz::ec_scalar_equal_vartime(g, &back, &s));
    // The negation of zero has to be zero and not n, which would be outside the scalar range.
    oz::ec_scalar_neg(g, &t, &zero);
    EXPECT_TRUE(oz::ec_scalar_is_zero(g, &t));
    oz::ec_scalar_neg(g, &t, &one);
    EXPECT_TRUE(oz::ec_scalar_equal_vartime(g, &t, &s));
    // (n - 1)^-1 = n - 1, through both inversions.
    oz::ec_scalar_inv0_mont(g, &t, &m);
    // This inversion takes and returns Montgomery form, so one conversion gives the plain value.
    // The conversion runs in place, which means that output and input may be the same scalar.
    oz::ec_scalar_from_mont(g, &t, &t);
    EXPECT_TRUE(oz::ec_scalar_equal_vartime(g, &t, &s));
    // The variable-time inversion takes the plain scalar instead, though its result is in
    // Montgomery form as well.
    ASSERT_TRUE(oz::ec_scalar_to_mont_inv_vartime(g, &t, &s));
    oz::ec_scalar_from_mont(g, &t, &t);
    EXPECT_TRUE(oz::ec_scalar_equal_vartime(g, &t, &s));
    // Zero has no inverse, and this entry point reports that through its return value.
    EXPECT_FALSE(oz::ec_scalar_to_mont_inv_vartime(g, &t, &zero));

    // Field: -0 = 0, -1 = p - 1 (plain), p - 1 loads and p does not.
    oz::EcFieldElement fz{}, f;
    // A subtraction from p without a final correction would give p here, which stands for zero but
    // has nonzero words.
    oz::ec_felem_neg(g, &f, &fz);
    EXPECT_EQ(oz::ec_felem_nonzero_mask(g, &f), 0u);
    OurBn pm1(oz::bn_alloc()), got(oz::bn_alloc());
    oz::bn_copy_value(pm1.get(), &g->field.N);
    oz::bn_sub_word(pm1.get(), 1);
    ASSERT_TRUE(oz::ec_bn_to_felem(g, &f, pm1.get()));
    // Negates in place: -(p - 1) is 1, whatever internal form the field uses.
    oz::ec_felem_neg(g, &f, &f);
    ASSERT_TRUE(oz::ec_felem_to_bn(g, got.get(), &f));
    EXPECT_TRUE(oz::bn_is_one(got.get()));
    oz::err_queue_clear();
    // p is congruent to 0 but is not reduced for the caller. Coordinates have to be below p
    // already.
    EXPECT_FALSE(oz::ec_bn_to_felem(g, &f, &g->field.N));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_COORDINATES_OUT_OF_RANGE));

    // The generator passes the affine check; y + 1 does not and leaves the
    // generator in the output.
    const auto &G = g->generator.jacobian;
    oz::EcAffinePoint out;
    EXPECT_TRUE(oz::ec_affine_on_curve_check(g, &out, &G.X, &G.Y));
    oz::EcFieldElement y1;
    // The generator's Z is the field's one in the method's own form, so adding it gives y + 1
    // without any conversion.
    oz::ec_felem_add(g, &y1, &G.Y, &G.Z);
    // Starts as zeros, so finding the generator's y afterwards shows that the failed check wrote
    // it.
    oz::EcAffinePoint other{};
    EXPECT_FALSE(oz::ec_affine_on_curve_check(g, &other, &G.X, &y1));
    EXPECT_TRUE(oz::ec_felem_equal(g, &other.Y, &G.Y));

    // x coordinate as bytes needs the field length.
    uint8_t buf[oz::EC_MAX_BYTES];
    size_t out_len = 0;
    size_t flen = (oz::BN_num_bytes)(&g->field.N);
    oz::err_queue_clear();
    // A buffer one byte too small has to be refused as a whole. The output has a fixed width, the
    // field's length, even when x begins with zero bytes.
    EXPECT_FALSE(oz::ec_get_x_coordinate_as_bytes(g, buf, &out_len, flen - 1, &G));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_BUFFER_TOO_SMALL));
    EXPECT_TRUE(oz::ec_get_x_coordinate_as_bytes(g, buf, &out_len, flen, &G));
    EXPECT_EQ(out_len, flen);
  }
  // Only the generic-method groups convert batches.
  oz::EcAffinePoint a[1];
  EXPECT_TRUE(oz::ec_points_to_affine_batch(oz::ec_group_secp224r1(), a,
                                            &oz::ec_group_secp224r1()->generator.jacobian, 1));
}

TEST(OzmLcEcFieldScalar, RandomScalarsStayInRange) {
  // An order whose top word has few bits: a small explicit curve keeps the
  // draws honest near the bound. secp256k1 and P-521 both cover top words.
  for (int id : {713, 415, 715, 716, 714}) {
    const oz::EcGroup *g = oz::ec_group_by_curve_id(id);
    // Caller-supplied extra input for the random generator: 32 bytes, the first 1 and the rest 0.
    const uint8_t additional[32] = {1};
    for (int i = 0; i < 50; i++) {
      oz::EcScalar s;
      ASSERT_TRUE(oz::ec_random_nonzero_scalar(g, &s, additional));
      EXPECT_FALSE(oz::ec_scalar_is_zero(g, &s));
      // Together with the zero check this pins the range 1 to n - 1. The comparison is strict, so
      // n itself would fail.
      EXPECT_TRUE(oz::bn_words_less_than(s.words, g->order.N.d, g->order.N.width));
    }
  }
}

TEST(OzmLcEcWnaf, DigitsAreOddBoundedAndSumBack) {
  const oz::EcGroup *g = oz::ec_group_secp521r1();
  size_t bits = 521;
  // The three scalars are zero, n - 1 and a random value of up to 521 bits that need not be below
  // n.
  std::vector<oz::EcScalar> scalars(3);
  memset(scalars.data(), 0, sizeof(oz::EcScalar) * scalars.size());
  memcpy(scalars[1].words, g->order.N.d, 9 * 8);
  // The order is odd, so subtracting one from the lowest word never borrows from the next.
  scalars[1].words[0] -= 1;
  for (int i = 0; i < 9; i++) scalars[2].words[i] = rng()();
  // Eight full words hold 512 bits, and the mask keeps 9 more, which makes 521.
  scalars[2].words[8] &= 0x1ff;
  for (int w : {1, 4, 5, 7}) {
    for (const auto &k : scalars) {
      // bits + 1 digits are written, 522 here, because signed digits can carry one place past the
      // top bit. The array leaves a little room beyond that.
      int8_t digits[530];
      oz::ec_compute_wnaf(digits, &k, bits, w);
      SslBn sum(BN_new()), term(BN_new());
      BN_zero(sum.get());
      int last_nonzero = 0;
      for (size_t j = 0; j <= bits; j++) {
        int d = digits[j];
        if (d == 0) continue;
        EXPECT_TRUE(d & 1);
        // Digits are odd and below 2^w in absolute value: for w = 4 they run from -15 to 15. For w
        // = 7 the limit is 127, the largest value an int8_t can hold.
        EXPECT_LT(std::abs(d), 1 << w);
        BN_set_word(term.get(), static_cast<BN_ULONG>(std::abs(d)));
        // Adds up d * 2^j, with the sign applied after the shift because BN_set_word() takes an
        // unsigned value.
        BN_lshift(term.get(), term.get(), static_cast<int>(j));
        if (d < 0) BN_set_negative(term.get(), 1);
        BN_add(sum.get(), sum.get(), term.get());
        last_nonzero = d;
      }
      Bytes want(66, 0);
      oz::bn_words_to_be_bytes(want.data(), 66, k.words, 9);
      EXPECT_EQ(BN_cmp(sum.get(), ssl_bn(want).get()), 0);
      // The top nonzero digit decides the sign of the sum, so it must be positive. It stays 0 for
      // the zero scalar, which has no nonzero digit.
      EXPECT_GE(last_nonzero, 0);
    }
  }
}

// Entry i of the table is (2i + 1)P; a negative digit takes the entry of
// its absolute value, negated.
TEST(OzmLcEcWnaf, LookupTakesOddMultiplesAndNegates) {
  const oz::EcGroup *g = oz::ec_group_secp521r1();
  // Four entries hold P, 3P, 5P and 7P, enough for digits up to 7 in absolute value. Digit -5
  // therefore takes entry 2 and negates it.
  oz::EcJacobianPoint table[4];
  oz::ec_wnaf_precompute_odd(g, table, 4, &g->generator.jacobian);
  for (int digit : {1, 3, 5, 7, -1, -5, -7}) {
    SCOPED_TRACE(digit);
    oz::EcScalar k;
    memset(&k, 0, sizeof(k));
    k.words[0] = static_cast<uint64_t>(std::abs(digit));
    oz::EcJacobianPoint want, got;
    // The expected point comes from a separate base multiplication by the absolute value, so an
    // error in the table can't cancel itself out.
    oz::ec_mont_mul_base(g, &want, &k);
    if (digit < 0) oz::ec_point_negate_jacobian(g, &want);
    oz::ec_wnaf_lookup(g, &got, table, digit);
    EXPECT_TRUE(oz::ec_jacobian_equal(g, &got, &want));
    // The opposite point has the same x. Requiring a mismatch shows that the sign of y really
    // takes part in the comparison.
    oz::ec_point_negate_jacobian(g, &want);
    EXPECT_FALSE(oz::ec_jacobian_equal(g, &got, &want));
  }
}

// The group law and every multiplication entry point against OpenSSL.
TEST(OzmLcEcArith, MatchesOpensslOnEveryCurve) {
  for (const auto &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    // Declared before the points made for g, so it is destroyed after them and a group it owns
    // outlives its points.
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    SslGroup sg(EC_GROUP_new_by_curve_name(c.ssl_nid));
    BN_CTX *ctx = BN_CTX_new();
    const BIGNUM *n = EC_GROUP_get0_order(sg.get());
    // Scalars: the edges, then random ones; some wider than n and negative
    // for the big-number entry point.
    std::vector<SslBn> ks;
    // BN_set_word() is unsigned, so the magnitude goes in first and the sign is set separately.
    auto push_word = [&](long v) {
      SslBn b(BN_new());
      BN_set_word(b.get(), static_cast<BN_ULONG>(std::labs(v)));
      if (v < 0) BN_set_negative(b.get(), 1);
      ks.push_back(std::move(b));
    };
    push_word(0);
    push_word(1);
    push_word(2);
    push_word(-1);
    // Gives n - 1, n - 2 and n itself; the last has to act like zero.
    for (int delta : {1, 2, 0}) {
      SslBn b(BN_dup(n));
      BN_sub_word(b.get(), static_cast<BN_ULONG>(delta));
      ks.push_back(std::move(b));
    }
    for (int i = 0; i < 12; i++) {
      SslBn b(BN_new());
      BN_rand_range(b.get(), n);
      ks.push_back(std::move(b));
    }
    SslBn wide(BN_new());
    // 70 bits more than n is more than a whole extra word, so the big-number entry point must
    // reduce it before using its fixed-size scalars.
    BN_rand(wide.get(), BN_num_bits(n) + 70, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    ks.push_back(std::move(wide));

    SslPoint sp(EC_POINT_new(sg.get())), sq(EC_POINT_new(sg.get())), sr(EC_POINT_new(sg.get()));
    SslBn pk(BN_new());
    // P is a random multiple of G, computed by OpenSSL and carried over by its affine coordinates,
    // so both libraries work on the same point.
    BN_rand_range(pk.get(), n);
    ASSERT_TRUE(EC_POINT_mul(sg.get(), sp.get(), pk.get(), nullptr, nullptr, ctx));
    OurPoint p = our_point(g, sg.get(), sp.get());
    OurPoint r(oz::ec_point_new(g)), q(oz::ec_point_new(g));
    for (size_t i = 0; i < ks.size(); i++) {
      SCOPED_TRACE(i);
      OurBn k = our_from_ssl(ks[i].get());
      // The sign is copied explicitly, so that the negative scalars in the list reach the
      // multiplication as negative numbers.
      oz::bn_set_negative(k.get(), BN_is_negative(ks[i].get()));
      // Pairs each scalar with the one five places on. There are 20, so i = 1 combines 1 with n,
      // and i = 14 combines a random scalar with the wide one.
      const BIGNUM *k2 = ks[(i + 5) % ks.size()].get();
      OurBn k2o = our_from_ssl(k2);
      oz::bn_set_negative(k2o.get(), BN_is_negative(k2));
      // k G
      ASSERT_TRUE(oz::ec_point_mul(g, r.get(), k.get(), nullptr, nullptr, nullptr));
      ASSERT_TRUE(EC_POINT_mul(sg.get(), sr.get(), ks[i].get(), nullptr, nullptr, ctx));
      EXPECT_EQ(our_affine(g, r.get()), ssl_affine(sg.get(), sr.get()));
      // k P, and k G + k2 P
      ASSERT_TRUE(oz::ec_point_mul(g, r.get(), nullptr, p.get(), k.get(), nullptr));
      ASSERT_TRUE(EC_POINT_mul(sg.get(), sr.get(), nullptr, sp.get(), ks[i].get(), ctx));
      EXPECT_EQ(our_affine(g, r.get()), ssl_affine(sg.get(), sr.get()));
      ASSERT_TRUE(oz::ec_point_mul(g, r.get(), k.get(), p.get(), k2o.get(), nullptr));
      ASSERT_TRUE(EC_POINT_mul(sg.get(), sr.get(), ks[i].get(), sp.get(), k2, ctx));
      // sr now holds k G + k2 P. It remains the reference for the variable-time, batch and comb
      // results below, and r remains the left operand of the group-law checks.
      EXPECT_EQ(our_affine(g, r.get()), ssl_affine(sg.get(), sr.get()));
      // The variable-time double multiplication on reduced scalars.
      oz::EcScalar s1, s2;
      oz::BnScratchPool *pool = oz::bn_ctx_alloc();
      // The entry points below take fixed-size scalars under n, while k may be negative, equal to
      // n or wider, so both are reduced first.
      ASSERT_TRUE(oz::ec_bn_to_scalar_reduced(g, &s1, k.get(), pool));
      ASSERT_TRUE(oz::ec_bn_to_scalar_reduced(g, &s2, k2o.get(), pool));
      oz::bn_ctx_release(pool);
      OurPoint rp(oz::ec_point_new(g));
      ASSERT_TRUE(oz::ec_point_mul_public(g, &rp->jacobian, &s1, &p->jacobian, &s2));
      EXPECT_EQ(our_affine(g, rp.get()), ssl_affine(sg.get(), sr.get()));
      // The constant-time batch and the comb tables give the same.
      OurPoint rb(oz::ec_point_new(g));
      // Methods may leave this slot empty. Groups without it skip the batch and comb checks
      // instead of failing.
      if (g->method->scalar_mul_batch != nullptr) {
        ASSERT_TRUE(oz::ec_point_mul_scalar_batch(g, &rb->jacobian, &g->generator.jacobian, &s1,
                                                  &p->jacobian, &s2, nullptr, nullptr));
        EXPECT_EQ(our_affine(g, rb.get()), ssl_affine(sg.get(), sr.get()));
        oz::EcPrecomp tg, tp;
        ASSERT_TRUE(oz::ec_init_precomp(g, &tg, &g->generator.jacobian));
        ASSERT_TRUE(oz::ec_init_precomp(g, &tp, &p->jacobian));
        // The last two arguments are an optional third point and scalar, unused here.
        ASSERT_TRUE(oz::ec_point_mul_scalar_precomp(g, &rb->jacobian, &tg, &s1, &tp, &s2, nullptr,
                                                    nullptr));
        EXPECT_EQ(our_affine(g, rb.get()), ssl_affine(sg.get(), sr.get()));
      }
      // Group law: r + P, 2r, r + r (one record and a copy), r + (-r).
      ASSERT_TRUE(oz::ec_point_add(g, q.get(), r.get(), p.get(), nullptr));
      SslPoint sq2(EC_POINT_new(sg.get()));
      EC_POINT_add(sg.get(), sq2.get(), sr.get(), sp.get(), ctx);
      EXPECT_EQ(our_affine(g, q.get()), ssl_affine(sg.get(), sq2.get()));
      ASSERT_TRUE(oz::ec_point_dbl(g, q.get(), r.get(), nullptr));
      EC_POINT_dbl(sg.get(), sq2.get(), sr.get(), ctx);
      EXPECT_EQ(our_affine(g, q.get()), ssl_affine(sg.get(), sq2.get()));
      // A separate object with the same value. Adding it has the addition formula meet equal
      // operands at different addresses; the next check passes one object twice. Both must give
      // the doubling that sq2 still holds.
      OurPoint copy(oz::ec_point_dup(r.get(), g));
      ASSERT_TRUE(oz::ec_point_add(g, q.get(), r.get(), copy.get(), nullptr));
      EXPECT_EQ(our_affine(g, q.get()), ssl_affine(sg.get(), sq2.get()));
      ASSERT_TRUE(oz::ec_point_add(g, q.get(), r.get(), r.get(), nullptr));
      EXPECT_EQ(our_affine(g, q.get()), ssl_affine(sg.get(), sq2.get()));
      // Turns the copy into -r in place. The sum has to be recognised as infinity, also when r is
      // infinity already.
      ASSERT_TRUE(oz::ec_point_invert(g, copy.get(), nullptr));
      ASSERT_TRUE(oz::ec_point_add(g, q.get(), r.get(), copy.get(), nullptr));
      EXPECT_TRUE(oz::ec_point_is_at_infinity(g, q.get()));
      EXPECT_TRUE(oz::ec_point_is_on_curve(g, r.get(), nullptr));
    }
    // Infinity plus a point is that point, word for word.
    auto same_words = [&](const oz::EcJacobianPoint &a, const oz::EcJacobianPoint &b) {
      // Compares raw coordinates without dividing out Z, so an equivalent point with another Z
      // would not pass.
      return oz::ec_felem_equal(g, &a.X, &b.X) && oz::ec_felem_equal(g, &a.Y, &b.Y) &&
             oz::ec_felem_equal(g, &a.Z, &b.Z);
    };
    OurPoint inf(oz::ec_point_new(g));
    ASSERT_TRUE(oz::ec_point_add(g, q.get(), inf.get(), p.get(), nullptr));
    EXPECT_TRUE(same_words(q->jacobian, p->jacobian));
    ASSERT_TRUE(oz::ec_point_add(g, q.get(), p.get(), inf.get(), nullptr));
    EXPECT_TRUE(same_words(q->jacobian, p->jacobian));
    ASSERT_TRUE(oz::ec_point_dbl(g, q.get(), inf.get(), nullptr));
    EXPECT_TRUE(oz::ec_point_is_at_infinity(g, q.get()));
    // Four points take the allocating path of the public batch.
    oz::EcJacobianPoint pts[4];
    oz::EcScalar sc[4], gs;
    const uint8_t additional[32] = {0};
    // Accumulates the expected sum on OpenSSL's side: gs G first, then one term for each of the
    // four points.
    SslPoint acc(EC_POINT_new(sg.get()));
    ASSERT_TRUE(oz::ec_random_nonzero_scalar(g, &gs, additional));
    SslBn t(BN_new());
    auto scalar_to_ssl = [&](const oz::EcScalar &s) {
      // The buffer has the length of the order, which is the fixed size the scalar is written
      // with.
      Bytes b((oz::BN_num_bytes)(oz::ec_group_order(g)));
      size_t len;
      oz::ec_scalar_to_bytes(g, b.data(), &len, &s);
      return ssl_bn(b);
    };
    ASSERT_TRUE(EC_POINT_mul(sg.get(), acc.get(), scalar_to_ssl(gs).get(), nullptr, nullptr, ctx));
    for (int i = 0; i < 4; i++) {
      ASSERT_TRUE(oz::ec_random_nonzero_scalar(g, &sc[i], additional));
      oz::EcScalar e;
      ASSERT_TRUE(oz::ec_random_nonzero_scalar(g, &e, additional));
      // e is between 1 and n - 1, so the point is never infinity and its affine coordinates can be
      // handed to OpenSSL.
      ASSERT_TRUE(oz::ec_point_mul_scalar_base(g, &pts[i], &e));
      OurPoint pi(oz::ec_point_new(g));
      // Puts the bare Jacobian coordinates into a point object, since our_affine() takes one.
      pi->jacobian = pts[i];
      auto [x, y] = our_affine(g, pi.get());
      SslPoint spi(EC_POINT_new(sg.get())), term(EC_POINT_new(sg.get()));
      EC_POINT_set_affine_coordinates(sg.get(), spi.get(), ssl_bn(x).get(), ssl_bn(y).get(), ctx);
      EC_POINT_mul(sg.get(), term.get(), nullptr, spi.get(), scalar_to_ssl(sc[i]).get(), ctx);
      EC_POINT_add(sg.get(), acc.get(), acc.get(), term.get(), ctx);
    }
    // This slot is optional too, so groups whose method lacks it skip the batch.
    if (g->method->scalar_mul_public_batch != nullptr) {
      OurPoint out(oz::ec_point_new(g));
      ASSERT_TRUE(oz::ec_point_mul_public_batch(g, &out->jacobian, &gs, pts, sc, 4));
      EXPECT_EQ(our_affine(g, out.get()), ssl_affine(sg.get(), acc.get()));
      // With no generator scalar and no points, the sum is empty and must be infinity. The null
      // arrays are allowed because the count is 0.
      ASSERT_TRUE(oz::ec_point_mul_public_batch(g, &out->jacobian, nullptr, nullptr, nullptr, 0));
      EXPECT_TRUE(oz::ec_point_is_at_infinity(g, out.get()));
    }
    BN_CTX_free(ctx);
  }
}

TEST(OzmLcEcPoint, ObjectRules) {
  const oz::EcGroup *p256 = oz::ec_group_prime256v1(), *p384 = oz::ec_group_secp384r1();
  OurPoint a(oz::ec_point_new(p256)), b(oz::ec_point_new(p384));
  EXPECT_TRUE(oz::ec_point_is_at_infinity(p256, a.get()));
  // Infinity counts as on the curve even though it has no affine coordinates, which the next check
  // asks for and is refused.
  EXPECT_TRUE(oz::ec_point_is_on_curve(p256, a.get(), nullptr));
  OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_point_get_affine(p256, a.get(), x.get(), y.get(), nullptr));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_POINT_AT_INFINITY));
  oz::err_queue_clear();
  EXPECT_EQ(oz::ec_point_new(nullptr), nullptr);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ERR_R_PASSED_NULL_PARAMETER));
  // The comparison has three results: 0 for equal, 1 for different and -1 for an error such as
  // points of different groups.
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), a.get(), nullptr), 0);
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), oz::ec_group_generator(p256), nullptr), 1);
  oz::err_queue_clear();
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), b.get(), nullptr), -1);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INCOMPATIBLE_OBJECTS));
  // A finite point of the other group, so that a copy wrongly carried out would show in a, which
  // has to stay at infinity.
  OurPoint g384(oz::ec_point_dup(oz::ec_group_generator(p384), p384));
  EXPECT_FALSE(oz::ec_point_copy(a.get(), g384.get()));
  EXPECT_TRUE(oz::ec_point_is_at_infinity(p256, a.get()));

  // Failed settings leave the generator.
  ASSERT_TRUE(
      oz::ec_point_get_affine(p256, oz::ec_group_generator(p256), x.get(), y.get(), nullptr));
  OurBn y1(oz::bn_alloc());
  oz::bn_copy_value(y1.get(), y.get());
  oz::bn_add_word(y1.get(), 1);
  oz::err_queue_clear();
  // p as x is out of range. a was at infinity before, so finding the generator in it afterwards
  // shows that the failed call replaced it.
  EXPECT_FALSE(oz::ec_point_set_affine(p256, a.get(), &p256->field.N, y.get(), nullptr));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_COORDINATES_OUT_OF_RANGE));
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), oz::ec_group_generator(p256), nullptr), 0);
  // Back to infinity, so that the second failure has to write the generator itself and can't pass
  // on what the first one left.
  ASSERT_TRUE(oz::ec_point_set_to_infinity(p256, a.get()));
  // y + 1 is a valid field element, so this gets past the range check and fails on the curve
  // equation, with a different reason.
  EXPECT_FALSE(oz::ec_point_set_affine(p256, a.get(), x.get(), y1.get(), nullptr));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_POINT_IS_NOT_ON_CURVE));
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), oz::ec_group_generator(p256), nullptr), 0);

  // The big-number entry point's argument rules and reductions.
  OurBn n(oz::bn_alloc()), one = our_bn_hex("01"), minus_one = our_bn_hex("01");
  oz::bn_copy_value(n.get(), oz::ec_group_order(p256));
  oz::bn_set_negative(minus_one.get(), 1);
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_point_mul(p256, a.get(), nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ERR_R_PASSED_NULL_PARAMETER));
  // A point and its scalar belong together: giving the point alone is refused even though the
  // generator scalar is present.
  EXPECT_FALSE(
      oz::ec_point_mul(p256, a.get(), one.get(), oz::ec_group_generator(p256), nullptr, nullptr));
  // n is accepted here and reduced to zero, unlike in ec_scalar_from_bn(), which refuses it.
  ASSERT_TRUE(oz::ec_point_mul(p256, a.get(), n.get(), nullptr, nullptr, nullptr));
  EXPECT_TRUE(oz::ec_point_is_at_infinity(p256, a.get()));
  oz::err_queue_clear();
  ASSERT_TRUE(oz::ec_point_mul(p256, a.get(), minus_one.get(), nullptr, nullptr, nullptr));
  // -1 is not a valid fixed-size scalar, so it has to be reduced first. An error queued on the way
  // must not remain after a successful call.
  EXPECT_EQ(oz::err_peek_newest(), 0u);
  OurPoint neg_g(oz::ec_point_dup(oz::ec_group_generator(p256), p256));
  oz::ec_point_invert(p256, neg_g.get(), nullptr);
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), neg_g.get(), nullptr), 0);
  // G + G through the two-term form: both terms are the same point, so the result has to match a
  // doubling.
  ASSERT_TRUE(
      oz::ec_point_mul(p256, a.get(), one.get(), oz::ec_group_generator(p256), one.get(), nullptr));
  OurPoint two_g(oz::ec_point_new(p256));
  oz::ec_point_dbl(p256, two_g.get(), oz::ec_group_generator(p256), nullptr);
  EXPECT_EQ(oz::ec_point_cmp(p256, a.get(), two_g.get(), nullptr), 0);
  // n - 1 and 1 of one point cancel in the batch.
  const oz::EcGroup *p224 = oz::ec_group_secp224r1();
  // s1 is cleared as a whole and then set to 1 through its lowest word. nm1 is n - 1, so the two
  // terms add up to n G.
  oz::EcScalar nm1, s1{};
  s1.words[0] = 1;
  OurBn n224(oz::bn_alloc());
  oz::bn_copy_value(n224.get(), oz::ec_group_order(p224));
  oz::bn_sub_word(n224.get(), 1);
  ASSERT_TRUE(oz::ec_scalar_from_bn(p224, &nm1, n224.get()));
  oz::EcJacobianPoint out;
  ASSERT_TRUE(oz::ec_point_mul_scalar_batch(p224, &out, &p224->generator.jacobian, &nm1,
                                            &p224->generator.jacobian, &s1, nullptr, nullptr));
  EXPECT_TRUE(oz::ec_jacobian_is_infinity(p224, &out));
  // k = 0 is infinity, k = n - 1 is -G through the fixed-size entry.
  oz::EcScalar zero{};
  ASSERT_TRUE(oz::ec_point_mul_scalar_base(p224, &out, &zero));
  EXPECT_TRUE(oz::ec_jacobian_is_infinity(p224, &out));
  ASSERT_TRUE(oz::ec_point_mul_scalar_base(p224, &out, &nm1));
  // A copy, because the negation works in place and the built-in generator is shared.
  oz::EcJacobianPoint minus_g = p224->generator.jacobian;
  oz::ec_point_negate_jacobian(p224, &minus_g);
  EXPECT_TRUE(oz::ec_jacobian_equal(p224, &out, &minus_g));
  // The P-256 group converts no batches through a missing slot only when
  // its method lacks one; the slot check itself:
  oz::err_queue_clear();
  EXPECT_EQ(oz::ec_point_mul_public(p224, &out, nullptr, &minus_g, &s1), 0);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_ERR_R_PASSED_NULL_PARAMETER));
}

// Our octet forms against OpenSSL's, both ways, on every curve.
TEST(OzmLcEcOctets, AllFormsMatchOpensslBothWays) {
  // OpenSSL's form values are passed unchanged to this library's functions, so both must use the
  // same numbers.
  const point_conversion_form_t forms[] = {POINT_CONVERSION_COMPRESSED,
                                           POINT_CONVERSION_UNCOMPRESSED, POINT_CONVERSION_HYBRID};
  for (const auto &c : curve_cases()) {
    SCOPED_TRACE(c.name);
    OurGroup holder;
    const oz::EcGroup *g = case_group(c, &holder);
    ASSERT_NE(g, nullptr);
    SslGroup sg(EC_GROUP_new_by_curve_name(c.ssl_nid));
    BN_CTX *ctx = BN_CTX_new();
    size_t flen = (oz::BN_num_bytes)(&g->field.N);
    for (int i = 0; i < 8; i++) {
      SslBn k(BN_new());
      BN_rand_range(k.get(), EC_GROUP_get0_order(sg.get()));
      SslPoint sp(EC_POINT_new(sg.get()));
      EC_POINT_mul(sg.get(), sp.get(), k.get(), nullptr, nullptr, ctx);
      OurPoint p = our_point(g, sg.get(), sp.get());
      for (auto form : forms) {
        SCOPED_TRACE(static_cast<int>(form));
        // Large enough for the longest form, 133 bytes on P-521; the vector is then cut to the
        // length OpenSSL returns.
        Bytes want(200);
        want.resize(EC_POINT_point2oct(sg.get(), sp.get(), form, want.data(), want.size(), ctx));
        // A null buffer asks for the length without writing anything.
        ASSERT_EQ(oz::ec_point_to_octets(g, p.get(), form, nullptr, 0), want.size());
        // On P-256 this means 33 bytes compressed and 65 for the other two forms.
        EXPECT_EQ(want.size(), form == POINT_CONVERSION_COMPRESSED ? 1 + flen : 1 + 2 * flen);
        Bytes got(want.size());
        ASSERT_EQ(oz::ec_point_to_octets(g, p.get(), form, got.data(), got.size()), got.size());
        EXPECT_EQ(to_hex(got), to_hex(want));
        OurPoint back(oz::ec_point_new(g));
        // Each library decodes the bytes the other one wrote, so an error shared by encoder and
        // decoder here can't hide.
        ASSERT_TRUE(oz::ec_point_from_octets(g, back.get(), want.data(), want.size(), nullptr));
        EXPECT_EQ(oz::ec_point_cmp(g, back.get(), p.get(), nullptr), 0);
        SslPoint sback(EC_POINT_new(sg.get()));
        ASSERT_TRUE(EC_POINT_oct2point(sg.get(), sback.get(), got.data(), got.size(), ctx));
        EXPECT_EQ(EC_POINT_cmp(sg.get(), sback.get(), sp.get(), ctx), 0);
      }
    }
    BN_CTX_free(ctx);
  }
}

TEST(OzmLcEcOctets, InfinityLengthsAndForms) {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurPoint inf(oz::ec_point_new(g));
  // Infinity takes one byte in each of these forms. Even 3 is accepted, although it is refused for
  // a finite point below, where the encoder derives the parity of y by itself.
  for (int form : {2, 3, 4, 6})
    EXPECT_EQ(oz::ec_point_to_octets(g, inf.get(), form, nullptr, 0), 1u);
  // Any nonzero start value will do, so that the zero byte written for infinity can be seen.
  uint8_t one = 0xaa;
  oz::err_queue_clear();
  // A real buffer of length 0 is an error, while a null buffer is a length query.
  EXPECT_EQ(oz::ec_point_to_octets(g, inf.get(), 4, &one, 0), 0u);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_BUFFER_TOO_SMALL));
  EXPECT_EQ(oz::ec_point_to_octets(g, inf.get(), 4, &one, 1), 1u);
  EXPECT_EQ(one, 0);
  const oz::EcPoint *gen = oz::ec_group_generator(g);
  EXPECT_EQ(oz::ec_point_to_octets(g, gen, 4, nullptr, 0), 65u);
  EXPECT_EQ(oz::ec_point_to_octets(g, gen, 2, nullptr, 0), 33u);
  EXPECT_EQ(oz::ec_point_to_octets(g, gen, 6, nullptr, 0), 65u);
  oz::err_queue_clear();
  EXPECT_EQ(oz::ec_point_to_octets(g, gen, 3, nullptr, 0), 0u);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_FORM));
  // The fill pattern shows that a refused form writes nothing, not even the prefix.
  Bytes untouched(100, 0x5a);
  EXPECT_EQ(oz::ec_point_to_octets(g, gen, 5, untouched.data(), untouched.size()), 0u);
  EXPECT_EQ(untouched, Bytes(100, 0x5a));
  // G's y is odd on P-256: prefix 03.
  uint8_t comp[33];
  ASSERT_EQ(oz::ec_point_to_octets(g, gen, 2, comp, sizeof(comp)), 33u);
  EXPECT_EQ(comp[0], 0x03);
  // P-521: 133 and 67 bytes, x's top byte 0 or 1.
  const oz::EcGroup *p521 = oz::ec_group_secp521r1();
  uint8_t big[133];
  // 521 bits take 66 bytes for each coordinate, and the top byte holds a single bit, so it can't
  // exceed 1.
  ASSERT_EQ(oz::ec_point_to_octets(p521, oz::ec_group_generator(p521), 4, big, sizeof(big)), 133u);
  EXPECT_LE(big[1], 1);
  EXPECT_EQ(oz::ec_point_to_octets(p521, oz::ec_group_generator(p521), 2, nullptr, 0), 67u);
}

TEST(OzmLcEcOctets, RefusedInputs) {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  Bytes uncompressed(65), compressed(33);
  ASSERT_EQ(oz::ec_point_to_octets(g, oz::ec_group_generator(g), 4, uncompressed.data(), 65), 65u);
  ASSERT_EQ(oz::ec_point_to_octets(g, oz::ec_group_generator(g), 2, compressed.data(), 33), 33u);
  Bytes p_bytes = our_bytes(&g->field.N);
  auto with = [](Bytes b, size_t at, uint8_t v) {
    b[at] = v;
    return b;
  };
  // Overwrites the bytes after the prefix, keeping the prefix and, in the uncompressed form, y.
  auto replace_x = [&](Bytes b, const Bytes &x) {
    std::copy(x.begin(), x.end(), b.begin() + 1);
    return b;
  };
  Bytes hybrid_wrong = with(uncompressed, 0, 0x06);  // y is odd: 07 only
  // Flips the lowest bit of y. Another point with the same x could only have p - y, so this pair
  // is not on the curve.
  Bytes off_curve = with(uncompressed, 64, static_cast<uint8_t>(uncompressed[64] ^ 1));
  // x = 0: 0^3 - 0 + b is not a square on P-256... found by search below.
  struct Row {
    const char *what;
    Bytes in;
    uint32_t reason;
    // Tells the two outcomes of a failed decode apart: the output becomes the generator, or it
    // keeps its earlier value. In this table the first happens for inputs with prefix 04, 05 or
    // 06.
    bool generator_after;
  } rows[] = {
      {"empty", {}, oz::OZM_EC_R_BUFFER_TOO_SMALL, false},
      {"00 00", {0, 0}, oz::OZM_EC_R_INVALID_ENCODING, false},
      {"prefix 05", with(uncompressed, 0, 0x05), oz::OZM_EC_R_INVALID_ENCODING, true},
      {"prefix 01", with(compressed, 0, 0x01), oz::OZM_EC_R_INVALID_ENCODING, false},
      {"prefix 08", with(uncompressed, 0, 0x08), oz::OZM_EC_R_INVALID_ENCODING, false},
      {"hybrid parity", hybrid_wrong, oz::OZM_EC_R_INVALID_ENCODING, true},
      {"uncompressed short", Bytes(uncompressed.begin(), uncompressed.end() - 1),
       oz::OZM_EC_R_INVALID_ENCODING, true},
      {"compressed long",
       [&] {
         Bytes b = compressed;
         b.push_back(0);
         return b;
       }(),
       oz::OZM_EC_R_INVALID_ENCODING, false},
      {"compressed short", Bytes(compressed.begin(), compressed.end() - 1),
       oz::OZM_EC_R_INVALID_ENCODING, false},
      {"uncompressed x = p", replace_x(uncompressed, p_bytes), oz::OZM_EC_R_DECODE_ERROR, true},
      {"compressed x = p", replace_x(compressed, p_bytes), oz::OZM_EC_R_INVALID_ENCODING, false},
      {"off the curve", off_curve, oz::OZM_EC_R_POINT_IS_NOT_ON_CURVE, true},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    OurPoint p(oz::ec_point_new(g));
    // Starts from 2G, which is neither infinity nor the generator, so both outcomes of a failure
    // can be recognised.
    oz::ec_point_dbl(g, p.get(), oz::ec_group_generator(g), nullptr);
    OurPoint before(oz::ec_point_dup(p.get(), g));
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_point_from_octets(g, p.get(), row.in.data(), row.in.size(), nullptr));
    EXPECT_EQ(newest_reason(), row.reason);
    const oz::EcPoint *want = row.generator_after ? oz::ec_group_generator(g) : before.get();
    EXPECT_EQ(oz::ec_point_cmp(g, p.get(), want, nullptr), 0);
  }
  // A compressed x with no point: the only queued error says so.
  SslGroup sg(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  // Tries small x values until OpenSSL finds no point for one. Roughly half of all x values have
  // none, so a few steps are enough in practice.
  Bytes x(32, 0);
  int found = 0;
  for (uint8_t v = 1; v < 60 && !found; v++) {
    x[31] = v;
    Bytes in = replace_x(compressed, x);
    SslPoint sp(EC_POINT_new(sg.get()));
    // OpenSSL decoded it, so this x does have a point and is no use here.
    if (EC_POINT_oct2point(sg.get(), sp.get(), in.data(), in.size(), nullptr)) continue;
    found = 1;
    OurPoint p(oz::ec_point_new(g));
    oz::err_queue_clear();
    EXPECT_FALSE(oz::ec_point_from_octets(g, p.get(), in.data(), in.size(), nullptr));
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INVALID_COMPRESSED_POINT));
    // The oldest and the newest entry being the same means that no lower-layer error was left
    // under this one.
    EXPECT_EQ(oz::err_peek_oldest(), oz::err_peek_newest());
  }
  // Without this the test would pass silently if the search never reached the checks.
  EXPECT_TRUE(found);
  // Decoding a single zero byte gives infinity.
  OurPoint p(oz::ec_point_new(g));
  const uint8_t zero = 0;
  ASSERT_TRUE(oz::ec_point_from_octets(g, p.get(), &zero, 1, nullptr));
  EXPECT_TRUE(oz::ec_point_is_at_infinity(g, p.get()));
  // A point of another group is refused before anything is read.
  OurPoint q(oz::ec_point_new(oz::ec_group_secp384r1()));
  oz::err_queue_clear();
  EXPECT_FALSE(oz::ec_point_from_octets(g, q.get(), uncompressed.data(), 65, nullptr));
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_INCOMPATIBLE_OBJECTS));
}

TEST(OzmLcEcOctets, CompressedPointVectors) {
  auto records = read_sections("asymmetric/EC/compressed_points.txt");
  // Guards against an empty or badly read vector file, for which the loop would check nothing.
  ASSERT_GE(records.size(), 4u);
  for (const auto &r : records) {
    SCOPED_TRACE(r.at("COUNT"));
    const oz::EcGroup *g = r.at("CURVE") == "SECP256R1"   ? oz::ec_group_prime256v1()
                           : r.at("CURVE") == "SECP256K1" ? oz::ec_group_secp256k1()
                           : r.at("CURVE") == "SECP384R1" ? oz::ec_group_secp384r1()
                           : r.at("CURVE") == "SECP521R1" ? oz::ec_group_secp521r1()
                                                          : nullptr;
    // A curve name missing from the mapping above fails the test with that name instead of
    // skipping the record.
    ASSERT_NE(g, nullptr) << r.at("CURVE");
    Bytes in = hex(r.at("POINT"));
    OurPoint p(oz::ec_point_new(g));
    ASSERT_TRUE(oz::ec_point_from_octets(g, p.get(), in.data(), in.size(), nullptr));
    OurBn x(oz::bn_alloc()), y(oz::bn_alloc());
    ASSERT_TRUE(oz::ec_point_get_affine(g, p.get(), x.get(), y.get(), nullptr));
    // Compared as numbers, so leading zeros in the file's hex make no difference.
    EXPECT_EQ(oz::BN_cmp(x.get(), our_bn_hex(r.at("X")).get()), 0);
    EXPECT_EQ(oz::BN_cmp(y.get(), our_bn_hex(r.at("Y")).get()), 0);
  }
}

}  // namespace

}  // namespace ec_test
