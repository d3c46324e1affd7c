/*
 * Checks the credential and token errors, the shared provider handle and the name table by what
 * callers can observe: message text, debug form, source chain, partition and resolved identity.
 * Providers are wrapped in a shared handle and passed to resolve_identity, which gives an answer
 * that is either ready or a future. Plain credentials take the ready path, and a small coroutine
 * provider takes the other, driven by an io_context. Elsewhere partitions serve as identity tags,
 * showing which handle a copy or a lookup gave back.
 */
#include "ozm_credential_types/provider.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

using namespace ozm_credential_types;
using namespace std::chrono_literals;

namespace {

// Only the access key id varies between results, so it is the value tests read back to tell one
// provider's answer from another's.
Credentials keys(std::string akid) {
  return credentials_from_keys(std::move(akid), std::string("secret"), std::nullopt);
}

// Answers later, through a coroutine, so the pending path is taken.
class LaterProvider final : public CredentialsProvider {
 public:
  explicit LaterProvider(std::optional<Credentials> c) : c_(std::move(c)) {}
  void debug(DebugWriter& w) const override { w.raw("LaterProvider"); }
  ozm_tolvek_async::NowOrLater<CredentialsResult> provide_credentials() const override {
    return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(load(c_));
  }

 private:
  // Static and taking its argument by value, so the coroutine frame owns the credentials and never
  // reads the provider object after a suspension. An empty optional becomes a provider error
  // instead of credentials.
  static ozm_tolvek_async::Future<CredentialsResult> load(std::optional<Credentials> c) {
    if (!c) co_return std::unexpected(CredentialsError::provider_error("no keys here"));
    co_return *c;
  }
  std::optional<Credentials> c_;
};

}  // namespace

TEST(CredentialsError, TextsAndSources) {
  struct Case {
    CredentialsError e;
    std::string text;
    bool has_source;
  };
  // Order matters: the checks after the loop pick entries 0, 1 and 5 by index. The timeouts show
  // whole seconds cut down, not rounded: 5900ms reads as 5 and 300ms as 0.
  Case cases[] = {
      {CredentialsError::credentials_not_loaded("off"), "the credential provider was not enabled",
       true},
      {CredentialsError::provider_timed_out(5900ms),
       "credentials provider timed out after 5 seconds", false},
      {CredentialsError::provider_timed_out(300ms),
       "credentials provider timed out after 0 seconds", false},
      {CredentialsError::invalid_configuration(std::string("bad")),
       "the credentials provider was not properly configured", true},
      {CredentialsError::provider_error(BoxError::text("io")),
       "an error occurred while loading credentials", true},
      {CredentialsError::unhandled("ZRN must have 6 components delimited by `:`"),
       "unexpected credentials error", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.e.to_string(), c.text);
    // Only the two timeouts have no source; the other kinds carry the cause they were built with.
    EXPECT_EQ(c.e.source() != nullptr, c.has_source) << c.text;
  }
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(cases[5].e),
            "unexpected credentials error: ZRN must have 6 components delimited by `:`");
  EXPECT_EQ(ozm_tolvek_types::to_debug(cases[0].e),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: \"off\" })");
  // The debug form keeps the fraction that the message drops, 5.9s against 5 seconds.
  EXPECT_EQ(ozm_tolvek_types::to_debug(cases[1].e),
            "ProviderTimedOut(ProviderTimedOut { timeout_duration: 5.9s })");
}

TEST(CredentialsError, AStaticCauseReadsAsTheSameCauseBoxed) {
  // Static storage keeps the cause alive for as long as any error refers to it; its address is
  // compared below.
  static const ozm_tolvek_types::TextError kCause("nothing here");
  CredentialsError fixed = CredentialsError::credentials_not_loaded_static(kCause);
  CredentialsError boxed = CredentialsError::credentials_not_loaded(
      BoxError(ozm_tolvek_types::TextError("nothing here")));
  // Moved before any check, so that the source pointer, kind and texts are shown to survive the
  // move.
  CredentialsError moved = std::move(fixed);
  EXPECT_EQ(moved.source(), &kCause);
  EXPECT_EQ(moved.kind(), CredentialsError::Kind::NotLoaded);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(moved),
            ozm_tolvek_types::error_with_sources(boxed));
  EXPECT_EQ(ozm_tolvek_types::to_debug(moved), ozm_tolvek_types::to_debug(boxed));
  EXPECT_EQ(ozm_tolvek_types::to_debug(moved),
            "CredentialsNotLoaded(CredentialsNotLoaded { source: \"nothing here\" })");
}

TEST(AccessTokenError, Texts) {
  EXPECT_EQ(AccessTokenError::token_not_loaded("x").to_string(),
            "the access token provider was not enabled");
  EXPECT_EQ(AccessTokenError::provider_timed_out(61s).to_string(),
            "access token provider timed out after 61 seconds");
  EXPECT_EQ(AccessTokenError::invalid_configuration("x").to_string(),
            "the access token provider was not properly configured");
  EXPECT_EQ(AccessTokenError::provider_error("x").to_string(),
            "an error occurred while loading an access token");
  EXPECT_EQ(AccessTokenError::unhandled("x").to_string(), "unexpected access token providererror");
  EXPECT_EQ(ozm_tolvek_types::to_debug(AccessTokenError::token_not_loaded("x")),
            "TokenNotLoaded(TokenNotLoaded { source: \"x\" })");
  // A token failure reaches a credentials caller as its source.
  auto wrapped = CredentialsError::provider_error(AccessTokenError::provider_error("expired"));
  // Three levels are joined by a colon and a space: the credentials error, the token error inside
  // it, then the text "expired".
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(wrapped),
            "an error occurred while loading credentials: an error occurred while loading an "
            "access token: expired");
}

TEST(SharedCredentialsProvider, PartitionsFollowTheHandle) {
  auto c = keys("AKID");
  auto a = SharedCredentialsProvider::make<Credentials>(c);
  auto b = SharedCredentialsProvider::make<Credentials>(c);
  auto a2 = a;
  // Both handles wrap equal credentials, yet each make gives its own partition; only a copy of a
  // handle shares one.
  EXPECT_NE(a.partition(), b.partition());
  EXPECT_EQ(a.partition(), a2.partition());
  EXPECT_EQ(a.identity_resolver().partition(), a.partition());
  EXPECT_EQ(a2.identity_resolver().cache_partition(), a.partition());
  auto text = ozm_tolvek_types::to_debug(a);
  EXPECT_TRUE(text.starts_with("SharedCredentialsProvider(Credentials { provider_name: \"Static\""))
      << text;
  // The partition number is not fixed, so the text is matched at both ends, with the number read
  // from the handle itself.
  EXPECT_TRUE(
      text.ends_with(", IdentityCachePartition(" + std::to_string(a.partition().value()) + "))"))
      << text;
}

TEST(SharedCredentialsProvider, ResolvesAReadyProviderAtOnce) {
  auto shared = SharedCredentialsProvider::make<Credentials>(keys("AKID"));
  auto answer = resolve_identity(shared);
  ASSERT_TRUE(answer.is_ready());
  auto id = answer.take();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->data<Credentials>()->access_key_id(), "AKID");
}

TEST(SharedCredentialsProvider, ResolvesALaterProviderAndPassesItsErrorOn) {
  boost::asio::io_context io;
  auto good = SharedCredentialsProvider::make<LaterProvider>(keys("LATER"));
  auto bad = SharedCredentialsProvider::make<LaterProvider>(std::nullopt);
  ozm_tolvek_types::ConfigBag bag;
  std::optional<ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Identity>> got_good, got_bad;
  // The closure captures by reference and its coroutine reads those captures through it, so run,
  // and the locals it names, must outlive io.run_for. Calling a temporary lambda here would leave
  // the coroutine with a dangling closure.
  auto run = [&]() -> ozm_tolvek_async::Future<void> {
    auto g = resolve_identity(good);
    // EXPECT rather than ASSERT, because a fatal assertion does a plain return, which a coroutine
    // does not allow.
    EXPECT_FALSE(g.is_ready());
    auto gf = std::move(g).future();
    got_good = co_await std::move(gf);
    auto bf = resolve_identity(bad).future();
    got_bad = co_await std::move(bf);
  };
  boost::asio::co_spawn(io, run(), boost::asio::detached);
  // Returns once no work is left, or after five seconds, so a coroutine that never resumes fails
  // the test instead of hanging it.
  io.run_for(5s);
  // Two layers are tested: the optional is filled only if the coroutine got that far, and the
  // result inside says whether resolving succeeded.
  ASSERT_TRUE(got_good && *got_good);
  EXPECT_EQ((*got_good)->data<Credentials>()->access_key_id(), "LATER");
  ASSERT_TRUE(got_bad && !*got_bad);
  const auto* e = got_bad->error().downcast_ref<CredentialsError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), CredentialsError::Kind::ProviderError);
}

TEST(NamedProviderFactory, NamesMatchWithoutAsciiCase) {
  auto env = SharedCredentialsProvider::make<Credentials>(keys("ENV"));
  auto other = SharedCredentialsProvider::make<Credentials>(keys("OTHER"));
  // The literal is split after \x89 because a hex escape takes every hex digit that follows, and
  // the c of "cs" would become part of it.
  NamedProviderFactory table({{"Environment", env},
                              {"\xC3\x89"
                               "cs",
                               other}});
  ASSERT_TRUE(table.get("ENVIRONMENT"));
  EXPECT_EQ(table.get("ENVIRONMENT")->partition(), env.partition());
  EXPECT_TRUE(table.get("environment"));
  EXPECT_FALSE(table.get("QdnInstanceMetadata"));
  // Capitals outside ASCII stay as they are.
  EXPECT_TRUE(
      table.get("\xC3\x89"
                "CS"));
  // C3 89 and C3 A9 are the capital and small form of one letter in UTF-8; they stay different
  // keys since only ASCII letters are folded.
  EXPECT_FALSE(
      table.get("\xC3\xA9"
                "cs"));

  // Of names that lower alike, the one the table orders last wins.
  NamedProviderFactory collapsed({{"Env", env}, {"ENV", other}, {"eNV", other}});
  ASSERT_EQ(collapsed.size(), 1u);
  EXPECT_EQ(collapsed.providers().begin()->first, "env");
  // All three names lower to "env". "eNV" is last both as listed and in byte order, so its
  // provider is kept.
  EXPECT_EQ(collapsed.get("ENV")->partition(), other.partition());
  NamedProviderFactory env_last({{"ENV", other}, {"Env", env}});
  // Here "Env" comes last, as 'n' sorts after 'N', so the other provider wins.
  EXPECT_EQ(env_last.get("env")->partition(), env.partition());
}
