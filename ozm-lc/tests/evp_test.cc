// Key envelopes and key-operation contexts: ownership words, the saturating
// reference count, typed access on a wrong type, raw keys, comparison and
// parameters, TLS points, and the operation checks of contexts.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>

#include "evp_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/curve25519.h"
#include "ozm_lc/dh.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/hmac.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/rsa.h"

namespace evp_test {

namespace lc = ozm_lc;
using ozm_lc_test::Ctx;
using ozm_lc_test::Envelope;
using ozm_lc_test::hex;
using ozm_lc_test::last_error;

namespace {

// Library number in the (library, reason) pairs that last_error returns. The checks compare both
// halves, so a failure reported by the wrong layer is caught as well as a wrong reason. The pair
// (0, 0) stands for a call that recorded nothing, so those checks also depend on earlier
// last_error calls having left no old entry behind.
constexpr int kEvp = 6;
// Several null-argument checks below expect this number instead of kEvp, with reason 67. Which of
// the two applies depends on the function called, so the expected library has to be chosen per
// call.
constexpr int kCrypto = 14;

// Builds an envelope around a new EC key. With generate set to false the key holds the curve but
// no point, which suits checks that need just the type, or a peer whose point is filled in later.
Envelope ec_envelope(int curve, bool generate = true) {
  lc::EcKey *ec = lc::ec_key_new_by_nid(curve);
  EXPECT_NE(ec, nullptr);
  if (generate) {
    EXPECT_EQ(lc::ec_key_generate(ec), 1);
  }
  Envelope key(lc::evp_pkey_create());
  // Adopting moves the single reference into the envelope, so ec is not released here; freeing the
  // returned Envelope frees the key too.
  EXPECT_EQ(lc::evp_pkey_adopt_ec_key(key.get(), ec), 1);
  return key;
}

// Returns the text attached to the newest queued error, or an empty string when that error has
// none. It gets there by draining the whole queue, so a caller that also wants the error code must
// peek at it first.
std::string last_error_text() {
  const char *data = nullptr;
  int flags = 0;
  uint32_t code = 0, newest = 0;
  std::string text;
  // Entries come out oldest first and each round overwrites text, so the last one read wins. With
  // two queued errors, "a" and then one without text, the result is "" and not "a".
  while ((code = lc::err_get_error_line_data(nullptr, nullptr, &data, &flags)) != 0) {
    newest = code;
    text = data != nullptr ? data : "";
  }
  (void)newest;
  return text;
}

// ---- Ownership words ----

// One typed key family: how to make a key, read its reference count, and
// the four ownership words of the envelope.
struct Family {
  const char *name;
  int type;
  // Hands back a fresh key whose one reference belongs to the caller.
  std::function<void *()> make;
  std::function<uint32_t(void *)> refs;
  std::function<void(void *)> release;
  // Both put the key into an envelope and differ in who pays: adopt takes over the caller's
  // reference, share adds one of its own.
  std::function<int(lc::EVP_PKEY *, void *)> adopt, share;
  // Both return the key inside the envelope: peek without touching the count, ref with an added
  // reference that the caller must give back through release.
  std::function<void *(const lc::EVP_PKEY *)> peek, ref;
};

// The library spells the same four roles differently per family: share is set1 for RSA and DH, and
// DH says get0 and get1 where the others say peek and ref. The table maps them onto common names,
// so a new family needs a row here and no new test body.
std::vector<Family> families() {
  return {
      {"rsa", lc::PKEY_TYPE_RSA,
       [] { return static_cast<void *>(ozm_lc_test::load_rsa_key(2048, 65537).release()); },
       [](void *k) { return static_cast<lc::RsaKey *>(k)->ref_count; },
       [](void *k) { lc::rsa_release(static_cast<lc::RsaKey *>(k)); },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_adopt_rsa(e, static_cast<lc::RsaKey *>(k));
       },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_set1_rsa(e, static_cast<lc::RsaKey *>(k));
       },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_rsa(e)); },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_ref_rsa(e)); }},
      {"ec", lc::PKEY_TYPE_EC,
       [] { return static_cast<void *>(lc::ec_key_new_by_nid(lc::OZM_NID_prime256v1)); },
       [](void *k) { return static_cast<lc::EcKey *>(k)->ref_count; },
       [](void *k) { lc::ec_key_release(static_cast<lc::EcKey *>(k)); },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_adopt_ec_key(e, static_cast<lc::EcKey *>(k));
       },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_share_ec_key(e, static_cast<lc::EcKey *>(k));
       },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_ec_key(e)); },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_ref_ec_key(e)); }},
      {"dsa", lc::PKEY_TYPE_DSA, [] { return static_cast<void *>(lc::dsa_new()); },
       [](void *k) { return static_cast<lc::DsaKey *>(k)->ref_count; },
       [](void *k) { lc::dsa_free(static_cast<lc::DsaKey *>(k)); },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_adopt_dsa(e, static_cast<lc::DsaKey *>(k));
       },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_share_dsa(e, static_cast<lc::DsaKey *>(k));
       },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_dsa(e)); },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_ref_dsa(e)); }},
      {"dh", lc::PKEY_TYPE_DH, [] { return static_cast<void *>(lc::dh_ffdhe2048()); },
       [](void *k) { return static_cast<lc::DhKey *>(k)->ref_count; },
       [](void *k) { lc::dh_release(static_cast<lc::DhKey *>(k)); },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_adopt_dh(e, static_cast<lc::DhKey *>(k));
       },
       [](lc::EVP_PKEY *e, void *k) {
         return lc::evp_pkey_set1_dh(e, static_cast<lc::DhKey *>(k));
       },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_get0_dh(e)); },
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_get1_dh(e)); }},
  };
}

// Follows one key's count through each ownership word: 1 when made, 2 after share, 3 after ref, 2
// after release, 1 once the sharing envelope is gone, and still 1 after adopt because the
// reference only changes hands.
TEST(EvpEnvelope, OwnershipWordsMoveOrTakeReferences) {
  for (const Family &f : families()) {
    SCOPED_TRACE(f.name);
    void *key = f.make();
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(f.refs(key), 1u);

    // share: caller and envelope hold one each.
    Envelope shared(lc::evp_pkey_create());
    ASSERT_EQ(f.share(shared.get(), key), 1);
    EXPECT_EQ(lc::evp_pkey_type(shared.get()), f.type);
    EXPECT_EQ(f.refs(key), 2u);
    // peek borrows; ref hands out one more.
    EXPECT_EQ(f.peek(shared.get()), key);
    EXPECT_EQ(f.refs(key), 2u);
    void *extra = f.ref(shared.get());
    EXPECT_EQ(extra, key);
    EXPECT_EQ(f.refs(key), 3u);
    f.release(extra);
    // Destroying the envelope has to drop its own reference and no more; the key stays valid
    // because the caller's reference from make is still there.
    shared.reset();
    EXPECT_EQ(f.refs(key), 1u);

    // adopt: the caller's reference moves into the envelope.
    Envelope adopted(lc::evp_pkey_create());
    // From here on the envelope owns the last reference, so the test must not release key itself.
    ASSERT_EQ(f.adopt(adopted.get(), key), 1);
    EXPECT_EQ(f.refs(key), 1u);
    EXPECT_EQ(lc::evp_pkey_peek_key(adopted.get()), key);
    // Adopting null keeps the type but drops the earlier key.
    EXPECT_EQ(f.adopt(adopted.get(), nullptr), 0);
    EXPECT_EQ(lc::evp_pkey_type(adopted.get()), f.type);
    EXPECT_EQ(lc::evp_pkey_peek_key(adopted.get()), nullptr);
    // The 0 returned for a null key is a plain result and leaves no queue entry.
    EXPECT_EQ(last_error(), std::make_pair(0, 0));
  }
}

// Runs typed readers against envelopes of matching and foreign types. A mismatch must give null
// plus a reason that belongs to the reader, whatever the envelope holds.
TEST(EvpEnvelope, TypedAccessOnAWrongTypeRecordsItsReason) {
  struct Case {
    const char *envelope;
    const char *accessor;
    bool found;
    int reason;
  };
  // Envelopes of each type; an RSA-PSS envelope holds an RSA key too.
  std::map<std::string, Envelope> keys;
  keys["rsa"].reset(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(keys["rsa"].get(), ozm_lc_test::load_rsa_key(2048, 65537).release());
  keys["rsa-pss"].reset(lc::evp_pkey_create());
  // The type is passed explicitly because the envelope must be marked RSA-PSS while holding an
  // ordinary RSA key.
  ASSERT_EQ(lc::evp_pkey_adopt_by_type(keys["rsa-pss"].get(), lc::PKEY_TYPE_RSA_PSS,
                                       ozm_lc_test::load_rsa_key(2048, 65537).release()),
            1);
  // A curve without a point is enough, since the readers look at the envelope's type and not at
  // the key's contents.
  keys["ec"] = ec_envelope(lc::OZM_NID_prime256v1, false);
  keys["dsa"].reset(lc::evp_pkey_create());
  lc::evp_pkey_adopt_dsa(keys["dsa"].get(), lc::dsa_new());
  keys["dh"].reset(lc::evp_pkey_create());
  lc::evp_pkey_adopt_dh(keys["dh"].get(), lc::dh_ffdhe2048());
  static const uint8_t kSeed[32] = {1};
  // Ed25519 has a key record but no typed reader in the table below, so it serves as a foreign
  // type for the RSA and DH readers.
  keys["ed25519"].reset(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr, kSeed, 32));

  std::map<std::string, std::function<void *(const lc::EVP_PKEY *)>> peek = {
      {"rsa", [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_rsa(e)); }},
      {"ec",
       [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_ec_key(e)); }},
      {"dsa", [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_peek_dsa(e)); }},
      {"dh", [](const lc::EVP_PKEY *e) { return static_cast<void *>(lc::evp_pkey_get0_dh(e)); }},
  };
  // The expected reason follows the second column: 107 for the RSA reader, 106 for EC, 108 for DSA
  // and 139 for DH. For example "ec" and "ed25519" both give 107 when read as RSA, and "rsa-pss"
  // read as RSA succeeds.
  const Case cases[] = {
      {"rsa", "rsa", true, 0},        {"rsa-pss", "rsa", true, 0}, {"ec", "rsa", false, 107},
      {"ed25519", "rsa", false, 107}, {"rsa", "ec", false, 106},   {"rsa-pss", "ec", false, 106},
      {"dsa", "ec", false, 106},      {"ec", "ec", true, 0},       {"ec", "dsa", false, 108},
      {"dh", "dsa", false, 108},      {"dsa", "dsa", true, 0},     {"dsa", "dh", false, 139},
      {"ed25519", "dh", false, 139},  {"dh", "dh", true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.envelope) + " through " + c.accessor);
    // Starts each case with an empty queue, so that the (0, 0) check after a hit cannot be upset
    // by an entry left from building the envelopes or from the previous case.
    lc::err_queue_clear();
    void *got = peek[c.accessor](keys[c.envelope].get());
    EXPECT_EQ(got != nullptr, c.found);
    if (c.found) {
      // A hit must return the very pointer stored in the envelope, not a copy, which is what makes
      // peek a borrow.
      EXPECT_EQ(got, keys[c.envelope]->key);
      EXPECT_EQ(last_error(), std::make_pair(0, 0));
    } else {
      EXPECT_EQ(last_error(), std::make_pair(kEvp, c.reason));
    }
  }
  // The generic peek answers for the typed families only, silently.
  EXPECT_EQ(lc::evp_pkey_peek_key(keys["ed25519"].get()), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  EXPECT_EQ(lc::evp_pkey_peek_key(nullptr), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kCrypto, 67));
}

// A count that has reached 0xFFFFFFFF is stuck: neither add_ref nor release changes it, so an
// object whose true count is no longer known is leaked instead of being freed too early.
TEST(EvpEnvelope, SaturatedReferenceCountNeverFrees) {
  lc::RsaKey *rsa = ozm_lc_test::load_rsa_key(2048, 65537).release();
  lc::EVP_PKEY *key = lc::evp_pkey_create();
  // The test keeps its own RSA reference beside the envelope's. That makes rsa->ref_count readable
  // after the envelope is gone, and the drop from 2 to 1 shows the moment its contents are freed.
  ASSERT_EQ(lc::evp_pkey_set1_rsa(key, rsa), 1);
  ASSERT_EQ(rsa->ref_count, 2u);

  lc::evp_pkey_release(nullptr);  // ignored
  // Writes the field directly, because reaching the limit through add_ref would take over four
  // billion calls.
  key->references = 0xFFFFFFFFu;
  lc::evp_pkey_add_ref(key);
  EXPECT_EQ(key->references, 0xFFFFFFFFu);
  for (int i = 0; i < 3; i++) lc::evp_pkey_release(key);
  EXPECT_EQ(key->references, 0xFFFFFFFFu);
  EXPECT_EQ(rsa->ref_count, 2u);  // the envelope still holds its key

  // Counted normally, the last release frees the contents.
  key->references = 2;
  lc::evp_pkey_release(key);
  EXPECT_EQ(rsa->ref_count, 2u);
  // The envelope is freed by this call, so only rsa may be looked at afterwards.
  lc::evp_pkey_release(key);
  EXPECT_EQ(rsa->ref_count, 1u);
  lc::rsa_release(rsa);
}

// ---- Types, names, sizes ----

TEST(EvpEnvelope, SetTypeByNumberAndName) {
  // With a null envelope the call works as a lookup: 1 if the type number is known, 0 if not, and
  // nothing is changed.
  EXPECT_EQ(lc::evp_pkey_set_type(nullptr, lc::PKEY_TYPE_X25519), 1);
  EXPECT_EQ(lc::evp_pkey_set_type(nullptr, 12345), 0);
  // The error text carries the rejected number, which tells a caller which algorithm was asked
  // for. Reading it also empties the queue for the cases that follow.
  EXPECT_EQ(last_error_text(), "algorithm 12345");

  struct Case {
    const char *name;
    long len;
    int type;
  };
  // The length decides how much of the name counts. "RSAX" with 3 is read as "RSA" and succeeds,
  // "RS" with 2 is no match, "EC" with -1 is refused and so is not measured like a C string, and
  // "DHX" with 4 takes in the terminating zero. Type 0 marks a refusal.
  const Case cases[] = {
      {"rsa-pss", 7, lc::PKEY_TYPE_RSA_PSS},
      {"ED25519ph", 9, lc::PKEY_TYPE_ED25519PH},
      {"pq dsa", 6, lc::PKEY_TYPE_PQDSA},
      {"RSAX", 3, lc::PKEY_TYPE_RSA},
      {"RS", 2, 0},
      {"EC", -1, 0},
      {"DHX", 4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Envelope key(lc::evp_pkey_create());
    int ok = lc::evp_pkey_set_type_by_name(key.get(), c.name, c.len);
    // The comparison yields 0 or 1, so a success must return exactly 1 and a refusal exactly 0.
    EXPECT_EQ(ok, c.type != 0);
    // For a refused name the expected type is 0, which shows that the envelope was left untyped.
    EXPECT_EQ(lc::evp_pkey_type(key.get()), c.type);
    if (c.type == 0) {
      // Peeks before the next line, because last_error_text drains the queue and the code would be
      // gone.
      EXPECT_EQ(lc::err_code_reason(lc::err_peek_newest()), 128u);
      // A name has no number to report, so the text says 0 here, unlike the lookup by number
      // above.
      EXPECT_EQ(last_error_text(), "algorithm 0");
    }
  }
}

// Checks size, bit count and missing parameters per type, and that asking is silent even for an
// envelope with nothing in it.
TEST(EvpEnvelope, MeasurementsPerType) {
  Envelope rsa(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(rsa.get(), ozm_lc_test::load_rsa_key(3072, 65537).release());
  Envelope p521 = ec_envelope(lc::OZM_NID_secp521r1);
  // The seed is 32 bytes of 0x77. The vector returned by hex is a temporary that lives until the
  // end of the full expression, so its data() stays valid for the duration of the call.
  Envelope ed(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr,
                                           hex(std::string(64, '7')).data(), 32));
  Envelope mac(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, nullptr, 0));
  Envelope bare(lc::evp_pkey_create());
  Envelope no_group(lc::evp_pkey_create());
  // An EC key allocated without a curve: the envelope has its type, but the group is absent. It is
  // the one case below with missing set to 1.
  lc::evp_pkey_adopt_ec_key(no_group.get(), lc::ec_key_alloc());
  struct Case {
    const char *name;
    lc::EVP_PKEY *key;
    int size, bits, missing;
  };
  // For RSA the size is the modulus length, 3072 / 8 = 384. For P-521 it is the longest DER
  // signature: each integer may need 66 bytes, a sign byte and a 2-byte header, 69 in total; two
  // make 138, and the 3-byte sequence header brings 141.
  const Case cases[] = {
      {"rsa", rsa.get(), 384, 3072, 0},  {"p521", p521.get(), 141, 521, 0},
      {"ed25519", ed.get(), 64, 253, 0}, {"hmac", mac.get(), 64, 0, 0},
      {"empty", bare.get(), 0, 0, 0},    {"ec without curve", no_group.get(), 0, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lc::evp_pkey_size(c.key), c.size);
    EXPECT_EQ(lc::evp_pkey_key_bits(c.key), c.bits);
    EXPECT_EQ(lc::evp_pkey_missing_parameters(c.key), c.missing);
    EXPECT_EQ(lc::evp_pkey_is_opaque(c.key), 0);
    // The zeros reported for the empty envelope and the key without a curve are answers and not
    // failures, so nothing may be queued.
    EXPECT_EQ(last_error(), std::make_pair(0, 0));
  }
  EXPECT_EQ(lc::evp_pkey_size(nullptr), 0);
}

// ---- Comparison and parameters ----

TEST(EvpEnvelope, CompareAndCopyParameters) {
  // The comparison calls share one scale: 1 for equal, 0 for different, -1 for different key types
  // and -2 when the type has no such comparison. Only 1 means equal, so a result must not be
  // tested as a plain truth value.
  Envelope a = ec_envelope(lc::OZM_NID_prime256v1);
  Envelope b = ec_envelope(lc::OZM_NID_prime256v1);
  Envelope c = ec_envelope(lc::OZM_NID_secp384r1);
  Envelope rsa(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(rsa.get(), ozm_lc_test::load_rsa_key(2048, 65537).release());
  Envelope mac1(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, (const uint8_t *)"k", 1));
  Envelope mac2(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, (const uint8_t *)"k", 1));

  EXPECT_EQ(lc::evp_pkey_cmp(rsa.get(), a.get()), -1);
  // Both envelopes hold the same one-byte key, and still the answer is -2, because HMAC keys are
  // not compared at all.
  EXPECT_EQ(lc::evp_pkey_cmp(mac1.get(), mac2.get()), -2);
  EXPECT_EQ(lc::evp_pkey_cmp(a.get(), a.get()), 1);
  EXPECT_EQ(lc::evp_pkey_cmp(a.get(), b.get()), 0);  // same curve, other point
  EXPECT_EQ(lc::evp_pkey_cmp(a.get(), c.get()), 0);  // other curve
  EXPECT_EQ(lc::evp_pkey_cmp(rsa.get(), rsa.get()), 1);
  EXPECT_EQ(lc::evp_pkey_compare_parameters(a.get(), b.get()), 1);
  EXPECT_EQ(lc::evp_pkey_compare_parameters(a.get(), c.get()), 0);
  // Even an RSA key against itself gives -2: there are no separate domain parameters to compare,
  // although the full comparison just above returns 1.
  EXPECT_EQ(lc::evp_pkey_compare_parameters(rsa.get(), rsa.get()), -2);

  // Into an empty envelope: it takes the type and the curve.
  Envelope empty(lc::evp_pkey_create());
  ASSERT_EQ(lc::evp_pkey_copy_parameters(empty.get(), c.get()), 1);
  EXPECT_EQ(lc::evp_pkey_type(empty.get()), lc::PKEY_TYPE_EC);
  EXPECT_EQ(lc::evp_pkey_compare_parameters(empty.get(), c.get()), 1);
  // Just the curve was copied. The source has a public point, and it must not appear in the
  // target.
  EXPECT_EQ(lc::ec_key_get_public(lc::evp_pkey_peek_ec_key(empty.get())), nullptr);
  // Same curve: nothing to copy; another curve or type: refused.
  EXPECT_EQ(lc::evp_pkey_copy_parameters(a.get(), b.get()), 1);
  // Copying does not replace a curve that is already set. The refusal has reason 104 for a
  // different curve and 103, below, for a different type, so callers can tell the two apart.
  EXPECT_EQ(lc::evp_pkey_copy_parameters(a.get(), c.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 104));
  EXPECT_EQ(lc::evp_pkey_copy_parameters(rsa.get(), c.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 103));
  Envelope no_group(lc::evp_pkey_create());
  lc::evp_pkey_adopt_ec_key(no_group.get(), lc::ec_key_alloc());
  // Here the source is at fault: its EC key has no curve to give, which is reported with its own
  // reason, 118.
  EXPECT_EQ(lc::evp_pkey_copy_parameters(a.get(), no_group.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 118));
}

// ---- Raw keys ----

// RFC 8032, section 7.1, test 1.
const char kEdSeed[] = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
// These constants are compared as text with what to_hex prints, so the letter case of the digits
// matters and not just their value.
const char kEdPublic[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// Signature over the empty message. The two adjacent literals join into one string of 128 digits,
// the printed form of 64 bytes.
const char kEdSignature[] =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b4"
    "6bd25bf5f0595bbe24655141438e7a100b";
// RFC 7748, section 6.1.
const char kXAlicePrivate[] = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
const char kXAlicePublic[] = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
const char kXBobPublic[] = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// What Alice's private key and Bob's public key must agree on; X25519Derive checks against it.
const char kXShared[] = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

// Takes each raw key in and out again. The readers share one protocol: with a null buffer they
// report the needed length, otherwise len gives the capacity on entry and the number of bytes
// written on return.
TEST(EvpEnvelope, RawKeysInAndOut) {
  struct Case {
    int type;
    const char *priv, *pub;
  };
  const Case cases[] = {
      {lc::PKEY_TYPE_ED25519, kEdSeed, kEdPublic},
      {lc::PKEY_TYPE_ED25519PH, kEdSeed, kEdPublic},
      {lc::PKEY_TYPE_X25519, kXAlicePrivate, kXAlicePublic},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<uint8_t> priv = hex(c.priv), pub = hex(c.pub);
    Envelope key(lc::evp_pkey_set_raw_private(c.type, nullptr, priv.data(), 32));
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(lc::evp_pkey_type(key.get()), c.type);
    size_t len = 0;
    // The private half alone was given, so the public half reported here was derived from it when
    // the envelope was built.
    ASSERT_EQ(lc::evp_pkey_get_raw_public(key.get(), nullptr, &len), 1);
    EXPECT_EQ(len, 32u);
    uint8_t out[32];
    // One byte less than the 32 needed: the call must fail with reason 100 instead of writing a
    // shortened key.
    len = 31;
    EXPECT_EQ(lc::evp_pkey_get_raw_public(key.get(), out, &len), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
    len = 32;
    ASSERT_EQ(lc::evp_pkey_get_raw_public(key.get(), out, &len), 1);
    EXPECT_EQ(ozm_lc_test::to_hex(out, 32), c.pub);
    // Reuses len, which the successful call above left at 32, the capacity this call needs.
    ASSERT_EQ(lc::evp_pkey_get_raw_private(key.get(), out, &len), 1);
    EXPECT_EQ(ozm_lc_test::to_hex(out, 32), c.priv);

    // A public-only key has no private half, and no stale bytes in it.
    Envelope pub_only(lc::evp_pkey_set_raw_public(c.type, nullptr, pub.data(), 32));
    ASSERT_NE(pub_only, nullptr);
    EXPECT_EQ(lc::evp_pkey_get_raw_private(pub_only.get(), out, &len), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 130));
    static const uint8_t kZero[32] = {};
    // X25519 records keep the public half first, Ed25519 records the seed.
    size_t private_at = c.type == lc::PKEY_TYPE_X25519 ? 32 : 0;
    EXPECT_EQ(memcmp(static_cast<uint8_t *>(pub_only->key) + private_at, kZero, 32), 0);
    // One side has a private half and the other does not, yet they count as equal, so only public
    // halves are compared. Ed25519ph has no comparison and answers -2.
    EXPECT_EQ(lc::evp_pkey_cmp(key.get(), pub_only.get()),
              c.type == lc::PKEY_TYPE_ED25519PH ? -2 : 1);

    // Raw lengths must match exactly; 31 bytes are refused with reason 102 and not padded.
    EXPECT_EQ(lc::evp_pkey_set_raw_private(c.type, nullptr, priv.data(), 31), nullptr);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 102));
  }

  // HMAC keys have a private form only; other types have neither.
  EXPECT_EQ(lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_HMAC, nullptr, (const uint8_t *)"k", 1),
            nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));
  EXPECT_EQ(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_RSA, nullptr, (const uint8_t *)"k", 1),
            nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 128));
  Envelope mac(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_HMAC, nullptr, (const uint8_t *)"secret", 6));
  ASSERT_NE(mac, nullptr);
  uint8_t out[8];
  size_t len = sizeof(out);
  // The 8-byte buffer is larger than the key, so len comes back as 6 and the string below is built
  // from that and not from the buffer size.
  ASSERT_EQ(lc::evp_pkey_get_raw_private(mac.get(), out, &len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(out), len), "secret");
  EXPECT_EQ(lc::evp_pkey_get_raw_public(mac.get(), out, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  // A raw key into an envelope that already holds one is refused silently.
  EXPECT_EQ(mac->method->set_raw_private(mac.get(), (const uint8_t *)"x", 1, nullptr, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));

  // Null with length 0 is a valid, empty HMAC key, while null with length 4 further down is
  // refused. Neither records an error, so the caller has only the null result to go by.
  Envelope empty_mac(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, nullptr, 0));
  ASSERT_NE(empty_mac, nullptr);
  len = sizeof(out);
  ASSERT_EQ(lc::evp_pkey_get_raw_private(empty_mac.get(), out, &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, nullptr, 4), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  // The type is checked here too: a key type without MAC support fails with reason 125, unlike the
  // silent refusal of a null pointer with a length.
  EXPECT_EQ(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_RSA, nullptr, out, 4), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
}

// Exercises the bare key holder. Setting and copying both replace what it held before, so after
// "abc" and then "xy" nothing of the longer key may show in key_len.
TEST(EvpEnvelope, HmacKeyHolder) {
  lc::HmacKey holder = {};
  EXPECT_EQ(lc::hmac_key_set(nullptr, (const uint8_t *)"a", 1), 0);
  ASSERT_EQ(lc::hmac_key_set(&holder, (const uint8_t *)"abc", 3), 1);
  EXPECT_EQ(holder.key_len, 3u);
  // Points at the literal and owns nothing; the copy below must bring the bytes into the holder's
  // own storage.
  lc::PkeyBytes source = {(const uint8_t *)"xy", 2};
  ASSERT_EQ(lc::hmac_key_copy(&holder, &source), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(holder.key), holder.key_len), "xy");
  EXPECT_EQ(lc::hmac_key_copy(&holder, nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(kCrypto, 67));
  // A null key clears the holder whatever length comes with it: the 5 is ignored and key_len
  // becomes 0. It also leaves the holder without a buffer, so the test has nothing to free.
  ASSERT_EQ(lc::hmac_key_set(&holder, nullptr, 5), 1);
  EXPECT_EQ(holder.key, nullptr);
  EXPECT_EQ(holder.key_len, 0u);
}

// ---- TLS points ----

TEST(EvpEnvelope, TlsPoints) {
  // Sends key shares out of one envelope and into another in the form used by TLS. The getter
  // allocates the buffer, and the caller releases it with mem_free.
  Envelope ours = ec_envelope(lc::OZM_NID_prime256v1);
  uint8_t *point = nullptr;
  size_t len = lc::evp_pkey_get_tls_point(ours.get(), &point);
  // Uncompressed P-256 point: one format byte, 4, then two 32-byte coordinates, 1 + 32 + 32 = 65.
  ASSERT_EQ(len, 65u);
  EXPECT_EQ(point[0], 4);

  // The receiving envelope needs its curve beforehand, because the point is interpreted on the
  // curve the key already has.
  Envelope peer = ec_envelope(lc::OZM_NID_prime256v1, false);
  ASSERT_EQ(lc::evp_pkey_set_tls_point(peer.get(), point, len), 1);
  EXPECT_EQ(lc::evp_pkey_cmp(ours.get(), peer.get()), 1);
  // Compressed forms are refused.
  std::vector<uint8_t> compressed(point, point + 33);
  compressed[0] = 2;
  EXPECT_EQ(lc::evp_pkey_set_tls_point(peer.get(), compressed.data(), 33), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 6));
  // A zero length is told apart from a malformed point: reason 133 here, 6 above.
  EXPECT_EQ(lc::evp_pkey_set_tls_point(peer.get(), point, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 133));
  lc::mem_free(point);

  Envelope k1 = ec_envelope(lc::OZM_NID_secp256k1);
  // Must be null before the failing call, so that the check after it shows that no buffer was
  // handed out.
  point = nullptr;
  EXPECT_EQ(lc::evp_pkey_get_tls_point(k1.get(), &point), 0u);
  EXPECT_EQ(point, nullptr);
  // The getter's own error is not examined; clearing it makes sure that the next check sees the
  // error of the curve check.
  lc::err_queue_clear();
  EXPECT_EQ(lc::evp_ec_key_check_tls_curve(lc::evp_pkey_peek_ec_key(k1.get())), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 129));

  std::vector<uint8_t> bob = hex(kXBobPublic);
  Envelope x(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_X25519, nullptr, hex(kXAlicePrivate).data(), 32));
  // The envelope starts with Alice's pair, and setting the point replaces the public half, so
  // reading it back gives Bob's key.
  ASSERT_EQ(lc::evp_pkey_set_tls_point(x.get(), bob.data(), 32), 1);
  ASSERT_EQ(lc::evp_pkey_get_tls_point(x.get(), &point), 32u);
  EXPECT_EQ(ozm_lc_test::to_hex(point, 32), kXBobPublic);
  lc::mem_free(point);
  EXPECT_EQ(lc::evp_pkey_set_tls_point(x.get(), bob.data(), 31), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 6));

  Envelope mac(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr, nullptr, 0));
  EXPECT_EQ(lc::evp_pkey_set_tls_point(mac.get(), bob.data(), 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 129));
  // A null envelope is reported here under kEvp, although several other null checks in these tests
  // expect kCrypto.
  EXPECT_EQ(lc::evp_pkey_set_tls_point(nullptr, bob.data(), 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 67));
}

TEST(EvpEnvelope, DigestShortNames) {
  EXPECT_STREQ(lc::evp_md_short_name(lc::digest_sha256()), "SHA256");
  EXPECT_STREQ(lc::evp_md_short_name_alias(lc::digest_sha3_512()), "SHA3-512");
  // A null digest has no name; the result is null and not an empty string.
  EXPECT_EQ(lc::evp_md_short_name(nullptr), nullptr);
}

// ---- Contexts ----

TEST(EvpContext, CreationAndLookup) {
  // A null key gives a null context without an error, whereas an unknown type number, next,
  // records both a reason and a text.
  EXPECT_EQ(lc::evp_pkey_ctx_create_for_key(nullptr, nullptr), nullptr);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  EXPECT_EQ(lc::evp_pkey_ctx_create_for_type(12345, nullptr), nullptr);
  // Read by peeking, since last_error_text on the next line consumes the entry.
  EXPECT_EQ(lc::err_code_reason(lc::err_peek_newest()), 128u);
  EXPECT_EQ(last_error_text(), "algorithm 12345");

  Envelope key = ec_envelope(lc::OZM_NID_prime256v1);
  // Counts are compared relative to this value. The context takes one reference when created and
  // returns it when the inner scope ends.
  uint32_t refs = key->references;
  {
    Ctx ctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(key->references, refs + 1);
    EXPECT_EQ(lc::evp_pkey_ctx_get_key(ctx.get()), key.get());
    EXPECT_EQ(ctx->method->type, lc::PKEY_TYPE_EC);
    // Zero means that no init call has chosen an operation yet. Several calls in OperationChecks
    // fail for that reason.
    EXPECT_EQ(ctx->operation, 0u);
  }
  EXPECT_EQ(key->references, refs);
  for (int type :
       {lc::PKEY_TYPE_EC, lc::PKEY_TYPE_ED25519, lc::PKEY_TYPE_ED25519PH, lc::PKEY_TYPE_X25519}) {
    EXPECT_EQ(lc::evp_pkey_method_find(type)->type, type);
  }
}

// Walks through the refusals that protect a context from being used for the wrong job. Reason 123
// means no operation was chosen, 126 that another one was, 114 that a command does not fit the
// current one, and 125 that the method does not support the request.
TEST(EvpContext, OperationChecks) {
  Envelope ec = ec_envelope(lc::OZM_NID_prime256v1);
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(ec.get(), nullptr));
  uint8_t digest[32] = {1, 2, 3};
  uint8_t sig[80];
  size_t sig_len = sizeof(sig);

  // Controls need an operation, and one inside the command's mask.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ctx.get(), lc::digest_sha256()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 123));
  // Choosing verify sets up the next two failures: sign is then the wrong operation, and setting a
  // curve lies outside what a verify context accepts.
  ASSERT_EQ(lc::evp_pkey_verify_init(ctx.get()), 1);
  EXPECT_EQ(lc::evp_pkey_sign(ctx.get(), sig, &sig_len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 126));
  EXPECT_EQ(lc::evp_pkey_ctx_set_ec_curve_nid(ctx.get(), lc::OZM_NID_secp384r1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  // The named key type has to match the context's method. The -1 in the operation position is a
  // wildcard, so the mismatch between RSA and EC is what refuses this call.
  EXPECT_EQ(lc::evp_pkey_ctx_control(ctx.get(), lc::PKEY_TYPE_RSA, -1, 1, 0, nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  EXPECT_EQ(lc::evp_pkey_encrypt_init(ctx.get()), 0);  // no such slot
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  // Index -1 asks how many progress values there are, here 2; index 0 reads the first, which is
  // still 0 as no generation has run.
  EXPECT_EQ(lc::evp_pkey_ctx_get_keygen_info(ctx.get(), -1), 2);
  EXPECT_EQ(lc::evp_pkey_ctx_get_keygen_info(ctx.get(), 0), 0);
  EXPECT_EQ(lc::evp_pkey_ctx_get_keygen_info(nullptr, -1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kCrypto, 67));
  // Operations without a context, and KEM entries on a non-KEM method.
  EXPECT_EQ(lc::evp_pkey_sign(nullptr, sig, &sig_len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  size_t ct_len = 0, ss_len = 0;
  // Fails before any length is produced: an EC method has no encapsulation, so even a size query
  // with null buffers is refused.
  EXPECT_EQ(lc::evp_pkey_encapsulate(ctx.get(), nullptr, &ct_len, nullptr, &ss_len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  EXPECT_EQ(lc::evp_pkey_keygen_from_seed(ctx.get(), nullptr, nullptr, &ct_len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));

  // Ed25519 offers sign_whole_message only: init succeeds, digest signing
  // does not.
  Envelope ed(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr, hex(kEdSeed).data(), 32));
  Ctx ed_ctx(lc::evp_pkey_ctx_create_for_key(ed.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(ed_ctx.get()), 1);
  // The init above succeeded, so this failure comes from the missing digest-signing entry and not
  // from the state of the context.
  EXPECT_EQ(lc::evp_pkey_sign(ed_ctx.get(), sig, &sig_len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  // And no control at all.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ed_ctx.get(), lc::digest_sha256()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));
  // The text form returns -2 where the typed setter returned 0, though both record reason 101. A
  // caller that checks for 0 alone would miss it.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ed_ctx.get(), "digest", "SHA256"), -2);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));
}

// Signs, verifies and derives a shared secret with real keys, including the length rules of each
// step.
TEST(EvpContext, EcdsaAndEcdhThroughContexts) {
  Envelope a = ec_envelope(lc::OZM_NID_prime256v1);
  Ctx sign(lc::evp_pkey_ctx_create_for_key(a.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(sign.get()), 1);
  // Digests: the text form, the list, and reading back.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(sign.get(), lc::digest_md5()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 111));
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(sign.get(), "digest", "no-such-digest"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 111));
  ASSERT_EQ(lc::evp_pkey_ctx_control_text(sign.get(), "digest", "SHA3-256"), 1);
  const lc::DigestMethod *md = nullptr;
  ASSERT_EQ(lc::evp_pkey_ctx_get_signature_md(sign.get(), &md), 1);
  // Compares addresses: the text lookup and the direct accessor must lead to the same digest
  // object.
  EXPECT_EQ(md, lc::digest_sha3_256());

  // Signing takes a finished digest, so 32 arbitrary bytes will do; nothing is hashed here. The
  // length has to suit the chosen SHA3-256.
  uint8_t digest[32] = {9, 8, 7};
  size_t max = 0;
  ASSERT_EQ(lc::evp_pkey_sign(sign.get(), nullptr, &max, digest, 32), 1);
  // An upper bound, not the length of a particular signature: 32 bytes, a sign byte and a 2-byte
  // header make 35 per integer, two make 70, and the sequence header adds 2.
  EXPECT_EQ(max, 72u);
  uint8_t sig[72];
  // Capacity 71 is refused although the DER signature may turn out shorter, because room is
  // checked against the bound of 72.
  size_t sig_len = max - 1;
  EXPECT_EQ(lc::evp_pkey_sign(sign.get(), sig, &sig_len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  sig_len = max;
  ASSERT_EQ(lc::evp_pkey_sign(sign.get(), sig, &sig_len, digest, 32), 1);

  // The duplicate brings the key along, but its operation is still signing, so it needs an init of
  // its own before it can verify.
  Ctx verify(lc::evp_pkey_ctx_dup(sign.get()));
  ASSERT_NE(verify, nullptr);
  ASSERT_EQ(lc::evp_pkey_verify_init(verify.get()), 1);
  EXPECT_EQ(lc::evp_pkey_verify(verify.get(), sig, sig_len, digest, 32), 1);
  // Flipping one bit of the digest must make the same signature fail.
  digest[0] ^= 1;
  EXPECT_EQ(lc::evp_pkey_verify(verify.get(), sig, sig_len, digest, 32), 0);
  lc::err_queue_clear();

  // ECDH both ways, the length query and truncation.
  Envelope b = ec_envelope(lc::OZM_NID_prime256v1);
  Ctx ab(lc::evp_pkey_ctx_create_for_key(a.get(), nullptr));
  Ctx ba(lc::evp_pkey_ctx_create_for_key(b.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_derive_init(ab.get()), 1);
  ASSERT_EQ(lc::evp_pkey_derive_init(ba.get()), 1);
  // s3 is half the size on purpose: ECDH writes as much as fits, so it should receive the first 16
  // bytes of the 32-byte secret.
  uint8_t s1[32], s2[32], s3[16];
  size_t n1 = sizeof(s1), n2 = sizeof(s2), n3 = sizeof(s3);
  // Deriving without a peer fails with reason 117, so the peer has to be set after derive_init and
  // before this call.
  EXPECT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 117));
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ab.get(), b.get()), 1);
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ba.get(), a.get()), 1);
  size_t query = 0;
  ASSERT_EQ(lc::evp_pkey_derive(ab.get(), nullptr, &query), 1);
  EXPECT_EQ(query, 32u);
  ASSERT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 1);
  ASSERT_EQ(lc::evp_pkey_derive(ba.get(), s2, &n2), 1);
  ASSERT_EQ(lc::evp_pkey_derive(ab.get(), s3, &n3), 1);
  EXPECT_EQ(n1, 32u);
  EXPECT_EQ(n3, 16u);
  // Both directions, a's private key with b's point and the reverse, must give the same secret.
  EXPECT_EQ(memcmp(s1, s2, 32), 0);
  EXPECT_EQ(memcmp(s1, s3, 16), 0);

  // A peer of another type or curve is refused and the old peer stays.
  Envelope x(
      lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_X25519, nullptr, hex(kXBobPublic).data(), 32));
  EXPECT_EQ(lc::evp_pkey_derive_set_peer(ab.get(), x.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 103));
  Envelope p384 = ec_envelope(lc::OZM_NID_secp384r1);
  EXPECT_EQ(lc::evp_pkey_derive_set_peer(ab.get(), p384.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 104));
  // Looks at the field directly: after two refusals the context must still point at b and not at
  // null or at the rejected key.
  EXPECT_EQ(ab->peer_key, b.get());
  // Setting the current peer again keeps it alive.
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ab.get(), b.get()), 1);
  // The length is both input and output, so it is set again before the buffer is reused.
  n1 = sizeof(s1);
  ASSERT_EQ(lc::evp_pkey_derive(ab.get(), s1, &n1), 1);
  EXPECT_EQ(memcmp(s1, s2, 32), 0);
}

// Covers generation of EC keys and of curve-only envelopes, and the text commands that choose the
// curve. One context is used almost throughout, so a curve set in one step stays in force for the
// next.
TEST(EvpContext, EcKeyAndParameterGeneration) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_EC, nullptr));
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(lc::evp_pkey_keygen_init(ctx.get()), 1);
  // Without a curve, generation fails and a given envelope goes with it.
  lc::EVP_PKEY *given = lc::evp_pkey_create();
  // The second reference belongs to the test. Keygen drops the one passed through out when it
  // fails, taking the count from 2 to 1; without this line, reading given->references afterwards
  // would touch freed memory.
  lc::evp_pkey_add_ref(given);
  lc::EVP_PKEY *out = given;
  EXPECT_EQ(lc::evp_pkey_keygen(ctx.get(), &out), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 124));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(given->references, 1u);
  lc::evp_pkey_release(given);
  // With no place to put the result the call is refused outright.
  EXPECT_EQ(lc::evp_pkey_keygen(ctx.get(), nullptr), 0);

  struct Case {
    const char *name;
    int curve;  // 0: the text control refuses it
  };
  // "P-256" and "prime256v1" are two names for one curve, so both spellings must lead to the same
  // number.
  const Case cases[] = {{"P-256", lc::OZM_NID_prime256v1},
                        {"prime256v1", lc::OZM_NID_prime256v1},
                        {"secp384r1", lc::OZM_NID_secp384r1},
                        {"secp256k1", lc::OZM_NID_secp256k1},
                        {"no-such-curve", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int ok = lc::evp_pkey_ctx_control_text(ctx.get(), "ec_paramgen_curve", c.name);
    if (c.curve == 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_EQ(last_error(), std::make_pair(kEvp, 109));
      continue;
    }
    ASSERT_EQ(ok, 1);
    // Starts as null so that keygen creates the envelope; a non-null value would be taken as an
    // envelope to fill, as in the failure case above.
    lc::EVP_PKEY *made = nullptr;
    ASSERT_EQ(lc::evp_pkey_keygen(ctx.get(), &made), 1);
    // Takes ownership at once, so the envelope is freed even if a later check in the loop fails.
    Envelope held(made);
    const lc::EcKey *ec = lc::evp_pkey_peek_ec_key(made);
    EXPECT_EQ(lc::ec_group_get_nid(lc::ec_key_get_group(ec)), c.curve);
    EXPECT_EQ(lc::ec_key_check(ec), 1);
  }
  // A known object name without a built-in curve fails in the curve control.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "ec_paramgen_curve", "prime192v1"), 0);
  lc::err_queue_clear();
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "ec_param_enc", "named_curve"), 1);
  // Asking for an unsupported encoding by name gives -2, as does an unknown command, while the
  // typed setter with a bad value gives 0 and reason 133.
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "ec_param_enc", "explicit"), -2);
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "unknown", "x"), -2);
  EXPECT_EQ(lc::evp_pkey_ctx_set_ec_param_enc(ctx.get(), 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 133));

  // Parameter generation: a key that holds only the curve.
  ASSERT_EQ(lc::evp_pkey_paramgen_init(ctx.get()), 1);
  ASSERT_EQ(lc::evp_pkey_ctx_set_ec_curve_nid(ctx.get(), lc::OZM_NID_secp521r1), 1);
  lc::EVP_PKEY *params = nullptr;
  ASSERT_EQ(lc::evp_pkey_paramgen(ctx.get(), &params), 1);
  Envelope held(params);
  EXPECT_EQ(lc::evp_pkey_key_bits(params), 521);
  // The absent public point is what tells generated parameters from a generated key.
  EXPECT_EQ(lc::ec_key_get_public(lc::evp_pkey_peek_ec_key(params)), nullptr);

  // A context for an existing key generates on that key's curve.
  Envelope p384 = ec_envelope(lc::OZM_NID_secp384r1);
  Ctx from_key(lc::evp_pkey_ctx_create_for_key(p384.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(from_key.get()), 1);
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(from_key.get(), &made), 1);
  Envelope made_held(made);
  // No curve was set on this context, so it can only have come from the P-384 key it was created
  // for.
  EXPECT_EQ(lc::evp_pkey_compare_parameters(made, p384.get()), 1);
}

// Calls the method's entries directly, which skips the checks of the public functions; that is why
// signing works here without sign_init. The same table pointer serves the other Ed25519 contexts
// further down.
TEST(EvpContext, Ed25519Methods) {
  Envelope ed(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr, hex(kEdSeed).data(), 32));
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(ed.get(), nullptr));
  const lc::EvpPkeyMethod *m = ctx->method;
  uint8_t sig[64];
  size_t len = 0;
  // A null buffer asks for the length; for Ed25519 that is a fixed 64, not an upper bound as with
  // ECDSA.
  ASSERT_EQ(m->sign_whole_message(ctx.get(), nullptr, &len, nullptr, 0), 1);
  EXPECT_EQ(len, 64u);
  len = 63;
  EXPECT_EQ(m->sign_whole_message(ctx.get(), sig, &len, nullptr, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  len = 64;
  ASSERT_EQ(m->sign_whole_message(ctx.get(), sig, &len, nullptr, 0), 1);
  // Ed25519 signatures are deterministic, so the result can be compared with the published one
  // byte for byte.
  EXPECT_EQ(ozm_lc_test::to_hex(sig, 64), kEdSignature);
  EXPECT_EQ(m->verify_whole_message(ctx.get(), sig, 64, nullptr, 0), 1);
  // A wrong length and, below, a changed signature end in the same reason, 131.
  EXPECT_EQ(m->verify_whole_message(ctx.get(), sig, 63, nullptr, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 131));
  sig[0] ^= 1;
  EXPECT_EQ(m->verify_whole_message(ctx.get(), sig, 64, nullptr, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 131));

  Envelope pub(
      lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_ED25519, nullptr, hex(kEdPublic).data(), 32));
  Ctx pub_ctx(lc::evp_pkey_ctx_create_for_key(pub.get(), nullptr));
  // Even the length query fails for a key without a private half, so a caller finds out before
  // allocating a buffer.
  EXPECT_EQ(m->sign_whole_message(pub_ctx.get(), nullptr, &len, nullptr, 0), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 130));

  // Generation gives a key that signs and verifies.
  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_ED25519, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &made), 1);
  Envelope held(made);
  Ctx made_ctx(lc::evp_pkey_ctx_create_for_key(made, nullptr));
  // Restores the capacity before signing again, since len was last passed to a call that failed.
  len = 64;
  ASSERT_EQ(m->sign_whole_message(made_ctx.get(), sig, &len, (const uint8_t *)"m", 1), 1);
  EXPECT_EQ(m->verify_whole_message(made_ctx.get(), sig, 64, (const uint8_t *)"m", 1), 1);
  // The temporary holder frees the duplicate at the end of the statement.
  EXPECT_NE(Ctx(lc::evp_pkey_ctx_dup(made_ctx.get())), nullptr);  // stateless copy
  // Freeing null is accepted and does nothing, so cleanup code needs no check of its own.
  lc::evp_pkey_ctx_free(nullptr);
}

// Follows the context string of Ed25519ph through setting, reading, signing and duplication. The
// string is bound into the signature, so verification succeeds only with the same one.
TEST(EvpContext, Ed25519phContextStrings) {
  Envelope key(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519PH, nullptr, hex(kEdSeed).data(), 32));
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(key.get(), nullptr));
  ASSERT_NE(ctx, nullptr);
  // 255 bytes is the longest string accepted; 256 is refused below. The first call passes just 3
  // bytes of it, so its failure is due to the missing operation and not to the length.
  std::string context(255, 'c');
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_context(ctx.get(), (const uint8_t *)context.data(), 3),
            0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 123));
  ASSERT_EQ(lc::evp_pkey_sign_init(ctx.get()), 1);
  // Both outputs start with values that are neither null nor zero, so the checks prove that the
  // getter wrote them.
  const uint8_t *got = reinterpret_cast<const uint8_t *>("x");
  size_t got_len = 9;
  ASSERT_EQ(lc::evp_pkey_ctx_get_signature_context(ctx.get(), &got, &got_len), 1);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(got_len, 0u);
  ASSERT_EQ(lc::evp_pkey_ctx_set_signature_context(ctx.get(), (const uint8_t *)context.data(), 255),
            1);
  std::string longer(256, 'd');
  // Refused without an error entry, and the earlier 255-byte string must remain in place, as the
  // next read confirms.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_context(ctx.get(), (const uint8_t *)longer.data(), 256),
            0);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  ASSERT_EQ(lc::evp_pkey_ctx_get_signature_context(ctx.get(), &got, &got_len), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(got), got_len), context);
  EXPECT_EQ(lc::evp_pkey_ctx_get_signature_context(ctx.get(), nullptr, &got_len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kCrypto, 67));

  // SHA-512 is part of the Ed25519ph algorithm, so setting it is allowed while another digest is
  // refused.
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ctx.get(), lc::digest_sha256()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));
  EXPECT_EQ(lc::evp_pkey_ctx_set_signature_md(ctx.get(), lc::digest_sha512()), 1);

  // Signs the digest as the algorithm itself does with that context.
  uint8_t digest[64];
  unsigned digest_len = 0;
  ASSERT_EQ(lc::digest_oneshot("abc", 3, digest, &digest_len, lc::digest_sha512(), nullptr), 1);
  uint8_t sig[64], expected[64];
  size_t len = 64;
  // 32 bytes cannot be a SHA-512 digest, which has 64, so the input length is rejected before
  // signing.
  EXPECT_EQ(lc::evp_pkey_sign(ctx.get(), sig, &len, digest, 32), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  ASSERT_EQ(lc::evp_pkey_sign(ctx.get(), sig, &len, digest, 64), 1);
  std::vector<uint8_t> priv(64);
  uint8_t pub[32];
  // Expands the 32-byte seed into the 64-byte private form that the low-level signing call
  // expects.
  lc::ed25519_keypair_from_seed(pub, priv.data(), hex(kEdSeed).data());
  // Hashes "abc" itself, whereas the context was given the finished digest. Equal results show
  // that both routes agree on the prehash and on the context string.
  ASSERT_EQ(lc::ed25519ph_sign(expected, (const uint8_t *)"abc", 3, priv.data(),
                               (const uint8_t *)context.data(), 255),
            1);
  EXPECT_EQ(memcmp(sig, expected, 64), 0);

  // The duplicate carries the string; application data stays behind.
  int marker = 0;
  // The address of a local variable is just a recognisable value; the library stores the pointer
  // for the caller.
  lc::evp_pkey_ctx_set_app_data(ctx.get(), &marker);
  Ctx copy(lc::evp_pkey_ctx_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(lc::evp_pkey_ctx_get_app_data(copy.get()), nullptr);
  EXPECT_EQ(lc::evp_pkey_ctx_get_app_data(ctx.get()), &marker);
  ASSERT_EQ(lc::evp_pkey_verify_init(copy.get()), 1);
  EXPECT_EQ(lc::evp_pkey_verify(copy.get(), sig, 64, digest, 64), 1);
  // Null with length 0 removes the string from the duplicate. The signature was made with 255
  // bytes of it, so the same verification now fails.
  ASSERT_EQ(lc::evp_pkey_ctx_set_signature_context(copy.get(), nullptr, 0), 1);
  EXPECT_EQ(lc::evp_pkey_verify(copy.get(), sig, 64, digest, 64), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 131));
}

// Derives the published shared secret and then goes through the refusals. Unlike ECDH above, a
// short buffer is an error here and is not filled with a shortened secret.
TEST(EvpContext, X25519Derive) {
  Envelope alice(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_X25519, nullptr, hex(kXAlicePrivate).data(), 32));
  Envelope bob(
      lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_X25519, nullptr, hex(kXBobPublic).data(), 32));
  static const uint8_t kZero[32] = {};
  // An all-zero public value is accepted as a raw key; the refusal comes later, when the derived
  // secret is examined.
  Envelope zero(lc::evp_pkey_set_raw_public(lc::PKEY_TYPE_X25519, nullptr, kZero, 32));
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(alice.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_derive_init(ctx.get()), 1);
  uint8_t secret[32];
  size_t len = sizeof(secret);
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), secret, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 117));
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ctx.get(), bob.get()), 1);
  // The query overwrites len with the needed size, so it is set again before each real call.
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), nullptr, &len), 1);
  EXPECT_EQ(len, 32u);
  len = 31;
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), secret, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
  len = 32;
  ASSERT_EQ(lc::evp_pkey_derive(ctx.get(), secret, &len), 1);
  EXPECT_EQ(ozm_lc_test::to_hex(secret, 32), kXShared);

  // A small-order peer gives the all-zero secret, which is refused.
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(ctx.get(), zero.get()), 1);
  // The result is checked after the computation: an all-zero secret would not depend on Alice's
  // key, so it is reported as an error and not returned as a success.
  EXPECT_EQ(lc::evp_pkey_derive(ctx.get(), secret, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 134));
  // A public-only own key cannot derive.
  Ctx pub_ctx(lc::evp_pkey_ctx_create_for_key(bob.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_derive_init(pub_ctx.get()), 1);
  // Setting the peer works without a private half; the lack of one shows only at derive, with
  // reason 130.
  ASSERT_EQ(lc::evp_pkey_derive_set_peer(pub_ctx.get(), alice.get()), 1);
  EXPECT_EQ(lc::evp_pkey_derive(pub_ctx.get(), secret, &len), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 130));
  // Both -1 arguments are wildcards, so the unknown command number is what fails here, with reason
  // 101.
  EXPECT_EQ(lc::evp_pkey_ctx_control(pub_ctx.get(), -1, -1, 99, 0, nullptr), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));

  Ctx gen(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_X25519, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(gen.get()), 1);
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(gen.get(), &made), 1);
  Envelope held(made);
  EXPECT_EQ(lc::evp_pkey_type(made), lc::PKEY_TYPE_X25519);
  uint8_t priv[32], pub[32], derived[32];
  size_t n = 32;
  ASSERT_EQ(lc::evp_pkey_get_raw_private(made, priv, &n), 1);
  ASSERT_EQ(lc::evp_pkey_get_raw_public(made, pub, &n), 1);
  // Recomputes the public half from the generated private half, which shows that the two stored
  // halves belong together.
  lc::x25519_public_from_private(derived, priv);
  EXPECT_EQ(memcmp(pub, derived, 32), 0);
}

}  // namespace

// ---- Digest-and-sign ----

struct DigestCtxHolder {
  lc::DigestCtx ctx;
  DigestCtxHolder() { lc::digest_ctx_zero(&ctx); }
  ~DigestCtxHolder() { lc::digest_ctx_cleanup(&ctx); }
};

// Shows how the key type decides the way digest-and-sign works: Ed25519 needs the whole message in
// one call, Ed25519ph streams through SHA-512, and EC streams and can go on after a final.
// Signatures are checked against the low-level functions where these are deterministic.
TEST(EvpDigestSign, ModesPerKeyType) {
  const std::string msg = "the message";
  const uint8_t *m = reinterpret_cast<const uint8_t *>(msg.data());

  // Ed25519: whole-message mode, and no digest accepted.
  Envelope ed(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519, nullptr, hex(kEdSeed).data(), 32));
  {
    // A holder of its own, so the failed init leaves no trace in the context used next.
    DigestCtxHolder refused;
    EXPECT_EQ(
        lc::evp_digest_sign_init(&refused.ctx, nullptr, lc::digest_sha256(), nullptr, ed.get()), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));
    DigestCtxHolder d;
    lc::EvpPkeyCtx *pctx = nullptr;
    ASSERT_EQ(lc::evp_digest_sign_init(&d.ctx, &pctx, nullptr, nullptr, ed.get()), 1);
    // The returned key context is a borrowed view of the one inside the digest context, so the
    // test does not free it.
    EXPECT_EQ(pctx, d.ctx.pctx);
    // Pieces are refused in whole-message mode, and the one-shot call below has to work after this
    // failure.
    EXPECT_EQ(lc::evp_digest_sign_update(&d.ctx, m, msg.size()), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
    uint8_t sig[64], expected[64];
    size_t len = sizeof(sig);
    ASSERT_EQ(lc::evp_digest_sign(&d.ctx, sig, &len, m, msg.size()), 1);
    std::vector<uint8_t> priv(64);
    uint8_t pub[32];
    lc::ed25519_keypair_from_seed(pub, priv.data(), hex(kEdSeed).data());
    ASSERT_EQ(lc::ed25519_sign(expected, m, msg.size(), priv.data()), 1);
    EXPECT_EQ(memcmp(sig, expected, 64), 0);
    DigestCtxHolder v;
    ASSERT_EQ(lc::evp_digest_verify_init(&v.ctx, nullptr, nullptr, nullptr, ed.get()), 1);
    EXPECT_EQ(lc::evp_digest_verify(&v.ctx, sig, 64, m, msg.size()), 1);
    // Leaves out the last byte of the message, so the signature no longer matches.
    EXPECT_EQ(lc::evp_digest_verify(&v.ctx, sig, 64, m, msg.size() - 1), 0);
    lc::err_queue_clear();
  }

  // Ed25519ph: digest mode with SHA-512 only.
  Envelope ph(
      lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_ED25519PH, nullptr, hex(kEdSeed).data(), 32));
  {
    DigestCtxHolder none;
    // Without a digest there is nothing to stream into: reason 119, the reverse of Ed25519, where
    // giving a digest is the mistake.
    EXPECT_EQ(lc::evp_digest_sign_init(&none.ctx, nullptr, nullptr, nullptr, ph.get()), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 119));
    DigestCtxHolder d;
    ASSERT_EQ(lc::evp_digest_sign_init(&d.ctx, nullptr, lc::digest_sha512(), nullptr, ph.get()), 1);
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m, 3), 1);
    // Splitting the message at byte 3 must not matter; the result is compared with a signature
    // over the message in one piece.
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m + 3, msg.size() - 3), 1);
    uint8_t sig[64], expected[64];
    size_t len = sizeof(sig);
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, sig, &len), 1);
    std::vector<uint8_t> priv(64);
    uint8_t pub[32];
    lc::ed25519_keypair_from_seed(pub, priv.data(), hex(kEdSeed).data());
    ASSERT_EQ(lc::ed25519ph_sign(expected, m, msg.size(), priv.data(), nullptr, 0), 1);
    EXPECT_EQ(memcmp(sig, expected, 64), 0);
    DigestCtxHolder v;
    ASSERT_EQ(lc::evp_digest_verify_init(&v.ctx, nullptr, lc::digest_sha512(), nullptr, ph.get()),
              1);
    EXPECT_EQ(lc::evp_digest_verify(&v.ctx, sig, 64, m, msg.size()), 1);
  }

  // EC: the final leaves the context absorbing; one-shot null asks the size.
  Envelope ec = ec_envelope(lc::OZM_NID_prime256v1);
  {
    DigestCtxHolder d;
    ASSERT_EQ(lc::evp_digest_sign_init(&d.ctx, nullptr, lc::digest_sha256(), nullptr, ec.get()), 1);
    size_t len = 0;
    // The size query must not absorb the message it is given. The signature made next is verified
    // over 4 bytes alone, which would fail if it had.
    ASSERT_EQ(lc::evp_digest_sign(&d.ctx, nullptr, &len, m, msg.size()), 1);
    EXPECT_EQ(len, 72u);
    uint8_t sig[72];
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m, 4), 1);
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, sig, &len), 1);  // over the first 4 bytes
    DigestCtxHolder v;
    ASSERT_EQ(lc::evp_digest_verify_init(&v.ctx, nullptr, lc::digest_sha256(), nullptr, ec.get()),
              1);
    EXPECT_EQ(lc::evp_digest_verify(&v.ctx, sig, len, m, 4), 1);
    // Continues after a final: the 4 bytes already absorbed stay in the running digest, so adding
    // the rest yields a signature over the full message, checked with v2.
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m + 4, msg.size() - 4), 1);
    // The previous final set len to the actual signature length, which may be under 72, so the
    // full capacity is given again.
    len = sizeof(sig);
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, sig, &len), 1);
    DigestCtxHolder v2;
    ASSERT_EQ(lc::evp_digest_verify_init(&v2.ctx, nullptr, lc::digest_sha256(), nullptr, ec.get()),
              1);
    EXPECT_EQ(lc::evp_digest_verify(&v2.ctx, sig, len, m, msg.size()), 1);
  }
  // Zeroed but never initialised, so it has no key context and the one-shot call has to notice
  // that.
  DigestCtxHolder empty;
  size_t len = 0;
  EXPECT_EQ(lc::evp_digest_sign(&empty.ctx, nullptr, &len, m, 1), 0);
  EXPECT_EQ(last_error(), std::make_pair(kCrypto, 67));
}

// Uses an HMAC key through the signing interface and compares each result with hmac_oneshot. The
// three digests give MACs of different length, 32, 48 and 20 bytes, so fixed sizes would be
// noticed.
TEST(EvpDigestSign, HmacMode) {
  const std::string key = "a key of some length";
  Envelope mac(lc::evp_pkey_new_mac_key(lc::PKEY_TYPE_HMAC, nullptr,
                                        reinterpret_cast<const uint8_t *>(key.data()), key.size()));
  const std::string msg = "data to authenticate";
  const uint8_t *m = reinterpret_cast<const uint8_t *>(msg.data());
  for (const lc::DigestMethod *md : {lc::digest_sha256(), lc::digest_sha384(), lc::digest_sha1()}) {
    SCOPED_TRACE(lc::evp_md_short_name(md));
    uint8_t expected[64];
    unsigned expected_len = 0;
    ASSERT_NE(lc::hmac_oneshot(md, key.data(), key.size(), m, msg.size(), expected, &expected_len),
              nullptr);
    DigestCtxHolder d;
    ASSERT_EQ(lc::evp_digest_sign_init(&d.ctx, nullptr, md, nullptr, mac.get()), 1);
    // Compares the whole flags word, so after init in HMAC mode no other flag may be set.
    EXPECT_EQ(d.ctx.flags, 0x800u);
    EXPECT_EQ(lc::evp_md_ctx_is_hmac_mode(&d.ctx), 1);
    size_t len = 0;
    // Asks for the length before any data was added; the MACs below show that this query did not
    // disturb the state.
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, nullptr, &len), 1);
    EXPECT_EQ(len, expected_len);
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m, 5), 1);
    ASSERT_EQ(lc::evp_digest_sign_update(&d.ctx, m + 5, msg.size() - 5), 1);
    uint8_t out1[64], out2[64];
    size_t n1 = sizeof(out1), n2 = sizeof(out2), short_len = expected_len - 1;
    // One byte too few fails with reason 100. The finals after it must still give the right MAC,
    // so a failed final may not consume the running state.
    EXPECT_EQ(lc::evp_digest_sign_final(&d.ctx, out1, &short_len), 0);
    EXPECT_EQ(last_error(), std::make_pair(kEvp, 100));
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, out1, &n1), 1);
    // Repeating the final must return the same MAC, which means it works without ending the
    // computation.
    ASSERT_EQ(lc::evp_digest_sign_final(&d.ctx, out2, &n2), 1);
    EXPECT_EQ(ozm_lc_test::to_hex(out1, n1), ozm_lc_test::to_hex(expected, expected_len));
    EXPECT_EQ(ozm_lc_test::to_hex(out2, n2), ozm_lc_test::to_hex(expected, expected_len));

    DigestCtxHolder oneshot;
    ASSERT_EQ(lc::evp_digest_sign_init(&oneshot.ctx, nullptr, md, nullptr, mac.get()), 1);
    n1 = sizeof(out1);
    ASSERT_EQ(lc::evp_digest_sign(&oneshot.ctx, out1, &n1, m, msg.size()), 1);
    EXPECT_EQ(ozm_lc_test::to_hex(out1, n1), ozm_lc_test::to_hex(expected, expected_len));
  }
  DigestCtxHolder v;
  // HMAC supports signing alone in this interface. A receiver computes the MAC again and compares
  // it.
  EXPECT_EQ(lc::evp_digest_verify_init(&v.ctx, nullptr, lc::digest_sha256(), nullptr, mac.get()),
            0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 125));
  DigestCtxHolder no_md;
  EXPECT_EQ(lc::evp_digest_sign_init(&no_md.ctx, nullptr, nullptr, nullptr, mac.get()), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 119));
}

// A key context set by the caller is used by the digest context but never owned by it, so cleaning
// up one must leave the other intact.
TEST(EvpDigestSign, AttachedContextStaysTheCallers) {
  Envelope ec = ec_envelope(lc::OZM_NID_prime256v1);
  lc::EvpPkeyCtx *pctx = lc::evp_pkey_ctx_create_for_key(ec.get(), nullptr);
  {
    DigestCtxHolder d;
    lc::digest_ctx_set_pkey_ctx(&d.ctx, pctx);
    // This bit marks the attached context as the caller's; it goes away again when the context is
    // detached with null.
    EXPECT_EQ(d.ctx.flags & 0x400u, 0x400u);
    // The key argument is null because the attached context already has one.
    ASSERT_EQ(lc::evp_digest_sign_init(&d.ctx, nullptr, lc::digest_sha256(), nullptr, nullptr), 1);
    EXPECT_EQ(d.ctx.pctx, pctx);
    uint8_t sig[72];
    size_t len = sizeof(sig);
    ASSERT_EQ(lc::evp_digest_sign(&d.ctx, sig, &len, reinterpret_cast<const uint8_t *>("x"), 1), 1);
    lc::digest_ctx_set_pkey_ctx(&d.ctx, nullptr);
    EXPECT_EQ(d.ctx.flags & 0x400u, 0u);
  }
  // Still ours after the digest context is gone.
  EXPECT_EQ(pctx->operation, lc::KEYOP_SIGN);
  // Ownership never moved, so the test frees the context itself.
  lc::evp_pkey_ctx_free(pctx);
}

// Generating an HMAC key means copying the key text previously set on the context. A rejected
// setting leaves the earlier one in place.
TEST(EvpContext, HmacKeyGeneration) {
  Ctx ctx(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_HMAC, nullptr));
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), "key", "abc"), 0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 123));
  ASSERT_EQ(lc::evp_pkey_keygen_init(ctx.get()), 1);
  struct Case {
    const char *name;
    std::string value;
    int result;
    std::string key;  // what the generated envelope holds
  };
  // The longest key the context takes, 32767 bytes; the cases below go just past it.
  const std::string longest(32767, 'k');
  // Order matters, since each row builds on the one before. "616263" is hex for "abc"; "61626" has
  // an odd digit count and "zz" is not hex, so "abc" remains. The text key with "extra" appended
  // is cut to 32767 bytes and still succeeds, and the last two rows fail and keep it.
  const Case cases[] = {
      {"key", "abc", 1, "abc"},
      {"hexkey", "616263", 1, "abc"},
      {"hexkey", "61626", 0, "abc"},
      {"hexkey", "zz", 0, "abc"},
      {"key", longest + "extra", 1, longest},
      {"hexkey", std::string(32767, 'a'), 0, longest},
      {"unknown", "x", -2, longest},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.value.substr(0, 12));
    EXPECT_EQ(lc::evp_pkey_ctx_control_text(ctx.get(), c.name, c.value.c_str()), c.result);
    lc::EVP_PKEY *made = nullptr;
    ASSERT_EQ(lc::evp_pkey_keygen(ctx.get(), &made), 1);
    Envelope held(made);
    // Larger than the longest possible key, so the read cannot fail for lack of room.
    std::vector<uint8_t> out(40000);
    size_t len = out.size();
    ASSERT_EQ(lc::evp_pkey_get_raw_private(made, out.data(), &len), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out.data()), len), c.key);
  }
  // The raw control refuses 32768 bytes where the text form would cut them. The pointer leads to a
  // tiny literal, so the length has to be rejected before the bytes are read.
  EXPECT_EQ(lc::evp_pkey_ctx_control(ctx.get(), -1, -1, lc::PKCTRL_HMAC_SET_KEY, 32768,
                                     const_cast<char *>("x")),
            -2);
  // Null with length 0 is accepted and replaces the long key with an empty one, as the generated
  // envelope shows.
  EXPECT_EQ(lc::evp_pkey_ctx_control(ctx.get(), -1, -1, lc::PKCTRL_HMAC_SET_KEY, 0, nullptr), 1);
  lc::EVP_PKEY *made = nullptr;
  ASSERT_EQ(lc::evp_pkey_keygen(ctx.get(), &made), 1);
  Envelope held(made);
  size_t len = 8;
  uint8_t out[8];
  ASSERT_EQ(lc::evp_pkey_get_raw_private(made, out, &len), 1);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(lc::evp_pkey_ctx_control(ctx.get(), -1, -1, 77, 0, nullptr), -2);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 101));
}

namespace {

TEST(EvpRsa, KeyUtilities) {
  ozm_lc_test::Rsa rsa = ozm_lc_test::load_rsa_key(2048, 65537);
  ASSERT_NE(rsa, nullptr);
  EXPECT_EQ(lc::rsa_size_from_modulus(rsa.get()), 256u);
  // Switches blinding on and off and reads the state from the return value. With a null key the
  // first call reports 0 and the second does nothing.
  EXPECT_EQ(lc::rsa_blinding_on(rsa.get()), 1);
  lc::rsa_blinding_off(rsa.get());
  EXPECT_EQ(lc::rsa_blinding_on(rsa.get()), 0);
  EXPECT_EQ(lc::rsa_blinding_on(nullptr), 0);
  lc::rsa_blinding_off(nullptr);

  // A modulus alone: copied, flagged, sized from the modulus.
  lc::RsaKey *no_e = lc::rsa_new_method_no_e(nullptr, lc::rsa_get_n(rsa.get()));
  ASSERT_NE(no_e, nullptr);
  EXPECT_NE(lc::rsa_get_n(no_e), lc::rsa_get_n(rsa.get()));
  EXPECT_EQ(lc::BN_cmp(lc::rsa_get_n(no_e), lc::rsa_get_n(rsa.get())), 0);
  EXPECT_EQ(lc::rsa_get_e(no_e), nullptr);
  // The flag states that the public exponent is missing on purpose, so a null exponent need not be
  // taken for a half-built key.
  EXPECT_EQ(lc::rsa_test_flags(no_e, lc::RSA_KEY_NO_PUBLIC_EXPONENT),
            lc::RSA_KEY_NO_PUBLIC_EXPONENT);
  EXPECT_EQ(lc::rsa_size(no_e), 256u);
  lc::rsa_release(no_e);
  EXPECT_EQ(lc::rsa_new_method_no_e(nullptr, nullptr), nullptr);
  // Recorded under library number 4, neither kEvp nor kCrypto, since the RSA code itself reports
  // it.
  EXPECT_EQ(last_error(), std::make_pair(4, 67));

  // The last rows expect 0: a digest without a matching number, and a null digest, are answered
  // this way and without an error entry.
  struct Case {
    const lc::DigestMethod *md;
    int nid;
  } cases[] = {
      {lc::digest_sha256(), 668},   {lc::digest_sha1(), 65},
      {lc::digest_sha224(), 671},   {lc::digest_sha384(), 669},
      {lc::digest_sha512(), 670},   {lc::digest_md5(), 8},
      {lc::digest_md4(), 396},      {lc::digest_sha3_256(), 0},
      {lc::digest_sha512_256(), 0}, {nullptr, 0},
  };
  for (const Case &c : cases) {
    // Prints the expected number on failure, because the loop has no trace to tell the rows apart.
    EXPECT_EQ(lc::rsa_signature_nid_for_digest(c.md), c.nid) << c.nid;
  }
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
}

// Checks a control entry that accepts contexts for RSA and RSA-PSS keys and turns others away.
TEST(EvpRsa, ControlOfRsaContextsOnly) {
  Envelope rsa(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(rsa.get(), ozm_lc_test::load_rsa_key(2048, 65537).release());
  Ctx ctx(lc::evp_pkey_ctx_create_for_key(rsa.get(), nullptr));
  ASSERT_EQ(lc::evp_pkey_sign_init(ctx.get()), 1);
  EXPECT_EQ(lc::rsa_pkey_ctx_ctrl_rsa(ctx.get(), -1, lc::PKCTRL_RSA_SET_PADDING, 6, nullptr), 1);
  int padding = 0;
  EXPECT_EQ(lc::evp_pkey_ctx_get_rsa_padding(ctx.get(), &padding), 1);
  EXPECT_EQ(padding, 6);
  // The mask still applies: padding is no key-generation command.
  EXPECT_EQ(lc::rsa_pkey_ctx_ctrl_rsa(ctx.get(), lc::KEYOP_KEYGEN, lc::PKCTRL_RSA_SET_PADDING, 1,
                                      nullptr),
            0);
  EXPECT_EQ(last_error(), std::make_pair(kEvp, 114));
  Ctx pss(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_RSA_PSS, nullptr));
  ASSERT_EQ(lc::evp_pkey_keygen_init(pss.get()), 1);
  EXPECT_EQ(lc::rsa_pkey_ctx_ctrl_rsa(pss.get(), -1, lc::PKCTRL_RSA_SET_KEYGEN_BITS, 1024, nullptr),
            1);
  Ctx ec(lc::evp_pkey_ctx_create_for_type(lc::PKEY_TYPE_EC, nullptr));
  // Returns -1 without an error entry. The EC context was never initialised, yet no
  // missing-operation error appears, so the key type is checked first. A null context, below,
  // gives 0 instead.
  EXPECT_EQ(lc::rsa_pkey_ctx_ctrl_rsa(ec.get(), -1, lc::PKCTRL_RSA_SET_PADDING, 1, nullptr), -1);
  EXPECT_EQ(last_error(), std::make_pair(0, 0));
  EXPECT_EQ(lc::rsa_pkey_ctx_ctrl_rsa(nullptr, -1, lc::PKCTRL_RSA_SET_PADDING, 1, nullptr), 0);
}

}  // namespace

}  // namespace evp_test
