/*
 * Checks the CBS reader and the CBB builder against tables of bytes, then against each other and
 * the openssl command line. A CBS is a view that moves forward as it is read, so tests set it up
 * again over the same bytes before trying another call. A CBB collects output, and a child opened
 * on it writes contents whose length is filled in once the child is closed by a flush, a finish or
 * the next write to its parent. A builder's life ends in a finish or a cleanup. The last test
 * builds random DER, walks it with the reader and compares each element with what asn1parse
 * reports.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "missing_tool.h"
#include "ozm_lc/bytestring.h"
#include "ozm_lc/constant_time.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "test_util.h"

namespace ozm_lc::bytestring_test {
namespace {

using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// The view points into the vector and copies nothing, so the vector must outlive it. This is why
// the tests keep the result of hex() in a named variable first.
CBS view(const std::vector<uint8_t> &v) {
  CBS c;
  cbs_init(&c, v.data(), v.size());
  return c;
}

std::string cbs_hex(const CBS &c) {
  return to_hex(CBS_data(&c), cbs_length(&c));
}

// The input counts upward, so each value reveals its width and byte order: 04 05 read as
// little-endian gives 0x0504. The final ff is taken from the end of the view, which by then is
// also its front.
TEST(CbsTest, FixedWidthAndPrefixedReads) {
  auto bytes = hex("01 0203 0405 060708 090a0b0c 0d0e0f10 1112131415161718 191a1b1c1d1e1f20 ff");
  CBS c = view(bytes);
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  uint64_t u64;
  ASSERT_TRUE(cbs_read_u8(&c, &u8));
  EXPECT_EQ(u8, 0x01);
  ASSERT_TRUE(cbs_read_u16(&c, &u16));
  EXPECT_EQ(u16, 0x0203);
  ASSERT_TRUE(cbs_read_u16le(&c, &u16));
  EXPECT_EQ(u16, 0x0504);
  ASSERT_TRUE(cbs_read_u24(&c, &u32));
  EXPECT_EQ(u32, 0x060708u);
  ASSERT_TRUE(cbs_read_u32(&c, &u32));
  EXPECT_EQ(u32, 0x090a0b0cu);
  ASSERT_TRUE(cbs_read_u32le(&c, &u32));
  EXPECT_EQ(u32, 0x100f0e0du);
  ASSERT_TRUE(cbs_read_u64(&c, &u64));
  EXPECT_EQ(u64, 0x1112131415161718ull);
  ASSERT_TRUE(cbs_read_u64le(&c, &u64));
  EXPECT_EQ(u64, 0x201f1e1d1c1b1a19ull);
  ASSERT_TRUE(cbs_read_last_u8(&c, &u8));
  EXPECT_EQ(u8, 0xff);
  EXPECT_EQ(cbs_length(&c), 0u);
  // Reads from either end of an empty view must fail.
  EXPECT_FALSE(cbs_read_u8(&c, &u8));
  EXPECT_FALSE(cbs_read_last_u8(&c, &u8));

  // Three bodies with prefixes of one, two and three bytes, then a prefix that promises five bytes
  // with only one left.
  auto pre = hex("02 aabb 0003 010203 000001 cc 05 01");
  c = view(pre);
  CBS out;
  ASSERT_TRUE(cbs_read_u8_prefixed(&c, &out));
  EXPECT_EQ(cbs_hex(out), "aabb");
  ASSERT_TRUE(cbs_read_u16_prefixed(&c, &out));
  EXPECT_EQ(cbs_hex(out), "010203");
  ASSERT_TRUE(cbs_read_u24_prefixed(&c, &out));
  EXPECT_EQ(cbs_hex(out), "cc");
  EXPECT_FALSE(cbs_read_u8_prefixed(&c, &out));  // body short: the prefix stays consumed
  EXPECT_EQ(cbs_length(&c), 1u);
}

TEST(CbsTest, UntilByteAndDecimal) {
  auto abc = hex("616263");
  CBS c = view(abc), out;
  // The byte searched for is not part of the output and stays as the first unread one. If it does
  // not occur, the read fails and the view keeps all its bytes.
  ASSERT_TRUE(cbs_read_until_byte(&c, &out, 0x63));
  EXPECT_EQ(cbs_hex(out), "6162");
  EXPECT_EQ(cbs_hex(c), "63");
  c = view(abc);
  EXPECT_FALSE(cbs_read_until_byte(&c, &out, 0x78));
  EXPECT_EQ(cbs_length(&c), 3u);

  // The number ends at the first non-digit, so "123.4" leaves two characters. 18446744073709551615
  // is the largest 64-bit value and one more is refused. A leading zero is accepted only when it
  // is the whole number.
  struct Case {
    const char *text;
    bool ok;
    uint64_t value;
    size_t left;
  } cases[] = {{"0", true, 0, 0},
               {"123.4", true, 123, 2},
               {"18446744073709551615", true, UINT64_MAX, 0},
               {"18446744073709551616", false, 0, 0},
               {"99999999999999999999", false, 0, 0},
               {"01", false, 0, 0},
               {"x", false, 0, 0},
               {"", false, 0, 0}};
  for (const auto &k : cases) {
    CBS t;
    cbs_init(&t, reinterpret_cast<const uint8_t *>(k.text), strlen(k.text));
    // No valid row expects 7, so an output that was never written would be noticed.
    uint64_t v = 7;
    EXPECT_EQ(cbs_read_u64_decimal(&t, &v), k.ok ? 1 : 0) << k.text;
    if (k.ok) {
      EXPECT_EQ(v, k.value) << k.text;
      EXPECT_EQ(cbs_length(&t), k.left) << k.text;
    }
  }
}

// Equality needs the same length as well as the same bytes: the first two of three bytes are not
// enough.
TEST(CbsTest, CopiesAndComparisons) {
  auto bytes = hex("00 11 22");
  CBS c = view(bytes);
  EXPECT_TRUE(cbs_contains_zero(&c));
  EXPECT_TRUE(cbs_mem_equal(&c, bytes.data(), 3));
  EXPECT_FALSE(cbs_mem_equal(&c, bytes.data(), 2));
  uint8_t *dup = static_cast<uint8_t *>(mem_alloc(1));
  size_t len = 0;
  ASSERT_TRUE(cbs_dup_to_alloc(&c, &dup, &len));  // releases the old block first
  EXPECT_EQ(to_hex(dup, len), "001122");
  CBS empty;
  cbs_init(&empty, nullptr, 0);
  // Copying an empty view succeeds with a null pointer and length zero. The earlier copy is
  // released by this call, so the test has no block left to free.
  ASSERT_TRUE(cbs_dup_to_alloc(&empty, &dup, &len));
  EXPECT_EQ(dup, nullptr);
  EXPECT_EQ(len, 0u);
  // The text has a zero byte in the middle. The comparison below stops there, so it checks only
  // the characters before it.
  auto text = hex("6869 00 7a");
  CBS t = view(text);
  char *s = nullptr;
  ASSERT_TRUE(cbs_strndup(&t, &s));
  EXPECT_STREQ(s, "hi");
  mem_free(s);
}

// Reading one element from |input| with the strict reader and with the
// BER-tolerant one.
struct HeaderCase {
  const char *input;
  bool der_ok;
  bool ber_ok;
  // Set when the tolerant reader met a form that DER forbids. This and the other outputs are
  // compared only in rows where the read succeeds.
  int ber_found;
  int indefinite;
  // The class and constructed bits sit in the top three bits and the number in the low 29, so the
  // byte 30 becomes 0x20000010 and a0 becomes 0xa0000000.
  CBS_ASN1_TAG tag;
  // Counts the tag bytes and the length bytes together.
  size_t header_len;
  // Header plus contents. With an indefinite length the end is not known yet, so it covers the
  // header alone: 2 for "30 80".
  size_t element_len;
};

TEST(CbsTest, DerRefusesBerFreedoms) {
  // High tag numbers come in groups of seven bits. 81 ff ff ff 7f carries 1 + 4 * 7 = 29 one bits,
  // the largest number that fits, while 82 80 80 80 00 would be 2 to the power 29 and is refused.
  // 1f 1e is refused because 30 fits the one-byte form.
  const HeaderCase cases[] = {
      {"02 01 05", true, true, 0, 0, 0x2, 2, 3},
      {"02 81 01 05", false, true, 1, 0, 0x2, 3, 4},                        // long form below 128
      {"30 80 02 01 05 00 00", false, true, 1, 1, 0x20000010, 2, 2},        // indefinite
      {"04 80 00 00", false, false, 0, 0, 0, 0, 0},                         // primitive indefinite
      {"30 82 00 05 01 01 ff 05 00", false, true, 1, 0, 0x20000010, 4, 9},  // leading zero
      {"30 85 00 00 00 00 01 00", false, false, 0, 0, 0, 0, 0},             // five length bytes
      {"30 84 00 00 00 81", false, false, 0, 0, 0, 0, 0},  // element longer than the input
      {"1f 1e 00", false, false, 0, 0, 0, 0, 0},           // high form for a low number
      {"1f 1f 00", true, true, 0, 0, 0x1f, 3, 3},
      {"1f 80 01 00", false, false, 0, 0, 0, 0, 0},  // leading 0x80 group
      {"1f 81 00 00", true, true, 0, 0, 128, 4, 4},
      {"9f 81 ff ff ff 7f 00", true, true, 0, 0, 0x80000000 | 0x1fffffff, 7, 7},
      {"9f ff ff ff 7f 00", true, true, 0, 0, 0x80000000 | 0x0fffffff, 6, 6},
      {"9f 82 80 80 80 00 00", false, false, 0, 0, 0, 0, 0},  // tag number above 29 bits
      {"00 00", false, false, 0, 0, 0, 0, 0},                 // end-of-contents
      {"20 00", false, false, 0, 0, 0, 0, 0},                 // constructed tag zero
      {"", false, false, 0, 0, 0, 0, 0},
      {"30", false, false, 0, 0, 0, 0, 0},
      {"04 05 00", false, false, 0, 0, 0, 0, 0},
      {"04 81 80", false, false, 0, 0, 0, 0, 0},
      {"a0 03 02 01 01", true, true, 0, 0, 0xa0000000, 2, 5},
  };
  for (const auto &k : cases) {
    auto bytes = hex(k.input);
    CBS c = view(bytes), out;
    CBS_ASN1_TAG tag = 0;
    size_t header_len = 0;
    EXPECT_EQ(cbs_read_asn1_element_any(&c, &out, &tag, &header_len), k.der_ok ? 1 : 0) << k.input;
    if (k.der_ok) {
      EXPECT_EQ(tag, k.tag) << k.input;
      EXPECT_EQ(header_len, k.header_len) << k.input;
      EXPECT_EQ(cbs_length(&out), k.element_len) << k.input;
    } else {
      // This differs from the plain length-prefixed reads, where a failed read leaves the prefix
      // consumed.
      EXPECT_EQ(cbs_length(&c), bytes.size()) << "a malformed header consumes nothing";
    }
    // The strict read may have moved the view, so the tolerant one gets a new view of the same
    // bytes.
    c = view(bytes);
    // The readers report 0 or 1, so -1 would reveal a flag that was left unset.
    int ber_found = -1, indefinite = -1;
    EXPECT_EQ(cbs_read_ber_element_any(&c, &out, &tag, &header_len, &ber_found, &indefinite),
              k.ber_ok ? 1 : 0)
        << k.input;
    if (k.ber_ok) {
      EXPECT_EQ(ber_found, k.ber_found) << k.input;
      EXPECT_EQ(indefinite, k.indefinite) << k.input;
      EXPECT_EQ(tag, k.tag) << k.input;
      EXPECT_EQ(header_len, k.header_len) << k.input;
      EXPECT_EQ(cbs_length(&out), k.element_len) << k.input;
    }
  }
}

TEST(CbsTest, TaggedAndOptionalReads) {
  // A SEQUENCE holding the INTEGER 5, followed by a constructed context tag 1 holding the INTEGER
  // 7; each element takes five bytes.
  auto bytes = hex("30 03 02 01 05 a1 03 02 01 07");
  CBS c = view(bytes), seq, inner;
  EXPECT_TRUE(cbs_peek_asn1_tag(&c, CBS_ASN1_SEQUENCE));
  EXPECT_FALSE(cbs_peek_asn1_tag(&c, CBS_ASN1_INTEGER));
  ASSERT_TRUE(cbs_read_asn1(&c, &seq, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(cbs_hex(seq), "020105");
  uint64_t v;
  // After the sequence the next tag is number 1. Asking for number 0 therefore succeeds with the
  // default and consumes nothing, which lets the following call find the element and read 7.
  EXPECT_TRUE(cbs_read_optional_uint64(&c, &v, 0xa0000000, 42));  // absent: default
  EXPECT_EQ(v, 42u);
  EXPECT_TRUE(cbs_read_optional_uint64(&c, &v, 0xa0000001, 42));
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(cbs_length(&c), 0u);

  c = view(bytes);
  // Five bytes remain, so the whole SEQUENCE was skipped although the call failed. A caller that
  // needs the input after a mismatch has to peek at the tag first.
  EXPECT_FALSE(cbs_read_asn1(&c, &inner, CBS_ASN1_INTEGER));  // the element is consumed anyway
  EXPECT_EQ(cbs_length(&c), 5u);
  c = view(bytes);
  CBS whole;
  // The element reads keep the header in their output, while the plain reads return only the
  // contents, as 020107 below shows.
  ASSERT_TRUE(cbs_read_asn1_element(&c, &whole, CBS_ASN1_SEQUENCE));
  EXPECT_EQ(cbs_hex(whole), "3003020105");
  CBS_ASN1_TAG tag;
  ASSERT_TRUE(cbs_read_asn1_any(&c, &inner, &tag));
  EXPECT_EQ(tag, 0xa0000001u);
  EXPECT_EQ(cbs_hex(inner), "020107");

  int present = -1;
  c = view(bytes);
  ASSERT_TRUE(cbs_read_optional_asn1(&c, &inner, &present, 0xa0000001));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(cbs_length(&c), bytes.size());

  // Tag 0 wraps one OCTET STRING. Tag 1 wraps an OCTET STRING followed by a NULL, and the wrapper
  // must hold nothing besides the string.
  auto oct = hex("a0 04 04 02 ab cd a1 05 04 01 ab 05 00");
  c = view(oct);
  ASSERT_TRUE(cbs_read_optional_octet_string(&c, &inner, &present, 0xa0000000));
  EXPECT_EQ(present, 1);
  EXPECT_EQ(cbs_hex(inner), "abcd");
  EXPECT_FALSE(cbs_read_optional_octet_string(&c, &inner, &present, 0xa0000001));  // trailing data
  c = view(oct);
  // An absent element is a success: present becomes 0 and the output turns into an empty view with
  // a null pointer, replacing the earlier contents.
  ASSERT_TRUE(cbs_read_optional_octet_string(&c, &inner, &present, 0xa0000003));
  EXPECT_EQ(present, 0);
  EXPECT_EQ(CBS_data(&inner), nullptr);

  // Only ff and 00 in a single byte are accepted as contents. On empty input the default is handed
  // through as it is; -5 cannot be confused with a decoded true or false.
  struct BoolCase {
    const char *input;
    bool ok;
    int value;
  } bools[] = {{"a2 03 01 01 ff", true, 1},
               {"a2 03 01 01 00", true, 0},
               {"a2 03 01 01 01", false, 0},
               {"a2 04 01 02 00 00", false, 0},
               {"", true, -5}};
  for (const auto &b : bools) {
    auto in = hex(b.input);
    CBS cb = view(in);
    int out = 9;
    EXPECT_EQ(cbs_read_optional_bool(&cb, &out, 0xa0000002, -5), b.ok ? 1 : 0) << b.input;
    if (b.ok) {
      EXPECT_EQ(out, b.value) << b.input;
    }
  }
  // The single byte ff is sign-extended to -1, not read as 255.
  auto i64 = hex("a0 03 02 01 ff");
  CBS ci = view(i64);
  int64_t s;
  ASSERT_TRUE(cbs_read_optional_int64(&ci, &s, 0xa0000000, 3));
  EXPECT_EQ(s, -1);
}

// The first byte must be needed to show the sign. 00 80 is 128 and keeps its 00, but 00 7f does
// not need it; ff 7f is -129, while ff 80 would be the same as 80 alone. Empty contents are no
// integer.
TEST(CbsTest, IntegerValues) {
  struct Case {
    const char *contents;
    bool valid;
    int negative;
  } cases[] = {{"00 80", true, 0}, {"00 7f", false, 0}, {"ff 80", false, 0}, {"ff 7f", true, 1},
               {"", false, 0},     {"00", true, 0},     {"80", true, 1},     {"7f", true, 0}};
  for (const auto &k : cases) {
    auto b = hex(k.contents);
    CBS c = view(b);
    int neg = -1;
    EXPECT_EQ(cbs_check_asn1_integer(&c, &neg), k.valid ? 1 : 0) << k.contents;
    if (k.valid) {
      EXPECT_EQ(neg, k.negative) << k.contents;
      EXPECT_EQ(cbs_is_unsigned_asn1_integer(&c), !k.negative);
    }
  }
  // The largest value takes nine contents bytes, as its top bit calls for a leading 00. The
  // ten-byte row stands for 2 to the power 64 and also carries a needless 00. Negative values,
  // empty contents and a BOOLEAN tag are refused.
  struct U64Case {
    const char *der;
    bool ok;
    uint64_t value;
  } u64s[] = {{"02 09 00 ff ff ff ff ff ff ff ff", true, UINT64_MAX},
              {"02 0a 00 01 00 00 00 00 00 00 00 00", false, 0},
              {"02 01 80", false, 0},
              {"02 02 00 80", true, 128},
              {"02 01 00", true, 0},
              {"02 00", false, 0},
              {"01 01 00", false, 0}};
  // Reads each case with |read|; the value counts only where it succeeds.
  auto check_reads = [](const auto &cases, auto read) {
    for (const auto &k : cases) {
      auto b = hex(k.der);
      CBS c = view(b);
      // The type comes from the table's value field, so one lambda serves the unsigned and the
      // signed reader. decltype of a member gives its declared type without the const of k, so v
      // can be written.
      decltype(k.value) v = 0;
      EXPECT_EQ(read(&c, &v), k.ok ? 1 : 0) << k.der;
      if (k.ok) {
        EXPECT_EQ(v, k.value) << k.der;
      }
    }
  };
  check_reads(u64s, cbs_read_asn1_uint64);
  // -129 needs two bytes because 7f alone would be positive. The last row is a valid INTEGER, but
  // its value is above INT64_MAX.
  struct I64Case {
    const char *der;
    bool ok;
    int64_t value;
  } i64s[] = {{"02 01 ff", true, -1},
              {"02 02 ff 7f", true, -129},
              {"02 08 80 00 00 00 00 00 00 00", true, INT64_MIN},
              {"02 08 7f ff ff ff ff ff ff ff", true, INT64_MAX},
              {"02 09 00 ff ff ff ff ff ff ff ff", false, 0}};
  check_reads(i64s, cbs_read_asn1_int64);
  // In DER a true BOOLEAN is ff, so 01 is refused.
  auto bad_bool = hex("01 01 01");
  CBS c = view(bad_bool);
  int flag;
  EXPECT_FALSE(cbs_read_asn1_bool(&c, &flag));
}

TEST(CbsTest, BitStringsAndOids) {
  // The first byte counts the unused low bits of the last byte: at most 7, and 0 when no data
  // follows. Those bits must be zero, so with three unused f8 passes and 0f fails.
  struct Case {
    const char *contents;
    bool valid;
  } bits[] = {{"00", true},     {"07 80", true}, {"01", false},  {"08 00", false},
              {"03 0f", false}, {"", false},     {"03 f8", true}};
  for (const auto &k : bits) {
    auto b = hex(k.contents);
    CBS c = view(b);
    EXPECT_EQ(cbs_is_valid_bit_string(&c), k.valid ? 1 : 0) << k.contents;
  }
  auto b = hex("03 a8");  // bits 0 and 2 set, 5 unused... last 3 bits unused
  // Bits are numbered from the most significant one: a8 is 10101000, so 0, 2 and 4 are set. Bit 8
  // lies beyond the single data byte and reads as not set.
  CBS c = view(b);
  EXPECT_TRUE(cbs_bit_string_has_bit(&c, 0));
  EXPECT_FALSE(cbs_bit_string_has_bit(&c, 1));
  EXPECT_TRUE(cbs_bit_string_has_bit(&c, 2));
  EXPECT_TRUE(cbs_bit_string_has_bit(&c, 4));
  EXPECT_FALSE(cbs_bit_string_has_bit(&c, 8));

  // The first two parts share one number, 40 * first + second, where the first is at most 2. So 2a
  // is 42 and gives 1.2, 50 is 80 and gives 2.0, and 88 37 is 8 * 128 + 55 = 1079, which gives
  // 2.999.
  struct OidCase {
    const char *contents;
    const char *text;  // null: invalid
  } oids[] = {{"2a 86 48 86 f7 0d 01 01 01", "1.2.840.113549.1.1.1"},
              {"50", "2.0"},
              {"81 00", "2.48"},
              {"88 37", "2.999"},
              {"00", "0.0"},
              {"27", "0.39"},
              {"28", "1.0"},
              {"2b 06 01 04 01 82 37 15 14", "1.3.6.1.4.1.311.21.20"},
              {"ff ff ff ff ff ff ff ff ff 7f", nullptr},  // more than 64 bits
              {"80 01", nullptr},
              {"2a 86", nullptr}};
  for (const auto &k : oids) {
    auto bytes = hex(k.contents);
    CBS o = view(bytes);
    char *text = cbs_oid_to_text(&o);
    // A null result may mean a malformed encoding or a part too large for 64 bits, so validity is
    // not asserted for these rows.
    if (k.text == nullptr) {
      EXPECT_EQ(text, nullptr) << k.contents;
    } else {
      ASSERT_NE(text, nullptr) << k.contents;
      EXPECT_STREQ(text, k.text);
      EXPECT_TRUE(cbs_is_valid_oid(&o));
    }
    mem_free(text);
  }
  // 80 starts a number with an empty group, which is not minimal; 86 at the end announces another
  // byte that never comes.
  auto bad = hex("80 01");
  CBS o = view(bad);
  EXPECT_FALSE(cbs_is_valid_oid(&o));
  auto trailing = hex("2a 86");
  o = view(trailing);
  EXPECT_FALSE(cbs_is_valid_oid(&o));
}

// Builder.

std::string finish_hex(CBB *cbb) {
  uint8_t *data;
  size_t len;
  // A failed finish leaves the buffer with the builder, hence the cleanup. On success the block
  // belongs to the caller and is freed after the conversion. "FAILED" is not hex, so it equals
  // none of the expected strings.
  if (!cbb_finish(cbb, &data, &len)) {
    cbb_cleanup(cbb);
    return "FAILED";
  }
  std::string s = to_hex(data, len);
  mem_free(data);
  return s;
}

// The length is unknown when a child is opened, so contents may have to move once it needs more
// bytes. 127 fits in one byte, 128 becomes 81 80, and the rows sit on both sides of each such
// step.
TEST(CbbTest, DerLengthsWidenInPlace) {
  struct Case {
    size_t n;
    const char *header;
  } cases[] = {
      {0, "3000"},       {127, "307f"},       {128, "308180"},       {255, "3081ff"},
      {256, "30820100"}, {65535, "3082ffff"}, {65536, "3083010000"}, {16777216, "308401000000"}};
  for (const auto &k : cases) {
    CBB cbb, child;
    // Starting from capacity 0 makes the builder grow its buffer as well.
    ASSERT_TRUE(cbb_init_growable(&cbb, 0));
    ASSERT_TRUE(cbb_open_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
    std::vector<uint8_t> body(k.n);
    // The pattern repeats only every 256 bytes, so contents shifted by the few bytes of a longer
    // header would not match.
    for (size_t i = 0; i < k.n; i++) body[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(cbb_append_bytes(&child, body.data(), body.size()));
    uint8_t *data;
    size_t len;
    ASSERT_TRUE(cbb_finish(&cbb, &data, &len));
    // Two hex digits stand for one byte, so this is the header's size.
    size_t hl = strlen(k.header) / 2;
    EXPECT_EQ(to_hex(data, hl), k.header) << k.n;
    ASSERT_EQ(len, hl + k.n);
    EXPECT_EQ(memcmp_safe(data + hl, body.data(), k.n), 0) << "contents moved intact";
    mem_free(data);
  }
}

TEST(CbbTest, IntegersBooleansAndOctetStrings) {
  // A leading 00 appears only when the top bit is set, as for 128 and for the largest value, which
  // takes nine bytes.
  struct U {
    uint64_t v;
    const char *der;
  } us[] = {{0, "020100"},
            {127, "02017f"},
            {128, "02020080"},
            {256, "02020100"},
            {UINT64_MAX, "020900ffffffffffffffff"}};
  for (const auto &k : us) {
    CBB cbb;
    cbb_init_growable(&cbb, 4);
    ASSERT_TRUE(cbb_append_asn1_uint64(&cbb, k.v));
    EXPECT_EQ(finish_hex(&cbb), k.der);
  }
  // Negative values use the fewest two's complement bytes that keep the sign: -128 fits in 80,
  // -129 needs ff 7f and -256 needs ff 00.
  struct I {
    int64_t v;
    const char *der;
  } is[] = {{-1, "0201ff"},
            {-128, "020180"},
            {-129, "0202ff7f"},
            {5, "020105"},
            {INT64_MIN, "02088000000000000000"},
            {-256, "0202ff00"}};
  for (const auto &k : is) {
    CBB cbb;
    cbb_init_growable(&cbb, 4);
    ASSERT_TRUE(cbb_append_asn1_int64(&cbb, k.v));
    EXPECT_EQ(finish_hex(&cbb), k.der) << k.v;
  }
  CBB cbb;
  cbb_init_growable(&cbb, 0);
  // Any value other than zero has to come out as ff, so 7 is used rather than 1.
  ASSERT_TRUE(cbb_append_asn1_bool(&cbb, 7));
  ASSERT_TRUE(cbb_append_asn1_bool(&cbb, 0));
  const uint8_t os[] = {0xde, 0xad};
  ASSERT_TRUE(cbb_append_asn1_octet_string(&cbb, os, 2));
  // The given tag takes the place of the INTEGER tag: context number 2 gives the byte 82, with the
  // same contents rule.
  ASSERT_TRUE(cbb_append_asn1_uint64_tagged(&cbb, 1, 0x80000002));
  EXPECT_EQ(finish_hex(&cbb), "0101ff0101000402dead820101");

  // Round trip through the reader for a spread of values.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 2000; i++) {
    // Shifting by a random 0 to 63 bits spreads the values over all encoded lengths. Unshifted,
    // nearly all of them would need the full width.
    uint64_t u = rng() >> (rng() % 64);
    int64_t s = static_cast<int64_t>(rng()) >> (rng() % 64);
    CBB b;
    cbb_init_growable(&b, 0);
    ASSERT_TRUE(cbb_append_asn1_uint64(&b, u));
    ASSERT_TRUE(cbb_append_asn1_int64(&b, s));
    uint8_t *data;
    size_t len;
    ASSERT_TRUE(cbb_finish(&b, &data, &len));
    CBS c;
    cbs_init(&c, data, len);
    uint64_t u2;
    int64_t s2;
    ASSERT_TRUE(cbs_read_asn1_uint64(&c, &u2));
    ASSERT_TRUE(cbs_read_asn1_int64(&c, &s2));
    EXPECT_EQ(u2, u);
    EXPECT_EQ(s2, s);
    mem_free(data);
  }
}

TEST(CbbTest, TagsAndPrefixes) {
  // From number 31 the low five bits of the first byte are all ones and the number follows in
  // groups of seven bits, so 128 gives 1f 81 00. The last 00 in each row is the length of the
  // empty contents.
  struct Case {
    CBS_ASN1_TAG tag;
    const char *der;
  } cases[] = {{0x1f, "1f1f00"},
               {128, "1f810000"},
               {0xa0000000, "a000"},
               {0x80000001, "8100"},
               {0xe0000000 | 0x1fffffff, "ff81ffffff7f00"}};
  for (const auto &k : cases) {
    CBB cbb, child;
    cbb_init_growable(&cbb, 0);
    ASSERT_TRUE(cbb_open_asn1(&cbb, &child, k.tag));
    // The child is still open and empty; finishing the parent closes it.
    EXPECT_EQ(finish_hex(&cbb), k.der);
  }
  // Each child is opened on the one before it. The innermost holds 4 bytes, the middle one 3 + 3 +
  // 4 = 10 and the outer one 2 + 2 + 10 = 14, which gives the lengths 000004, 000a and 0e expected
  // below.
  CBB cbb, a, b, c;
  cbb_init_growable(&cbb, 1);
  ASSERT_TRUE(cbb_open_u8_prefixed(&cbb, &a));
  ASSERT_TRUE(cbb_append_u16(&a, 0x0102));
  ASSERT_TRUE(cbb_open_u16_prefixed(&a, &b));
  ASSERT_TRUE(cbb_append_u24(&b, 0x030405));
  ASSERT_TRUE(cbb_open_u24_prefixed(&b, &c));
  ASSERT_TRUE(cbb_append_u32le(&c, 0x09080706));
  ASSERT_TRUE(cbb_append_u16le(&cbb, 0x0b0a));  // closes the whole chain
  ASSERT_TRUE(cbb_append_u64(&cbb, 1));
  ASSERT_TRUE(cbb_append_u64le(&cbb, 2));
  ASSERT_TRUE(cbb_append_u32(&cbb, 3));
  ASSERT_TRUE(cbb_append_zeros(&cbb, 2));
  EXPECT_EQ(finish_hex(&cbb),
            "0e"
            "0102"
            "000a"
            "030405"
            "000004"
            "06070809"
            "0a0b"
            "0000000000000001"
            "0200000000000000"
            "00000003"
            "0000");
}

TEST(CbbTest, FailuresPoisonTheBuilder) {
  err_queue_clear();
  CBB cbb, child;
  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_open_u8_prefixed(&cbb, &child));
  // 256 is one more than a one-byte prefix can count. The append still succeeds, as the length is
  // only checked when the flush closes the child.
  std::vector<uint8_t> big(256);
  ASSERT_TRUE(cbb_append_bytes(&child, big.data(), big.size()));
  EXPECT_FALSE(cbb_flush(&cbb));
  EXPECT_EQ(err_get_error(), 0x0e000045u);
  // After that failure even a write that would fit is refused, and so is the finish; only the
  // cleanup remains.
  EXPECT_FALSE(cbb_append_u8(&cbb, 1));
  uint8_t *data;
  size_t len;
  EXPECT_FALSE(cbb_finish(&cbb, &data, &len));
  cbb_cleanup(&cbb);

  // A fixed builder cannot grow: four bytes fill the array and the fifth write fails.
  uint8_t fixed[4];
  cbb_init_fixed(&cbb, fixed, sizeof(fixed));
  EXPECT_TRUE(cbb_append_u32(&cbb, 0x01020304));
  EXPECT_FALSE(cbb_append_u8(&cbb, 5));
  EXPECT_EQ(err_get_error(), 0x0e000045u);
  cbb_cleanup(&cbb);

  cbb_init_fixed(&cbb, fixed, sizeof(fixed));
  ASSERT_TRUE(cbb_append_u16(&cbb, 0xabcd));
  ASSERT_TRUE(cbb_finish(&cbb, nullptr, &len));  // a fixed builder may drop the pointer
  EXPECT_EQ(len, 2u);

  cbb_init_growable(&cbb, 0);
  // The value needs 25 bits.
  EXPECT_FALSE(cbb_append_u24(&cbb, 0x1000000));  // does not fit: poisoned
  EXPECT_FALSE(cbb_append_u8(&cbb, 0));
  cbb_cleanup(&cbb);

  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_append_u8(&cbb, 1));
  EXPECT_FALSE(cbb_finish(&cbb, nullptr, &len));  // the buffer cannot be dropped
  // The refused finish leaves the contents in the builder, so it must still be cleaned up.
  EXPECT_EQ(cbb_length(&cbb), 1u);
  cbb_cleanup(&cbb);

  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_open_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
  // Only the outermost builder can be finished. The cleanup accordingly goes to the parent, not to
  // the child.
  EXPECT_FALSE(cbb_finish(&child, &data, &len));
  EXPECT_EQ(err_get_error(), 0x0e000042u);
  cbb_cleanup(&cbb);
}

TEST(CbbTest, StaleChildAndDiscard) {
  CBB cbb, child;
  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_open_u8_prefixed(&cbb, &child));
  ASSERT_TRUE(cbb_append_u8(&child, 0xaa));
  ASSERT_TRUE(cbb_append_u8(&cbb, 0xbb));  // closes the child
  // Writing to a closed child fails without harming the parent, which still finishes with its own
  // two writes.
  EXPECT_FALSE(cbb_append_u8(&child, 0xcc));
  EXPECT_EQ(finish_hex(&cbb), "01aabb");

  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_append_u8(&cbb, 0x11));
  ASSERT_TRUE(cbb_open_u16_prefixed(&cbb, &child));
  ASSERT_TRUE(cbb_append_u32(&child, 0xffffffff));
  cbb_discard_child(&cbb);
  // Discarding removes the child's contents together with its two-byte prefix, so only the first
  // byte is left.
  EXPECT_EQ(cbb_length(&cbb), 1u);
  ASSERT_TRUE(cbb_open_asn1(&cbb, &child, CBS_ASN1_SEQUENCE));
  ASSERT_TRUE(cbb_append_u32(&child, 0xffffffff));
  cbb_discard_child(&cbb);
  cbb_discard_child(&cbb);  // no child: nothing
  // For an ASN.1 child the tag byte 30 stays in the output; just the length and the contents are
  // dropped.
  EXPECT_EQ(finish_hex(&cbb), "1130");
}

TEST(CbbTest, ReserveAndDidWrite) {
  CBB cbb;
  cbb_init_growable(&cbb, 2);
  uint8_t *p;
  // Room reserved this way does not count as written until cbb_did_write states how much was used:
  // here 3 of 8 bytes.
  ASSERT_TRUE(cbb_reserve_pending(&cbb, &p, 8));
  memcpy(p, "abc", 3);
  ASSERT_TRUE(cbb_did_write(&cbb, 3));
  EXPECT_FALSE(cbb_did_write(&cbb, 100));  // beyond capacity
  // The refused call above did not poison the builder. cbb_reserve counts the byte as written at
  // once, so it must be filled in, and before further calls, which may grow and move the buffer.
  ASSERT_TRUE(cbb_reserve(&cbb, &p, 1));
  *p = 'd';
  ASSERT_TRUE(cbb_add_decimal(&cbb, 18446744073709551615ull));
  EXPECT_EQ(finish_hex(&cbb),
            to_hex(reinterpret_cast<const uint8_t *>("abcd18446744073709551615"), 24));
}

// The first part may be 0 to 2, and below 2 the second is at most 39. Both are packed into 64
// bits: 80 + 18446744073709551535 is exactly the largest value, so one more is refused. Empty
// parts and leading zeros are refused too.
TEST(CbbTest, OidFromText) {
  struct Case {
    const char *text;
    const char *contents;  // null: rejected
  } cases[] = {{"1.2.840.113549", "2a864886f70d"},
               {"2.999", "8837"},
               {"2.5.4.3", "550403"},
               {"0.39", "27"},
               {"2.18446744073709551535", "81ffffffffffffffff7f"},
               {"3.1", nullptr},
               {"1.40", nullptr},
               {"1", nullptr},
               {"1.", nullptr},
               {"1.2.", nullptr},
               {"1..2", nullptr},
               {".1.2", nullptr},
               {"01.2", nullptr},
               {"1.2.a", nullptr},
               {"2.18446744073709551536", nullptr},
               {"", nullptr}};
  for (const auto &k : cases) {
    CBB cbb;
    cbb_init_growable(&cbb, 0);
    int ok = cbb_append_oid_from_text(&cbb, k.text, strlen(k.text));
    EXPECT_EQ(ok, k.contents != nullptr ? 1 : 0) << k.text;
    if (k.contents != nullptr) {
      EXPECT_EQ(finish_hex(&cbb), k.contents) << k.text;
    } else {
      // This is unlike a value that does not fit, after which the builder refuses further writes.
      EXPECT_TRUE(cbb_append_u8(&cbb, 0)) << "malformed text does not poison";
      cbb_cleanup(&cbb);
    }
  }
}

TEST(CbbTest, SetOfOrdering) {
  CBB cbb, set;
  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(cbb_open_asn1(&cbb, &set, CBS_ASN1_SET));
  // The elements are sorted by their encoded bytes, header included. 0400 comes first because its
  // length byte 00 is lower than 01, and the other two differ only in their contents.
  auto elems = hex("040102 0400 040101");
  ASSERT_TRUE(cbb_append_bytes(&set, elems.data(), elems.size()));
  ASSERT_TRUE(cbb_flush_asn1_set_of(&set));
  EXPECT_EQ(finish_hex(&cbb),
            "3108"
            "0400"
            "040101"
            "040102");

  // One element needs no sorting and comes back unchanged. The call also works on an outermost
  // builder, without an open SET.
  cbb_init_growable(&cbb, 0);
  auto one = hex("020105");
  ASSERT_TRUE(cbb_append_bytes(&cbb, one.data(), one.size()));
  ASSERT_TRUE(cbb_flush_asn1_set_of(&cbb));
  EXPECT_EQ(finish_hex(&cbb), "020105");

  err_queue_clear();
  cbb_init_growable(&cbb, 0);
  // The contents must split into whole elements before they can be sorted; here the header
  // promises a byte that is not there.
  auto broken = hex("0401");
  ASSERT_TRUE(cbb_append_bytes(&cbb, broken.data(), broken.size()));
  EXPECT_FALSE(cbb_flush_asn1_set_of(&cbb));
  EXPECT_EQ(err_get_error(), 0x0e000042u);
  cbb_cleanup(&cbb);
}

TEST(CbbTest, I2dStyleFinish) {
  // Finishing uses the builder up, so each way of calling starts with a new one holding 02 01 05.
  auto make = [](CBB *cbb) {
    cbb_init_growable(cbb, 0);
    cbb_append_asn1_uint64(cbb, 5);
  };
  CBB cbb;
  make(&cbb);
  // A null output asks for the length only.
  EXPECT_EQ(cbb_finish_i2d_style(&cbb, nullptr), 3);
  make(&cbb);
  // A pointer that is itself null receives a new block, which the caller has to free.
  uint8_t *fresh = nullptr;
  EXPECT_EQ(cbb_finish_i2d_style(&cbb, &fresh), 3);
  EXPECT_EQ(to_hex(fresh, 3), "020105");
  mem_free(fresh);
  make(&cbb);
  uint8_t buf[8] = {0};
  // A pointer to existing memory is written through and moved past the output. Starting one byte
  // into the array leaves a zero on each side, which shows that nothing around the three bytes was
  // touched.
  uint8_t *p = buf + 1;
  EXPECT_EQ(cbb_finish_i2d_style(&cbb, &p), 3);
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(to_hex(buf, 5), "0002010500");
  CBB bad, child;
  cbb_init_growable(&bad, 0);
  cbb_open_u8_prefixed(&bad, &child);
  // 300 bytes do not fit the one-byte prefix, and the failure is reported as -1 instead of a
  // length.
  std::vector<uint8_t> big(300);
  cbb_append_bytes(&child, big.data(), big.size());
  EXPECT_EQ(cbb_finish_i2d_style(&bad, nullptr), -1);
  err_queue_clear();
}

// Well-formed DER from the builder, cross-checked against openssl asn1parse.

struct Node {
  // The offset counts from the start of the whole input, and len covers the contents without the
  // header. The fields mirror the columns of asn1parse so that both lists can be compared one by
  // one.
  size_t offset, depth, header_len, len;
  bool constructed;
  std::string tag;
};

// Spells tags the way asn1parse does. The class is looked at first, because the numbers have these
// names only in the universal class: number 2 is INTEGER there but "cont [ 2 ]" in the context
// class.
std::string tag_text(CBS_ASN1_TAG tag) {
  CBS_ASN1_TAG number = tag & CBS_ASN1_TAG_NUMBER_MASK;
  switch (tag & CBS_ASN1_CLASS_MASK) {
    case CBS_ASN1_CONTEXT_SPECIFIC:
      return "cont [ " + std::to_string(number) + " ]";
    case CBS_ASN1_APPLICATION:
      return "appl [ " + std::to_string(number) + " ]";
    case CBS_ASN1_PRIVATE:
      return "priv [ " + std::to_string(number) + " ]";
    default:
      break;
  }
  switch (number) {
    case 2:
      return "INTEGER";
    case 4:
      return "OCTET STRING";
    case 5:
      return "NULL";
    case 0x10:
      return "SEQUENCE";
    case 0x11:
      return "SET";
    default:
      return "<ASN1 " + std::to_string(number) + ">";
  }
}

// Adds a node for each element, parent before children, which is the order in which asn1parse
// prints them. base is the offset of the current element in the whole input. The function returns
// nothing because the ASSERT macros can only be used in void functions.
void walk(CBS cbs, size_t base, size_t depth, std::vector<Node> *out) {
  while (cbs_length(&cbs) > 0) {
    size_t offset = base + (cbs_length(&cbs) == 0 ? 0 : 0);
    CBS element;
    CBS_ASN1_TAG tag;
    size_t header_len;
    const uint8_t *start = CBS_data(&cbs);
    ASSERT_TRUE(cbs_read_asn1_element_any(&cbs, &element, &tag, &header_len));
    (void)offset;
    Node n{base,
           depth,
           header_len,
           cbs_length(&element) - header_len,
           (tag & CBS_ASN1_CONSTRUCTED) != 0,
           tag_text(tag)};
    out->push_back(n);
    if (n.constructed) {
      // Working on a copy past the header keeps the header's bytes out of the recursion, so the
      // children start at base + header_len.
      CBS contents = element;
      cbs_skip(&contents, header_len);
      walk(contents, base + header_len, depth + 1, out);
    }
    // The read moved the view over one whole element, so the distance between the two pointers is
    // its full size.
    base += CBS_data(&cbs) - start;
  }
}

// Fills a builder with one to four random elements. The generator is passed by reference, so the
// whole tree draws on one sequence and depends only on the seed.
void build_random(CBB *cbb, std::mt19937 &rng, int depth) {
  int kids = 1 + rng() % 4;
  for (int i = 0; i < kids; i++) {
    // Kinds 4 to 7 are constructed and recurse. From depth 4 on only the leaf kinds 0 to 3 can be
    // drawn, which ends the recursion.
    int kind = rng() % (depth < 4 ? 8 : 4);
    CBB child;
    if (kind == 0) {
      ASSERT_TRUE(cbb_append_asn1_uint64(cbb, rng()));
    } else if (kind == 1) {
      // Contents sized to need every length form now and then.
      static const size_t sizes[] = {0, 1, 127, 128, 200, 255, 256, 1000, 70000};
      std::vector<uint8_t> body(sizes[rng() % (sizeof(sizes) / sizeof(sizes[0]))]);
      // The set top bit keeps the bytes out of printable ASCII. Otherwise asn1parse could print
      // them as text, where a newline would break the line-by-line parsing.
      for (auto &b : body) b = static_cast<uint8_t>(0x80 | rng());
      ASSERT_TRUE(cbb_append_asn1_octet_string(cbb, body.data(), body.size()));
    } else if (kind == 2) {
      // Opening and closing without a write gives the empty contents a NULL must have: 05 00.
      ASSERT_TRUE(cbb_open_asn1(cbb, &child, CBS_ASN1_NULL));
      ASSERT_TRUE(cbb_flush(cbb));
    } else if (kind == 3) {
      static const CBS_ASN1_TAG classes[] = {CBS_ASN1_CONTEXT_SPECIFIC, CBS_ASN1_APPLICATION,
                                             CBS_ASN1_PRIVATE};
      // The numbers lie on both sides of the points where a tag gets longer: 30 and 31 for the
      // one-byte form, 127 and 128 as well as 16383 and 16384 for another group of seven bits.
      static const CBS_ASN1_TAG numbers[] = {0, 1, 30, 31, 127, 128, 16383, 16384, 2000000};
      CBS_ASN1_TAG tag = classes[rng() % 3] | numbers[rng() % 9];
      ASSERT_TRUE(cbb_open_asn1(cbb, &child, tag));
      std::vector<uint8_t> body(rng() % 300);
      for (auto &b : body) b = static_cast<uint8_t>(rng());
      ASSERT_TRUE(cbb_append_bytes(&child, body.data(), body.size()));
      ASSERT_TRUE(cbb_flush(cbb));
    } else {
      static const CBS_ASN1_TAG cons[] = {CBS_ASN1_SEQUENCE, CBS_ASN1_SET,
                                          CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 3,
                                          CBS_ASN1_CONTEXT_SPECIFIC | CBS_ASN1_CONSTRUCTED | 40,
                                          CBS_ASN1_APPLICATION | CBS_ASN1_CONSTRUCTED | 200};
      ASSERT_TRUE(cbb_open_asn1(cbb, &child, cons[rng() % 5]));
      build_random(&child, rng, depth + 1);
      // Closes the child while its variable still exists; the next round of the loop declares a
      // new one.
      ASSERT_TRUE(cbb_flush(cbb));
    }
  }
}

// Turns the tool's listing into nodes. Its error output is merged in, so a complaint about the DER
// becomes a line that does not fit the pattern and is reported as a failure.
std::vector<Node> asn1parse(const std::string &path) {
  std::string out =
      ozm_lc_test::run_command("openssl asn1parse -inform DER -in '" + path + "' 2>&1");
  std::vector<Node> nodes;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) {
    // Lines look like "    2:d=1  hl=3 l=   3 cons: cont [ 31 ]".
    unsigned long offset, depth, hl, len;
    char kind[5] = {0};
    int used = 0;
    // %n is not counted in the result, so a full match returns 5. It is stored only if the colon
    // after the kind matched too, which is why used is checked separately. The limit of 4 letters
    // leaves room for the terminating zero in kind.
    if (sscanf(l.c_str(), " %lu:d=%lu hl=%lu l=%lu %4[a-z]: %n", &offset, &depth, &hl, &len, kind,
               &used) != 5 ||
        used == 0) {
      ADD_FAILURE() << "asn1parse: " << l.substr(0, 120);
      continue;
    }
    std::string tag = l.substr(static_cast<size_t>(used));
    // Primitive values may follow the tag name after a colon or as a bracketed dump, so a
    // universal name ends at either. Class tags contain a bracket themselves and are cut after the
    // closing one instead, keeping "cont [ 31 ]" whole.
    size_t cut = tag.find_first_of(":[");
    if (tag.rfind("cont [", 0) == 0 || tag.rfind("appl [", 0) == 0 || tag.rfind("priv [", 0) == 0) {
      cut = tag.find(']') + 1;
    }
    // If nothing was found, cut is npos and the text is kept entire. The padding before the colon
    // is stripped next.
    tag = tag.substr(0, cut);
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    nodes.push_back(Node{offset, depth, hl, len, std::string(kind) == "cons", tag});
  }
  return nodes;
}

TEST(CbbTest, GeneratedDerMatchesOpensslAsn1parse) {
  int status = -1;
  // Trying the tool first tells a missing openssl apart from a real mismatch.
  ozm_lc_test::run_command("openssl version >/dev/null 2>&1", &status);
  if (status != 0) OZM_LC_MISSING_TOOL("openssl not installed");
  std::string path = ::testing::TempDir() + "/ozm_lc_generated.der";
  // The seeds are fixed and appear in the messages, so a failing tree can be built again.
  for (uint32_t seed = 1; seed <= 12; seed++) {
    std::mt19937 rng(seed);
    CBB cbb, top;
    cbb_init_growable(&cbb, 16);
    ASSERT_TRUE(cbb_open_asn1(&cbb, &top, CBS_ASN1_SEQUENCE));
    build_random(&top, rng, 0);
    uint8_t *der;
    size_t len;
    ASSERT_TRUE(cbb_finish(&cbb, &der, &len));
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(der, 1, len, f);
    fclose(f);
    std::vector<Node> ours;
    CBS cbs;
    cbs_init(&cbs, der, len);
    walk(cbs, 0, 0, &ours);
    std::vector<Node> theirs = asn1parse(path);
    // The loop below indexes both lists up to the size of ours, so it must not start when they
    // differ in length.
    ASSERT_EQ(ours.size(), theirs.size()) << "seed " << seed;
    for (size_t i = 0; i < ours.size(); i++) {
      EXPECT_EQ(ours[i].offset, theirs[i].offset) << seed << "/" << i;
      EXPECT_EQ(ours[i].depth, theirs[i].depth) << seed << "/" << i;
      EXPECT_EQ(ours[i].header_len, theirs[i].header_len) << seed << "/" << i;
      EXPECT_EQ(ours[i].len, theirs[i].len) << seed << "/" << i;
      EXPECT_EQ(ours[i].constructed, theirs[i].constructed) << seed << "/" << i;
      EXPECT_EQ(ours[i].tag, theirs[i].tag) << seed << "/" << i;
    }
    mem_free(der);
  }
  remove(path.c_str());
}

}  // namespace
}  // namespace ozm_lc::bytestring_test
