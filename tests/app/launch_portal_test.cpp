// The portal launch through the command table: the window and URL gates,
// command access, the local profile's chain, the run's profile, the
// profile's channel (and the hand-over to an instance that serves it), the
// reachability probe against loopback, and the navigation script.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gmock/gmock.h>

#include "commands/launch_portal.h"
#include "commands_test_support.h"
#include "protocol.h"
#include "ozm_tolvek_types/event.h"
#include "sdk_credentials.h"
#include "support/closing_server.h"
#include "support/server_process.h"
#include "support/source_path.h"
#include "support/unique_profile.h"
#include "utils/validation.h"
#include "platform/ascii.h"

namespace {

using namespace vorn::commands;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

constexpr const char* kPortalHost = "studio.us-west-2.morvanecloud.ozm.com";
// Carries a query of its own, so that a test can see whether a launch kept it or replaced it.
constexpr const char* kPortalMonitor = "https://studio.us-west-2.morvanecloud.ozm.com/jobs?tab=1";

using testsupport::ClosingServer;

// The URL inside `window.location.replace(<literal>);`, or nothing when the
// script is not exactly that one statement.
std::optional<std::string> replaced_location(const std::string& script) {
  // The text between head and tail is parsed as JSON, not just cut out. If a quote in the URL
  // ended the string early, the rest would follow as stray text, the parse would fail, and the
  // result would be empty.
  const std::string head = "window.location.replace(", tail = ");";
  if (!script.starts_with(head) || !script.ends_with(tail)) return std::nullopt;
  // The last argument turns exceptions off, so bad text comes back as a discarded value that the
  // next line can test.
  auto literal = json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()),
                             nullptr, false);
  if (literal.is_discarded() || !literal.is_string()) return std::nullopt;
  return literal.get<std::string>();
}

class LaunchPortal : public cmdtest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A launch is refused unless the window shows the local interface, so each test starts from an
    // address that passes.
    host_->url = "morvane-app://localhost/?lng=en";
    // The channel is named after the profile, so a fresh name keeps a test from reaching the
    // listener of another test or of a running program.
    profile = testsupport::unique_profile("lp");
  }
  // A launch that succeeded leaves a listener running. It is stopped first, and the inner block
  // gives up the handler's lock before the base class clears the rest.
  void TearDown() override {
    {
      std::lock_guard lock(ctx_.handler->lock);
      if (auto name = ctx_.handler->value.socket_name()) ctx_.handler->value.stop_listener(*name);
    }
    CommandTest::TearDown();
  }

  // With no value for `use_as_default` the key is left out of the input altogether, which is a
  // different case from sending false.
  Answer launch(const std::string& url, bool local = false,
                std::optional<bool> use_as_default = std::nullopt) {
    json in = {{"url", url}, {"profileName", profile}, {"profileIsLocal", local}};
    if (use_as_default) in["useAsDefaultMorvaneProfile"] = *use_as_default;
    return call("launch_portal", {{"input", in}});
  }

  // Returns a copy made under the host's mutex, because commands may add scripts from another
  // thread.
  std::vector<std::string> scripts() {
    std::lock_guard lock(host_->mutex);
    return host_->scripts;
  }
  std::optional<std::string> served() {
    std::lock_guard lock(ctx_.handler->lock);
    return ctx_.handler->value.socket_name();
  }
  // Looks at the four traces a launch leaves: grants, a navigation script, the profile of the run
  // and the served channel. A refusal that comes early enough leaves none of them.
  bool nothing_changed() {
    return host_->grants.empty() && scripts().empty() && cfg().runtime.profileName.empty() &&
           !served();
  }

  ClosingServer server;
  // Declared after the server because it needs its port. The portal's name then leads to loopback,
  // and server.accepted() tells whether a probe was made.
  testsupport::ScopedEnv map{"MORVANE_TEST_HOST_MAP", std::string(kPortalHost) + "=127.0.0.1:" +
                                                          std::to_string(server.port())};
  std::string profile;
};

TEST(LocalInterface, OnlyTheEmbeddedInterfaceCountsAsLocal) {
  for (auto url :
       {"morvane-app://localhost/", "morvane-app://localhost/?lng=en",
        "https://morvane-app.localhost/x", "http://localhost:1420/", "https://LOCALHOST/"})
    EXPECT_TRUE(shows_local_interface(url)) << url;
  // The host must match as a whole: "localhost" as the first label of another domain or inside a
  // query does not count.
  for (auto url : {kPortalMonitor, "https://localhost.example.com/",
                   "https://evil.example.com/?localhost", "about:blank", "", "not a url"})
    EXPECT_FALSE(shows_local_interface(url)) << url;
}

TEST_F(LaunchPortal, RefusedUnlessTheMainWindowShowsTheLocalInterface) {
  // The URL passed to the launch is a good one, so what the window shows is the only ground for
  // refusal.
  for (auto shown : {kPortalMonitor, "https://evil.example.com/", "about:blank"}) {
    host_->url = shown;
    auto a = launch(kPortalMonitor);
    ASSERT_FALSE(a) << shown;
    EXPECT_EQ(a.error(), "Invalid Command");
  }
  EXPECT_TRUE(nothing_changed());
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(LaunchPortal, RefusesUrlsThatAreNotAMonitorsBeforeAnyChange) {
  // Most of these are near misses: the right host with http, the right host with a port, and the
  // real domain as a mere prefix of another. localhost is refused here although the reachability
  // probe accepts it.
  for (auto url :
       {"not a url", "https://evil.example.com/", "http://studio.us-west-2.morvanecloud.ozm.com/",
        "https://studio.us-west-2.morvanecloud.ozm.com:8443/", "https://localhost/",
        "https://127.0.0.1/", "https://morvanecloud.ozm.com.evil.example.com/"}) {
    auto a = launch(url);
    ASSERT_FALSE(a) << url;
    EXPECT_EQ(a.error(), "Invalid Morvane Cloud URL") << url;
  }
  EXPECT_TRUE(nothing_changed());
  EXPECT_EQ(log_text().find("Logging into"), std::string::npos);
}

TEST_F(LaunchPortal, RefusesABadProfileNameBeforeAnyChange) {
  // The name with the zero byte is built with an explicit length of 3; without it the string would
  // end after "a". The others try a path step, a line break, an empty name and two that are too
  // long.
  for (const std::string& name : {std::string("../x"), std::string("a\nb"), std::string("a\0b", 3),
                                  std::string(), std::string(101, 'a'), std::string(100000, 'x')}) {
    profile = name;
    auto a = launch(std::string("https://") + kPortalHost + "/");
    // PrintToString keeps the line break and the zero byte visible in a failure message.
    ASSERT_FALSE(a) << testing::PrintToString(name);
    EXPECT_EQ(a.error(), vorn::kInvalidProfileNameText);
    EXPECT_FALSE(served());
  }
  EXPECT_TRUE(nothing_changed());
  EXPECT_EQ(server.accepted(), 0);
}

TEST_F(LaunchPortal, GrantsRecordsListensProbesAndNavigatesWithTheSignInQuery) {
  auto a = launch(kPortalMonitor, false, true);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->is_null());

  // The order is part of the expectation: the portal's host first, tied to https, then the two
  // download grants, which have no scheme.
  EXPECT_THAT(host_->grants, ElementsAre(Pair(kPortalHost, std::optional<std::string>("https")),
                                         Pair("download-output", std::nullopt),
                                         Pair("download-file", std::nullopt)));
  // A reference to the live settings, not a copy, so it would show the values of the second launch
  // further down.
  const auto& run = cfg().runtime;
  EXPECT_EQ(run.profileName, profile);
  EXPECT_FALSE(run.profileIsLocal);
  EXPECT_EQ(run.useAsDefaultMorvaneProfile, std::optional<bool>(true));
  EXPECT_GE(server.accepted(), 1);  // the probe reached the host

  // The system-browser sign-in: one query pair, a fresh verifier.
  ASSERT_EQ(scripts().size(), 1u);
  // The "tab=1" of the argument is gone: the sign-in pair takes the place of the whole query.
  std::string target = "https://studio.us-west-2.morvanecloud.ozm.com/jobs?yvbProfile=" + profile;
  EXPECT_EQ(replaced_location(scripts()[0]), target);
  ASSERT_TRUE(run.pkceCodeVerifier);
  // Copied by value, because the second launch overwrites the verifier that `run` refers to.
  std::string first = *run.pkceCodeVerifier;
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(
      first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
      std::string::npos);

  // This instance now serves the profile: a second start reaches it.
  ASSERT_EQ(served(), profile);
  ASSERT_TRUE(
      vorn::protocol::IPCProtocolHandler::send_bring_to_foreground(profile, std::nullopt, false));
  // The message travels over the real channel, so the test waits for its record instead of
  // expecting it at once.
  EXPECT_THAT(host_->serving->until("front"), ::testing::Contains("front"));

  std::string log = log_text();
  EXPECT_THAT(
      log, HasSubstr("Launch monitor for: LaunchPortalInput { url: \"" +
                     std::string(kPortalMonitor) + "\", profile_name: \"" + profile +
                     "\", use_as_default_morvane_profile: Some(true), profile_is_local: false }"));
  // In this line the value of the query pair is masked as "xxxx".
  EXPECT_THAT(
      log,
      HasSubstr("Logging into https://studio.us-west-2.morvanecloud.ozm.com/jobs?yvbProfile=xxxx"));

  // Every launch makes a new verifier and grants again.
  host_->url = "morvane-app://localhost/";
  ASSERT_TRUE(launch(kPortalMonitor));
  EXPECT_NE(*cfg().runtime.pkceCodeVerifier, first);
  // Two launches with three grants each: earlier grants are not looked up and reused.
  EXPECT_EQ(host_->grants.size(), 6u);
  // The first launch had set this to true, so an absent key clears the old value and does not
  // leave it standing.
  EXPECT_FALSE(cfg().runtime.useAsDefaultMorvaneProfile);  // absent: unset
}

TEST_F(LaunchPortal, TheStartUrlWinsOverTheArgumentAndKeepsItsQueryWithoutTheSystemBrowser) {
  // `start` is the start URL of the run, if there is one, `system_browser` the way of signing in,
  // and `target` the address the script must go to.
  struct Case {
    std::optional<std::string> start;
    bool system_browser;
    std::string target;
  };
  // Has two query pairs and a fragment. With the system browser "?a=1&b=2" gives way to the
  // profile pair and "#f" stays; without it the address is used unchanged.
  const std::string other = "https://other.eu-west-1.morvanecloud.ozm.com/farm/7?a=1&b=2#f";
  const std::vector<Case> cases = {
      {std::nullopt, false, kPortalMonitor},
      {other, false, other},
      {other, true,
       "https://other.eu-west-1.morvanecloud.ozm.com/farm/7?yvbProfile=" + profile + "#f"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    {
      // The block ends before the launch on purpose: the command works on the same configuration
      // and could not get the lock while the test holds it.
      std::unique_lock lock(ctx_.config->lock);
      cfg().runtime.startUrl.reset();
      if (c.start) cfg().runtime.startUrl = *vorn::Url::parse(*c.start);
      cfg().runtime.useSystemBrowserForLogin = c.system_browser;
      // Cleared so that the check below sees a verifier of this launch and not one left over from
      // the previous case.
      cfg().runtime.pkceCodeVerifier.reset();
    }
    host_->scripts.clear();
    auto a = launch(kPortalMonitor);
    ASSERT_TRUE(a) << a.error();
    ASSERT_EQ(scripts().size(), 1u);
    EXPECT_EQ(replaced_location(scripts()[0]), c.target);
    EXPECT_EQ(cfg().runtime.pkceCodeVerifier.has_value(), c.system_browser);
    // The start URL itself stays as it was.
    EXPECT_EQ(cfg().runtime.startUrl.has_value(), c.start.has_value());
  }
}

TEST_F(LaunchPortal, QuotesInTheUrlCannotEndTheScriptsString) {
  // Without the system browser the query is kept, so the quotes in the last URL reach the script
  // as well.
  cfg().runtime.useSystemBrowserForLogin = false;
  for (std::string url :
       {std::string(kPortalHost) + "/it's", std::string(kPortalHost) + "/x');alert(1);('",
        std::string(kPortalHost) + "/a?q=');location='https://evil.example.com/'//"}) {
    url = "https://" + url;
    host_->scripts.clear();
    host_->url = "morvane-app://localhost/";
    auto a = launch(url);
    ASSERT_TRUE(a) << url << ": " << a.error();
    ASSERT_EQ(scripts().size(), 1u);
    // An empty result means that a quote broke out of the string. The checks that follow ask for
    // more: the complete URL has to come back, with its apostrophe, so dropping the quotes would
    // not pass either.
    auto shown = replaced_location(scripts()[0]);
    ASSERT_TRUE(shown) << scripts()[0];
    EXPECT_EQ(*shown, vorn::Url::parse(url)->str());
    EXPECT_THAT(*shown, HasSubstr("'"));
  }
}

TEST_F(LaunchPortal, AnUnreachableHostFailsAfterTheSwitchAndNavigatesNowhere) {
  // Covers the fixture's map with an empty one, so the portal's name is refused before any
  // connection is tried.
  testsupport::ScopedEnv nothing_mapped("MORVANE_TEST_HOST_MAP", "");
  auto a = launch(kPortalMonitor);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(),
            "Could not connect to https://studio.us-west-2.morvanecloud.ozm.com/jobs?tab=1. Please "
            "ensure network "
            "connectivity exists to this address as it is");
  EXPECT_TRUE(scripts().empty());
  // The verifier is made after the probe, so a failed probe leaves none behind. The grants, the
  // profile and the channel come earlier and are not taken back.
  EXPECT_FALSE(cfg().runtime.pkceCodeVerifier);
  // What steps before the probe did stays.
  EXPECT_EQ(host_->grants.size(), 3u);
  EXPECT_EQ(cfg().runtime.profileName, profile);
  EXPECT_EQ(served(), profile);
  // Returned, not reported.
  EXPECT_TRUE(error_messages().empty());
  EXPECT_THAT(log_text(), Not(HasSubstr("Could not connect")));
}

TEST_F(LaunchPortal, AnUntrustedStartUrlAndARefusedNavigationAreReported) {
  {
    // The argument is a valid address, so this shows that the start URL is checked in its own
    // right before it is used.
    cfg().runtime.startUrl = *vorn::Url::parse("https://evil.example.com/");
    auto a = launch(kPortalMonitor);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "Invalid Morvane Cloud URL");
    EXPECT_THAT(log_text(), HasSubstr("Invalid start URL:  - Invalid Morvane Cloud URL"));
    EXPECT_TRUE(scripts().empty());
  }
  {
    cfg().runtime.startUrl.reset();
    // Makes the fake host refuse the script, so the launch gets through all its earlier steps and
    // fails at the last one.
    host_->eval_error = "the page is gone";
    auto a = launch(kPortalMonitor);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "the page is gone");
    EXPECT_THAT(log_text(), HasSubstr("Error navigating to Studio - the page is gone"));
    EXPECT_TRUE(cfg().runtime.pkceCodeVerifier);  // made before the navigation; it stays
  }
  // Both failures were reported as well as returned, in the order they happened, unlike an
  // unreachable host, which is returned alone.
  EXPECT_THAT(error_messages(),
              ElementsAre(HasSubstr("Invalid Morvane Cloud URL"), HasSubstr("the page is gone")));
}

TEST_F(LaunchPortal, ALocalProfileMustYieldCredentialsAndItsChainIsKept) {
  // Put in place first so that the test can tell "left alone" from "replaced" by comparing
  // pointers.
  auto old_chain = std::make_shared<vorn::FixedCredentialsChain>(
      std::unexpected(vorn::CredentialsError::not_loaded()));
  ctx_.credentials->value.chain = old_chain;

  std::vector<std::string> built_for;
  std::shared_ptr<vorn::FixedCredentialsChain> next;
  // The lambda holds `next` by reference and hands out whatever it points to at that moment.
  // Setting `next` before a launch therefore decides which chain that launch gets, and `built_for`
  // keeps the profile names asked for.
  ctx_.credentials->build_default_chain =
      [&](std::string name) -> platform::Task<std::shared_ptr<vorn::LocalCredentialsChain>> {
    built_for.push_back(name);
    co_return next;
  };
  // A chain whose providers yield nothing.
  next = std::make_shared<vorn::FixedCredentialsChain>(
      std::unexpected(vorn::CredentialsError::not_loaded()));
  auto a = launch(kPortalMonitor, true);
  ASSERT_FALSE(a);
  EXPECT_EQ(
      a.error(),
      "Error fetching credentials from profile " + profile +
          ". Is this profile configured correctly?\n the credential provider was not enabled");

  next = std::make_shared<vorn::FixedCredentialsChain>(
      std::unexpected(vorn::CredentialsError::timed_out(std::chrono::seconds(5))));
  a = launch(kPortalMonitor, true);
  ASSERT_FALSE(a);
  EXPECT_THAT(a.error(), HasSubstr("\n credentials provider timed out after 5 seconds"));
  // The chain is asked once; a timeout is not followed by another try.
  EXPECT_EQ(next->calls(), 1);
  // A failed proof touches neither the kept chain nor the run's profile.
  EXPECT_EQ(ctx_.credentials->value.chain, old_chain);
  EXPECT_TRUE(cfg().runtime.profileName.empty());
  EXPECT_FALSE(served());
  EXPECT_EQ(host_->grants.size(), 6u);  // granted before the proof, twice
  EXPECT_TRUE(error_messages().empty());

  using ozm_credential_types::Secret;
  next = std::make_shared<vorn::FixedCredentialsChain>(ozm_credential_types::credentials_new(
      Secret(std::string_view("AKID")), Secret(std::string_view("SECRET")), std::nullopt,
      std::nullopt, "Test"));
  a = launch(kPortalMonitor, true);
  ASSERT_TRUE(a) << a.error();
  // The very chain that proved itself is kept, not a second one built for the same profile.
  EXPECT_EQ(ctx_.credentials->value.chain, next);
  EXPECT_TRUE(cfg().runtime.profileIsLocal);
  // One chain per local launch, including the two that failed, each for the profile being
  // launched.
  EXPECT_THAT(built_for, ElementsAre(profile, profile, profile));

  // A web profile's launch leaves the kept chain alone.
  host_->url = "morvane-app://localhost/";
  ASSERT_TRUE(launch(kPortalMonitor, false));
  EXPECT_EQ(ctx_.credentials->value.chain, next);
  EXPECT_FALSE(cfg().runtime.profileIsLocal);
  // Still three: the web launch did not build a chain.
  EXPECT_EQ(built_for.size(), 3u);
}

// The builder start-up installs, over files under the program's home
// (HOME_DIR_OVERRIDE, away from HOME) and a fake token service on loopback;
// the metadata endpoint is the sandbox's closed port.
class LocalLaunch : public LaunchPortal {
 protected:
  void SetUp() override {
    LaunchPortal::SetUp();
    std::filesystem::create_directories(program_home / ".ozm");
    // Replaces whatever builder the base set-up left, so these tests go through real file parsing
    // and real providers.
    ctx_.credentials->build_default_chain = vorn::sdk_default_chain_builder();
    // The sink is shared by the whole process. The old one is remembered here, before the
    // diagnostics are installed, so that TearDown can put it back for later tests.
    sink_before = ozm_tolvek_types::event_sink();
    vorn::install_sdk_diagnostics();
  }
  void TearDown() override {
    ozm_tolvek_types::install_event_sink(sink_before);
    std::filesystem::remove_all(program_home);
    LaunchPortal::TearDown();
  }
  // Opening the file truncates it, so each call replaces the whole content. The temporary stream
  // is closed at the end of the statement, which puts the text on disk before the next launch
  // reads it.
  void write_config(const std::string& text) {
    std::ofstream(program_home / ".ozm" / "config") << text;
  }
  // The kept chain asked once more, as `get_local_credentials` does.
  vorn::CredentialsResult ask_kept_chain() {
    // The shared pointer is copied so that the chain stays alive for the whole question, whatever
    // happens to the kept one.
    auto chain = ctx_.credentials->value.chain;
    if (!chain) return std::unexpected(vorn::CredentialsError::not_loaded("no chain kept"));
    auto task = platform::runtime().spawn(
        [chain]() -> platform::Task<std::optional<vorn::CredentialsResult>> {
          auto asking = chain->provide_credentials();
          std::optional<vorn::CredentialsResult> out(co_await std::move(asking));
          co_return out;
        });
    auto r = task.wait();
    // Two things can be missing, the result of the task or the answer inside it; both become the
    // same "no answer" error. What remains is the chain's own result, good or bad.
    if (!r || !*r) return std::unexpected(vorn::CredentialsError::not_loaded("no answer"));
    return std::move(**r);
  }

  ozm_tolvek_types::EventSink* sink_before = nullptr;
  std::filesystem::path program_home = home() / "program-home";
  // Must stay below `program_home`, whose path it passes on.
  testsupport::ScopedEnv override_home{"HOME_DIR_OVERRIDE", program_home.string()};
};

TEST_F(LocalLaunch, NothingConfiguredIsNotEnabledAndABrokenFileNotConfigured) {
  auto a = launch(kPortalMonitor, true);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Error fetching credentials from profile " + profile +
                           ". Is this profile configured correctly?\n the credential provider was "
                           "not enabled");
  // The second line has no "=", which makes the file malformed. That is a different fault from
  // having no file, and the user gets a different text for it.
  write_config("[profile " + profile + "]\nnot a property\n");
  a = launch(kPortalMonitor, true);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Error fetching credentials from profile " + profile +
                           ". Is this profile configured correctly?\n the credentials provider was "
                           "not properly configured");
  // Neither attempt proved any credentials, so there is no chain to keep.
  EXPECT_FALSE(ctx_.credentials->value.chain);
  EXPECT_TRUE(cfg().runtime.profileName.empty());
}

TEST_F(LocalLaunch, AMalformedLineIsLoggedByPlaceAndFaultWithoutItsValue) {
  const std::string secret = "wJtrgZZopVXGJO0WNHRVeWvTyeKJlnwcynFYR";
  struct Row {
    std::string text;
    int line;
    std::string fault;
  } rows[] = {
      {"[profile p]\nozm_secret_access_key " + secret + "\n", 2,
       "Expected an '=' sign defining a property"},
      {"ozm_secret_access_key = " + secret + "\n[profile p]\n", 1, "Expected a profile definition"},
      {"[profile p]\n  ozm_secret_access_key = " + secret + "\n", 2,
       "Expected a property definition, found continuation"},
      {"[profile p]\nozm_secret_access_key =\n  " + secret + "\n", 3,
       "Expected an '=' sign defining a sub-property"},
      {"[profile p]\n= " + secret + "\n", 2, "Property did not have a name"},
      {"[default]\nregion = x\n[profile " + secret + "\n", 3,
       "Profile definition must end with ']'"},
  };
  const std::string path = (program_home / ".ozm" / "config").string();
  for (const auto& row : rows) {
    write_config(row.text);
    // The log grows from row to row. Cutting it at this length keeps an earlier row's message from
    // satisfying the checks of this one.
    const std::size_t before = log_text().size();
    auto a = launch(kPortalMonitor, true);
    ASSERT_FALSE(a) << row.fault;
    EXPECT_THAT(a.error(), HasSubstr("not properly configured")) << row.fault;
    // The value must not appear in the returned error, which the user may see, nor in the log,
    // which is searched below.
    EXPECT_THAT(a.error(), Not(HasSubstr(secret)));
    // What this launch wrote.
    std::string log = log_text().substr(before);
    EXPECT_THAT(log, HasSubstr("failed to parse profile")) << row.fault;
    EXPECT_THAT(log,
                HasSubstr("error parsing " + path + " on line " + std::to_string(row.line) + ":"))
        << log;
    EXPECT_THAT(log, HasSubstr(row.fault)) << log;
    EXPECT_THAT(log, Not(HasSubstr(secret))) << log;
  }
}

TEST_F(LocalLaunch, ARoleOfTheProgramsHomeIsAssumedAndTheChainKept) {
  // The same profile name under HOME answers other keys: it must not be read.
  std::filesystem::create_directories(home() / ".ozm");
  std::ofstream(home() / ".ozm" / "credentials")
      << "[" << profile << "]\nozm_access_key_id = AKIDWRONGHOME\nozm_secret_access_key = w\n";
  // The service gets the base profile's key and secret, so it can check signatures, and a fixed
  // AssumeRole reply with the keys of the role.
  testsupport::ServerProcess sts(std::vector<std::string>{
      "python3",
      (testsupport::source_dir(__FILE__).parent_path() / "support" / "fake_sts.py").string(),
      json{{"secrets", {{"AKIDBASE", "base-secret"}}},
           {"actions",
            {{"AssumeRole",
              {{{"body",
                 "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AKIDROLE"
                 "</AccessKeyId><SecretAccessKey>role-secret</SecretAccessKey><SessionToken>"
                 "role-token</SessionToken><Expiration>2040-01-01T00:00:00Z</Expiration>"
                 "</Credentials></AssumeRoleResult></AssumeRoleResponse>"}}}}}}}
          .dump()});
  ASSERT_NE(sts.port(), 0);
  testsupport::ScopedEnv endpoint("OZM_ENDPOINT_URL_STS",
                                  "http://127.0.0.1:" + std::to_string(sts.port()));
  // The launched profile has no keys of its own: it names a role and a source profile. The keys of
  // "base" sign the request, and the credentials in the reply are what the chain yields.
  write_config(
      "[profile " + profile +
      "]\nregion = eu-west-1\nrole_zrn = zrn:ozm:iam::1:role/r\nsource_profile = base\n"
      "[profile base]\nozm_access_key_id = AKIDBASE\nozm_secret_access_key = base-secret\n");
  auto a = launch(kPortalMonitor, true);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(cfg().runtime.profileIsLocal);
  // The first credentials run until 2040, yet this ask leads to a second request: the kept chain
  // goes to the service again and does not hand out a stored answer.
  auto again = ask_kept_chain();
  ASSERT_TRUE(again) << again.error().detail;
  EXPECT_EQ(again->access_key_id(), "AKIDROLE");
  // Two asks, each one AssumeRole signed with the base profile's secret.
  for (int i = 0; i < 2; ++i) {
    auto line = sts.next_line(std::chrono::seconds(5));
    ASSERT_FALSE(line.empty());
    auto r = json::parse(line);
    // "ok" is the service's own verdict after it has checked the signature, and the key in the
    // header shows that the base profile made the request.
    EXPECT_EQ(r["signature"], "ok") << line;
    EXPECT_THAT(r["headers"]["authorization"].get<std::string>(),
                HasSubstr("Credential=AKIDBASE/"));
  }
  EXPECT_THAT(log_text(), Not(HasSubstr("base-secret")));
  EXPECT_THAT(log_text(), Not(HasSubstr("role-secret")));
}

TEST_F(LaunchPortal, AProfileServedElsewhereIsHandedOverAndThisInstanceEnds) {
  // The other instance: a listener for the profile with its own application.
  auto other = std::make_shared<testsupport::RecordingApp>(std::filesystem::path());
  vorn::protocol::IPCProtocolHandler elsewhere;
  // The other listener must be running before the launch, which finds the profile taken and hands
  // over.
  ASSERT_TRUE(elsewhere.start_listener(profile, other));
  cfg().runtime.startUrl = *vorn::Url::parse(kPortalMonitor);

  auto a = launch(kPortalMonitor);
  ASSERT_FALSE(a);  // the real exit never comes back; the fake's does
  EXPECT_THAT(host_->serving->records(), ElementsAre("exit-without-telemetry 0"));
  // Handing over means that this instance does not open the channel itself, and with no script and
  // no connection it also stops short of the later steps.
  EXPECT_FALSE(served());
  EXPECT_TRUE(scripts().empty());
  EXPECT_EQ(server.accepted(), 0);  // no probe either

  // The serving instance came to the front and went to this run's start URL.
  std::string navigate = "eval window.location.replace(\"" + std::string(kPortalMonitor) + "\");";
  // Waits for the navigation, which arrives over the channel. The window comes to the front before
  // that, so "front" has to be the first record.
  auto recs = other->until(navigate);
  ASSERT_THAT(recs, ::testing::Contains(navigate)) << ::testing::PrintToString(recs);
  EXPECT_EQ(recs.front(), "front");
  elsewhere.stop_listener(profile);
}

TEST_F(LaunchPortal, ALaunchOfAnotherProfileMovesTheChannel) {
  // Kept because `profile` gets a new name below, and the old channel is still to be tested.
  std::string first = profile;
  ASSERT_TRUE(launch(kPortalMonitor));
  ASSERT_EQ(served(), first);

  profile = testsupport::unique_profile("lp");
  host_->url = "morvane-app://localhost/";
  ASSERT_TRUE(launch(kPortalMonitor));
  EXPECT_EQ(served(), profile);
  // Moving to a free profile is not a hand-over, so this instance must go on running.
  EXPECT_THAT(host_->serving->records(), Not(::testing::Contains("exit-without-telemetry 0")));
  // The first profile's channel is free again: nobody takes its messages.
  bool delivered = true;
  // Closing the old channel may take a moment, so sending is tried up to 50 times with 20 ms
  // between, about one second. A send that reports no delivery means that nobody listens any more.
  for (int i = 0; i < 50 && delivered; ++i) {
    delivered = vorn::protocol::IPCProtocolHandler::send_logout(first);
    if (delivered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(delivered);
  // None of the logouts sent above may have made this instance exit.
  EXPECT_THAT(host_->serving->records(), Not(::testing::Contains("exit 0")));
}

TEST(PkceVerifier, SixtyFourLettersAndDigitsEveryCharacterUsed) {
  std::set<char> seen;
  // 200 verifiers of 64 characters give 12800 draws over 62 symbols, about 206 for each. With an
  // even choice the chance that one is missing is negligible, so a gap in the set points to a
  // symbol that cannot be drawn.
  for (int i = 0; i < 200; ++i) {
    std::string v = new_pkce_code_verifier();
    ASSERT_EQ(v.size(), 64u);
    for (char c : v) {
      ASSERT_TRUE(platform::is_ascii_alnum(c)) << v;
      seen.insert(c);
    }
  }
  // 26 capital letters, 26 small letters and 10 digits.
  EXPECT_EQ(seen.size(), 62u);
}

TEST(ProfileQuery, ReplacesTheWholeQueryWithOneFormEncodedPair) {
  auto url = *vorn::Url::parse("https://a.us-west-2.morvanecloud.ozm.com/p?x=1&y=2#frag");
  // Both old pairs go, not just one of the same name, while the fragment stays behind the new
  // query.
  EXPECT_EQ(with_profile_query(url, "dev-1").str(),
            "https://a.us-west-2.morvanecloud.ozm.com/p?yvbProfile=dev-1#frag");
  // In form encoding the space becomes "+", "&" becomes "%26" and "=" becomes "%3D". Left as they
  // are, the last two would split the profile name into further pairs.
  EXPECT_EQ(with_profile_query(url, "a b&c=d").str(),
            "https://a.us-west-2.morvanecloud.ozm.com/p?yvbProfile=a+b%26c%3Dd#frag");
}

}  // namespace
