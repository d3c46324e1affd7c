/*
 * Checks the base that the rest of the library stands on: one-time initialisation, the error and
 * result types, the fatal-error path, random filling and the wiping of secret bytes. Fatal errors
 * are observed in two ways: test::fatal_of catches one inside the process and hands back its text
 * and detail, while the death tests let a child process die and look at its output. The installed
 * fatal handler is state shared between tests, so a test that replaces it does so in a child
 * process or puts the old one back.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "internal.h"
#include "ozm_lc_rs/error.h"
#include "ozm_lc_rs/lib.h"
#include "test_util.h"

namespace ozm_lc_rs::frame_test {
namespace {

// Four threads make 50 calls each, so up to four callers race for the first initialisation. The
// count of 1 shows that neither the race nor the later direct call ran it twice.
TEST(SafeFrame, ApprovedModeFailsOnEveryCallAndInitialisesOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int j = 0; j < 50; ++j) {
        auto result = approved_mode_check();
        // A failed ASSERT returns from this lambda only, so it ends this thread's loop and not the
        // test.
        ASSERT_FALSE(result.ok());
        ASSERT_EQ(result.error().text(), "FIPS mode not enabled!");
      }
    });
  }
  // Destroying a joinable std::thread terminates the process, and the count below is final only
  // once the threads are done.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(approved_mode_check().ok());
  EXPECT_EQ(internal::library_init_runs(), 1u);
  library_init_once();
  EXPECT_EQ(internal::library_init_runs(), 1u);
}

TEST(SafeFrame, ErrorTextsAreTheKindAlone) {
  struct Case {
    KeyRejection rejection;
    const char* text;
  };
  const Case cases[] = {
      {KeyRejection::invalid_encoding(), "InvalidEncoding"},
      {KeyRejection::wrong_algorithm(), "WrongAlgorithm"},
      {KeyRejection::too_small(), "TooSmall"},
      {KeyRejection::too_large(), "TooLarge"},
      {KeyRejection::inconsistent_components(), "InconsistentComponents"},
      {KeyRejection::unexpected_error(), "UnexpectedError"},
      {KeyRejection::unspecified(), "Unspecified"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.rejection.text(), c.text);
    EXPECT_EQ(c.rejection.kind(), c.text);
  }
  EXPECT_FALSE(KeyRejection::too_small() == KeyRejection::too_large());
  EXPECT_EQ(Unspecified{}.text(), "Unspecified");
}

TEST(SafeFrame, ResultCarriesValueOrError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  // A value and an error both convert implicitly to a Result, so a function can return either one
  // directly.
  Result<int> bad = Unspecified{};
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "Unspecified");

  Result<void, KeyRejection> rejected = KeyRejection::wrong_algorithm();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().text(), "WrongAlgorithm");
  // With no value to carry, the default-constructed form is the success case.
  Result<void, KeyRejection> fine;
  EXPECT_TRUE(fine.ok());

  // Reading the wrong side is the caller's fault and fatal.
  EXPECT_EQ(test::fatal_of([&] { (void)bad.value(); }).text, "called value() on an error result");
  EXPECT_EQ(test::fatal_of([&] { (void)good.error(); }).text,
            "called error() on a successful result");
  EXPECT_EQ(test::fatal_of([&] { (void)fine.error(); }).text,
            "called error() on a successful result");
}

TEST(SafeFrame, FatalErrorsReachTheInstalledHandlerWithTextAndDetail) {
  auto raised =
      test::fatal_of([] { fatal("Unable to clone DigestContext", "EVP_MD_CTX_copy failed"); });
  EXPECT_EQ(raised.text, "Unable to clone DigestContext");
  EXPECT_EQ(raised.detail, "EVP_MD_CTX_copy failed");
  // Without a second argument the handler receives an empty detail.
  raised = test::fatal_of([] { fatal("digest update failed"); });
  EXPECT_EQ(raised.text, "digest update failed");
  EXPECT_EQ(raised.detail, "");
}

TEST(SafeFrameDeathTest, DefaultHandlerPrintsTheTextAndAborts) {
  // The threadsafe style runs the statement in a freshly started copy of the test binary, so
  // threads and state from other tests do not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern pins both ends of the line: without a detail, no ": " may follow the text.
  EXPECT_DEATH(fatal("HMAC_Final failed"), "^HMAC_Final failed\n");
  EXPECT_DEATH(fatal("Unable to clone DigestContext", "EVP_MD_CTX_copy failed"),
               "Unable to clone DigestContext: EVP_MD_CTX_copy failed");
}

void returning_handler(std::string_view, std::string_view) {}

TEST(SafeFrameDeathTest, AHandlerThatReturnsStillStopsTheOperation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The handler is replaced in the child only, so the parent keeps its own. The empty pattern
  // matches whatever is printed; the death alone is tested.
  EXPECT_DEATH(
      {
        set_fatal_handler(&returning_handler);
        fatal("Prk length limit exceeded.");
      },
      "");
}

TEST(SafeFrame, SetFatalHandlerReturnsThePreviousOne) {
  FatalHandler original = set_fatal_handler(&returning_handler);
  EXPECT_NE(original, nullptr);
  // This call checks the returned handler and also restores the original for later tests.
  EXPECT_EQ(set_fatal_handler(original), &returning_handler);
}

TEST(SafeFrame, SystemRandomFillsWholeBuffers) {
  SystemRandom rng;
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(rng.fill(a).ok());
  ASSERT_TRUE(rng.fill(b).ok());
  // Two random 64-byte buffers agree by chance once in 2^512, so equality means that the fill did
  // not happen.
  EXPECT_NE(a, b);
  // All-zero 32-byte tails would show a short fill.
  EXPECT_NE(std::vector<std::uint8_t>(a.begin() + 32, a.end()), std::vector<std::uint8_t>(32, 0));
  EXPECT_TRUE(rng.fill({}).ok());
}

TEST(SafeFrame, SecretBytesMoveLeavesTheSourceEmptyAndClearWipes) {
  SecretBytes secret(std::vector<std::uint8_t>{1, 2, 3});
  SecretBytes moved(std::move(secret));
  // Reading the source after the move is intended: a moved-from SecretBytes must be empty, so that
  // the secret has one owner.
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved.data()[2], 3);
  std::array<std::uint8_t, 4> raw{9, 9, 9, 9};
  wipe(raw);
  EXPECT_EQ(raw, (std::array<std::uint8_t, 4>{}));
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace ozm_lc_rs::frame_test
