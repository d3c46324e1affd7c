// Digest names and AlgorithmIdentifiers, the null digest, engines and the
// operating system's entropy.

#include <string.h>

#include <set>

#include <gtest/gtest.h>

#include "ozm_lc/bytestring.h"
#include "ozm_lc/digest.h"
#include "ozm_lc/engine.h"
#include "ozm_lc/err.h"
#include "ozm_lc/obj.h"
#include "ozm_lc/os_entropy.h"
#include "test_util.h"

namespace names_test {

namespace {

using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// Tests the lookup of digest methods by name, number, object and DER AlgorithmIdentifier, then the
// null and BLAKE2b-256 digests, the method slots of an engine, and system entropy. Lookups are
// compared by pointer, so each method must be one shared object whichever route finds it. Failures
// are read from the error queue, which is cleared before the call under test so that an older
// entry cannot be taken for the new one.
TEST(DigestNamesTest, NamesAndNumbers) {
  struct Case {
    const char *name;
    const ozm_lc::DigestMethod *want;
  } cases[] = {
      {"RSA-SHA256", ozm_lc::digest_sha256()},
      {"sha256", ozm_lc::digest_sha256()},
      {"SHA256", ozm_lc::digest_sha256()},
      {"sha-256", nullptr},
      {"ecdsa-with-SHA1", ozm_lc::digest_sha1()},
      {"dsaWithSHA", ozm_lc::digest_sha1()},
      {"md5WithRSAEncryption", ozm_lc::digest_md5()},
      {"SHA512-224", ozm_lc::digest_sha512_224()},
      {"shake256", ozm_lc::digest_shake256()},
      {"MD5-SHA1", ozm_lc::digest_md5_sha1()},
      {"Sha256", nullptr},
      {"", nullptr},
  };
  // Matching is exact: sha256 and SHA256 are both known names, but Sha256 and sha-256 find
  // nothing. Names of signature algorithms resolve to the digest they use.
  for (const Case &c : cases) EXPECT_EQ(ozm_lc::digest_find_by_name(c.name), c.want) << c.name;
  EXPECT_EQ(ozm_lc::digest_by_nid(0), nullptr);
  EXPECT_EQ(ozm_lc::digest_by_nid(979), ozm_lc::digest_shake128());
  EXPECT_EQ(ozm_lc::digest_by_nid(114), ozm_lc::digest_md5_sha1());
  EXPECT_EQ(ozm_lc::digest_by_nid(668), nullptr);
}

TEST(DigestNamesTest, ByObject) {
  EXPECT_EQ(ozm_lc::digest_by_object(ozm_lc::obj_find_by_nid(ozm_lc::OZM_NID_SHA384)),
            ozm_lc::digest_sha384());
  EXPECT_EQ(ozm_lc::digest_by_object(ozm_lc::obj_find_by_nid(ozm_lc::OZM_NID_SHA3_512)),
            ozm_lc::digest_sha3_512());
  // An object read from DER has no nid: found through the OID table.
  static const uint8_t kSha1[] = {0x2b, 0x0e, 0x03, 0x02, 0x1a};
  // With a nid of 0 the lookup has only the five content bytes to go by. They carry no tag or
  // length, and the object points at the static array.
  ozm_lc::Asn1Object parsed = {nullptr, nullptr, 0, 5, kSha1, 0};
  EXPECT_EQ(ozm_lc::digest_by_object(&parsed), ozm_lc::digest_sha1());
  static const uint8_t kSha3[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x08};
  ozm_lc::Asn1Object sha3 = {nullptr, nullptr, 0, 9, kSha3, 0};
  EXPECT_EQ(ozm_lc::digest_by_object(&sha3), nullptr) << "not in the OID table";
}

// The reader only points into der, so the vector must outlive it. Callers keep the bytes in a
// named variable; a temporary would be gone before the first read.
ozm_lc::CBS reader(const std::vector<uint8_t> &der) {
  ozm_lc::CBS cbs;
  ozm_lc::cbs_init(&cbs, der.data(), der.size());
  return cbs;
}

TEST(DigestNamesTest, ParseAlgorithmIdentifier) {
  // A reason of 0 marks a row that must parse. Otherwise 101 stands for a malformed element and
  // 102 for a well-formed one whose OID is not in the table. Parameters may be absent or a single
  // empty NULL: 30 0b holds just the 11-byte OID element, 30 0d adds the two bytes 05 00.
  struct Case {
    const char *der;
    const ozm_lc::DigestMethod *want;
    uint32_t reason;
  } cases[] = {
      {"300b0609608648016503040201", ozm_lc::digest_sha256(), 0},
      {"300d06096086480165030402010500", ozm_lc::digest_sha256(), 0},
      {"300906052b0e03021a0500", ozm_lc::digest_sha1(), 0},
      {"300a06082a864886f70d0204", ozm_lc::digest_md4(), 0},
      {"300f060960864801650304020105000500", nullptr, 101},  // two NULLs
      {"300e0609608648016503040201050100", nullptr, 101},    // NULL with contents
      {"300d06096086480165030402010400", nullptr, 101},      // not a NULL
      {"300b0609608648016503040208", nullptr, 102},          // SHA3-256: not in the table
      {"310b0609608648016503040201", nullptr, 101},          // a SET
      {"", nullptr, 101},
  };
  for (const Case &c : cases) {
    auto der = hex(c.der);
    ozm_lc::CBS cbs = reader(der);
    ozm_lc::err_queue_clear();
    EXPECT_EQ(ozm_lc::digest_parse_algorithm(&cbs), c.want) << c.der;
    uint32_t code = ozm_lc::err_get_error();
    if (c.reason == 0) {
      EXPECT_EQ(code, 0u) << c.der;
      EXPECT_EQ(ozm_lc::cbs_length(&cbs), 0u);
    } else {
      EXPECT_EQ(ozm_lc::err_code_lib(code), 29u) << c.der;
      EXPECT_EQ(ozm_lc::err_code_reason_low12(code), c.reason) << c.der;
    }
  }
  // The reader is left after the element.
  auto two =
      hex("300906052b0e03021a0500"
          "0101ff");
  // The first element takes 2 + 9 = 11 bytes of the 14, so the three bytes 01 01 ff must remain
  // for the next read.
  ozm_lc::CBS cbs = reader(two);
  EXPECT_EQ(ozm_lc::digest_parse_algorithm(&cbs), ozm_lc::digest_sha1());
  EXPECT_EQ(ozm_lc::cbs_length(&cbs), 3u);
}

TEST(DigestNamesTest, MarshalAlgorithmIdentifier) {
  // Output always carries the NULL in these rows, although the parser also accepts its absence.
  // For MD5 the length 0x0c is 2 + 8 bytes of OID element plus 2 of NULL.
  struct Case {
    const ozm_lc::DigestMethod *md;
    const char *der;
  } cases[] = {
      {ozm_lc::digest_sha256(), "300d06096086480165030402010500"},
      {ozm_lc::digest_sha1(), "300906052b0e03021a0500"},
      {ozm_lc::digest_md5(), "300c06082a864886f70d02050500"},
      {ozm_lc::digest_ripemd160(), "300906052b240302010500"},
      {ozm_lc::digest_sha224(), "300d06096086480165030402040500"},
  };
  for (const Case &c : cases) {
    ozm_lc::CBB cbb;
    ASSERT_EQ(ozm_lc::cbb_init_growable(&cbb, 16), 1);
    ASSERT_EQ(ozm_lc::digest_marshal_algorithm(&cbb, c.md), 1);
    EXPECT_EQ(to_hex(ozm_lc::cbb_data(&cbb), ozm_lc::cbb_length(&cbb)), c.der);
    // What we write we read back.
    ozm_lc::CBS cbs;
    ozm_lc::cbs_init(&cbs, ozm_lc::cbb_data(&cbb), ozm_lc::cbb_length(&cbb));
    EXPECT_EQ(ozm_lc::digest_parse_algorithm(&cbs), c.md);
    // Released only after the parse, since cbs reads straight from the builder's buffer.
    ozm_lc::cbb_cleanup(&cbb);
  }
  ozm_lc::CBB cbb;
  ASSERT_EQ(ozm_lc::cbb_init_growable(&cbb, 16), 1);
  ozm_lc::err_queue_clear();
  // SHA3-256 has no entry in the OID table, so writing fails with the same reason, 102, that the
  // parser gives for it.
  EXPECT_EQ(ozm_lc::digest_marshal_algorithm(&cbb, ozm_lc::digest_sha3_256()), 0);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()), 102u);
  ozm_lc::cbb_cleanup(&cbb);
}

TEST(DigestNamesTest, NullDigestDoesNothing) {
  const ozm_lc::DigestMethod *md = ozm_lc::digest_null();
  EXPECT_EQ(ozm_lc::EVP_MD_size(md), 0u);
  EXPECT_EQ(md->ctx_size, 48u);
  uint8_t out[1] = {0x5a};
  // Starts at a value other than 0, so the check below proves that the length was written, while
  // the marker byte in out proves that no digest was.
  unsigned n = 7;
  EXPECT_EQ(ozm_lc::digest_oneshot("abc", 3, out, &n, md, nullptr), 1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(out[0], 0x5a);
}

TEST(DigestNamesTest, Blake2b256ThroughAContext) {
  const ozm_lc::DigestMethod *md = ozm_lc::digest_blake2b256();
  EXPECT_EQ(md->type, 0u);
  EXPECT_EQ(md->ctx_size, 216u);
  EXPECT_EQ(ozm_lc::digest_md_block_size(md), 128u);
  // BLAKE2b-256 of "abc", as Python's hashlib.blake2b(digest_size=32) gives it.
  uint8_t out[32];
  unsigned n = 0;
  ASSERT_EQ(ozm_lc::digest_oneshot("abc", 3, out, &n, md, nullptr), 1);
  EXPECT_EQ(n, 32u);
  EXPECT_EQ(to_hex(out, 32), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
}

TEST(EngineTest, MethodsAndNullEngines) {
  EXPECT_EQ(ozm_lc::engine_get_rsa_method(nullptr), nullptr);
  EXPECT_EQ(ozm_lc::engine_get_ec_method(nullptr), nullptr);
  ozm_lc::err_queue_clear();
  int token;
  auto *ec = reinterpret_cast<const ozm_lc::EcKeyMethod *>(&token);
  EXPECT_EQ(ozm_lc::engine_set_ec_method(nullptr, ec), 0);
  uint32_t code = ozm_lc::err_get_error();
  EXPECT_EQ(ozm_lc::err_code_lib(code), 22u);
  EXPECT_EQ(ozm_lc::err_code_reason_low12(code), 67u);

  ozm_lc::Engine *e = ozm_lc::engine_new();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ozm_lc::engine_get_rsa_method(e), nullptr);
  auto *rsa = reinterpret_cast<const ozm_lc::RsaMethod *>(&token);
  EXPECT_EQ(ozm_lc::engine_set_rsa_method(e, rsa), 1);
  EXPECT_EQ(ozm_lc::engine_set_ec_method(e, ec), 1);
  EXPECT_EQ(ozm_lc::engine_get_rsa_method(e), rsa);
  EXPECT_EQ(ozm_lc::engine_get_ec_method(e), ec);
  EXPECT_EQ(ozm_lc::engine_free(e), 1);
}

TEST(OsEntropyTest, FillsEveryByteAndDiffersBetweenCalls) {
  // Large requests are served in several reads of the source.
  std::vector<uint8_t> a(1 << 20), b(1 << 20);
  // The vectors start out zeroed, so bytes that were never filled would stay 0. Each byte value is
  // expected about 4096 times in 2^20 random bytes, which makes a missing value or 64 trailing
  // zeros practically impossible by chance.
  ozm_lc::rand_os_entropy(a.data(), a.size());
  ozm_lc::rand_os_entropy_wrap(b.data(), b.size());
  EXPECT_NE(a, b);
  // Every byte value shows up in a megabyte of random bytes; an unfilled
  // tail would show as a run of zeros at the end.
  std::set<uint8_t> seen(a.begin(), a.end());
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_NE(std::vector<uint8_t>(a.end() - 64, a.end()), std::vector<uint8_t>(64, 0));
  EXPECT_EQ(ozm_lc::rand_snapshot_generation(), 0u);
}

}  // namespace

}  // namespace names_test
