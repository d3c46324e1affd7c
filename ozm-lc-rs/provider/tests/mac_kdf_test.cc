/*
 * Checks the provider's HMAC, HKDF, TLS13-KDF and TLS1-PRF through OpenSSL's EVP calls, mostly by
 * running the same input in two library contexts, ours() and reference(), and comparing the
 * results as hex. hmac() and derive() do one whole computation in the context they are given and
 * return nullopt on failure, so a refusal can be told from wrong bytes. The KDF inputs that must
 * succeed sit in one table behind a parameterized test; refusals, parameter lists, parameter types
 * and output sizes have tests of their own. Errors go to OpenSSL's per-thread queue, so tests that
 * provoke a failure clear it to keep old text out of later checks.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "provider_test_util.h"
#include "test_util.h"

namespace ozm_lc_rs::provider::mac_kdf_test {
namespace {

using ozm_lc_rs::test::bytes_of;
using ozm_lc_rs::test::hex;
using ozm_lc_rs::test::pattern;
using test::ours;
using test::reference;
using test::take_errors;
using Bytes = std::vector<std::uint8_t>;

// One deleter for four handle types: the pointer's type picks the matching OpenSSL free call, and
// a type without an overload does not compile. unique_ptr skips the deleter for null, so a failed
// fetch needs no special case.
struct Free {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Gives a context with its digest set but no key yet, or null when the fetch or the digest is
// refused. Callers must still call EVP_MAC_init before the first update.
Owned<EVP_MAC_CTX> hmac_ctx(OSSL_LIB_CTX* lib, const char* digest) {
  Owned<EVP_MAC> mac(EVP_MAC_fetch(lib, "HMAC", nullptr));
  if (!mac) return nullptr;
  // The context takes its own reference to the algorithm, so mac can be released on return while
  // ctx lives on.
  Owned<EVP_MAC_CTX> ctx(EVP_MAC_CTX_new(mac.get()));
  // Length 0 makes OpenSSL measure the string itself. The cast is needed because OSSL_PARAM holds
  // a non-const pointer, though setting a parameter only reads through it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
      OSSL_PARAM_construct_end()};
  if (EVP_MAC_CTX_set_params(ctx.get(), params) != 1) return nullptr;
  return ctx;
}

std::optional<std::string> mac_final(EVP_MAC_CTX* ctx) {
  // EVP_MAX_MD_SIZE is 64, the length of a SHA-512 tag, so each digest used here fits; len brings
  // back the part that was written, such as 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t len = 0;
  if (EVP_MAC_final(ctx, out, &len, sizeof(out)) != 1) return std::nullopt;
  return hex({out, len});
}

// Computes a tag in a new context, so nothing carries over from an earlier call. That makes it the
// yardstick, with reference(), for contexts that were copied, rekeyed or reused.
std::optional<std::string> hmac(OSSL_LIB_CTX* lib, const char* digest, const Bytes& key,
                                const std::vector<Bytes>& parts) {
  auto ctx = hmac_ctx(lib, digest);
  // An empty key is still a key: a null one would mean "keep the key".
  static const unsigned char none = 0;
  // data() of an empty vector may be null, so the address of a real byte stands in for it; with
  // size 0 that byte is not part of the key.
  const unsigned char* key_data = key.empty() ? &none : key.data();
  if (!ctx || EVP_MAC_init(ctx.get(), key_data, key.size(), nullptr) != 1) return std::nullopt;
  // One update per part. An empty list makes no update at all, and the tag is then that of the
  // empty message.
  for (const auto& part : parts)
    if (EVP_MAC_update(ctx.get(), part.data(), part.size()) != 1) return std::nullopt;
  return mac_final(ctx.get());
}

TEST(Hmac, GivesTheDefaultProvidersTags) {
  for (const char* digest : {"SHA256", "SHA2-256", "SHA384", "SHA-384", "SHA512", "sha2-512"}) {
    // The lengths sit on edges: the empty key, the SHA-256 and SHA-384 tag sizes 32 and 48, and 64
    // as the longest key accepted, since 65 is refused further down. HMAC hashes a key first only
    // when it is longer than the digest's block, 64 bytes for SHA-256 and 128 for the others, so
    // no key here takes that path.
    for (std::size_t key_len : {0, 1, 20, 32, 48, 63, 64}) {
      Bytes key = pattern(key_len, 3);
      // In order: no update, one empty update, one short message, and three updates with an empty
      // one in the middle. The last makes 1100 bytes, and its third update starts inside a block,
      // as 100 is no multiple of 64 or 128.
      std::vector<std::vector<Bytes>> messages = {
          {}, {{}}, {bytes_of("Hi There")}, {pattern(100, 1), pattern(0, 2), pattern(1000, 3)}};
      for (const auto& parts : messages) {
        auto mine = hmac(ours(), digest, key, parts);
        // Two nullopts compare equal, so this has to come first: otherwise an input refused on
        // both sides would count as a match.
        ASSERT_TRUE(mine.has_value()) << digest << " " << key_len << ": " << take_errors();
        EXPECT_EQ(mine, hmac(reference(), digest, key, parts)) << digest << " " << key_len;
      }
    }
  }
}

// Forks one message after 30 bytes: the copy must finish as a alone while the original goes on
// with b, so the two may not share hash state.
TEST(Hmac, ReportsTheTagSizeAndCopiesMidMessage) {
  auto ctx = hmac_ctx(ours(), "SHA384");
  ASSERT_NE(ctx, nullptr);
  // Both sizes are read before a key is given, as they follow from the digest alone: SHA-384 gives
  // 48 bytes and works on 128-byte blocks.
  EXPECT_EQ(EVP_MAC_CTX_get_mac_size(ctx.get()), 48u);
  EXPECT_EQ(EVP_MAC_CTX_get_block_size(ctx.get()), 128u);
  Bytes key = pattern(48, 1), a = pattern(30, 2), b = pattern(40, 3);
  ASSERT_EQ(EVP_MAC_init(ctx.get(), key.data(), key.size(), nullptr), 1);
  ASSERT_EQ(EVP_MAC_update(ctx.get(), a.data(), a.size()), 1);
  Owned<EVP_MAC_CTX> copy(EVP_MAC_CTX_dup(ctx.get()));
  ASSERT_NE(copy, nullptr);
  // Only the original takes b, and it does so before the copy is finished. With shared state the
  // copy's tag would cover b too and the next check would fail.
  ASSERT_EQ(EVP_MAC_update(ctx.get(), b.data(), b.size()), 1);
  EXPECT_EQ(mac_final(copy.get()), hmac(reference(), "SHA384", key, {a}));
  EXPECT_EQ(mac_final(ctx.get()), hmac(reference(), "SHA384", key, {a, b}));
  // A new init with no key keeps the key and starts a new message.
  ASSERT_EQ(EVP_MAC_init(ctx.get(), nullptr, 0, nullptr), 1);
  ASSERT_EQ(EVP_MAC_update(ctx.get(), b.data(), b.size()), 1);
  EXPECT_EQ(mac_final(ctx.get()), hmac(reference(), "SHA384", key, {b}));
}

// One context through a run of messages whose key and digest change, stay
// or come back (a key of the same length but other bytes, the same key
// again, another digest under the same key): each tag is that of its own
// key, digest and message.
TEST(Hmac, OneContextFollowsEveryChangeOfKeyAndDigest) {
  auto ctx = hmac_ctx(ours(), "SHA256");
  ASSERT_NE(ctx, nullptr);
  const Bytes k1 = pattern(32, 1), k2 = pattern(32, 2), k3 = pattern(0, 3);
  struct Step {
    const char* digest;  // null: keep
    const Bytes* key;    // null: keep
    std::size_t message_len;
  };
  // The steps build on each other, counted from 0. Step 3 keeps k2 from step 2; step 4 still keeps
  // k2 but moves to SHA384; step 5 puts k1 under SHA384; step 6 returns to SHA256 with an empty
  // message; steps 7 and 8 go to the empty key k3 and back to k1. Reordering them changes which
  // transitions are covered.
  const Step steps[] = {{nullptr, &k1, 64},    {nullptr, &k1, 10},      {nullptr, &k2, 64},
                        {nullptr, nullptr, 5}, {"SHA384", nullptr, 64}, {nullptr, &k1, 64},
                        {"SHA256", &k1, 0},    {nullptr, &k3, 64},      {nullptr, &k1, 64}};
  // digest and key mirror what the context should hold, so the reference tag can be computed for
  // steps that pass null. The first step must give a key, because key starts null and is
  // dereferenced in each round.
  const char* digest = "SHA256";
  const Bytes* key = nullptr;
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    // Both slots start as end markers. A step that keeps its digest thus passes an empty list, and
    // one that changes it fills slot 0 and leaves slot 1 as the end.
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_end(), OSSL_PARAM_construct_end()};
    if (step.digest != nullptr) {
      digest = step.digest;
      params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                   const_cast<char*>(step.digest), 0);
    }
    static const unsigned char none = 0;
    if (step.key != nullptr) key = step.key;
    // Null keeps the key, while the empty key k3 needs a non-null address with size 0. If k3 went
    // in as null, step 7 would go on with k1 from step 6 and give the wrong tag.
    const unsigned char* key_data =
        step.key == nullptr ? nullptr : (step.key->empty() ? &none : step.key->data());
    ASSERT_EQ(EVP_MAC_init(ctx.get(), key_data, step.key ? step.key->size() : 0, params), 1);
    Bytes message = pattern(step.message_len, static_cast<unsigned>(i));
    ASSERT_EQ(EVP_MAC_update(ctx.get(), message.data(), message.size()), 1);
    EXPECT_EQ(mac_final(ctx.get()), hmac(reference(), digest, *key, {message}));
  }
}

TEST(Hmac, RefusesLongKeysSha1AndMissingParts) {
  auto ctx = hmac_ctx(ours(), "SHA256");
  ASSERT_NE(ctx, nullptr);
  // One byte more than the longest key that GivesTheDefaultProvidersTags gets accepted.
  Bytes long_key = pattern(65, 1);
  ERR_clear_error();
  EXPECT_EQ(EVP_MAC_init(ctx.get(), long_key.data(), long_key.size(), nullptr), 0);
  // Looking for the length in the message shows that this limit caused the refusal and not some
  // other failure of init.
  EXPECT_NE(take_errors().find("HMAC key of 65 bytes"), std::string::npos);

  // An unoffered digest is refused when it is set, before any key, and hmac_ctx turns that into
  // null.
  EXPECT_EQ(hmac_ctx(ours(), "SHA1"), nullptr);
  EXPECT_NE(take_errors().find("SHA1 not offered"), std::string::npos);
  EXPECT_EQ(hmac_ctx(ours(), "MD5"), nullptr);
  ERR_clear_error();

  // No key was ever given.
  auto fresh = hmac_ctx(ours(), "SHA256");
  ASSERT_NE(fresh, nullptr);
  // A null key means keeping the present one. With none held, init must fail rather than go on as
  // if the key were empty.
  EXPECT_EQ(EVP_MAC_init(fresh.get(), nullptr, 0, nullptr), 0);
  ERR_clear_error();
}

// A caller that looks only at the length must not take old buffer contents for a tag, so a failing
// final has to set the length to 0.
TEST(Hmac, AFailedFinalGivesNoLength) {
  const Bytes key = pattern(32, 3);
  const Bytes msg = pattern(40, 5);
  struct Case {
    const char* what;
    bool init;
    // Number of successful finals to run first. One of them ends the message, after which another
    // final without a new init must fail.
    int finals_before;
  } cases[] = {{"never keyed", false, 0}, {"already finished", true, 1}};
  for (const auto& c : cases) {
    auto ctx = hmac_ctx(ours(), "SHA256");
    ASSERT_NE(ctx, nullptr);
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (c.init) {
      ASSERT_EQ(EVP_MAC_init(ctx.get(), key.data(), key.size(), nullptr), 1);
      ASSERT_EQ(EVP_MAC_update(ctx.get(), msg.data(), msg.size()), 1);
    }
    for (int i = 0; i < c.finals_before; ++i) {
      ASSERT_EQ(EVP_MAC_final(ctx.get(), out, &len, sizeof(out)), 1);
      ASSERT_EQ(len, 32u);
    }
    // No tag has this length, so the 0 expected below must have been written by the failing call;
    // after a successful final the variable would hold 32.
    len = 12345;
    EXPECT_EQ(EVP_MAC_final(ctx.get(), out, &len, sizeof(out)), 0) << c.what;
    EXPECT_EQ(len, 0u) << c.what;
    ERR_clear_error();
  }
}

// One derivation's parameters: each value an octet string except the
// digest and a mode given by number.
struct KdfParam {
  // An OSSL_KDF_PARAM_ name. It may occur more than once in a row's list, and the order is passed
  // on as it stands.
  const char* key;
  // derive() hands OpenSSL a pointer to these bytes, so they must outlive the derivation.
  Bytes value;
};

struct KdfCase {
  // Becomes part of the gtest name in the instantiation below, so there it must be unique and hold
  // only letters, digits and underscores.
  const char* name;
  const char* kdf;
  const char* digest;
  int mode;  // -1: not set
  std::vector<KdfParam> params;
  std::size_t out_len;
};

// Runs one row as a single EVP_KDF_derive call. A failed fetch and a failed derivation both give
// nullopt, with the reason left on the error queue for the caller to read.
std::optional<std::string> derive(OSSL_LIB_CTX* lib, const KdfCase& c) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(lib, c.kdf, nullptr));
  if (!kdf) return std::nullopt;
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  std::vector<OSSL_PARAM> params;
  // A non-const copy, since OSSL_PARAM stores the address of the int. It has to stay in scope
  // until the derive call has read it.
  int mode = c.mode;
  params.push_back(
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(c.digest), 0));
  // A mode of -1 is left out altogether: TLS1-PRF has none, and DefaultModeIsBoth tests what HKDF
  // does without one.
  if (mode >= 0) params.push_back(OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode));
  // Repeated names stay separate entries in their order. InfoInPieces sends info as 10 and then 7
  // bytes, and a KDF that read just one piece would not match the reference.
  for (const auto& p : c.params) {
    params.push_back(OSSL_PARAM_construct_octet_string(
        p.key, const_cast<std::uint8_t*>(p.value.data()), p.value.size()));
  }
  // OpenSSL walks the array up to this marker, so without it the walk would run past the vector.
  params.push_back(OSSL_PARAM_construct_end());
  Bytes out(c.out_len);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) return std::nullopt;
  return hex(out);
}

// TLS 1.3 puts this before each label, trailing space included: the label "key" is expanded as
// "tls13 key".
const Bytes kPrefix = bytes_of("tls13 ");

// Several rows sit right on a limit that RefuseWhatTheInterfaceCannotHold oversteps by one: a salt
// of 80 bytes against 81 for both steps, a salt of 64 against 65 for extraction, a PRK of 64
// against 65, an output of 8160 against 8161, and label data of 255 against 256. A changed limit
// needs a change in both tables.
std::vector<KdfCase> kdf_cases() {
  using ozm_lc_rs::test::unhex;
  // With extraction the key is raw input and the output is the PRK, one digest long. With
  // expansion alone the key already is the PRK and a salt plays no part.
  const int both = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  const int extract = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  const int expand = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  const char* K = OSSL_KDF_PARAM_KEY;
  const char* S = OSSL_KDF_PARAM_SALT;
  const char* I = OSSL_KDF_PARAM_INFO;
  // Seeds may repeat and are joined in order. MasterSecretPrf gives a 13-byte label and two values
  // of 32 bytes, which act as one seed of 77 bytes.
  const char* SEED = OSSL_KDF_PARAM_SEED;
  const char* SECRET = OSSL_KDF_PARAM_SECRET;
  // For TLS13-KDF, which builds its label structure from prefix, label and data. In its extract
  // rows the salt is the previous secret and the key the new input; EarlySecret has neither, and
  // MasterSecret has only the previous secret.
  const char* PREFIX = OSSL_KDF_PARAM_PREFIX;
  const char* LABEL = OSSL_KDF_PARAM_LABEL;
  const char* DATA = OSSL_KDF_PARAM_DATA;
  // Input key, salt and info of RFC 5869's first test case, 22, 13 and 10 bytes. The expected
  // output is not written down, as reference() supplies it.
  Bytes ikm = unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  Bytes salt = unhex("000102030405060708090a0b0c");
  Bytes info = unhex("f0f1f2f3f4f5f6f7f8f9");
  // HKDF counts blocks in one byte, so 255 * 32 = 8160 bytes is the most it gives with SHA-256.
  // Other lengths end inside a block: 42 is one SHA-256 block and 10 bytes, 100 is two SHA-384
  // blocks and 4 bytes, while 48 * 3 fills three blocks exactly.
  return {
      {"RFC5869Case1", "HKDF", "SHA256", both, {{K, ikm}, {S, salt}, {I, info}}, 42},
      {"NoSaltNoInfo", "HKDF", "SHA256", both, {{K, ikm}}, 42},
      {"InfoInPieces",
       "HKDF",
       "SHA384",
       both,
       {{K, pattern(80, 1)}, {S, pattern(80, 2)}, {I, pattern(10, 3)}, {I, pattern(7, 4)}},
       100},
      {"DefaultModeIsBoth", "HKDF", "SHA512", -1, {{K, ikm}, {S, salt}}, 64},
      {"LongestOutput", "HKDF", "SHA256", both, {{K, ikm}}, 255 * 32},
      {"ExtractOnly", "HKDF", "SHA256", extract, {{K, ikm}, {S, salt}}, 32},
      {"ExtractLongestSalt", "HKDF", "SHA384", extract, {{K, ikm}, {S, pattern(64, 5)}}, 48},
      {"ExtractNoSalt", "HKDF", "SHA512", extract, {{K, pattern(100, 6)}}, 64},
      {"ExpandOnly", "HKDF", "SHA256", expand, {{K, pattern(32, 7)}, {I, info}}, 50},
      {"ExpandLongestPrk", "HKDF", "SHA384", expand, {{K, pattern(64, 8)}}, 48 * 3},
      // The key schedule as libssl drives it.
      {"EarlySecret",
       "TLS13-KDF",
       "SHA256",
       extract,
       {{PREFIX, kPrefix}, {LABEL, bytes_of("derived")}},
       32},
      {"EarlySecretWithPsk",
       "TLS13-KDF",
       "SHA384",
       extract,
       {{K, pattern(48, 9)}, {PREFIX, kPrefix}, {LABEL, bytes_of("derived")}},
       48},
      {"HandshakeSecret",
       "TLS13-KDF",
       "SHA256",
       extract,
       {{K, pattern(32, 10)},
        {S, pattern(32, 11)},
        {PREFIX, kPrefix},
        {LABEL, bytes_of("derived")}},
       32},
      {"MasterSecret",
       "TLS13-KDF",
       "SHA384",
       extract,
       {{S, pattern(48, 12)}, {PREFIX, kPrefix}, {LABEL, bytes_of("derived")}},
       48},
      {"TrafficSecret",
       "TLS13-KDF",
       "SHA256",
       expand,
       {{K, pattern(32, 13)},
        {PREFIX, kPrefix},
        {LABEL, bytes_of("c hs traffic")},
        {DATA, pattern(32, 14)}},
       32},
      {"TrafficKey",
       "TLS13-KDF",
       "SHA384",
       expand,
       {{K, pattern(48, 15)}, {PREFIX, kPrefix}, {LABEL, bytes_of("key")}},
       32},
      {"TrafficIv",
       "TLS13-KDF",
       "SHA256",
       expand,
       {{K, pattern(32, 16)}, {PREFIX, kPrefix}, {LABEL, bytes_of("iv")}},
       12},
      {"ExpandNoPrefix",
       "TLS13-KDF",
       "SHA512",
       expand,
       {{K, pattern(64, 17)}, {LABEL, bytes_of("finished")}, {DATA, pattern(255, 18)}},
       64},
      {"MasterSecretPrf",
       "TLS1-PRF",
       "SHA256",
       -1,
       {{SECRET, pattern(48, 19)},
        {SEED, bytes_of("master secret")},
        {SEED, pattern(32, 20)},
        {SEED, pattern(32, 21)}},
       48},
      {"KeyBlockPrf",
       "TLS1-PRF",
       "SHA384",
       -1,
       {{SECRET, pattern(48, 22)}, {SEED, bytes_of("key expansion")}, {SEED, pattern(64, 23)}},
       200},
      {"OneSeed",
       "TLS1-PRF",
       "SHA2-256",
       -1,
       {{SECRET, pattern(1, 24)}, {SEED, pattern(5, 25)}},
       1},
  };
}

// The fixture only carries a row. Its instantiated suite is called Cases/Kdfs, so the plain
// TEST(Kdfs, ...) tests form a separate suite without a clash.
class Kdfs : public ::testing::TestWithParam<KdfCase> {};

TEST_P(Kdfs, GiveTheDefaultProvidersBytes) {
  auto mine = derive(ours(), GetParam());
  // Must precede the comparison, as two failed derivations would compare equal.
  ASSERT_TRUE(mine.has_value()) << take_errors();
  EXPECT_EQ(mine, derive(reference(), GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cases, Kdfs, ::testing::ValuesIn(kdf_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the safe interface cannot hold is refused with an error, never fatal.
TEST(Kdfs, RefuseWhatTheInterfaceCannotHold) {
  const char* K = OSSL_KDF_PARAM_KEY;
  const char* S = OSSL_KDF_PARAM_SALT;
  const int both = EVP_KDF_HKDF_MODE_EXTRACT_AND_EXPAND;
  const int extract = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  const int expand = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  // Each row is paired with text its error must contain, which ties the refusal to one check.
  // Extraction to 31 bytes is refused though shorter than the digest, because its output is the
  // whole PRK. SHA512 is refused for TLS1-PRF only; HKDF and TLS13-KDF take it in the table above.
  const std::vector<std::pair<KdfCase, const char*>> refused = {
      {{"", "HKDF", "SHA256", both, {{K, pattern(10, 1)}, {S, pattern(81, 2)}}, 32},
       "salt of 81 bytes"},
      {{"", "HKDF", "SHA256", extract, {{K, pattern(10, 1)}, {S, pattern(65, 2)}}, 32},
       "salt of 65 bytes"},
      {{"", "HKDF", "SHA256", expand, {{K, pattern(65, 1)}}, 32}, "PRK of 65 bytes"},
      {{"", "HKDF", "SHA256", both, {{K, pattern(10, 1)}}, 255 * 32 + 1}, "HKDF to 8161 bytes"},
      {{"", "HKDF", "SHA256", extract, {{K, pattern(10, 1)}}, 31}, "extraction gives 32 bytes"},
      {{"", "HKDF", "SHA256", both, {}, 32}, "no key set"},
      {{"", "HKDF", "SHA1", both, {{K, pattern(10, 1)}}, 20}, "SHA1 not offered"},
      {{"", "TLS13-KDF", "SHA256", both, {{K, pattern(32, 1)}}, 32}, "extracts or expands"},
      {{"",
        "TLS13-KDF",
        "SHA256",
        expand,
        {{K, pattern(32, 1)}, {OSSL_KDF_PARAM_DATA, pattern(256, 2)}},
        32},
       "over 255 bytes"},
      {{"", "TLS1-PRF", "SHA512", -1, {{OSSL_KDF_PARAM_SECRET, pattern(10, 1)}}, 32},
       "SHA512 not offered"},
      {{"", "TLS1-PRF", "SHA256", -1, {{OSSL_KDF_PARAM_SECRET, pattern(10, 1)}}, 32},
       "needs a seed"},
  };
  for (const auto& [c, text] : refused) {
    // Cleared for each row, so that text left by an earlier one cannot satisfy the search.
    ERR_clear_error();
    EXPECT_FALSE(derive(ours(), c).has_value()) << text;
    EXPECT_NE(take_errors().find(text), std::string::npos) << text;
  }
}

// Collects the names up to the entry with a null key; the list itself may also be null. A failed
// fetch gives an empty set, which then fails the comparison with the wanted names.
std::set<std::string> settable_names(OSSL_LIB_CTX* lib, const char* name) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(lib, name, nullptr));
  std::set<std::string> names;
  if (!kdf) return names;
  for (const OSSL_PARAM* p = EVP_KDF_settable_ctx_params(kdf.get()); p && p->key; ++p)
    names.insert(p->key);
  return names;
}

// Each KDF lists the parameters it reads, all of them known to the default
// provider's KDF of that name.
TEST(Kdfs, ListTheParametersTheyRead) {
  const std::pair<const char*, std::set<std::string>> cases[] = {
      {"HKDF",
       {OSSL_KDF_PARAM_MODE, OSSL_KDF_PARAM_PROPERTIES, OSSL_KDF_PARAM_DIGEST, OSSL_KDF_PARAM_KEY,
        OSSL_KDF_PARAM_SALT, OSSL_KDF_PARAM_INFO}},
      {"TLS13-KDF",
       {OSSL_KDF_PARAM_MODE, OSSL_KDF_PARAM_PROPERTIES, OSSL_KDF_PARAM_DIGEST, OSSL_KDF_PARAM_KEY,
        OSSL_KDF_PARAM_SALT, OSSL_KDF_PARAM_PREFIX, OSSL_KDF_PARAM_LABEL, OSSL_KDF_PARAM_DATA}},
      {"TLS1-PRF",
       {OSSL_KDF_PARAM_PROPERTIES, OSSL_KDF_PARAM_DIGEST, OSSL_KDF_PARAM_SECRET,
        OSSL_KDF_PARAM_SEED}},
  };
  for (const auto& [kdf, want] : cases) {
    std::set<std::string> mine = settable_names(ours(), kdf);
    EXPECT_EQ(mine, want) << kdf;
    // Checked in one direction only: the default provider may list further parameters without
    // failing the test.
    std::set<std::string> theirs = settable_names(reference(), kdf);
    for (const auto& name : mine) EXPECT_TRUE(theirs.count(name)) << kdf << " " << name;
  }
}

// An octet-string parameter given as text is refused, not read as bytes.
TEST(Kdfs, RefuseOctetParametersOfAnotherType) {
  const std::pair<const char*, const char*> cases[] = {
      {"HKDF", OSSL_KDF_PARAM_KEY},        {"HKDF", OSSL_KDF_PARAM_SALT},
      {"HKDF", OSSL_KDF_PARAM_INFO},       {"TLS13-KDF", OSSL_KDF_PARAM_KEY},
      {"TLS13-KDF", OSSL_KDF_PARAM_SALT},  {"TLS13-KDF", OSSL_KDF_PARAM_PREFIX},
      {"TLS13-KDF", OSSL_KDF_PARAM_LABEL}, {"TLS13-KDF", OSSL_KDF_PARAM_DATA},
      {"TLS1-PRF", OSSL_KDF_PARAM_SECRET}, {"TLS1-PRF", OSSL_KDF_PARAM_SEED},
  };
  for (const auto& [name, key] : cases) {
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(ours(), name, nullptr));
    ASSERT_NE(kdf, nullptr) << name;
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    // The same name and bytes must first be accepted as an octet string, so that the refusal after
    // it can only be due to the type.
    OSSL_PARAM octets[] = {OSSL_PARAM_construct_octet_string(key, const_cast<char*>("abc"), 3),
                           OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_KDF_CTX_set_params(ctx.get(), octets), 1) << name << " " << key;
    OSSL_PARAM text[] = {OSSL_PARAM_construct_utf8_string(key, const_cast<char*>("abc"), 0),
                         OSSL_PARAM_construct_end()};
    EXPECT_EQ(EVP_KDF_CTX_set_params(ctx.get(), text), 0) << name << " " << key;
  }
  // The refused calls may leave errors queued, which a later test on this thread would otherwise
  // find.
  ERR_clear_error();
}

// The size depends on the mode: extraction gives one digest, 48 bytes for SHA384, while expansion
// has no fixed length and reports SIZE_MAX.
TEST(Kdfs, ReportTheirOutputSize) {
  Owned<EVP_KDF> kdf(EVP_KDF_fetch(ours(), "HKDF", nullptr));
  ASSERT_NE(kdf, nullptr);
  Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
  int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA384"), 0),
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode), OSSL_PARAM_construct_end()};
  ASSERT_EQ(EVP_KDF_CTX_set_params(ctx.get(), params), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(ctx.get()), 48u);
  // params holds the address of mode, so assigning to the variable is enough to send the new value
  // with the same array.
  mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  ASSERT_EQ(EVP_KDF_CTX_set_params(ctx.get(), params), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(ctx.get()), SIZE_MAX);
  // A text mode works as well as a number.
  OSSL_PARAM text[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, const_cast<char*>("EXTRACT_ONLY"), 0),
      OSSL_PARAM_construct_end()};
  // This list holds only the mode, so the 48 below also shows that the digest set earlier is kept.
  ASSERT_EQ(EVP_KDF_CTX_set_params(ctx.get(), text), 1);
  EXPECT_EQ(EVP_KDF_CTX_get_kdf_size(ctx.get()), 48u);
}

}  // namespace
}  // namespace ozm_lc_rs::provider::mac_kdf_test
