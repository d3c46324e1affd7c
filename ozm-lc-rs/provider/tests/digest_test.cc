#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "provider_test_util.h"
#include "test_util.h"

namespace ozm_lc_rs::provider::digest_test {
namespace {

using ozm_lc_rs::test::hex;
using ozm_lc_rs::test::pattern;
using test::ours;
using test::reference;

struct MdFree {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Md = std::unique_ptr<EVP_MD, MdFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdFree>;

std::string finish(EVP_MD_CTX* ctx) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (EVP_DigestFinal_ex(ctx, out, &len) != 1) return "<failed>";
  return hex({out, len});
}

// |parts| fed one update each, then the digest.
std::string digest_of(const EVP_MD* md, const std::vector<std::vector<std::uint8_t>>& parts) {
  MdCtx ctx(EVP_MD_CTX_new());
  if (EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return "<init failed>";
  for (const auto& part : parts)
    if (EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) return "<update failed>";
  return finish(ctx.get());
}

class Digests : public ::testing::TestWithParam<const char*> {};

// Every name libssl or a decoder might fetch, each its own entry.
INSTANTIATE_TEST_SUITE_P(Names, Digests,
                         ::testing::Values("SHA1", "SHA-1", "SSL3-SHA1", "1.3.14.3.2.26",
                                           "SHA2-256", "SHA-256", "SHA256", "sha256",
                                           "2.16.840.1.101.3.4.2.1", "SHA2-384", "SHA-384",
                                           "SHA384", "2.16.840.1.101.3.4.2.2", "SHA2-512",
                                           "SHA-512", "SHA512", "2.16.840.1.101.3.4.2.3"));

TEST_P(Digests, GiveTheDefaultProvidersBytes) {
  Md mine(EVP_MD_fetch(ours(), GetParam(), nullptr));
  Md theirs(EVP_MD_fetch(reference(), GetParam(), nullptr));
  ASSERT_NE(mine, nullptr) << test::take_errors();
  ASSERT_NE(theirs, nullptr);
  EXPECT_STREQ(OSSL_PROVIDER_get0_name(EVP_MD_get0_provider(mine.get())), "ozmlc");
  EXPECT_EQ(EVP_MD_get_size(mine.get()), EVP_MD_get_size(theirs.get()));
  EXPECT_EQ(EVP_MD_get_block_size(mine.get()), EVP_MD_get_block_size(theirs.get()));
  EXPECT_EQ(EVP_MD_get_flags(mine.get()), EVP_MD_get_flags(theirs.get()));

  const std::vector<std::vector<std::vector<std::uint8_t>>> inputs = {
      {},
      {{}},
      {{'a', 'b', 'c'}},
      {pattern(55, 1), pattern(1, 2), pattern(64, 3), pattern(200, 4)},
      {pattern(100000, 5)},
  };
  for (const auto& parts : inputs) {
    EXPECT_EQ(digest_of(mine.get(), parts), digest_of(theirs.get(), parts)) << parts.size();
  }

  auto data = pattern(333, 9);
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned alen = 0, blen = 0;
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), a, &alen, mine.get(), nullptr), 1);
  ASSERT_EQ(EVP_Digest(data.data(), data.size(), b, &blen, theirs.get(), nullptr), 1);
  EXPECT_EQ(hex({a, alen}), hex({b, blen}));
}

// A transcript hash: a copy taken mid-stream finishes on its own while the
// original takes more input; then the original is reused after a new init.
TEST_P(Digests, ACopyForksTheRunningState) {
  Md mine(EVP_MD_fetch(ours(), GetParam(), nullptr));
  Md theirs(EVP_MD_fetch(reference(), GetParam(), nullptr));
  ASSERT_NE(mine, nullptr);
  auto first = pattern(150, 1), second = pattern(77, 2);

  MdCtx running(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex(running.get(), mine.get(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(running.get(), first.data(), first.size()), 1);
  MdCtx fork(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_MD_CTX_copy_ex(fork.get(), running.get()), 1);
  ASSERT_EQ(EVP_DigestUpdate(running.get(), second.data(), second.size()), 1);
  EXPECT_EQ(finish(fork.get()), digest_of(theirs.get(), {first}));
  EXPECT_EQ(finish(running.get()), digest_of(theirs.get(), {first, second}));

  // Finished contexts take a new init; a copy of a fresh one works too.
  ASSERT_EQ(EVP_DigestInit_ex(running.get(), mine.get(), nullptr), 1);
  MdCtx fresh_copy(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_MD_CTX_copy_ex(fresh_copy.get(), running.get()), 1);
  ASSERT_EQ(EVP_DigestUpdate(fresh_copy.get(), second.data(), second.size()), 1);
  EXPECT_EQ(finish(fresh_copy.get()), digest_of(theirs.get(), {second}));
  EXPECT_EQ(finish(running.get()), digest_of(theirs.get(), {}));
}

TEST(Digests, AFinishedContextTakesNoMoreInputUntilANewInit) {
  Md md(EVP_MD_fetch(ours(), "SHA256", nullptr));
  ASSERT_NE(md, nullptr);
  MdCtx ctx(EVP_MD_CTX_new());
  ASSERT_EQ(EVP_DigestInit_ex(ctx.get(), md.get(), nullptr), 1);
  unsigned char out[32];
  unsigned len = 0;
  ASSERT_EQ(EVP_DigestFinal_ex(ctx.get(), out, &len), 1);
  EXPECT_EQ(EVP_DigestUpdate(ctx.get(), "x", 1), 0);
  EXPECT_EQ(EVP_DigestFinal_ex(ctx.get(), out, &len), 0);
  ERR_clear_error();
}

// A context hashes message after message on one state, and the context a
// freed one leaves for the thread's next starts clean: whatever the last
// context did (finished, abandoned mid-message, another digest), the next
// digest is that of its own input.
TEST(Digests, ReusedStatesCarryNothingOver) {
  const char* names[] = {"SHA256", "SHA384", "SHA512", "SHA1"};
  std::vector<Md> mine, theirs;
  for (const char* name : names) {
    mine.emplace_back(EVP_MD_fetch(ours(), name, nullptr));
    theirs.emplace_back(EVP_MD_fetch(reference(), name, nullptr));
    ASSERT_NE(mine.back(), nullptr);
  }
  MdCtx reused(EVP_MD_CTX_new());
  for (std::size_t round = 0; round < 3 * std::size(names); ++round) {
    SCOPED_TRACE(round);
    std::size_t i = round % std::size(names);
    std::vector<std::uint8_t> message = pattern(7 + 61 * round, static_cast<unsigned>(round));
    // Another message abandoned in a context the thread then keeps.
    {
      MdCtx abandoned(EVP_MD_CTX_new());
      ASSERT_EQ(EVP_DigestInit_ex(abandoned.get(), mine[(i + 1) % std::size(names)].get(), nullptr),
                1);
      std::vector<std::uint8_t> other = pattern(300 + round, 99);
      ASSERT_EQ(EVP_DigestUpdate(abandoned.get(), other.data(), other.size()), 1);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    ASSERT_EQ(EVP_Digest(message.data(), message.size(), out, &len, mine[i].get(), nullptr), 1);
    EXPECT_EQ(hex({out, len}), digest_of(theirs[i].get(), {message}));
    ASSERT_EQ(EVP_DigestInit_ex(reused.get(), mine[i].get(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(reused.get(), message.data(), message.size()), 1);
    EXPECT_EQ(finish(reused.get()), digest_of(theirs[i].get(), {message}));
  }
}

// Messages on either side of the padding's edges (the length field's room
// in the last block and the block boundaries of both block sizes), each in
// one call, in one update and cut into pieces on one reused context: every
// digest is the default provider's of the whole message.
TEST(Digests, LengthsAroundThePaddingEdgesMatchTheDefaultProvider) {
  const char* names[] = {"SHA256", "SHA1", "SHA384", "SHA512"};
  const std::size_t lengths[] = {0,   1,   55,  56,  63,  64,  65,  111, 112,
                                 119, 120, 127, 128, 129, 191, 192, 1000};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Md mine(EVP_MD_fetch(ours(), name, nullptr));
    Md theirs(EVP_MD_fetch(reference(), name, nullptr));
    ASSERT_NE(mine, nullptr);
    MdCtx reused(EVP_MD_CTX_new());
    for (std::size_t len : lengths) {
      SCOPED_TRACE(len);
      std::vector<std::uint8_t> message = pattern(len, static_cast<unsigned>(len));
      std::string want = digest_of(theirs.get(), {message});
      unsigned char out[EVP_MAX_MD_SIZE];
      unsigned out_len = 0;
      ASSERT_EQ(EVP_Digest(message.data(), len, out, &out_len, mine.get(), nullptr), 1);
      EXPECT_EQ(hex({out, out_len}), want);

      // Where the message is cut: nowhere, after its first byte, in its
      // middle, and into 7-byte pieces that meet each boundary at another
      // offset.
      std::vector<std::vector<std::size_t>> cuts = {{}, {std::min<std::size_t>(1, len)}, {len / 2}};
      cuts.emplace_back();
      for (std::size_t at = 7; at < len; at += 7) cuts.back().push_back(at);
      for (const auto& at : cuts) {
        ASSERT_EQ(EVP_DigestInit_ex(reused.get(), mine.get(), nullptr), 1);
        std::size_t from = 0;
        for (std::size_t to : at) {
          ASSERT_EQ(EVP_DigestUpdate(reused.get(), message.data() + from, to - from), 1);
          from = to;
        }
        ASSERT_EQ(EVP_DigestUpdate(reused.get(), message.data() + from, len - from), 1);
        EXPECT_EQ(finish(reused.get()), want) << at.size() << " cuts";
      }
    }
  }
}

}  // namespace
}  // namespace ozm_lc_rs::provider::digest_test
