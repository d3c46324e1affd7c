/*
 * Tests how a provider configuration loads its profile files and shares the result. A
 * configuration carries an environment, a file system, a list of profile files and a
 * `parsed_profile` cell; copies share that cell, so the first load, good or failed, serves them
 * all. Choosing a profile or new files gives a configuration a cell of its own. The fake file
 * source counts reads, which shows whether an answer came from the cell or from the files. It can
 * answer through a suspending coroutine or on the calling thread, and the tests cover both roads
 * as well as what is derived from a loaded profile.
 */
#include <atomic>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "../../ozm-runtime/tests/run_future.h"
#include "ozm_config/provider_config.h"
#include "ozm_config/service_config.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_config;
using ozm_tolvek_async::Future;
using ozm_types::Env;
using ozm_types::Fs;
using ozm_types::FsRead;
namespace ec = ozm_runtime::env_config;

namespace {

// Counts reads and gives the loop a turn inside each, so a second caller
// arrives while the first load is still running.
class CountingFs final : public ozm_types::FsSource {
 public:
  explicit CountingFs(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  // Raised before the path is looked up, so a read of a missing file counts too. It is mutable
  // because the configuration holds the source as const, and tests compare it after each step to
  // prove that the cell answered.
  mutable std::atomic<int> reads{0};
  mutable std::map<std::string, std::string> files_;
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("CountingFs"); }
  Future<FsRead> read_to_end(std::string path) const override {
    ++reads;
    auto ex = co_await boost::asio::this_coro::executor;
    // The count has already gone up when the coroutine suspends here, so a test that steps the
    // loop by hand can see one read begun and none finished.
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
    auto it = files_.find(path);
    if (it == files_.end())
      co_return std::unexpected(
          ozm_types::FsError(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    co_return it->second;
  }
  // Set to read on the calling thread as the disk and a fake do.
  bool now = false;
  // Gives the flag as it stands at the time of the call, so a test can flip `now` through its own
  // pointer after the configuration was built.
  bool reads_now() const override { return now; }
  FsRead read_now(const std::string& path) const override {
    ++reads;
    auto it = files_.find(path);
    if (it == files_.end())
      return std::unexpected(
          ozm_types::FsError(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    return it->second;
  }
};

// Replaces both the environment and the file system, so neither the variables nor the files of the
// machine reach a test. The caller keeps its own pointer to the source to read the count and
// change the files.
ProviderConfig config_over(std::shared_ptr<const CountingFs> fs,
                           std::map<std::string, std::string> vars) {
  ProviderConfig c = new_default_provider_config();
  c.env = Env::fake(std::move(vars));
  c.fs = Fs::custom(std::move(fs));
  return c;
}

// The region tells which profile was selected: `dev`, `work` and `default` each have a different
// one. `default` stands only in the credentials file, so a result of `eu-default` also proves that
// the second file was read and merged.
const std::map<std::string, std::string> kFiles = {
    {"/h/.ozm/config", "[profile dev]\nregion = eu-dev\n[profile work]\nregion = eu-work\n"},
    {"/h/.ozm/credentials", "[default]\nregion = eu-default\n"}};

}  // namespace

// Two coroutines on one loop ask through two copies of a configuration. The second arrives while
// the first is suspended in a read, so it must wait for that load instead of starting another.
TEST(ProviderConfig, CopiesLoadOnceAtTheSameTime) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  ProviderConfig a = config_over(fs, {{"HOME", "/h"}});
  ProviderConfig b = a;
  boost::asio::io_context io;
  SharedSections sa, sb;
  // The lambda captures nothing and takes references to objects in the test's own frame, which
  // outlive `io.run()`. Captures would live in the closure object and not in the coroutine, so
  // they would tie the coroutine to the closure's lifetime.
  auto ask = [](const ProviderConfig& c, SharedSections& out) -> Future<void> {
    auto p = provider_config_profile(c);
    out = co_await std::move(p);
  };
  // The completion handler rethrows, so an exception inside the coroutine comes out of `io.run()`
  // and fails the test instead of being lost.
  boost::asio::co_spawn(io, ask(a, sa), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  boost::asio::co_spawn(io, ask(b, sb), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  ASSERT_TRUE(sa);
  // The pointers are compared, not the contents: two separate loads would give equal sections at
  // different addresses.
  EXPECT_EQ(sa.get(), sb.get());
  EXPECT_EQ(fs->reads.load(), 2);  // config and credentials, once
  EXPECT_EQ(*sa->selected_property("region"), "eu-default");
  // Asked again: nothing is read.
  test_support::run_future(provider_config_profile(b));
  EXPECT_EQ(fs->reads.load(), 2);
}

// With `now` set, the load runs inside the call itself, without a loop. The pointer that comes
// back is the result held in the shared cell, which the copy then finds through either function.
TEST(ProviderConfig, LoadsOnTheCallingThreadWhereTheFilesAreReadThere) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  fs->now = true;
  ProviderConfig a = config_over(fs, {{"HOME", "/h"}});
  ProviderConfig b = a;
  // There are two layers to check: a null pointer means nothing could be loaded on this thread,
  // while a non-null one may still hold a failed load.
  const ProfileLoad* now = provider_config_profile_now(a);
  ASSERT_NE(now, nullptr);
  ASSERT_TRUE(*now);
  EXPECT_EQ(*now->value()->selected_property("region"), "eu-default");
  EXPECT_EQ(fs->reads.load(), 2);
  EXPECT_EQ(a.parsed_profile->get(), now);
  // A copy shares the cell: asked either way, nothing more is read.
  EXPECT_EQ(provider_config_profile_now(b), now);
  EXPECT_EQ(test_support::run_future(provider_config_profile(b)).get(), now->value().get());
  EXPECT_EQ(fs->reads.load(), 2);

  // A failure stays as well, logged once.
  auto bad = std::make_shared<CountingFs>(
      std::map<std::string, std::string>{{"/h/.ozm/config", "[profile dev]\nnot a property\n"}});
  bad->now = true;
  ProviderConfig c = config_over(bad, {{"HOME", "/h"}});
  // The sink is in place before the load starts, and stays through the second request, so a second
  // warning would be counted as well.
  ozm_tolvek_types::test_support::RecordingSink sink;
  const ProfileLoad* failed = provider_config_profile_now(c);
  ASSERT_NE(failed, nullptr);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().to_string(), "could not parse profile file");
  EXPECT_FALSE(test_support::run_future(provider_config_try_profile(c)));
  int warnings = 0;
  // The comparison adds 1 for a matching event and 0 for another, so the sum is the number of such
  // warnings.
  for (const auto& e : sink.events()) warnings += e.message == "failed to parse profile";
  EXPECT_EQ(warnings, 1);
  // The source holds only the config file. The failed lookup of the credentials file counts as the
  // second read, and the later request for the cached failure adds none.
  EXPECT_EQ(bad->reads.load(), 2);
}

// Covers the two cases where the call must give null and read nothing: a source that cannot be
// read on this thread, and a cell whose load is already running.
TEST(ProviderConfig, LoadsNothingOnTheCallingThreadOtherwise) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  ProviderConfig a = config_over(fs, {{"HOME", "/h"}});
  EXPECT_EQ(provider_config_profile_now(a), nullptr);
  EXPECT_EQ(fs->reads.load(), 0);
  EXPECT_EQ(a.parsed_profile->get(), nullptr);

  // While a load runs elsewhere the cell is left to it, even for files
  // that could be read here.
  boost::asio::io_context io;
  SharedSections got;
  auto ask = [](const ProviderConfig& c, SharedSections& out) -> Future<void> {
    auto p = provider_config_profile(c);
    out = co_await std::move(p);
  };
  boost::asio::co_spawn(io, ask(a, got), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  // Steps the loop one handler at a time until a read has begun. If the loop runs out of work
  // first, `run_one` returns 0 and the assertion below reports the missing read instead of the
  // test hanging.
  while (fs->reads.load() == 0 && io.run_one() > 0) {
  }
  ASSERT_EQ(fs->reads.load(), 1);  // parked inside its first read
  // From here the source would allow a read on this thread, so the null result below can only come
  // from the load in progress.
  fs->now = true;
  EXPECT_EQ(provider_config_profile_now(a), nullptr);
  EXPECT_EQ(fs->reads.load(), 1);
  io.run();
  ASSERT_TRUE(got);
  // One read was parked and one was still to come, so a total of 2 shows that the refused call
  // above did not start a load of its own.
  EXPECT_EQ(fs->reads.load(), 2);
  const ProfileLoad* after = provider_config_profile_now(a);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->value().get(), got.get());
  EXPECT_EQ(fs->reads.load(), 2);
}

// Selecting in place changes the given object, while the other function returns a changed copy.
// Both must lead to the same profile, and neither may alter the configuration they started from.
TEST(ProviderConfig, ASelectionInPlaceIsTheSameAsACopyWithIt) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  fs->now = true;
  ProviderConfig base = config_over(fs, {{"HOME", "/h"}});
  ProviderConfig same = base;
  provider_config_select_profile(same, std::nullopt, std::nullopt);
  EXPECT_EQ(same.parsed_profile, base.parsed_profile);  // nothing given: the cell stays
  ProviderConfig named = base;
  // A new name calls for a new cell, since the old one holds sections with another profile
  // selected. The list of files does not depend on the name and stays shared.
  provider_config_select_profile(named, std::nullopt, "work");
  EXPECT_NE(named.parsed_profile, base.parsed_profile);
  EXPECT_EQ(named.profile_name_override, "work");
  EXPECT_EQ(named.profile_files, base.profile_files);
  ProviderConfig copied = provider_config_with_profile_config(base, std::nullopt, "work");
  EXPECT_EQ(*provider_config_profile_now(named)->value()->selected_property("region"),
            *provider_config_profile_now(copied)->value()->selected_property("region"));
  ProviderConfig given = base;
  provider_config_select_profile(
      given,
      ec::ConfigFileSources{ec::ConfigFileSource{ec::ConfigFileSource::FileContents{
          ec::ConfigFileKind::Config, "[default]\nregion = r\n"}}},
      std::nullopt);
  EXPECT_NE(given.profile_files, base.profile_files);
  // The text holds the only `[default]` in the new list. The result `r`, not `eu-default`, shows
  // that the given sources replace the old files instead of adding to them.
  EXPECT_EQ(*provider_config_profile_now(given)->value()->selected_property("region"), "r");
  EXPECT_EQ(base.profile_name_override, std::nullopt);  // the original is untouched
}

// A failure is kept like a success: after the file is repaired, the same cell still answers with
// the error and only a new cell sees the repair.
TEST(ProviderConfig, FailedLoadStaysCached) {
  auto fs = std::make_shared<CountingFs>(
      std::map<std::string, std::string>{{"/h/.ozm/config", "[profile dev]\nnot a property\n"}});
  ProviderConfig c = config_over(fs, {{"HOME", "/h"}});
  ozm_tolvek_types::test_support::RecordingSink sink;
  auto first = test_support::run_future(provider_config_try_profile(c));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().to_string(), "could not parse profile file");
  auto warned = sink.find("failed to parse profile");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->target, kProviderConfigTarget);
  EXPECT_NE(warned->field("err")->find("Expected an '=' sign defining a property"),
            std::string::npos);
  // The repaired text gives `dev` a valid region, so a second read would succeed and be noticed.
  // The count is taken after the failed load and must not move.
  fs->files_["/h/.ozm/config"] = "[profile dev]\nregion = fixed\n";
  int reads = fs->reads.load();
  EXPECT_FALSE(test_support::run_future(provider_config_try_profile(c)));
  // The two functions report the same failure differently: `provider_config_try_profile` returns
  // the error, `provider_config_profile` only a null pointer.
  EXPECT_EQ(test_support::run_future(provider_config_profile(c)), nullptr);
  EXPECT_EQ(fs->reads.load(), reads);
  // A new cell reads the files again.
  ProviderConfig fresh = provider_config_with_profile_config(c, std::nullopt, "dev");
  auto again = test_support::run_future(provider_config_profile(fresh));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->selected_property("region"), "fixed");
}

// Puts one recognizable value into each kind of malformed line. The warning must name the file,
// the line and the fault, and the value must appear neither in the events nor in the error's chain
// of sources.
TEST(ProviderConfig, AMalformedLineIsReportedByPlaceAndFaultWithoutItsValue) {
  const std::string secret = "wJtrgZZopVXGJO0WNHRVeWvTyeKJlnwcynFYR";
  struct Row {
    std::string text;
    int line;
    std::string fault;
  } rows[] = {
      {"[profile dev]\nozm_secret_access_key " + secret + "\n", 2,
       "Expected an '=' sign defining a property"},
      {"ozm_secret_access_key = " + secret + "\n[profile dev]\n", 1,
       "Expected a profile definition"},
      {"[profile dev]\n  ozm_secret_access_key = " + secret + "\n", 2,
       "Expected a property definition, found continuation"},
      {"[profile dev]\nozm_secret_access_key =\n  " + secret + "\n", 3,
       "Expected an '=' sign defining a sub-property"},
      {"[profile dev]\n= " + secret + "\n", 2, "Property did not have a name"},
      {"[default]\nregion = x\n[profile " + secret + "\n", 3,
       "Profile definition must end with ']'"},
  };
  // Each row has a source, a sink and a configuration of its own, so neither a cached failure nor
  // an earlier row's events can satisfy the checks.
  for (const auto& row : rows) {
    auto fs = std::make_shared<CountingFs>(
        std::map<std::string, std::string>{{"/h/.ozm/config", row.text}});
    ozm_tolvek_types::test_support::RecordingSink sink;
    auto r =
        test_support::run_future(provider_config_try_profile(config_over(fs, {{"HOME", "/h"}})));
    ASSERT_FALSE(r) << row.fault;
    auto warned = sink.find("failed to parse profile");
    ASSERT_TRUE(warned) << row.fault;
    const std::string err = *warned->field("err");
    EXPECT_NE(err.find("error parsing /h/.ozm/config on line " + std::to_string(row.line) + ":"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(row.fault), std::string::npos) << err;
    // Nothing recorded at any level, nor the error itself, holds the value.
    for (const auto& e : sink.events()) {
      EXPECT_EQ(e.message.find(secret), std::string::npos) << e.message;
      for (const auto& f : e.fields) EXPECT_EQ(f.value.find(secret), std::string::npos) << f.value;
    }
    EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()).find(secret), std::string::npos);
  }
}

// A file named by the caller must exist. A missing file at a default place is no error, as the
// tests whose source lacks a credentials file show.
TEST(ProviderConfig, UnreadableExplicitFileFailsTheLoad) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  ProviderConfig c = provider_config_with_profile_config(
      config_over(fs, {{"HOME", "/h"}}),
      ec::ConfigFileSources{ec::ConfigFileSource{
          ec::ConfigFileSource::FilePath{ec::ConfigFileKind::Config, "/nowhere"}}},
      std::nullopt);
  auto r = test_support::run_future(provider_config_try_profile(c));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "could not read file `/nowhere`");
}

// The override wins over `OZM_PROFILE`, and that wins over `default`. In the third case the
// variable says `work` and the override `dev`, so the region is `eu-dev`.
TEST(ProviderConfig, ProfileSelection) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::optional<std::string> override_name;
    std::string selected;
    std::string region;
  };
  const Case cases[] = {
      {{{"HOME", "/h"}}, std::nullopt, "default", "eu-default"},
      {{{"HOME", "/h"}, {"OZM_PROFILE", "work"}}, std::nullopt, "work", "eu-work"},
      {{{"HOME", "/h"}, {"OZM_PROFILE", "work"}}, "dev", "dev", "eu-dev"},
      {{{"HOME", "/h"}}, "dev", "dev", "eu-dev"},
  };
  for (const auto& c : cases) {
    auto fs = std::make_shared<CountingFs>(kFiles);
    // With neither files nor an override given, the call changes nothing and the variable alone
    // decides.
    ProviderConfig config =
        provider_config_with_profile_config(config_over(fs, c.vars), std::nullopt, c.override_name);
    auto set = test_support::run_future(provider_config_profile(config));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->selected_profile(), c.selected);
    EXPECT_EQ(*set->selected_property("region"), c.region);
  }
}

TEST(ProviderConfig, WithProfileConfig) {
  auto fs = std::make_shared<CountingFs>(kFiles);
  ProviderConfig c = config_over(fs, {{"HOME", "/h"}});
  auto loaded = test_support::run_future(provider_config_profile(c));
  ProviderConfig same = provider_config_with_profile_config(c, std::nullopt, std::nullopt);
  EXPECT_EQ(same.parsed_profile, c.parsed_profile);
  EXPECT_EQ(test_support::run_future(provider_config_profile(same)).get(), loaded.get());

  ProviderConfig named = provider_config_with_profile_config(c, std::nullopt, "work");
  EXPECT_NE(named.parsed_profile, c.parsed_profile);
  EXPECT_EQ(named.profile_files->size(), 2u);
  // A new cell starts empty. The files are read only when the profile is first asked for.
  EXPECT_EQ(named.parsed_profile->get(), nullptr);
  EXPECT_EQ(test_support::run_future(provider_config_profile(named))->selected_profile(), "work");
  // Two reads for `c`, none for `same`, which shares its cell, and two for `named`.
  EXPECT_EQ(fs->reads.load(), 4);

  // Copies, and every default configuration, share one list of files; new
  // files make a list of their own and leave the old one as it was.
  EXPECT_EQ(named.profile_files, c.profile_files);
  EXPECT_EQ(new_default_provider_config().profile_files, c.profile_files);
  const std::string text = "[default]\nregion = from-text\n";
  ProviderConfig given = provider_config_with_profile_config(
      c,
      ec::ConfigFileSources{{ec::ConfigFileSource::FileContents{ec::ConfigFileKind::Config, text}}},
      std::nullopt);
  EXPECT_NE(given.profile_files, c.profile_files);
  ASSERT_EQ(given.profile_files->size(), 1u);
  EXPECT_EQ(c.profile_files->size(), 2u);
  EXPECT_EQ(*test_support::run_future(provider_config_profile(given))->selected_property("region"),
            "from-text");
  // Contents given as text need no file, so the load of `given` leaves the count at 4.
  EXPECT_EQ(fs->reads.load(), 4);
}

// Derives an SDK configuration before and after the profile is loaded. Deriving takes from the
// cell what is there and starts no load, so a caller who needs profile values must load first.
TEST(ProviderConfig, DerivedSdkConfig) {
  auto fs = std::make_shared<CountingFs>(std::map<std::string, std::string>{
      {"/h/.ozm/config", "[default]\nendpoint_url = https://from-profile\n"}});
  ProviderConfig c = config_over(fs, {{"HOME", "/h"}});
  ozm_types::ServiceConfigKey key{"STS", "endpoint_url", "OZM_ENDPOINT_URL"};

  auto before = sdk_config_from_provider_config(c);
  EXPECT_EQ(fs->reads.load(), 0);  // deriving never loads
  ASSERT_TRUE(before.service_config());
  // The environment has no endpoint variable and the cell is still empty, so there is no source
  // for a value yet.
  EXPECT_EQ(before.service_config()->load_config(key), std::nullopt);
  EXPECT_EQ(before.retry_config(), ozm_types::RetryConfig::standard());
  EXPECT_EQ(before.use_fips(), false);
  EXPECT_EQ(before.use_dual_stack(), false);
  EXPECT_EQ(before.region(), std::nullopt);
  EXPECT_EQ(before.behavior_version(), ozm_types::BehaviorVersion::latest());
  EXPECT_TRUE(before.sleep_impl());
  EXPECT_TRUE(before.time_source());
  EXPECT_FALSE(before.http_client());

  test_support::run_future(provider_config_profile(c));
  // The configuration is moved in and assigned back. Its cell comes along, which is why the
  // endpoint loaded above is still found below.
  c = provider_config_with_region(std::move(c), ozm_types::Region("eu-west-1"));
  c.use_fips = true;
  c.retry_config = ozm_types::RetryConfig::disabled();
  auto after = sdk_config_from_provider_config(c);
  EXPECT_EQ(after.service_config()->load_config(key), "https://from-profile");
  EXPECT_EQ(after.region(), ozm_types::Region("eu-west-1"));
  EXPECT_EQ(after.use_fips(), true);
  // Disabled retries still leave the first attempt, hence 1 and not 0.
  EXPECT_EQ(after.retry_config()->max_attempts, 1u);
  c = provider_config_with_region(std::move(c), std::nullopt);
  EXPECT_EQ(c.region, std::nullopt);
  EXPECT_EQ(c.use_fips, true);  // nothing else changed
}

// The profile names a `services` section, and that section holds an endpoint per service. The
// lookup follows `services = corp` to `[services corp]`, then to `sso-oidc` and its indented
// `endpoint_url`.
TEST(EnvServiceConfig, LoadsThroughTheStandardLookup) {
  auto fs = std::make_shared<CountingFs>(
      std::map<std::string, std::string>{{"/h/.ozm/config",
                                          "[default]\nservices = corp\n[services corp]\nsso-oidc "
                                          "=\n  endpoint_url = https://oidc\n"}});
  ProviderConfig c = config_over(fs, {{"HOME", "/h"}, {"OZM_ENDPOINT_URL_STS", "https://env-sts"}});
  auto set = test_support::run_future(provider_config_profile(c));
  EnvServiceConfig config(c.env, set);
  // The service name is matched in lower case with a hyphen for the space: `SSO OIDC` finds
  // `sso-oidc`.
  EXPECT_EQ(config.load_config({"SSO OIDC", "endpoint_url", "OZM_ENDPOINT_URL"}), "https://oidc");
  // For the variable the service name is added to the end: `OZM_ENDPOINT_URL` and `STS` give
  // `OZM_ENDPOINT_URL_STS`.
  EXPECT_EQ(config.load_config({"STS", "endpoint_url", "OZM_ENDPOINT_URL"}), "https://env-sts");
  // Names match as a whole, so `SSO` does not pick up the entry for `sso-oidc`.
  EXPECT_EQ(config.load_config({"SSO", "endpoint_url", "OZM_ENDPOINT_URL"}), std::nullopt);
}

// The debug text may list the paths of a fake file system but not the contents of its files.
TEST(ProviderConfig, DebugForm) {
  ProviderConfig c = new_default_provider_config();
  c.env = Env::fake({});
  c.fs = Fs::fake({{"/p", "secret"}});
  std::string d = ozm_tolvek_types::to_debug(c);
  EXPECT_TRUE(d.starts_with("ProviderConfig { env: ")) << d;
  EXPECT_NE(d.find("fs: Fs(Fake([\"/p\"]))"), std::string::npos) << d;
  EXPECT_EQ(d.find("secret"), std::string::npos) << d;
  EXPECT_NE(d.find("profile_name_override: None }"), std::string::npos) << d;
}
