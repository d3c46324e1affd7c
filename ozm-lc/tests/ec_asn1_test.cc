// EC key and parameter DER: keys made by the openssl command (named and
// explicit parameters, compressed points, with and without the public key)
// parse, check and write back; explicit parameters that are not exactly a
// built-in curve, and malformed encodings, are refused.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ec_test_util.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"

namespace ec_asn1_test {

namespace {

using namespace ozm_lc_test;
namespace oz = ozm_lc;

// Peeking leaves the error in the queue, so an entry from an earlier refusal stays visible here
// until err_queue_clear() runs.
uint32_t newest_reason() {
  return oz::err_code_reason_low12(oz::err_peek_newest());
}

// Each test gets its own scratch directory. Files written there by one openssl command stay until
// TearDown(), which lets a test generate a key once and convert it several times.
class OzmLcEcDer : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tmp = getenv("TMPDIR");
    std::string base = std::string(tmp != nullptr ? tmp : "/tmp") + "/ozm_ec_der_XXXXXX";
    // mkdtemp() rewrites the trailing XXXXXX in place, so it needs a writable buffer. Copying the
    // string's characters drops the terminator, hence the extra zero byte.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back(0);
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
  }
  // If mkdtemp() failed, dir_ is still empty and the command removes nothing. The quotes keep a
  // path with spaces in one argument.
  void TearDown() override { run_command("rm -rf '" + dir_ + "'"); }

  // The output of an openssl command line that writes DER to the file it
  // is given as OUT.
  Bytes openssl(const std::string &args) {
    // The same out.der serves each call, so the bytes are read into memory before returning. A
    // command that names only DIR leaves out.der as it was, and callers drop the returned bytes.
    std::string out = dir_ + "/out.der";
    std::string cmd = "openssl " + args;
    // The search is case-sensitive: OUT and DIR are replaced wherever they occur, while options
    // such as -out and -outform stay untouched.
    size_t at;
    while ((at = cmd.find("OUT")) != std::string::npos) cmd.replace(at, 3, out);
    while ((at = cmd.find("DIR")) != std::string::npos) cmd.replace(at, 3, dir_);
    int status = -1;
    // Folding stderr into the captured text puts the command's own message into the failure
    // output.
    std::string text = run_command(cmd + " 2>&1", &status);
    // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function that
    // returns a value.
    EXPECT_EQ(status, 0) << cmd << "\n" << text;
    // If the command wrote no file, the stream yields nothing and the caller gets empty Bytes.
    std::ifstream in(out, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
};

// Returns a key the caller owns, or null on refusal. Without a group the DER has to carry its own
// parameters. On success the whole input must have been consumed, so input with bytes after the
// key needs the pointer-based entry point instead.
oz::EcKey *parse(const Bytes &der, const oz::EcGroup *group = nullptr) {
  oz::CBS cbs;
  oz::cbs_init(&cbs, der.data(), der.size());
  oz::EcKey *key = oz::ec_key_parse_private_key(&cbs, group);
  if (key != nullptr) {
    EXPECT_EQ(oz::cbs_length(&cbs), 0u);
  }
  return key;
}

// The inverse of parse(): encodes a key and returns the DER, or empty Bytes when the encoder
// reports a negative length.
Bytes write(const oz::EcKey *key) {
  // Starts null so that the encoder allocates the buffer, which is released with mem_free() once
  // its bytes are copied.
  uint8_t *out = nullptr;
  int len = oz::ec_key_private_key_to_der_ptr(key, &out);
  if (len < 0) return {};
  Bytes b(out, out + len);
  oz::mem_free(out);
  return b;
}

TEST_F(OzmLcEcDer, OpensslKeysParseCheckAndWriteBack) {
  for (const char *curve : {"secp224r1", "prime256v1", "secp384r1", "secp521r1", "secp256k1"}) {
    SCOPED_TRACE(curve);
    openssl(std::string("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:") + curve +
            " -outform DER -out DIR/key.p8");
    // All forms are converted from the same key.p8, so they hold the same scalar. point_form is
    // the expected conversion form, 4 for uncompressed and 2 for compressed. with_public says
    // whether the DER contains the public point.
    struct Form {
      const char *args;
      int point_form;
      bool with_public;
    } forms[] = {{"", 4, true},
                 {"-conv_form compressed", 2, true},
                 {"-no_public", 4, false},
                 {"-param_enc explicit", 4, true}};
    // The baseline with named parameters. The explicit form of this key has to turn into exactly
    // these bytes when written back.
    Bytes named = openssl("ec -inform DER -in DIR/key.p8 -outform DER -out OUT");
    for (const auto &f : forms) {
      SCOPED_TRACE(f.args);
      Bytes der = openssl(std::string("ec -inform DER -in DIR/key.p8 ") + f.args +
                          " -outform DER -out OUT");
      ASSERT_FALSE(der.empty());
      OurKey key(parse(der));
      ASSERT_TRUE(key) << oz::err_peek_newest();
      EXPECT_TRUE(oz::ec_key_check(key.get()));
      EXPECT_EQ(oz::ec_key_get_conv_form(key.get()), f.point_form);
      // A parsed key always points at the static built-in group.
      EXPECT_EQ(oz::ec_key_get_group(key.get()),
                oz::ec_group_by_curve_id(oz::ec_group_get_nid(oz::ec_key_get_group(key.get()))));
      // The other three forms must come back byte for byte, which works only if the parsed key
      // remembers its point form and whether the public key was absent.
      bool is_explicit = strstr(f.args, "explicit") != nullptr;
      // Explicit parameters are written back as the curve's name.
      EXPECT_EQ(to_hex(write(key.get())), to_hex(is_explicit ? named : der));
      // The flag is one bit of a mask, so the test reduces it to a bool before comparing. Writing
      // would otherwise add a public key that the input did not have.
      EXPECT_EQ((oz::ec_key_get_enc_flags(key.get()) & oz::EC_ENCODE_NO_PUBLIC_KEY) != 0,
                !f.with_public);
    }
    // The key without parameters needs the group from the caller.
    OurKey full(parse(named));
    ASSERT_TRUE(full);
    oz::CBB cbb;
    uint8_t *bare = nullptr;
    size_t bare_len = 0;
    ASSERT_TRUE(oz::cbb_init_growable(&cbb, 0));
    // Leaving the parameters out removes the curve's name from the DER, so these bytes alone no
    // longer tell which group the scalar belongs to.
    ASSERT_TRUE(oz::ec_key_write_private_key(&cbb, full.get(), oz::EC_ENCODE_NO_PARAMETERS));
    ASSERT_TRUE(oz::cbb_finish(&cbb, &bare, &bare_len));
    Bytes bare_der(bare, bare + bare_len);
    oz::mem_free(bare);
    // Cleared so that the reason read below can only come from the parse that follows.
    oz::err_queue_clear();
    EXPECT_EQ(parse(bare_der), nullptr);
    EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_MISSING_PARAMETERS));
    // The same bytes parse once the caller names the group. The two keys are separate objects, so
    // the scalars are compared by value.
    OurKey with_group(parse(bare_der, oz::ec_key_get_group(full.get())));
    ASSERT_TRUE(with_group);
    EXPECT_EQ(
        oz::BN_cmp(oz::ec_key_get_private(with_group.get()), oz::ec_key_get_private(full.get())),
        0);
  }
  // A P-384 key given the P-256 group.
  openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:secp384r1 -outform DER -out DIR/k");
  Bytes p384 = openssl("ec -inform DER -in DIR/k -outform DER -out OUT");
  oz::err_queue_clear();
  // The caller's group does not override the one named in the DER. The two must agree, otherwise
  // the key is refused.
  EXPECT_EQ(parse(p384, oz::ec_group_prime256v1()), nullptr);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_GROUP_MISMATCH));
}

// Rebuilds the explicit P-256 parameters from their parts, with one part
// changed, to test each refusal in isolation.
struct ExplicitParts {
  // These are element bodies without tag and length. version, prime, order and cofactor are
  // INTEGER contents and need a leading zero when the top bit is set. a, b and base are octet
  // strings, and the first byte of seed counts unused bits.
  Bytes version = {1}, prime, a, b, seed, base, order, cofactor = {1};
  // Clearing a flag drops the whole optional element instead of encoding it with an empty body.
  bool with_seed = true, with_cofactor = true;
};

// Wraps a body in tag and length. Up to 127 bytes take a single length byte; 128 to 255 take 0x81
// and one more. The unchanged P-256 parameters have a 231-byte body, so they start 30 81 e7.
// Bodies over 255 bytes do not fit this helper.
Bytes element(uint8_t tag, const Bytes &body) {
  Bytes out = {tag};
  if (body.size() < 128) {
    out.push_back(static_cast<uint8_t>(body.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds from the inside out, since each length counts the finished contents. The seed follows a
// and b inside the curve sequence, and the cofactor comes last in the outer one.
Bytes encode(const ExplicitParts &e) {
  Bytes field = element(0x30, cat({element(0x06, {0x2a, 0x86, 0x48, 0xce, 0x3d, 0x01, 0x01}),
                                   element(0x02, e.prime)}));
  Bytes curve = cat({element(0x04, e.a), element(0x04, e.b)});
  if (e.with_seed) curve = cat({curve, element(0x03, e.seed)});
  Bytes body = cat({element(0x02, e.version), field, element(0x30, curve), element(0x04, e.base),
                    element(0x02, e.order)});
  if (e.with_cofactor) body = cat({body, element(0x02, e.cofactor)});
  return element(0x30, body);
}

// Takes its values from the built-in group itself, so encoding the result unchanged must lead back
// to that group and a refusal can be blamed on the one part a test altered.
ExplicitParts p256_parts() {
  const oz::EcGroup *g = oz::ec_group_prime256v1();
  OurBn p(oz::bn_alloc()), a(oz::bn_alloc()), b(oz::bn_alloc());
  oz::ec_group_get_curve(g, p.get(), a.get(), b.get(), nullptr);
  ExplicitParts e;
  // DER integers are signed, so a value with its top bit set gets a zero byte in front. The P-256
  // prime starts with 0xff and therefore takes 33 bytes. The input must not be empty.
  auto integer = [](Bytes v) {
    if (v[0] & 0x80) v.insert(v.begin(), 0);
    return v;
  };
  e.prime = integer(our_bytes(p.get()));
  e.a = our_bytes(a.get());
  e.b = our_bytes(b.get());
  // The leading 0 means that no bits are unused. The parser does not tie the curve to its seed:
  // these four seed bytes, or no seed, still give P-256.
  e.seed = {0, 0xc4, 0x9d, 0x36, 0x08};
  // One form byte and two 32-byte coordinates.
  e.base.resize(65);
  oz::ec_point_to_octets(g, oz::ec_group_generator(g), 4, e.base.data(), 65);
  e.order = integer(our_bytes(oz::ec_group_order(g)));
  return e;
}

// The result is a shared static group or null. Tests compare it by address and do not free it.
const oz::EcGroup *parse_parameters(const Bytes &der) {
  oz::CBS cbs;
  oz::cbs_init(&cbs, der.data(), der.size());
  return oz::ec_parse_parameters(&cbs);
}

TEST_F(OzmLcEcDer, ExplicitParametersMustBeABuiltInCurve) {
  // The openssl command's own explicit form is accepted.
  Bytes theirs = openssl("ecparam -name prime256v1 -param_enc explicit -outform DER -out OUT");
  EXPECT_EQ(parse_parameters(theirs), oz::ec_group_prime256v1());
  ExplicitParts good = p256_parts();
  EXPECT_EQ(parse_parameters(encode(good)), oz::ec_group_prime256v1());
  ExplicitParts no_seed = good, no_cofactor = good, padded_a = good;
  no_seed.with_seed = false;
  no_cofactor.with_cofactor = false;
  // a is an octet string, so leading zeros keep its value and are accepted. The same padding on an
  // INTEGER is refused further down.
  padded_a.a.insert(padded_a.a.begin(), {0, 0});
  for (const auto *e : {&no_seed, &no_cofactor, &padded_a}) {
    EXPECT_EQ(parse_parameters(encode(*e)), oz::ec_group_prime256v1());
  }
  struct Row {
    const char *what;
    ExplicitParts parts;
    uint32_t reason;
  };
  std::vector<Row> rows;
  // Each row starts from a fresh copy of good, so changes do not add up across rows.
  auto add = [&](const char *what, uint32_t reason, auto change) {
    ExplicitParts e = good;
    change(e);
    rows.push_back({what, e, reason});
  };
  add("b changed", oz::OZM_EC_R_UNKNOWN_GROUP, [](ExplicitParts &e) { e.b.back() ^= 1; });
  add("cofactor 2", oz::OZM_EC_R_UNKNOWN_GROUP, [](ExplicitParts &e) { e.cofactor = {2}; });
  // The first 33 bytes with prefix 03 are a correct compressed generator, because its y is odd.
  // The form alone is the reason for refusal.
  add("compressed base", oz::OZM_EC_R_INVALID_FORM, [](ExplicitParts &e) {
    e.base.resize(33);
    e.base[0] = 0x03;
  });
  // Leaves 64 bytes, that is 63 after the form byte, which cannot be split into two equal
  // coordinates.
  add("odd base length", oz::OZM_EC_R_DECODE_ERROR, [](ExplicitParts &e) { e.base.pop_back(); });
  add("version 2", oz::OZM_EC_R_DECODE_ERROR, [](ExplicitParts &e) { e.version = {2}; });
  // The prime already begins with one needed zero byte. A second one makes the integer
  // non-minimal.
  add("non-minimal prime", oz::OZM_EC_R_DECODE_ERROR,
      [](ExplicitParts &e) { e.prime.insert(e.prime.begin(), 0); });
  add("non-minimal order", oz::OZM_EC_R_DECODE_ERROR,
      [](ExplicitParts &e) { e.order.insert(e.order.begin(), 0); });
  // Flipping bit 1 keeps the order odd and the same length, so the encoding stays valid and just
  // the value is wrong.
  add("order of no curve", oz::OZM_EC_R_UNKNOWN_GROUP,
      [](ExplicitParts &e) { e.order.back() ^= 2; });
  // The altered y is reported as an unknown group, not as a bad point.
  add("base off the generator", oz::OZM_EC_R_UNKNOWN_GROUP,
      [](ExplicitParts &e) { e.base.back() ^= 1; });
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    oz::err_queue_clear();
    EXPECT_EQ(parse_parameters(encode(row.parts)), nullptr);
    EXPECT_EQ(newest_reason(), row.reason);
  }
  // A curve we do not have, in the openssl command's explicit form.
  Bytes brainpool =
      openssl("ecparam -name brainpoolP256r1 -param_enc explicit -outform DER -out OUT");
  // The DER is well formed, so the expected reason is an unknown group rather than a decoding
  // error.
  oz::err_queue_clear();
  EXPECT_EQ(parse_parameters(brainpool), nullptr);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_UNKNOWN_GROUP));
  Bytes named_unknown =
      openssl("ecparam -name brainpoolP256r1 -param_enc named_curve -outform DER -out OUT");
  EXPECT_EQ(parse_parameters(named_unknown), nullptr);
  EXPECT_EQ(newest_reason(), static_cast<uint32_t>(oz::OZM_EC_R_UNKNOWN_GROUP));
  // Named parameters written back byte for byte.
  Bytes named = openssl("ecparam -name secp521r1 -outform DER -out OUT");
  uint8_t *out = nullptr;
  int len = oz::ec_parameters_to_der_ptr(parse_parameters(named), &out);
  // Fatal, because a negative length would make the byte range below invalid.
  ASSERT_GT(len, 0);
  EXPECT_EQ(Bytes(out, out + len), named);
  oz::mem_free(out);
}

TEST_F(OzmLcEcDer, MalformedPrivateKeys) {
  openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -outform DER -out DIR/k");
  Bytes der = openssl("ec -inform DER -in DIR/k -outform DER -out OUT");
  ASSERT_GT(der.size(), 10u);
  // 30 77 02 01 01 04 20 <32 bytes> a0 ...
  ASSERT_EQ(der[2], 0x02);
  // Together with the tag check above, this pins the offsets used below: the version value is at 4
  // and the scalar fills 7 to 38.
  ASSERT_EQ(der[4], 0x01);
  auto with = [&](size_t at, uint8_t v) {
    Bytes b = der;
    b[at] = v;
    return b;
  };
  Bytes zero_scalar = der, order_scalar = der;
  std::fill(zero_scalar.begin() + 7, zero_scalar.begin() + 39, 0);
  // n is the smallest value above the valid range 1 to n - 1, and its 32 bytes fit the scalar
  // field exactly.
  Bytes order = our_bytes(oz::ec_group_order(oz::ec_group_prime256v1()));
  std::copy(order.begin(), order.end(), order_scalar.begin() + 7);
  Bytes trailing = der;
  trailing.push_back(0);
  // Lengths stay intact except in the truncated row. The last byte of the DER belongs to the
  // public point's y, so flipping its low bit moves the point off the curve.
  struct Row {
    const char *what;
    Bytes in;
    uint32_t reason;
  } rows[] = {
      {"version 0", with(4, 0), oz::OZM_EC_R_DECODE_ERROR},
      {"version 2", with(4, 2), oz::OZM_EC_R_DECODE_ERROR},
      {"zero scalar", zero_scalar, oz::OZM_EC_R_INVALID_PRIVATE_KEY},
      {"scalar = n", order_scalar, oz::OZM_EC_R_INVALID_PRIVATE_KEY},
      {"public point changed", with(der.size() - 1, der.back() ^ 1), oz::OZM_EC_R_DECODE_ERROR},
      {"truncated", Bytes(der.begin(), der.end() - 1), oz::OZM_EC_R_DECODE_ERROR},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    oz::err_queue_clear();
    EXPECT_EQ(parse(row.in), nullptr);
    EXPECT_EQ(newest_reason(), row.reason);
  }
  // Bytes after the key are the caller's (the pointer stops after it).
  const uint8_t *in = trailing.data();
  // With a null first argument a new key is made, which the test releases near the end. parse() is
  // no use here, as it expects the input to be consumed completely.
  oz::EcKey *key =
      oz::ec_key_private_key_from_der_ptr(nullptr, &in, static_cast<long>(trailing.size()));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(in, trailing.data() + der.size());
  // A P-521 key with a small scalar still writes 66 scalar bytes.
  OurKey small(oz::ec_key_alloc());
  ASSERT_TRUE(oz::ec_key_set_group(small.get(), oz::ec_group_secp521r1()));
  OurBn two = our_bn_hex("02");
  ASSERT_TRUE(oz::ec_key_set_private(small.get(), two.get()));
  // The scalar is padded to the length of the order: 521 bits round up to 66 bytes, although the
  // value 2 needs one. No public key was set on this key.
  Bytes written = write(small.get());
  oz::CBS cbs, seq, scalar;
  uint64_t version;
  oz::cbs_init(&cbs, written.data(), written.size());
  ASSERT_TRUE(oz::cbs_read_asn1(&cbs, &seq, CBS_ASN1_SEQUENCE));
  // Each read advances seq, so the version has to be taken before the scalar can be reached.
  ASSERT_TRUE(oz::cbs_read_asn1_uint64(&seq, &version));
  ASSERT_TRUE(oz::cbs_read_asn1(&seq, &scalar, CBS_ASN1_OCTETSTRING));
  EXPECT_EQ(oz::cbs_length(&scalar), 66u);
  OurKey reparsed(parse(written));
  ASSERT_TRUE(reparsed);
  EXPECT_TRUE(oz::bn_is_word(oz::ec_key_get_private(reparsed.get()), 2));
  oz::ec_key_release(key);
  oz::EcBuiltinCurve curves[2];
  // The return value is the total number of curves, 5, even though room for two was given and the
  // test reads just those two.
  EXPECT_EQ(oz::ec_get_builtin_curves(curves, 2), 5u);
  EXPECT_EQ(curves[0].curve_id, 713);
  EXPECT_EQ(curves[1].curve_id, 415);
}

TEST_F(OzmLcEcDer, StreamsAndNumberForms) {
  const oz::EcGroup *g = oz::ec_group_secp384r1();
  std::string path = dir_ + "/params.der";
  oz::Bio *out = oz::bio_open_file(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(oz::ec_parameters_to_bio(out, g));
  // Released before the file is read back, since buffered output may not have reached it yet.
  oz::bio_release(out);
  Bytes theirs = openssl("ecparam -name secp384r1 -outform DER -out OUT");
  std::ifstream written(path, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(written), {}), theirs);
  oz::Bio *in = oz::bio_open_file(path.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(oz::ec_parameters_from_bio(in, nullptr), g);
  oz::bio_release(in);
  oz::err_queue_clear();
  EXPECT_EQ(oz::ec_parameters_from_bio(nullptr, nullptr), nullptr);
  // Checks just the library part of the code; the reason for refusing a null stream is left open.
  EXPECT_EQ(oz::err_code_lib(oz::err_peek_newest()), 18u);
  // Point <-> number: the octets as one integer, both ways.
  OurBn n(oz::ec_point_to_bn(g, oz::ec_group_generator(g), oz::POINT_FORM_COMPRESSED, nullptr));
  // 49 bytes are the prefix and a 48-byte x. The prefix is 02 or 03, so the number has no leading
  // zero byte to lose.
  ASSERT_TRUE(n);
  EXPECT_EQ((oz::BN_num_bytes)(n.get()), 49u);
  OurPoint p(oz::ec_point_from_bn(g, n.get(), nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(oz::ec_point_cmp(g, p.get(), oz::ec_group_generator(g), nullptr), 0);
  // Zero has no significant bytes, yet it has to decode like the single zero octet that stands for
  // infinity.
  OurBn zero(oz::bn_alloc());
  OurPoint inf(oz::ec_point_from_bn(g, zero.get(), nullptr));
  ASSERT_TRUE(inf);
  EXPECT_TRUE(oz::ec_point_is_at_infinity(g, inf.get()));
  // As octets this is 05 ff, and 05 is no valid prefix.
  OurBn junk = our_bn_hex("05ff");
  EXPECT_EQ(oz::ec_point_from_bn(g, junk.get(), nullptr), nullptr);
}

}  // namespace

}  // namespace ec_asn1_test
