// Text, MPI and DER INTEGER forms of big numbers: edge cases as tables, the
// parsers against Python integers, MPI against OpenSSL's and DER through our
// reader and OpenSSL's.

#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>

#include "bn_test_util.h"
#include "ozm_lc/bn_text.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "test_util.h"

namespace bn_text_test {

using namespace ozm_lc;
using namespace ozm_lc_test;

namespace {

// Copies the text and frees the original, so a writer's result can stand directly inside an
// expectation. A null result turns into "(null)", which equals none of the expected numbers and
// shows up as a failed comparison instead of a crash.
std::string take(char *text) {
  std::string s = text ? text : "(null)";
  mem_free(text);
  return s;
}

// Hex is written in whole bytes, so 0x123 becomes "0123" and -5 becomes "-05", while decimal has
// no padding. Zero is the exception: it is "0" in hex too, not "00".
TEST(BnText, WritesHexAndDecimal) {
  struct Case {
    const char *value, *hex, *dec;
  } cases[] = {{"0", "0", "0"},
               {"-1", "-01", "-1"},
               {"0x123", "0123", "291"},
               {"0x0f", "0F", "15"},
               {"-5", "-05", "-5"},
               {"10000000000000000000", "8AC7230489E80000", "10000000000000000000"},
               {"0x10000000000000000", "010000000000000000", "18446744073709551616"}};
  for (const Case &c : cases) {
    Bn bn = bn_from_text(c.value);
    EXPECT_EQ(take(bn_to_hex(bn.get())), c.hex) << c.value;
    EXPECT_EQ(take(bn_to_dec(bn.get())), c.dec) << c.value;
  }
  // Zero words on top change nothing.
  Bn wide = bn_from_mpz(Mpz("0x1234"), 3);
  EXPECT_EQ(take(bn_to_hex(wide.get())), "1234");
  Operands ops(30);
  for (int i = 0; i < 100; i++) {
    Bn a = ops.next(12);
    Mpz z = to_mpz(a.get());
    // With a null buffer GMP allocates the string through its own allocator. It therefore has to
    // go back through the release function GMP reports, with the block's exact size: the digits
    // plus the terminating zero.
    char *want = mpz_get_str(nullptr, 10, z);
    EXPECT_EQ(take(bn_to_dec(a.get())), want);
    void (*release)(void *, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(want, strlen(want) + 1);
  }
}

// The return value counts the characters used, including a minus sign and leading zeros but not
// what follows the digits: "-aBc xyz" gives 4. Without any digit the count is 0 and no number is
// created. A lone "-" also queues an error, while empty text does not.
TEST(BnText, ParsesWithTheTrailingTextRule) {
  struct Case {
    bool hex;
    const char *text;
    int consumed;
    const char *value;  // GMP syntax
    int reason;
  } cases[] = {
      {false, "-0", 2, "0", 0},
      {false, "12ab", 2, "12", 0},
      {false, "-", 0, nullptr, OZM_BN_R_INVALID_INPUT},
      {false, "", 0, nullptr, 0},
      {true, "fffffffffffffffff", 17, "0xfffffffffffffffff", 0},
      {true, "-aBc xyz", 4, "-0xabc", 0},
      {false, "0000000000000000000000000000000000000123", 40, "123", 0},
  };
  for (const Case &c : cases) {
    BigNum *bn = nullptr;
    // Emptying the queue first ties the reason checked below to this one parse; rows with reason 0
    // expect that nothing was queued.
    err_queue_clear();
    int got = c.hex ? bn_parse_hex(&bn, c.text) : bn_parse_dec(&bn, c.text);
    EXPECT_EQ(got, c.consumed) << c.text;
    EXPECT_EQ(last_bn_reason(), c.reason) << c.text;
    if (c.value) {
      ASSERT_NE(bn, nullptr);
      EXPECT_TRUE(equals(bn, Mpz(c.value))) << c.text;
      // The width must have no zero words on top, even where forty characters of mostly leading
      // zeros were read.
      EXPECT_EQ(bn->width, bn_minimal_width(bn));
    } else {
      EXPECT_EQ(bn, nullptr);
    }
    bn_release(bn);
  }
  EXPECT_EQ(bn_parse_dec(nullptr, "-123x"), 4);  // count only
  // Here the result is a success flag, not a count. A 0x or 0X after the optional minus selects
  // hex and anything else is decimal, so "010" is ten and not octal eight. A prefix without digits
  // fails, and trailing text is still allowed: "0X1fz" gives 31.
  struct Either {
    const char *text;
    int ok;
    const char *value;
  } eithers[] = {{"0x", 0, nullptr}, {"-0x10", 1, "-16"}, {"010", 1, "10"}, {"0X1fz", 1, "31"}};
  for (const Either &c : eithers) {
    BigNum *bn = nullptr;
    EXPECT_EQ(bn_parse_decimal_or_hex(&bn, c.text), c.ok) << c.text;
    if (c.value) {
      EXPECT_TRUE(bn != nullptr && equals(bn, Mpz(c.value))) << c.text;
    }
    bn_release(bn);
  }
  // The failing rows leave errors behind, which later tests in the same process should not find.
  err_queue_clear();
}

// Random texts with signs and trailing characters, read by Python's int()
// up to the first character that is not a digit.
TEST(BnText, ParsersAgreeWithPythonIntegers) {
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937_64 gen(31);
  std::vector<std::pair<bool, std::string>> texts;
  for (int i = 0; i < 60; i++) {
    bool hex = i % 2;
    std::string t = gen() % 3 == 0 ? "-" : "";
    int n = 1 + static_cast<int>(gen() % 120);
    const std::string digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
    for (int k = 0; k < n; k++) t += digits[gen() % digits.size()];
    // The tail starts with the first character outside the base: "g" for hex and "a" for decimal,
    // where a parser that took hex digits would run on. The digits behind it show that parsing
    // ends there and does not skip ahead.
    if (gen() % 2) t += hex ? "g12" : "a9";
    texts.push_back({hex, t});
  }
  // All texts go into one script, so Python starts only once. The flag is written as 0 or 1, which
  // Python's conditional takes as false or true.
  std::string script = "import re\nfor h, t in [";
  for (auto &[hex, t] : texts) script += "(" + std::to_string(hex) + ",'" + t + "'),";
  // The length of the regular expression's match, sign included, is the count our parser must
  // return.
  script +=
      "]:\n  m = re.match(r'-?[0-9a-fA-F]+' if h else r'-?[0-9]+', t)\n"
      "  print(int(m.group(0), 16 if h else 10), len(m.group(0)))\n";
  std::string path = testing::TempDir() + "bn_text_oracle.py";
  FILE *f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(script.c_str(), f);
  fclose(f);
  int status = -1;
  std::string out = run_command("python3 " + path, &status);
  ASSERT_EQ(status, 0) << out;
  size_t pos = 0;
  // Python prints one line per text in the same order, so lines and texts are paired by position
  // alone.
  for (auto &[hex, t] : texts) {
    size_t eol = out.find('\n', pos);
    ASSERT_NE(eol, std::string::npos);
    std::string line = out.substr(pos, eol - pos);
    pos = eol + 1;
    // A line holds the value, a space and the matched length.
    size_t space = line.find(' ');
    BigNum *bn = nullptr;
    int consumed = hex ? bn_parse_hex(&bn, t.c_str()) : bn_parse_dec(&bn, t.c_str());
    EXPECT_EQ(consumed, std::stoi(line.substr(space + 1))) << t;
    ASSERT_NE(bn, nullptr);
    // Python prints a minus followed by zeros as plain 0, so our round trip must not show a sign
    // on zero either.
    EXPECT_EQ(take(bn_to_dec(bn)), line.substr(0, space)) << t;
    bn_release(bn);
  }
}

// The first four bytes are the big-endian length and the top bit of the next byte is the sign.
// 0x80 already uses that bit, so it needs an extra byte: 00 80 when positive, 80 80 when negative.
// Zero is the length alone.
TEST(BnMpi, MatchesOpenSsl) {
  struct Case {
    const char *value, *mpi;
  } cases[] = {
      {"0x80", "000000020080"}, {"-0x80", "000000028080"}, {"0", "00000000"}, {"-1", "0000000181"}};
  for (const Case &c : cases) {
    Bn bn = bn_from_text(c.value);
    // A call with a null output only returns the size, which then sizes the buffer for the call
    // that writes.
    std::vector<uint8_t> out(bn_to_mpi(bn.get(), nullptr));
    ASSERT_EQ(bn_to_mpi(bn.get(), out.data()), out.size());
    EXPECT_EQ(to_hex(out), c.mpi) << c.value;
    Bn back(bn_from_mpi(out.data(), out.size(), nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_cmp(back.get(), bn.get()), 0) << c.value;
  }
  Operands ops(32);
  for (int i = 0; i < 200; i++) {
    Bn a = ops.next(10);
    BIGNUM *o = to_openssl(a.get());
    std::vector<uint8_t> want(static_cast<size_t>(BN_bn2mpi(o, nullptr)));
    BN_bn2mpi(o, want.data());
    std::vector<uint8_t> got(bn_to_mpi(a.get(), nullptr));
    bn_to_mpi(a.get(), got.data());
    EXPECT_EQ(got, want);
    // Each library reads the bytes made by the other, so an error shared by our writer and our
    // reader would still show.
    BIGNUM *o_back = BN_mpi2bn(got.data(), static_cast<int>(got.size()), nullptr);
    Bn ours(bn_from_mpi(want.data(), want.size(), nullptr));
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(BN_cmp(ours.get(), from_openssl(o_back).get()), 0);
    BN_free(o);
    BN_free(o_back);
  }
  // The first input is shorter than the length field itself; the second announces two bytes but
  // carries one.
  const uint8_t short_len[] = {0, 0, 1}, wrong_count[] = {0, 0, 0, 2, 1};
  err_queue_clear();
  EXPECT_EQ(bn_from_mpi(short_len, 3, nullptr), nullptr);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BAD_ENCODING);
  EXPECT_EQ(bn_from_mpi(wrong_count, 5, nullptr), nullptr);
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_BAD_ENCODING);
}

// Returns the encoding, or an empty vector when writing fails; no INTEGER encodes to nothing, so
// callers can test for that. A failed builder still owns its buffer and needs the cleanup, whereas
// a finished one hands the buffer over to be freed here.
std::vector<uint8_t> der_of(const BigNum *bn) {
  CBB cbb;
  uint8_t *data;
  size_t len;
  cbb_init_growable(&cbb, 16);
  if (!asn1_write_bn_integer(&cbb, bn) || !cbb_finish(&cbb, &data, &len)) {
    cbb_cleanup(&cbb);
    return {};
  }
  std::vector<uint8_t> out(data, data + len);
  mem_free(data);
  return out;
}

// A 00 byte goes in front only when the top bit of the first byte is set, as a reader would
// otherwise see a negative number: 0x80 needs it, 0x7f does not. Zero still takes one contents
// byte.
TEST(BnDer, WritesMinimalIntegersAndRefusesOthers) {
  struct Case {
    const char *value, *der;
  } cases[] = {{"0x80", "02020080"}, {"0x7f", "02017f"}, {"0", "020100"}, {"0x100", "02020100"}};
  for (const Case &c : cases)
    EXPECT_EQ(to_hex(der_of(bn_from_text(c.value).get())), c.der) << c.value;
  err_queue_clear();
  EXPECT_TRUE(der_of(bn_from_text("-1").get()).empty());
  EXPECT_EQ(last_bn_reason(), OZM_BN_R_NEGATIVE_NUMBER);

  // 0202007f has a needless 00 and 0200 has no contents; 0401ff carries another tag, and 020201
  // promises two bytes but holds one. 020180 and 0203ff0001 are well formed but negative, hence
  // their different reason.
  struct Bad {
    const char *der;
    int reason;
  } bads[] = {{"0202007f", OZM_BN_R_BAD_ENCODING}, {"020180", OZM_BN_R_NEGATIVE_NUMBER},
              {"0200", OZM_BN_R_BAD_ENCODING},     {"0401ff", OZM_BN_R_BAD_ENCODING},
              {"020201", OZM_BN_R_BAD_ENCODING},   {"0203ff0001", OZM_BN_R_NEGATIVE_NUMBER}};
  for (const Bad &b : bads) {
    std::vector<uint8_t> der = hex(b.der);
    CBS cbs;
    cbs_init(&cbs, der.data(), der.size());
    Bn out = new_bn();
    err_queue_clear();
    EXPECT_EQ(asn1_parse_bn_integer(&cbs, out.get()), 0) << b.der;
    EXPECT_EQ(last_bn_reason(), b.reason) << b.der;
  }

  Operands ops(33);
  for (int i = 0; i < 200; i++) {
    // The writer refuses negative numbers, so these operands have to be non-negative for the
    // assertion on the encoding to hold.
    Bn a = ops.next(10, false);
    std::vector<uint8_t> der = der_of(a.get());
    ASSERT_FALSE(der.empty());
    CBS cbs;
    cbs_init(&cbs, der.data(), der.size());
    Bn back = new_bn();
    ASSERT_TRUE(asn1_parse_bn_integer(&cbs, back.get()));
    EXPECT_EQ(cbs_length(&cbs), 0u);
    EXPECT_EQ(BN_ucmp(back.get(), a.get()), 0);
    const uint8_t *p = der.data();
    ASN1_INTEGER *ai = d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(ai, nullptr);
    // d2i moves p past what it read, so reaching the end proves that OpenSSL took the whole
    // encoding as one INTEGER.
    EXPECT_EQ(p, der.data() + der.size());
    BIGNUM *o = ASN1_INTEGER_to_BN(ai, nullptr);
    EXPECT_EQ(BN_ucmp(from_openssl(o).get(), a.get()), 0);
    unsigned char *reenc = nullptr;
    int n = i2d_ASN1_INTEGER(ai, &reenc);
    EXPECT_EQ(std::vector<uint8_t>(reenc, reenc + n), der);  // minimal as DER wants
    OPENSSL_free(reenc);
    ASN1_INTEGER_free(ai);
    BN_free(o);
  }

  // The result is the requested length, with zeros filled in on the left. A length too small for
  // the value, or a negative one, gives -1.
  uint8_t out[4];
  Bn v = bn_from_text("0x1234");
  EXPECT_EQ(bn_to_be_bytes_padded_len(v.get(), out, 4), 4);
  EXPECT_EQ(to_hex(out, 4), "00001234");
  EXPECT_EQ(bn_to_be_bytes_padded_len(v.get(), out, 1), -1);
  EXPECT_EQ(bn_to_be_bytes_padded_len(v.get(), out, -1), -1);
}

// Unlike bn_to_hex, this printer drops a leading zero nibble: 0x0f comes out as "F", not "0F".
TEST(BnText, PrintsNibbleMinimalHex) {
  for (auto [value, want] :
       {std::pair<const char *, const char *>{"0x0f", "F"}, {"0", "0"}, {"-0x1a0", "-1A0"}}) {
    std::string path = testing::TempDir() + "bn_print.txt";
    FILE *f = fopen(path.c_str(), "w+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(bn_print_hex_fp(f, bn_from_text(value).get()), 1);
    // The same stream is written and then read, which C allows only with a repositioning call such
    // as this in between.
    rewind(f);
    char buf[64] = {0};
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    EXPECT_EQ(std::string(buf, n), want);
  }
}

}  // namespace

// Our INTEGERs, written in one SEQUENCE, read by the command line's ASN.1
// parser: one INTEGER line per value with its minimal bytes in hexadecimal.
TEST(BnDer, CommandLineParserReadsWhatWeWrite) {
  std::vector<Bn> values;
  for (const char *v : {"0", "1", "0x7f", "0x80", "0xff", "0x100", "0x8000000000000000",
                        "0xffffffffffffffffffffffffffffffff"}) {
    values.push_back(bn_from_text(v));
  }
  Operands ops(35);
  // The size argument cycles through 1 to 9, so short and long encodings both occur.
  for (int i = 0; i < 20; i++) values.push_back(ops.next(1 + i % 9, false));
  CBB cbb, seq;
  uint8_t *data = nullptr;
  size_t len = 0;
  ASSERT_TRUE(cbb_init_growable(&cbb, 64));
  ASSERT_TRUE(cbb_open_asn1(&cbb, &seq, CBS_ASN1_SEQUENCE));
  for (const Bn &v : values) ASSERT_TRUE(asn1_write_bn_integer(&seq, v.get()));
  // The sequence is still open here; finishing the outer builder closes it and fills in its
  // length.
  ASSERT_TRUE(cbb_finish(&cbb, &data, &len));
  const std::string path = testing::TempDir() + "integers.der";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data, 1, len, f);
  fclose(f);
  mem_free(data);
  int status = -1;
  std::string out = run_command("openssl asn1parse -inform DER -in '" + path + "'", &status);
  remove(path.c_str());
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> printed;
  // The spacing is asn1parse's own column layout and has to match exactly. The value runs from the
  // colon to the end of the line.
  const std::string tag = "prim: INTEGER           :";
  for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
    const size_t start = at + tag.size();
    printed.push_back(out.substr(start, out.find('\n', start) - start));
  }
  ASSERT_EQ(printed.size(), values.size()) << out;
  for (size_t i = 0; i < values.size(); i++) {
    std::string want = mpz_text(to_mpz(values[i].get()));
    for (char &c : want) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
    // asn1parse prints whole bytes in upper case, so an odd number of digits gets a zero in front:
    // "1" becomes "01".
    if (want.size() % 2 != 0) want = "0" + want;
    EXPECT_EQ(printed[i], want) << i;
  }
}

}  // namespace bn_text_test
