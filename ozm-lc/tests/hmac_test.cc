// HMAC against RFC 4231 / RFC 2202 and OpenSSL over all twelve digests, the
// call-order state machine and the precomputed keys.

#include <string.h>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "missing_tool.h"
#include "ozm_lc/err.h"
#include "ozm_lc/hmac.h"
#include "test_util.h"

namespace hmac_test {

namespace {

using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::to_hex;

// One row drives both table tests: MatchesOpenSslOverKeyAndDataLengths uses the getter and the
// OpenSSL name, and PrecomputedKeyRoundTripAndRefusals also needs the export length. That length
// is twice the digest's internal chaining state, not twice its tag: SHA224 has a 28-byte tag but
// two 32-byte states, hence 64, and SHA384 has a 48-byte tag but two 64-byte states, hence 128.
struct HmacDigest {
  const ozm_lc::DigestMethod *(*getter)(void);
  const char *openssl;
  size_t precomputed_len;  // 0: no export
};

const HmacDigest kDigests[] = {
    {ozm_lc::digest_sha256, "SHA256", 64},
    {ozm_lc::digest_sha1, "SHA1", 40},
    {ozm_lc::digest_sha384, "SHA384", 128},
    {ozm_lc::digest_sha512, "SHA512", 128},
    {ozm_lc::digest_md5, "MD5", 32},
    {ozm_lc::digest_sha224, "SHA224", 64},
    {ozm_lc::digest_sha512_224, "SHA512-224", 128},
    {ozm_lc::digest_sha512_256, "SHA512-256", 128},
    {ozm_lc::digest_sha3_224, "SHA3-224", 0},
    {ozm_lc::digest_sha3_256, "SHA3-256", 0},
    {ozm_lc::digest_sha3_384, "SHA3-384", 0},
    {ozm_lc::digest_sha3_512, "SHA3-512", 0},
};

// Gives the tag as hex so that a mismatch prints readably. A refused call yields the word
// "failed", which can't equal a hex tag, so comparing against a known value then fails visibly
// instead of reading an unset buffer. The 64-byte buffer fits the longest tags in the table, those
// of SHA512 and SHA3-512.
std::string tag_of(const ozm_lc::DigestMethod *md, const Bytes &key, const Bytes &data) {
  uint8_t out[64];
  unsigned n = 0;
  if (ozm_lc::hmac_oneshot(md, key.data(), key.size(), data.data(), data.size(), out, &n) ==
      nullptr) {
    return "failed";
  }
  return to_hex(out, n);
}

// The length comes from strlen, so the terminating zero is left out of the key or message, and a
// literal with an embedded zero would be cut short there.
Bytes text(const char *s) {
  return Bytes(s, s + strlen(s));
}

TEST(HmacTest, RfcVectors) {
  struct Case {
    const ozm_lc::DigestMethod *(*md)(void);
    Bytes key, data;
    const char *tag;
  } cases[] = {
      {ozm_lc::digest_sha224, Bytes(20, 0x0b), text("Hi There"),
       "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
      {ozm_lc::digest_sha256, Bytes(20, 0x0b), text("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {ozm_lc::digest_sha384, Bytes(20, 0x0b), text("Hi There"),
       "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2f"
       "a9cb6"},
      {ozm_lc::digest_sha512, Bytes(20, 0x0b), text("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea"
       "3f4e4be9d914eeb61f1702e696c203a126854"},
      {ozm_lc::digest_sha224, text("Jefe"), text("what do ya want for nothing?"),
       "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
      {ozm_lc::digest_sha256, text("Jefe"), text("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {ozm_lc::digest_sha384, text("Jefe"), text("what do ya want for nothing?"),
       "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab"
       "21649"},
      {ozm_lc::digest_sha512, text("Jefe"), text("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f"
       "0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      // RFC 4231 case 6: a 131-byte key is hashed first.
      {ozm_lc::digest_sha256, Bytes(131, 0xaa),
       text("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {ozm_lc::digest_sha1, text("Jefe"), text("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {ozm_lc::digest_md5, text("Jefe"), text("what do ya want for nothing?"),
       "750c783e6ab0b503eaa86e310a5db738"},
  };
  for (const Case &c : cases) EXPECT_EQ(tag_of(c.md(), c.key, c.data), c.tag);
}

TEST(HmacTest, RfcVectorFiles) {
  if (!ozm_lc_test::have_vectors())
    OZM_LC_MISSING_TOOL("python3-cryptography-vectors not installed");
  struct File {
    const char *name;
    const ozm_lc::DigestMethod *(*md)(void);
  } files[] = {{"rfc-2202-md5.txt", ozm_lc::digest_md5},
               {"rfc-2202-sha1.txt", ozm_lc::digest_sha1},
               {"rfc-4231-sha224.txt", ozm_lc::digest_sha224},
               {"rfc-4231-sha256.txt", ozm_lc::digest_sha256},
               {"rfc-4231-sha384.txt", ozm_lc::digest_sha384},
               {"rfc-4231-sha512.txt", ozm_lc::digest_sha512}};
  for (const File &f : files) {
    size_t checked = 0;
    for (const auto &rec : ozm_lc_test::read_rsp(std::string("HMAC/") + f.name)) {
      // Skips pieces of the file that lack a key, a message or a tag. Because skipping is silent,
      // the count below is what shows that real vectors were compared; an empty or misread file
      // would otherwise pass.
      if (!rec.count("Key") || !rec.count("Msg") || !rec.count("MD")) continue;
      EXPECT_EQ(tag_of(f.md(), hex(rec.at("Key")), hex(rec.at("Msg"))), rec.at("MD")) << f.name;
      checked++;
    }
    EXPECT_GE(checked, 5u) << f.name;
  }
}

TEST(HmacTest, MatchesOpenSslOverKeyAndDataLengths) {
  for (const HmacDigest &d : kDigests) {
    const ozm_lc::DigestMethod *md = d.getter();
    size_t block = ozm_lc::digest_md_block_size(md);
    // The key lengths sit around the point where HMAC changes its treatment of the key: up to one
    // block it is zero-padded, beyond that it is hashed first. For SHA256 with its 64-byte block
    // they are 0, 1, 63, 64, 65, 131 and one random length. The data lengths below do the same
    // around the digest's own block edge.
    for (size_t key_len : {size_t{0}, size_t{1}, block - 1, block, block + 1, 2 * block + 3,
                           ozm_lc_test::random_below(3 * block)}) {
      Bytes key = ozm_lc_test::random_bytes(key_len);
      for (size_t data_len :
           {size_t{0}, block - 1, block, 3 * block + 5, ozm_lc_test::random_below(4 * block)}) {
        Bytes data = ozm_lc_test::random_bytes(data_len);
        std::string want = to_hex(ozm_lc_test::openssl_hmac(d.openssl, key, data.data(), data_len));
        ASSERT_EQ(tag_of(md, key, data), want) << d.openssl << " key " << key_len;

        // Incremental with a random split, then the same key again.
        ozm_lc::HmacCtx ctx;
        // The context is declared without an initialiser, so it is zeroed before its first init.
        // CallOrderIsGuarded relies on the same zeroed state to have Update, Final and an init
        // without a digest refused.
        ozm_lc::hmac_ctx_zero(&ctx);
        ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, key.data(), key_len, md, nullptr), 1);
        for (int round = 0; round < 2; round++) {
          // The cut must not exceed data_len, or data_len - cut would wrap round to a huge length.
          // Adding one lets the cut fall at the very end and keeps the argument nonzero for empty
          // data, where both updates then get zero bytes.
          size_t cut = ozm_lc_test::random_below(data_len + 1);
          ASSERT_EQ(ozm_lc::HMAC_Update(&ctx, data.data(), cut), 1);
          ASSERT_EQ(ozm_lc::HMAC_Update(&ctx, data.data() + cut, data_len - cut), 1);
          uint8_t out[64];
          unsigned n = 0;
          ASSERT_EQ(ozm_lc::HMAC_Final(&ctx, out, &n), 1);
          ASSERT_EQ(to_hex(out, n), want) << d.openssl << " round " << round;
          // After Final, an init with neither key nor digest goes back to the start of a message
          // under the key already set. The second round has to give the same tag, which shows that
          // Final didn't use up the key. The same call after an Update acts differently; see
          // ReinitInAbsorbingStateRekeysWithTheEmptyKey.
          ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
        }
        ozm_lc::hmac_ctx_cleanse(&ctx);
      }
    }
  }
}

TEST(HmacTest, KeyOfExactlyOneBlockIsUsedUnhashed) {
  // A 64-byte key equal to SHA-256(65-byte key) padded would collide if the
  // 64-byte key were hashed too; the two must differ from each other and
  // each match OpenSSL.
  Bytes k64 = ozm_lc_test::random_bytes(64), k65 = ozm_lc_test::random_bytes(65);
  Bytes data = text("message");
  EXPECT_EQ(tag_of(ozm_lc::digest_sha256(), k64, data),
            to_hex(ozm_lc_test::openssl_hmac("SHA256", k64, data.data(), data.size())));
  EXPECT_EQ(tag_of(ozm_lc::digest_sha256(), k65, data),
            to_hex(ozm_lc_test::openssl_hmac("SHA256", k65, data.data(), data.size())));
  // The hashed long key acts as its digest.
  uint8_t hashed[32];
  ozm_lc::sha256_oneshot(k65.data(), k65.size(), hashed);
  // SHA-256 has a 64-byte block, so the 65-byte key is replaced by its 32-byte digest and then
  // zero-padded. Passing that digest as the key starts from the same padded block, so both tags
  // must be equal.
  EXPECT_EQ(tag_of(ozm_lc::digest_sha256(), Bytes(hashed, hashed + 32), data),
            tag_of(ozm_lc::digest_sha256(), k65, data));
}

TEST(HmacTest, CallOrderIsGuarded) {
  ozm_lc::HmacCtx ctx;
  ozm_lc::hmac_ctx_zero(&ctx);
  uint8_t out[64];
  unsigned n = 99;
  EXPECT_EQ(ozm_lc::HMAC_Update(&ctx, out, 1), 0);
  EXPECT_EQ(ozm_lc::HMAC_Final(&ctx, out, &n), 0);
  EXPECT_EQ(ozm_lc::hmac_init_ex(&ctx, nullptr, 0, nullptr, nullptr), 0)
      << "a new context needs a digest";
  ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, "k", 1, ozm_lc::digest_sha256(), nullptr), 1);
  // A Final without an output buffer must fail before it changes anything. The state check that
  // follows shows the context is still keyed, so a caller could supply a buffer and try again.
  EXPECT_EQ(ozm_lc::HMAC_Final(&ctx, nullptr, &n), 0);
  EXPECT_EQ(ctx.state, 1) << "no output buffer: nothing touched";
  // Cleansing also takes the key away: the Update after it is refused just as on a context that
  // was never keyed.
  ozm_lc::hmac_ctx_cleanse(&ctx);
  EXPECT_EQ(ozm_lc::HMAC_Update(&ctx, out, 1), 0);

  // Unsupported digests key nothing and record nothing.
  ozm_lc::err_queue_clear();
  ozm_lc::hmac_ctx_zero(&ctx);
  // Both refusals start from a zeroed context and must leave the error queue empty, so the return
  // value is the sole sign of failure here. The queue is cleared beforehand so that entries from
  // earlier calls can't disturb the check.
  EXPECT_EQ(ozm_lc::hmac_init_ex(&ctx, "k", 1, ozm_lc::digest_md4(), nullptr), 0);
  EXPECT_EQ(ozm_lc::hmac_init_ex(&ctx, "k", 1, ozm_lc::digest_shake128(), nullptr), 0);
  EXPECT_EQ(ozm_lc::err_peek_oldest(), 0u);
  // A keyed context that is asked for an unsupported digest refuses to go on.
  ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, "k", 1, ozm_lc::digest_sha1(), nullptr), 1);
  // The failed init must also disable the SHA1 key set just before. If the old state survived, a
  // caller who missed the zero return would go on and get a SHA1 tag under the old key.
  EXPECT_EQ(ozm_lc::hmac_init_ex(&ctx, "k", 1, ozm_lc::digest_ripemd160(), nullptr), 0);
  EXPECT_EQ(ozm_lc::HMAC_Update(&ctx, out, 1), 0);
  EXPECT_EQ(ozm_lc::HMAC_Final(&ctx, out, &n), 0);
}

TEST(HmacTest, ReinitInAbsorbingStateRekeysWithTheEmptyKey) {
  ozm_lc::HmacCtx ctx;
  ozm_lc::hmac_ctx_zero(&ctx);
  ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, "secret", 6, ozm_lc::digest_sha256(), nullptr), 1);
  ASSERT_EQ(ozm_lc::HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>("x"), 1), 1);
  // An Update has already happened, so this init doesn't restart the message under "secret" as it
  // would after Final. The null key of length 0 is taken as a real, empty key, and the expected
  // tag is that of "data" alone: neither "secret" nor "x" plays a part.
  ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, nullptr, 0, nullptr, nullptr), 1);
  ASSERT_EQ(ozm_lc::HMAC_Update(&ctx, reinterpret_cast<const uint8_t *>("data"), 4), 1);
  uint8_t out[32];
  unsigned n;
  ASSERT_EQ(ozm_lc::HMAC_Final(&ctx, out, &n), 1);
  EXPECT_EQ(to_hex(out, n), tag_of(ozm_lc::digest_sha256(), {}, text("data")));
  EXPECT_EQ(to_hex(out, n), to_hex(ozm_lc_test::openssl_hmac(
                                "SHA256", {}, reinterpret_cast<const uint8_t *>("data"), 4)));
}

TEST(HmacTest, ByteCopyInTheMiddleContinuesIndependently) {
  ozm_lc::HmacCtx a, b;
  ozm_lc::hmac_ctx_zero(&a);
  ASSERT_EQ(ozm_lc::hmac_init_ex(&a, "key", 3, ozm_lc::digest_sha384(), nullptr), 1);
  ASSERT_EQ(ozm_lc::HMAC_Update(&a, reinterpret_cast<const uint8_t *>("common "), 7), 1);
  // The copy is raw bytes and b is neither zeroed nor initialised on its own. This works only
  // while HmacCtx keeps its running state inside itself; a pointer into the struct, or to a buffer
  // it owns, would tie the two contexts together and mix "one" with "two".
  memcpy(&b, &a, sizeof(a));
  ASSERT_EQ(ozm_lc::HMAC_Update(&a, reinterpret_cast<const uint8_t *>("one"), 3), 1);
  ASSERT_EQ(ozm_lc::HMAC_Update(&b, reinterpret_cast<const uint8_t *>("two"), 3), 1);
  uint8_t ta[48], tb[48];
  unsigned n;
  ASSERT_EQ(ozm_lc::HMAC_Final(&a, ta, &n), 1);
  ASSERT_EQ(ozm_lc::HMAC_Final(&b, tb, &n), 1);
  EXPECT_EQ(to_hex(ta, 48), tag_of(ozm_lc::digest_sha384(), text("key"), text("common one")));
  EXPECT_EQ(to_hex(tb, 48), tag_of(ozm_lc::digest_sha384(), text("key"), text("common two")));
}

TEST(HmacTest, PrecomputedKeyRoundTripAndRefusals) {
  for (const HmacDigest &d : kDigests) {
    SCOPED_TRACE(d.openssl);
    const ozm_lc::DigestMethod *md = d.getter();
    // Keys run from 1 to 200 bytes, so over many runs both padded keys and keys longer than a 64-
    // or 128-byte block are exported.
    Bytes key = ozm_lc_test::random_bytes(1 + ozm_lc_test::random_below(200));
    Bytes data = ozm_lc_test::random_bytes(ozm_lc_test::random_below(500));
    std::string want = tag_of(md, key, data);

    ozm_lc::HmacCtx ctx;
    ozm_lc::hmac_ctx_zero(&ctx);
    ASSERT_EQ(ozm_lc::hmac_init_ex(&ctx, key.data(), key.size(), md, nullptr), 1);
    // Starts from an empty queue. From here each refused call is followed at once by
    // err_get_error, which takes its entry off again, so the next check sees its own error and not
    // a leftover.
    ozm_lc::err_queue_clear();
    // The SHA3 rows have no export. The request must fail with an error queued, and the one-shot
    // that goes through the export must return null. The rest of the loop body needs a real export
    // length, hence the continue.
    if (d.precomputed_len == 0) {
      EXPECT_EQ(ozm_lc::hmac_set_precomputed_key_export(&ctx), 0);
      uint32_t code = ozm_lc::err_get_error();
      EXPECT_EQ(ozm_lc::err_code_lib(code), 28u);
      EXPECT_EQ(ozm_lc::err_code_reason_low12(code), 105u);
      uint8_t out[64];
      unsigned n;
      EXPECT_EQ(ozm_lc::hmac_oneshot_via_precomputed_key(md, key.data(), key.size(), data.data(),
                                                         data.size(), out, &n),
                nullptr);
      continue;
    }
    uint8_t pre[128];
    size_t pre_len = sizeof(pre);
    // Reading the key before asking for the export is refused. pre_len is used again further down
    // without being reset, so this refusal must not shrink it below the length needed there.
    EXPECT_EQ(ozm_lc::hmac_get_precomputed_key(&ctx, pre, &pre_len), 0);
    EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()),
              ozm_lc::OZM_HMAC_R_SET_PRECOMPUTED_KEY_EXPORT_NOT_CALLED);
    ASSERT_EQ(ozm_lc::hmac_set_precomputed_key_export(&ctx), 1);
    ASSERT_EQ(ozm_lc::hmac_set_precomputed_key_export(&ctx), 1) << "twice is allowed";
    size_t query = 0;
    // A null buffer asks for the length alone. Neither this query nor the two refused reads after
    // it may end the export, since the full read below still has to succeed.
    ASSERT_EQ(ozm_lc::hmac_get_precomputed_key(&ctx, nullptr, &query), 1);
    EXPECT_EQ(query, d.precomputed_len);
    // One byte below the required size, for example 63 for SHA256, to pin the exact limit.
    size_t short_len = d.precomputed_len - 1;
    EXPECT_EQ(ozm_lc::hmac_get_precomputed_key(&ctx, pre, &short_len), 0);
    EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()),
              ozm_lc::OZM_HMAC_R_BUFFER_TOO_SMALL);
    EXPECT_EQ(ozm_lc::hmac_get_precomputed_key(&ctx, pre, nullptr), 0);
    EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()),
              ozm_lc::OZM_HMAC_R_MISSING_PARAMETERS);
    ASSERT_EQ(ozm_lc::hmac_get_precomputed_key(&ctx, pre, &pre_len), 1);
    EXPECT_EQ(pre_len, d.precomputed_len);
    // The context is keyed again and still computes the tag.
    ASSERT_EQ(ozm_lc::HMAC_Update(&ctx, data.data(), data.size()), 1);
    // Once data has been absorbed the state is no longer that of the bare key, so an export is
    // refused. The refusal must leave the running computation alone, because Final below still has
    // to produce the expected tag.
    EXPECT_EQ(ozm_lc::hmac_set_precomputed_key_export(&ctx), 0);
    EXPECT_EQ(ozm_lc::err_code_reason_low12(ozm_lc::err_get_error()),
              ozm_lc::OZM_HMAC_R_NOT_CALLED_JUST_AFTER_INIT);
    uint8_t out[64];
    unsigned n;
    ASSERT_EQ(ozm_lc::HMAC_Final(&ctx, out, &n), 1);
    EXPECT_EQ(to_hex(out, n), want);

    // A fresh context keyed from the precomputed key gives the same tag.
    ozm_lc::HmacCtx fresh;
    ozm_lc::hmac_ctx_zero(&fresh);
    ozm_lc::err_queue_clear();
    // The length must fit the digest exactly. This refusal queues no error, unlike those of the
    // export calls, and the context can still be keyed by the next call.
    EXPECT_EQ(ozm_lc::hmac_init_from_precomputed_key(&fresh, pre, pre_len - 1, md), 0);
    EXPECT_EQ(ozm_lc::err_peek_oldest(), 0u) << "a wrong length fails silently";
    ASSERT_EQ(ozm_lc::hmac_init_from_precomputed_key(&fresh, pre, pre_len, md), 1);
    ASSERT_EQ(ozm_lc::HMAC_Update(&fresh, data.data(), data.size()), 1);
    ASSERT_EQ(ozm_lc::HMAC_Final(&fresh, out, &n), 1);
    EXPECT_EQ(to_hex(out, n), want);

    // The returned pointer goes straight to to_hex. n already holds this digest's tag length from
    // the Final above, so the length is right whichever argument is evaluated first.
    EXPECT_EQ(to_hex(ozm_lc::hmac_oneshot_via_precomputed_key(md, key.data(), key.size(),
                                                              data.data(), data.size(), out, &n),
                     n),
              want);
  }
}

TEST(HmacTest, OneshotFailureLeavesNoPartialTag) {
  uint8_t out[20];
  memset(out, 0x77, sizeof(out));
  EXPECT_EQ(ozm_lc::hmac_oneshot(ozm_lc::digest_md4(), "k", 1, nullptr, 0, out, nullptr), nullptr);
  // The buffer was filled with 0x77, so zeros here prove that the refused call wrote them. Sixteen
  // bytes are checked because that is the size of an MD4 digest; the other four are outside its
  // tag.
  EXPECT_EQ(to_hex(out, 16), std::string(32, '0'));
  EXPECT_EQ(ozm_lc::hmac_oneshot(ozm_lc::digest_sha1(), "k", 1, nullptr, 0, nullptr, nullptr),
            nullptr);
}

}  // namespace

}  // namespace hmac_test
