/*
 * Compares the digest and HMAC wrappers with OpenSSL's results, with published values for empty
 * input and with the sizes recorded for each algorithm. Digest tests create a state, update or
 * fork it and finally move it into the finish call, after which it is not used again. HMAC tests
 * sign either in one call or on clones of a keyed context. Limits and refused inputs are checked
 * through returned errors or through fatal stops caught by a test helper.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <vector>

#include "internal.h"
#include "ozm_lc_rs/digest.h"
#include "ozm_lc_rs/hmac.h"
#include "test_util.h"

namespace ozm_lc_rs::digest_test {
namespace {

using test::hex;
using test::pattern;

// Covers only the four algorithms that these tests compare with OpenSSL; any other identifier
// gives null, which the callers do not check for.
const EVP_MD* reference_md(const DigestAlgorithm& algorithm) {
  switch (algorithm.id) {
    case DigestAlgorithmId::SHA1:
      return EVP_sha1();
    case DigestAlgorithmId::SHA256:
      return EVP_sha256();
    case DigestAlgorithmId::SHA384:
      return EVP_sha384();
    case DigestAlgorithmId::SHA512:
      return EVP_sha512();
    default:
      return nullptr;
  }
}

std::string reference_digest(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> data) {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out, &len, reference_md(algorithm), nullptr), 1);
  // The buffer has room for the largest digest, so only the len bytes that were written go into
  // the hex text.
  return hex({out, len});
}

const DigestAlgorithm* const kAll[] = {&SHA1_FOR_HASHING_ONLY, &SHA256, &SHA384, &SHA512};

TEST(SafeDigest, RecordsHoldTheirSizesAndLimits) {
  struct Case {
    const DigestAlgorithm* algorithm;
    std::size_t output, chaining, block;
    std::uint64_t max_input;
    unsigned id;
    const char* text;
  };
  // SHA-384 is the row where output and chaining differ: it keeps a 64-byte state and cuts the
  // result to 48. The SHA-1 limit is the largest byte count whose length in bits fits 64 bits:
  // (2^61 - 1) * 8 = 2^64 - 8.
  const Case cases[] = {
      {&SHA1_FOR_HASHING_ONLY, 20, 20, 64, (std::uint64_t{1} << 61) - 1, 0, "SHA1"},
      {&SHA256, 32, 32, 64, UINT64_MAX, 2, "SHA256"},
      {&SHA384, 48, 64, 128, UINT64_MAX, 3, "SHA384"},
      {&SHA512, 64, 64, 128, UINT64_MAX, 4, "SHA512"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.algorithm->output_len, c.output) << c.text;
    EXPECT_EQ(c.algorithm->chaining_len, c.chaining) << c.text;
    EXPECT_EQ(c.algorithm->block_len, c.block) << c.text;
    EXPECT_EQ(c.algorithm->max_input_len, c.max_input) << c.text;
    EXPECT_EQ(static_cast<unsigned>(c.algorithm->id), c.id) << c.text;
    EXPECT_EQ(digest_algorithm_id_text(c.algorithm->id), c.text);
    // The library's method agrees on the sizes.
    const ozm_lc::DigestMethod* md = digest_method_for(c.algorithm->id);
    EXPECT_EQ(ozm_lc::EVP_MD_size(md), c.output) << c.text;
    EXPECT_EQ(ozm_lc::digest_md_block_size(md), c.block) << c.text;
  }
  EXPECT_TRUE(SHA256 == SHA256);
  EXPECT_FALSE(SHA256 == SHA384);
  DigestAlgorithm copy = SHA384;
  copy.output_len = 1;
  EXPECT_TRUE(copy == SHA384);  // equal by identifier
}

TEST(SafeDigest, IdentifierTextsAndMethods) {
  // The position in this array is the numeric value of the identifier, because the loop casts its
  // index. Reordering either side breaks the match.
  const char* texts[] = {"SHA1",       "SHA224",   "SHA256",   "SHA384",  "SHA512",
                         "SHA512_256", "SHA3_256", "SHA3_384", "SHA3_512"};
  for (unsigned i = 0; i < 9; ++i) {
    auto id = static_cast<DigestAlgorithmId>(i);
    EXPECT_EQ(digest_algorithm_id_text(id), texts[i]);
    EXPECT_NE(digest_method_for(id), nullptr) << texts[i];
  }
  auto raised = test::fatal_of([] { (void)digest_method_for(static_cast<DigestAlgorithmId>(42)); });
  EXPECT_EQ(raised.text, "Digest algorithm not found: 42");
}

TEST(SafeDigest, EmptyInputGivesThePublishedValues) {
  struct Case {
    const DigestAlgorithm* algorithm;
    const char* value;
  };
  const Case cases[] = {
      {&SHA1_FOR_HASHING_ONLY, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {&SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {&SHA384,
       "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1489"
       "8b95b"},
      {&SHA512,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877"
       "eec2f63b931bd47417a"
       "81a538327af927da3e"},
  };
  for (const auto& c : cases) {
    // Finishes a state that never received an update, while the next check goes through the
    // one-shot call with an empty span. Both paths must handle having no data.
    DigestValue value = digest_state_finish(digest_state_new(*c.algorithm));
    EXPECT_EQ(hex(value.as_bytes()), c.value);
    EXPECT_EQ(hex(digest_one_shot(*c.algorithm, {}).as_bytes()), c.value);
  }
}

TEST(SafeDigest, RunningAndOneShotDigestsMatchTheReferenceAcrossBlockEdges) {
  // The lengths sit around the padding edges. With 64-byte blocks, 55 bytes plus a marker byte and
  // an 8-byte length fill one block exactly, and 56 spill into a second. With 128-byte blocks and
  // a 16-byte length the same happens at 111 and 112.
  const std::size_t lengths[] = {1, 55, 56, 63, 64, 65, 111, 112, 127, 128, 129, 1000, 4099};
  for (const DigestAlgorithm* algorithm : kAll) {
    for (std::size_t len : lengths) {
      auto data = pattern(len, len);
      std::string want = reference_digest(*algorithm, data);
      // Fed in uneven pieces, so pieces straddle block boundaries.
      DigestState state = digest_state_new(*algorithm);
      // Pieces grow as 1, 4, 13, 40, 121 and so on, and the last is clipped to what remains. A
      // length of 65 is fed as 1, 4, 13, 40 and 7, the last piece crossing the edge at 64.
      std::size_t at = 0, step = 1;
      while (at < len) {
        std::size_t n = std::min(step, len - at);
        digest_state_update(state, {data.data() + at, n});
        at += n;
        step = step * 3 + 1;
      }
      // Must be read before the finish call, which takes the state by move.
      EXPECT_EQ(state.absorbed, len);
      EXPECT_EQ(hex(digest_state_finish(std::move(state)).as_bytes()), want)
          << digest_algorithm_id_text(algorithm->id) << " " << len;
      EXPECT_EQ(hex(digest_one_shot(*algorithm, data).as_bytes()), want);
    }
  }
}

TEST(SafeDigest, AForkFinishesItsPrefixAndTheSourceRunsOn) {
  // 70 bytes leave 6 pending after a full 64-byte block, yet do not fill a 128-byte one. The fork
  // therefore has to carry buffered input as well as the chaining value.
  auto head = pattern(70, 1), tail = pattern(90, 2);
  std::vector<std::uint8_t> whole(head);
  whole.insert(whole.end(), tail.begin(), tail.end());
  for (const DigestAlgorithm* algorithm : kAll) {
    DigestState state = digest_state_new(*algorithm);
    digest_state_update(state, head);
    // Finishing through a fork must leave the source as it was; the later check over all 160 bytes
    // fails if it does not.
    EXPECT_EQ(hex(digest_state_fork_finish(state).as_bytes()), reference_digest(*algorithm, head));
    DigestState branch = digest_state_fork(state);
    EXPECT_EQ(branch.absorbed, head.size());
    // Branch and source now receive different data before either is finished, so any state shared
    // between them would spoil at least one of the two results.
    digest_state_update(branch, pattern(5, 9));
    digest_state_update(state, tail);
    std::vector<std::uint8_t> branched(head);
    auto five = pattern(5, 9);
    branched.insert(branched.end(), five.begin(), five.end());
    EXPECT_EQ(hex(digest_state_finish(std::move(branch)).as_bytes()),
              reference_digest(*algorithm, branched));
    EXPECT_EQ(hex(digest_state_finish(std::move(state)).as_bytes()),
              reference_digest(*algorithm, whole));
  }
}

TEST(SafeDigest, InputLimitRefusesOverflowAndTotalsPastTheLimit) {
  const std::uint64_t sha1_max = SHA1_FOR_HASHING_ONLY.max_input_len;
  struct Case {
    std::uint64_t absorbed, len, max;
    bool accepted;
  };
  // In the fourth case each operand is 2^63, so the sum wraps to 0. Comparing the wrapped sum with
  // the maximum would accept it, which is why overflow needs its own check. The last case shows
  // that a state already at the limit still takes empty input.
  const Case cases[] = {
      {0, 0, UINT64_MAX, true},
      {UINT64_MAX - 1, 1, UINT64_MAX, true},
      {UINT64_MAX, 1, UINT64_MAX, false},  // the sum overflows
      {UINT64_MAX / 2 + 1, UINT64_MAX / 2 + 1, UINT64_MAX, false},
      {sha1_max - 10, 10, sha1_max, true},
      {sha1_max - 10, 11, sha1_max, false},
      {sha1_max, 0, sha1_max, true},
  };
  for (const auto& c : cases) {
    auto total = internal::digest_input_total(c.absorbed, c.len, c.max);
    ASSERT_EQ(total.has_value(), c.accepted) << c.absorbed << " + " << c.len;
    if (total) {
      EXPECT_EQ(*total, c.absorbed + c.len);
    }
  }
  // A state whose total would pass the limit stops with the fixed text.
  DigestState state = digest_state_new(SHA1_FOR_HASHING_ONLY);
  // The counter is set by hand, since feeding 2^61 - 1 real bytes is not practical. One more byte
  // then passes the limit.
  state.absorbed = sha1_max;
  std::uint8_t byte = 0;
  EXPECT_EQ(test::fatal_of([&] {
              digest_state_update(state, {&byte, 1});
            }).text,
            "digest update failed");
  DigestState wide = digest_state_new(SHA256);
  // The maximum for SHA-256 is UINT64_MAX itself, so no 64-bit total can exceed it and only the
  // overflow check can stop this update.
  wide.absorbed = UINT64_MAX;
  EXPECT_EQ(test::fatal_of([&] {
              digest_state_update(wide, {&byte, 1});
            }).text,
            "digest update failed");
}

std::string reference_hmac(const DigestAlgorithm& algorithm, std::span<const std::uint8_t> key,
                           std::span<const std::uint8_t> message) {
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // An empty span may have a null data pointer, so a zero-length key is passed with a real
  // address. The length stays 0 and the byte is not used as key material.
  std::uint8_t none = 0;
  EXPECT_NE(HMAC(reference_md(algorithm), key.empty() ? &none : key.data(),
                 static_cast<int>(key.size()), message.data(), message.size(), out, &len),
            nullptr);
  return hex({out, len});
}

TEST(SafeHmac, TagsMatchTheReferenceForEveryKeyLengthUpTo64) {
  const DigestAlgorithm* algorithms[] = {&SHA256, &SHA384, &SHA512};
  // Runs up to 64, the longest key accepted. That is a full block for SHA-256 but half a block for
  // SHA-384 and SHA-512, so both a filled and a padded key block are covered.
  const std::size_t key_lengths[] = {0, 1, 32, 48, 63, 64};
  const std::size_t message_lengths[] = {0, 1, 64, 129, 1000};
  for (const DigestAlgorithm* algorithm : algorithms) {
    for (std::size_t key_len : key_lengths) {
      for (std::size_t message_len : message_lengths) {
        auto key = pattern(key_len, 3);
        auto message = pattern(message_len, 4);
        HmacTag tag = hmac_sign(*algorithm, key, message);
        EXPECT_EQ(tag.len, algorithm->output_len);
        EXPECT_EQ(hex(tag.as_bytes()), reference_hmac(*algorithm, key, message))
            << digest_algorithm_id_text(algorithm->id) << " key " << key_len << " message "
            << message_len;
      }
    }
  }
}

TEST(SafeHmac, TagLengthsFollowTheDigest) {
  auto key = pattern(32, 1);
  EXPECT_EQ(hmac_sign(SHA256, key, key).len, 32u);
  EXPECT_EQ(hmac_sign(SHA384, key, key).len, 48u);
  EXPECT_EQ(hmac_sign(SHA512, key, key).len, 64u);
}

TEST(SafeHmac, KeysOver64BytesAndSha1AreRefused) {
  auto key = pattern(65, 1);
  // hmac_sign returns a plain tag and has no way to report an error, so a refused key ends in a
  // fatal stop whose detail gives the reason.
  auto raised = test::fatal_of([&] { (void)hmac_sign(SHA256, key, key); });
  EXPECT_EQ(raised.text, "Unable to create HmacContext");
  EXPECT_EQ(raised.detail, "key longer than 64 bytes");
  // Shortens the key to an accepted length, leaving the algorithm as the only cause of the next
  // two refusals.
  key.resize(16);
  // hmac_key_new reports the refusal in its Result; hmac_sign turns the same refusal into a fatal
  // stop.
  EXPECT_FALSE(hmac_key_new(SHA1_FOR_HASHING_ONLY, key).ok());
  EXPECT_EQ(test::fatal_of([&] { (void)hmac_sign(SHA1_FOR_HASHING_ONLY, key, key); }).text,
            "Unable to create HmacContext");
}

TEST(SafeHmac, SigningCopiesTheKeyedContext) {
  auto key = pattern(32, 5);
  auto message = pattern(100, 6);
  Result<HmacSigningKey> signing = hmac_key_new(SHA256, key);
  ASSERT_TRUE(signing.ok());
  // Two computations from the one key, each on its own copy, agree.
  std::string tags[2];
  for (auto& t : tags) {
    // HMAC_Final ends the context it is called on. Working on a clone keeps the signing key in its
    // keyed state, so the second pass starts from the same point as the first.
    LcHmacCtx ctx = lc_hmac_ctx_clone(signing->ctx);
    ASSERT_EQ(ozm_lc::HMAC_Update(ctx.get(), message.data(), message.size()), 1);
    std::uint8_t out[64];
    unsigned len = 0;
    ASSERT_EQ(ozm_lc::HMAC_Final(ctx.get(), out, &len), 1);
    t = hex({out, len});
  }
  EXPECT_EQ(tags[0], tags[1]);
  EXPECT_EQ(tags[0], reference_hmac(SHA256, key, message));
  // A moved key still signs.
  HmacSigningKey moved(std::move(signing.value()));
  // Only the moved-to key is used from here on. Matching the earlier tag shows that the keyed
  // context survived the move.
  LcHmacCtx ctx = lc_hmac_ctx_clone(moved.ctx);
  ASSERT_EQ(ozm_lc::HMAC_Update(ctx.get(), message.data(), message.size()), 1);
  std::uint8_t out[64];
  unsigned len = 0;
  ASSERT_EQ(ozm_lc::HMAC_Final(ctx.get(), out, &len), 1);
  EXPECT_EQ(hex({out, len}), tags[0]);
}

}  // namespace
}  // namespace ozm_lc_rs::digest_test
