/*
 * Checks how a region and a service setting are found from the environment, from a metadata lookup
 * and from a chain of sources. Most of the providers work over a fake `Env`, so the process's own
 * variables don't matter; two tests set real variables and remove them again before asserting. An
 * answer known at once can be taken without an event loop. The others are awaited in a coroutine
 * on a local `io_context`, which runs for at most five seconds so that a hang becomes a failed
 * check.
 */
#include <atomic>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ozm_config/meta/region.h"
#include "ozm_config/region.h"
#include "ozm_config/service_config.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_config;
using ozm_types::Env;
using ozm_types::Region;
using namespace std::chrono_literals;

namespace region_probe {
// Stands in for the metadata client. `load_region` is a coroutine, so its body, and with it the
// count, runs only if somebody awaits the future.
class CountingLookup final : public ZoqsRegionLookup {
 public:
  mutable std::atomic<int> calls{0};
  ozm_tolvek_async::Future<std::optional<Region>> load_region() const override {
    ++calls;  // counted when the lookup starts running, not when it is made
    co_return Region("from-metadata");
  }
};
}  // namespace region_probe

TEST(EnvironmentVariableRegionProvider, VariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> region;
  };
  // The first variable that is set wins, even when its value is empty: `OZM_REGION=""` gives the
  // region "" and does not fall through to `us-east-2`. Values are not trimmed either, so " padded
  // " keeps its spaces.
  const Case cases[] = {
      {{{"OZM_REGION", "eu-west-1"}, {"OZM_DEFAULT_REGION", "us-east-2"}}, "eu-west-1"},
      {{{"OZM_DEFAULT_REGION", "us-east-2"}}, "us-east-2"},
      {{{"OZM_REGION", ""}, {"OZM_DEFAULT_REGION", "us-east-2"}}, ""},
      {{{"OZM_REGION", " padded "}}, " padded "},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EnvironmentVariableRegionProvider p(Env::fake(c.vars));
    auto answer = p.region();
    // Environment answers must be ready without a loop, since `take` is called here with nothing
    // to run a coroutine.
    ASSERT_TRUE(answer.is_ready());
    auto r = answer.take();
    EXPECT_EQ(r ? std::optional<std::string>(std::string(r->as_str())) : std::nullopt, c.region);
  }
}

TEST(EnvironmentVariableRegionProvider, AFakeNeverReadsTheProcess) {
  ::setenv("OZM_REGION", "process-region", 1);
  // The fake holds only the second variable. If the provider looked at the process, `OZM_REGION`
  // would come first and the answer would be "process-region".
  EnvironmentVariableRegionProvider p(Env::fake({{"OZM_DEFAULT_REGION", "fake-region"}}));
  auto answer = p.region();
  auto r = answer.take();
  ::unsetenv("OZM_REGION");
  // Asserted only after `unsetenv`, because a failing ASSERT returns from the test and would leave
  // the variable set for later ones.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_str(), "fake-region");
}

TEST(EnvironmentVariableRegionProvider, TextThatIsNotUnicodeCountsAsUnset) {
  ::setenv("OZM_REGION", "bad\xFF", 1);
  ::setenv("OZM_DEFAULT_REGION", "fallback", 1);
  // The byte 0xFF never occurs in UTF-8, so the first variable is skipped and the second one
  // answers. This needs the real environment.
  EnvironmentVariableRegionProvider p(Env::real());
  auto answer = p.region();
  auto r = answer.take();
  ::unsetenv("OZM_REGION");
  ::unsetenv("OZM_DEFAULT_REGION");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->as_str(), "fallback");
}

TEST(ZoqsRegionProvider, NothingRunsUntilAwaited) {
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto lookup = std::make_shared<region_probe::CountingLookup>();
  ZoqsRegionProvider p(lookup, Env::fake({}));
  EXPECT_EQ(ozm_tolvek_types::to_debug(p),
            "ZoqsRegionProvider { client: \"ZOQS client truncated for readability\", env: "
            "Env(Fake({})) }");
  {
    // Making an answer and dropping it must not start the lookup: the count is still zero after
    // this scope.
    auto dropped = p.region();
    EXPECT_FALSE(dropped.is_ready());
  }
  EXPECT_EQ(lookup->calls, 0);

  boost::asio::io_context io;
  std::optional<std::optional<Region>> got;
  auto answer = p.region();
  EXPECT_EQ(lookup->calls, 0);
  // `run` is a named lambda because the coroutine reads its captures through the closure object,
  // which has to live until the loop is done.
  auto run = [&]() -> ozm_tolvek_async::Future<void> {
    auto f = std::move(answer).future();
    got = co_await std::move(f);
  };
  boost::asio::co_spawn(io, run(), boost::asio::detached);
  io.run_for(5s);
  // The outer optional tells whether the coroutine finished, the inner one whether a region was
  // found.
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->as_str(), "from-metadata");
  EXPECT_EQ(lookup->calls, 1);
  // `region()` was called twice, but only the awaited answer may enter the span, so one event is
  // expected.
  std::size_t enters = 0;
  for (const auto& e : sink.events())
    if (e.message == "zoqs_load_region" && e.target == kZoqsRegionTarget &&
        e.kind == ozm_tolvek_types::EventKind::SpanEnter)
      ++enters;
  EXPECT_EQ(enters, 1u);
}

TEST(EnvServiceConfig, EnvironmentValuesAsStored) {
  EnvServiceConfig both(Env::fake({{"OZM_ENDPOINT_URL_SSO_OIDC", "https://service.example/ x"},
                                   {"OZM_ENDPOINT_URL", "https://global.example"}}),
                        nullptr);
  EnvServiceConfig global(Env::fake({{"OZM_ENDPOINT_URL", "https://global.example"}}), nullptr);
  EnvServiceConfig none(Env::fake({{"OTHER", "x"}}), nullptr);
  // The service name is turned into a variable suffix: "SSO OIDC" becomes `_SSO_OIDC`, and that
  // variable beats the global `OZM_ENDPOINT_URL`. The value comes back as stored, including its
  // space.
  const ozm_types::ServiceConfigKey key{"SSO OIDC", "endpoint_url", "OZM_ENDPOINT_URL"};
  EXPECT_EQ(both.load_config(key), "https://service.example/ x");
  EXPECT_EQ(global.load_config(key), "https://global.example");
  EXPECT_EQ(none.load_config(key), std::nullopt);
  EXPECT_EQ(service_env_var("OZM_ENDPOINT_URL", "SSO OIDC"), "OZM_ENDPOINT_URL_SSO_OIDC");
  EXPECT_EQ(ozm_tolvek_types::to_debug(none),
            "EnvServiceConfig { env: Env(Fake({\"OTHER\": \"x\"})), env_config_sections: None }");
}

TEST(EnvServiceConfig, BuilderSetsAndClears) {
  auto b = sdk_config_builder_service_config(
      ozm_types::SdkConfigBuilder{},
      EnvServiceConfig(Env::fake({{"OZM_ENDPOINT_URL", "https://g"}}), nullptr));
  ASSERT_TRUE(b.peek().service_config());
  EXPECT_EQ(b.peek().service_config()->load_config({"STS", "endpoint_url", "OZM_ENDPOINT_URL"}),
            "https://g");
  // Passing `nullopt` removes the config set above instead of leaving it in place.
  auto cleared = sdk_config_builder_service_config(std::move(b), std::nullopt).build();
  EXPECT_FALSE(cleared.service_config());
}

// A copy of a chain is a chain of its own: a source appended to one is
// never asked by the other.
TEST(RegionProviderChain, CopiesAreIndependent) {
  struct Fixed final : RegionProvider {
    explicit Fixed(std::string r) : region_(std::move(r)) {}
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Fixed"); }
    RegionAnswer region() const override {
      ++asked;
      return RegionAnswer::ready(Region(region_));
    }
    std::string region_;
    mutable int asked = 0;
  };
  auto run = [](const meta::region::RegionProviderChain& chain) {
    boost::asio::io_context io;
    std::optional<std::optional<Region>> got;
    auto ask = [&]() -> ozm_tolvek_async::Future<void> { got = co_await chain.region().future(); };
    boost::asio::co_spawn(io, ask(), boost::asio::detached);
    io.run_for(5s);
    return got ? std::optional<std::string>(*got ? std::string((*got)->as_str()) : "<none>")
               : std::nullopt;
  };
  auto original = meta::region::region_chain_first_try_environment(Env::fake({}));
  auto copy = original;
  auto first = std::make_shared<Fixed>("first");
  auto extended = std::move(copy).or_else(first);
  EXPECT_EQ(original.sources().size(), 1u);
  EXPECT_EQ(extended.sources().size(), 2u);
  EXPECT_EQ(run(original), "<none>");
  EXPECT_EQ(first->asked, 0);
  EXPECT_EQ(run(extended), "first");

  // Two extensions of one chain each keep only their own source.
  auto base = meta::region::region_chain_first_try_environment(Env::fake({}));
  auto a_src = std::make_shared<Fixed>("a"), b_src = std::make_shared<Fixed>("b");
  // `or_else` is applied to a temporary copy, so `base` keeps its single source and can be
  // extended again for `b`.
  auto a = meta::region::RegionProviderChain(base).or_else(a_src);
  auto b = meta::region::RegionProviderChain(base).or_else(b_src);
  EXPECT_EQ(base.sources().size(), 1u);
  EXPECT_EQ(run(a), "a");
  EXPECT_EQ(run(b), "b");
  EXPECT_EQ(a_src->asked, 1);
  EXPECT_EQ(b_src->asked, 1);
}
