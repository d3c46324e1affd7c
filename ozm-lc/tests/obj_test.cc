/*
 * Tests the object table and its lookups, the text forms of identifiers, the signature table,
 * objects made at run time, and reading, writing and printing a single object. Two tests walk the
 * built-in numbers 1 to 998: one feeds a row's own names and contents back through the lookups,
 * the other parses its dotted text with OpenSSL and compares contents and names. The tests share
 * one error queue, so they empty it before they rely on a code read from it. Creating objects
 * changes the lookups of the whole process, so that part runs in a child.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "ozm_lc/bio.h"
#include "ozm_lc/err.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/obj.h"
#include "test_util.h"

// OpenSSL serves as the reference for the text forms of object identifiers.
#include <openssl/objects.h>

namespace ozm_lc::obj_test {
namespace {

using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// The last argument 1 asks for the dotted form instead of a name. A negative result becomes a
// marker that equals no dotted text, so a bad row fails the comparison.
std::string numeric_text(const Asn1Object *o) {
  char buf[256];
  int n = obj_object_to_text(buf, sizeof(buf), o, 1);
  return n < 0 ? "<invalid>" : std::string(buf);
}

TEST(ObjTest, LookupsByNumberNameAndOid) {
  err_queue_clear();
  const Asn1Object *undef = obj_find_by_nid(0);
  ASSERT_NE(undef, nullptr);
  EXPECT_STREQ(undef->sn, "UNDEF");
  EXPECT_STREQ(undef->ln, "undefined");
  const Asn1Object *sha256 = obj_find_by_nid(672);
  ASSERT_NE(sha256, nullptr);
  EXPECT_STREQ(sha256->sn, "SHA256");
  EXPECT_EQ(numeric_text(sha256), "2.16.840.1.101.3.4.2.1");
  // 102 is a gap inside the table and 999 lies just past its last number. 999 stays empty here
  // because objects are created in a child process alone.
  for (int nid : {102, 999, -1, 5000}) {
    EXPECT_EQ(obj_find_by_nid(nid), nullptr) << nid;
    EXPECT_EQ(err_get_error(), 0x08000064u) << nid;
  }
  EXPECT_EQ(obj_short_name_to_nid("SHA256"), 672);
  EXPECT_EQ(obj_long_name_to_nid("sha256WithRSAEncryption"), 668);
  EXPECT_EQ(obj_short_name_to_nid("no-such-object"), 0);
  EXPECT_EQ(obj_long_name_to_nid("SHA256"), 0);
  EXPECT_STREQ(obj_nid_to_short_name(OZM_NID_X25519MLKEM768), "X25519MLKEM768");
  EXPECT_STREQ(obj_nid_to_long_name(OZM_NID_RSASSA_PSS), "rsassaPss");
  EXPECT_EQ(obj_nid_to_short_name(118), nullptr);
  EXPECT_EQ(obj_text_to_nid("rsaEncryption"), 6);
  EXPECT_EQ(obj_text_to_nid("1.2.840.113549.1.1.1"), 6);
  EXPECT_EQ(obj_text_to_nid("1.2.3.4.5.6.7"), 0);
  err_queue_clear();
}

TEST(ObjTest, EveryRowIsFoundThroughEachIndex) {
  int rows = 0, with_oid = 0;
  for (int nid = 1; nid <= 998; nid++) {
    const Asn1Object *o = obj_find_by_nid(nid);
    if (o == nullptr) {
      err_queue_clear();
      continue;
    }
    rows++;
    EXPECT_EQ(o->nid, nid);
    EXPECT_EQ(obj_short_name_to_nid(o->sn), nid) << o->sn;
    // Compares the long name of the hit, not its number, so that rows sharing a long name still
    // pass.
    int by_long = obj_long_name_to_nid(o->ln);
    const Asn1Object *hit = obj_find_by_nid(by_long);
    ASSERT_NE(hit, nullptr) << o->ln;
    EXPECT_STREQ(hit->ln, o->ln);
    if (o->length > 0) {
      with_oid++;
      CBS cbs;
      cbs_init(&cbs, o->data, static_cast<size_t>(o->length));
      int found = obj_cbs_to_nid(&cbs);
      if (nid == 379 || nid == 676) {
        EXPECT_TRUE(found == 379 || found == 676);  // both are 1.3
      } else {
        EXPECT_EQ(found, nid) << o->sn;
      }
    }
  }
  // 998 numbers with 987 rows leave 11 gaps, and 85 of the rows have no identifier contents. Both
  // totals have to follow the table when it changes.
  EXPECT_EQ(rows, 987);
  EXPECT_EQ(with_oid, 902);
}

TEST(ObjTest, OidsAgreeWithOpenssl) {
  int compared = 0;
  for (int nid = 1; nid <= 998; nid++) {
    const Asn1Object *o = obj_find_by_nid(nid);
    if (o == nullptr || o->length == 0) {
      err_queue_clear();
      continue;
    }
    // The dotted text is the bridge between the two libraries: OpenSSL encodes it on its own, and
    // the argument 1 keeps it from trying names.
    std::string text = numeric_text(o);
    ASN1_OBJECT *theirs = OBJ_txt2obj(text.c_str(), 1);
    ASSERT_NE(theirs, nullptr) << text;
    // Same DER contents, same dotted text.
    EXPECT_EQ(to_hex(OBJ_get0_data(theirs), OBJ_length(theirs)),
              to_hex(o->data, static_cast<size_t>(o->length)))
        << text;
    char buf[256];
    OBJ_obj2txt(buf, sizeof(buf), theirs, 1);
    EXPECT_EQ(text, buf);
    int their_nid = OBJ_obj2nid(theirs);
    // Object numbers are not compared, just the names OpenSSL has for the same contents. 379 and
    // 676 share their contents, so a lookup cannot tell them apart.
    if (their_nid != NID_undef && nid != 379 && nid != 676) {
      EXPECT_STREQ(OBJ_nid2sn(their_nid), o->sn) << text;
      EXPECT_STREQ(OBJ_nid2ln(their_nid), o->ln) << text;
      compared++;
    }
    ASN1_OBJECT_free(theirs);
  }
  // A floor, not an exact count, as it depends on which identifiers the OpenSSL in use knows. It
  // keeps the test from passing with hardly a name compared.
  EXPECT_GT(compared, 850);
}

TEST(ObjTest, TextConversions) {
  Asn1Object *rsa = obj_text_to_object("1.2.840.113549.1.1.1", 1);
  ASSERT_NE(rsa, nullptr);
  // A parsed object carries number 0 even when the identifier is known; obj_to_nid finds 6 from
  // its contents.
  EXPECT_EQ(rsa->nid, 0);
  EXPECT_EQ(obj_to_nid(rsa), 6);
  char out[64];
  EXPECT_EQ(obj_object_to_text(out, sizeof(out), rsa, 0), 13);
  EXPECT_STREQ(out, "rsaEncryption");
  EXPECT_EQ(obj_object_to_text(out, sizeof(out), rsa, 1), 20);
  EXPECT_STREQ(out, "1.2.840.113549.1.1.1");
  char small[5];
  // The result is the full length of 20 although four characters and the terminator are what fits,
  // so a caller can notice the cut.
  EXPECT_EQ(obj_object_to_text(small, sizeof(small), rsa, 1), 20);
  EXPECT_STREQ(small, "1.2.");
  asn1_object_free(rsa);
  EXPECT_EQ(obj_text_to_object("SHA256", 0), obj_find_by_nid(672));  // the table's object
  err_queue_clear();
  EXPECT_EQ(obj_text_to_object("3.1", 1), nullptr);
  EXPECT_EQ(err_get_error(), 0x08000065u);
  EXPECT_EQ(obj_object_to_text(out, sizeof(out), nullptr, 0), 0);
  EXPECT_STREQ(out, "");
  // 0x86 has its top bit set, which promises another byte, so the number it starts is unfinished.
  // The conversion answers -1 and empties the buffer.
  const uint8_t bad[] = {0x2a, 0x86};
  Asn1Object broken = {nullptr, nullptr, 0, 2, bad, 0};
  EXPECT_EQ(obj_object_to_text(out, sizeof(out), &broken, 1), -1);
  EXPECT_STREQ(out, "");

  CBB cbb;
  cbb_init_growable(&cbb, 0);
  ASSERT_TRUE(obj_nid_to_cbb(&cbb, 672));
  uint8_t *der;
  size_t len;
  ASSERT_TRUE(cbb_finish(&cbb, &der, &len));
  EXPECT_EQ(to_hex(der, len), "0609608648016503040201");
  mem_free(der);
}

TEST(ObjTest, SignatureTable) {
  int sig = 0, md = -1, pk = -1;
  EXPECT_TRUE(obj_find_signature_nid(&sig, 672, 408));
  EXPECT_EQ(sig, 794);
  EXPECT_TRUE(obj_find_signature_nid(&sig, 64, 116));
  EXPECT_EQ(sig, 113);
  EXPECT_FALSE(obj_find_signature_nid(&sig, 672, 949));
  // Digest 0 is a valid key into the table: with key 6 it gives 912, and the search back from 912
  // returns 0 and 6.
  EXPECT_TRUE(obj_find_signature_nid(&sig, 0, 6));
  EXPECT_EQ(sig, 912);
  EXPECT_TRUE(obj_find_signature_nid(&sig, 0, 949));
  EXPECT_EQ(sig, 949);
  EXPECT_TRUE(obj_find_signature_algs(912, &md, &pk));
  EXPECT_EQ(md, 0);
  EXPECT_EQ(pk, 6);
  EXPECT_TRUE(obj_find_signature_algs(70, nullptr, &pk));
  EXPECT_EQ(pk, 67);
  EXPECT_FALSE(obj_find_signature_algs(672, &md, &pk));
}

// In a child process, so that the numbers start at 999 whatever ran before.
int created_objects_child() {
  err_queue_clear();
  // A failed creation returns 0 and uses up no number, so the next object still gets 999.
  int bad = obj_create("3.1", "bad", "bad object");
  uint32_t bad_err = err_get_error();
  int first = obj_create("1.3.6.1.4.1.55555.1", "SHA256", "our sha256");
  int second = obj_create("1.3.6.1.4.1.55555.2", nullptr, "second");
  // The DER contents of the first object. 1.3 packs into 40 + 3 = 0x2b, and 55555 = 3 * 16384 + 50
  // * 128 + 3 becomes 83 b2 03, the top bit marking a byte that is continued.
  const uint8_t contents[] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x83, 0xb2, 0x03, 0x01};
  CBS c;
  cbs_init(&c, contents, sizeof(contents));
  bool ok = bad == 0 && bad_err == 0x08000065u && first == 999 && second == 1000 &&
            obj_short_name_to_nid("SHA256") == 999 && obj_long_name_to_nid("second") == 1000 &&
            obj_cbs_to_nid(&c) == 999 && obj_find_by_nid(1000) != nullptr &&
            strcmp(obj_nid_to_long_name(999), "our sha256") == 0 && obj_find_by_nid(672) != nullptr;
  return ok ? 0 : 1;
}

TEST(ObjTest, CreatedObjectsTakeNumbersFrom999AndShadowBuiltins) {
  EXPECT_EXIT(exit(created_objects_child()), ::testing::ExitedWithCode(0), "");
}

TEST(Asn1ObjectTest, ReadWriteAndPrint) {
  err_queue_clear();
  // The trailing ff lies outside the element: two header bytes and three content bytes move the
  // pointer by 5.
  auto der = hex("06 03 55 04 03 ff");
  const uint8_t *p = der.data();
  Asn1Object *obj = asn1_parse_object_der(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(p, der.data() + 5);
  EXPECT_EQ(obj->nid, 0);
  EXPECT_EQ(to_hex(obj->data, obj->length), "550403");
  EXPECT_EQ(obj_to_nid(obj), OZM_NID_CN);

  // Replacing a caller's object.
  Asn1Object *held = asn1_object_new();
  auto der2 = hex("06 01 2a");
  p = der2.data();
  ASSERT_EQ(asn1_parse_object_der(&held, &p, 3), held);
  EXPECT_EQ(to_hex(held->data, held->length), "2a");
  asn1_object_free(held);

  // In order: a number that begins with the padding byte 0x80, a wrong tag, a last byte that
  // promises another, and empty input. A failure must leave the read position alone.
  struct Bad {
    const char *der;
    uint32_t reason;
  } bads[] = {{"06 02 80 01", 146}, {"04 01 00", 109}, {"06 02 2a 86", 146}, {"", 109}};
  for (const auto &b : bads) {
    auto bytes = hex(b.der);
    p = bytes.data();
    EXPECT_EQ(asn1_parse_object_der(nullptr, &p, static_cast<long>(bytes.size())), nullptr);
    EXPECT_EQ(p, bytes.data());
    EXPECT_EQ(err_get_error(), 0x0c000000u | b.reason) << b.der;
  }
  const uint8_t *q = der.data();
  // A negative length fails without queuing an error; the loop above has already taken out its
  // own.
  EXPECT_EQ(asn1_parse_object_der(nullptr, &q, -1), nullptr);
  EXPECT_EQ(err_get_error(), 0u);

  uint8_t *out = nullptr;
  EXPECT_EQ(asn1_object_to_der(obj_find_by_nid(0), &out), -1);
  EXPECT_EQ(err_get_error(), 0x0c000086u);
  EXPECT_EQ(asn1_object_to_der(nullptr, &out), -1);
  EXPECT_EQ(err_get_error(), 0x0c000043u);
  // The byte vector dies at the end of this statement, so the encoding below relies on the
  // contents having been copied.
  Asn1Object *small = asn1_object_create(0, hex("2a 03").data(), 2, nullptr, nullptr);
  ASSERT_EQ(asn1_object_to_der(small, &out), 4);
  EXPECT_EQ(to_hex(out, 4), "06022a03");
  mem_free(out);
  asn1_object_free(small);
  asn1_object_free(const_cast<Asn1Object *>(obj_find_by_nid(672)));  // built-in: left alone
  EXPECT_STREQ(obj_nid_to_short_name(672), "SHA256");

  FILE *f = tmpfile();
  // The stream has to outlive the bio, because it is rewound and read back after the release.
  Bio *bio = bio_from_stream(f, OZM_BIO_NOCLOSE);
  EXPECT_EQ(asn1_object_print(bio, obj), 10);  // "commonName"
  EXPECT_EQ(asn1_object_print(bio, nullptr), 4);
  // A text longer than the 80-byte first try is rendered again in full.
  std::string dotted = "1.3.6.1.4.1";
  while (dotted.size() < 100) dotted += ".123456789";
  // The start has 11 characters and a step adds 10, so the text stops at 101.
  Asn1Object *long_oid = obj_text_to_object(dotted.c_str(), 1);
  ASSERT_NE(long_oid, nullptr);
  EXPECT_EQ(asn1_object_print(bio, long_oid), static_cast<int>(dotted.size()));
  asn1_object_free(long_oid);
  bio_release(bio);
  rewind(f);
  char buf[256] = {0};
  EXPECT_GT(fread(buf, 1, sizeof(buf) - 1, f), 0u);
  fclose(f);
  EXPECT_EQ(std::string(buf), "commonNameNULL" + dotted);
  asn1_object_free(obj);
}

}  // namespace
}  // namespace ozm_lc::obj_test
