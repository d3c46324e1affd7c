// set_credentials in a temporary HOME: the credentials file, the one-time
// profile work of a run, the events and telemetry, and refused values.
#include <gmock/gmock.h>

#include "commands_test_support.h"
#include "credentials.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// A complete set of values that the command accepts; the tests change or erase single keys to
// reach one case at a time. The expiration carries a +02:00 offset on purpose, so the conversion
// to UTC shows in the stored record.
json input(std::string access_key = "AKID1") {
  return {{"monitorId", "mon-1"},
          {"subdomain", "studio"},
          {"monitorUrl", "https://studio.us-west-2.morvanecloud.ozm.com/"},
          {"accessKey", access_key},
          {"secretKey", "SECRET"},
          {"sessionToken", "TOKEN"},
          {"region", "us-west-2"},
          {"expiration", "2030-01-01T00:00:00+02:00"},
          {"userId", "user-1"},
          {"identityStoreId", "store-1"},
          {"monitorApiUrlBase", "https://management.example/"},
          {"extraVar", "ignored"}};
}

// SetUp selects "alpha" as the running profile, because set_credentials takes the profile from the
// runtime state and not from its arguments; with an empty name there it refuses to sign in.
class SignIn : public cmdtest::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    cfg().runtime.profileName = "alpha";
  }
  vorn::commands::Answer sign_in(json in) {
    return call("set_credentials", {{"input", std::move(in)}});
  }
  // Counts the recorded telemetry events of one name, which lets a test tell work done once from
  // work repeated on a later call.
  size_t count(const std::string& event_name) {
    auto names = event_names();
    return std::count(names.begin(), names.end(), event_name);
  }
  std::string ozm_config() { return testsupport::read_file(home() / ".ozm" / "config"); }
};

TEST_F(SignIn, FirstCallOfARunCreatesTheProfileAndTheSecondOnlyRefreshesTheCredentials) {
  // Both flags ask for extra steps at sign-in: the first minimizes the window, the second writes
  // the profile into the job service's config.
  cfg().runtime.shouldMinimizeAfterLogin = true;
  cfg().runtime.useAsDefaultMorvaneProfile = true;
  auto first = sign_in(input());
  ASSERT_TRUE(first) << first.error();
  // The answer holds the updated settings. Comparing the dump fixes the key order, and the
  // profile's name is the subdomain, "studio", not the profile key "alpha".
  EXPECT_EQ(
      (*first)["profiles"]["alpha"].dump(),
      R"({"id":"mon-1","url":"https://studio.us-west-2.morvanecloud.ozm.com/","name":"studio"})");
  EXPECT_EQ((*first)["mostRecentProfile"], "alpha");

  auto record = vorn::read_credentials_record(testsupport::read_file(credentials_path("alpha")));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(record->AccessKeyId.expose_secret(), "AKID1");
  EXPECT_EQ(record->SessionToken.expose_secret(), "TOKEN");
  // Midnight at +02:00 is 22:00 UTC of the day before, hence the change of year.
  EXPECT_EQ(vorn::format_rfc3339(record->Expiration), "2029-12-31T22:00:00Z");
  // The mask leaves the read, write and execute bits of owner, group and others. Equality, not a
  // bit test, then means that the owner may read and write and nobody else has access.
  EXPECT_EQ(fs::status(credentials_path("alpha")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_THAT(ozm_config(), HasSubstr("[profile alpha]"));
  EXPECT_THAT(ozm_config(), HasSubstr("monitor_id=mon-1"));
  EXPECT_THAT(testsupport::read_file(settings_path()), HasSubstr("\"alpha\""));
  EXPECT_THAT(testsupport::read_file(home() / ".morvane" / "config"),
              HasSubstr("ozm_profile_name=alpha"));

  ASSERT_EQ(host_->triggered.size(), 1u);
  EXPECT_EQ(host_->triggered[0].first, "set-credentials-event");
  EXPECT_EQ(
      host_->triggered[0].second,
      R"({"profile_name":"alpha","update_url_base":"https://management.example/","region":"us-west-2"})");
  EXPECT_EQ(count("com.zentari.rum.app_login_event"), 1u);
  {
    auto t = vorn::lock_telemetry();
    EXPECT_EQ(t->metadata.monitor_id, "mon-1");
  }
  // The list is ordered: the window is minimized first, then the pages learn of the connection.
  EXPECT_EQ(host_->snapshot_calls(),
            (std::vector<std::string>{"minimize", R"(connection-ui:{"Connected":"alpha"})"}));
  EXPECT_TRUE(cfg().runtime.hasWrittenProfileToOzmConfig);
  // The request to minimize is used up by the first sign-in, so a refresh of the credentials does
  // not minimize the window again.
  EXPECT_FALSE(cfg().runtime.shouldMinimizeAfterLogin);
  ASSERT_TRUE(cfg().runtime.startUrl);
  // The first call derives the start address from the monitor address with "jobs" added; the later
  // call takes the page the host is showing, here the queues page.
  EXPECT_EQ(cfg().runtime.startUrl->str(), "https://studio.us-west-2.morvanecloud.ozm.com/jobs");

  host_->url = "https://studio.us-west-2.morvanecloud.ozm.com/queues";
  auto second = sign_in(input("AKID2"));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(vorn::read_credentials_record(testsupport::read_file(credentials_path("alpha")))
                ->AccessKeyId.expose_secret(),
            "AKID2");
  EXPECT_EQ(host_->triggered.size(), 1u);
  EXPECT_EQ(count("com.zentari.rum.app_login_event"), 1u);
  EXPECT_EQ(cfg().runtime.startUrl->str(), "https://studio.us-west-2.morvanecloud.ozm.com/queues");
  auto calls = host_->snapshot_calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "minimize"), 1);
  // Two calls from the first sign-in plus one from the second; since "minimize" still counts 1,
  // the new one is not another minimize.
  EXPECT_EQ(calls.size(), 3u);
  std::string log = log_text();
  // First and last position being equal means that the message does not occur twice, so the second
  // sign-in did not write the profile again.
  EXPECT_EQ(log.find("Writing Profile to .ozm/config"),
            log.rfind("Writing Profile to .ozm/config"));
  EXPECT_THAT(log, Not(HasSubstr("SECRET")));
}

TEST_F(SignIn, ResetReArmsTheOneTimeWork) {
  ASSERT_TRUE(sign_in(input()));
  // The reset clears the "already written" flag and the start address, so the next sign-in does
  // the first-call work again and the event counts go from 1 to 2.
  auto reset = call("reset_ui", {{"input", {{"credsExpired", false}}}});
  ASSERT_TRUE(reset) << reset.error();
  EXPECT_FALSE(cfg().runtime.hasWrittenProfileToOzmConfig);
  EXPECT_FALSE(cfg().runtime.startUrl);
  ASSERT_TRUE(sign_in(input()));
  EXPECT_EQ(host_->triggered.size(), 2u);
  EXPECT_EQ(count("com.zentari.rum.app_login_event"), 2u);
}

TEST_F(SignIn, RefusedValuesFailBeforeAnyFileIsWritten) {
  struct Case {
    std::string profile;
    std::string key;
    std::string value;
    std::string error;
  };
  // An empty key means that only the profile name is at fault. A line break, 01 and 7f all count
  // as control characters, and the last expiration fails because RFC 3339 requires an offset such
  // as Z or +02:00.
  const std::vector<Case> cases = {
      {"", "", "", "No profile is selected: launch a profile before signing in"},
      {"a b", "", "", "Invalid profile name: use 1 to 100 letters, digits, '-' or '_'"},
      {"../x", "", "", "Invalid profile name: use 1 to 100 letters, digits, '-' or '_'"},
      {"alpha", "region", "US-WEST-2", "Invalid region: expected a region name such as us-west-2"},
      {"alpha", "region", "us-west-2/../x",
       "Invalid region: expected a region name such as us-west-2"},
      {"alpha", "userId", "u\nregion = evil", "Invalid userId: it holds a control character"},
      {"alpha", "identityStoreId", "s\x01",
       "Invalid identityStoreId: it holds a control character"},
      {"alpha", "monitorId", "m\x7f", "Invalid monitorId: it holds a control character"},
      {"alpha", "expiration", "2030-01-01T00:00:00",
       "invalid RFC 3339 date-time: \"2030-01-01T00:00:00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile + " " + c.key);
    // Set again in every round, since the runtime state carries over from one case to the next.
    cfg().runtime.profileName = c.profile;
    json in = input();
    if (!c.key.empty()) in[c.key] = c.value;
    auto r = sign_in(in);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // An empty region is allowed: checked separately below.
  EXPECT_FALSE(fs::exists(dir_.path() / ".local" / "share"));
  // Checked once after the loop, which covers all the cases: one of them leaving a file behind
  // would fail here.
  EXPECT_FALSE(fs::exists(home() / ".ozm"));
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_TRUE(host_->triggered.empty());
  EXPECT_TRUE(host_->snapshot_calls().empty());
  // The values are checked before the run is marked connected, so a refusal leaves the state as it
  // was.
  EXPECT_EQ(cfg().runtime.connectionState.kind, vorn::ConnectionState::Kind::Disconnected);
  EXPECT_THAT(log_text(), HasSubstr("Error parsing expiration time - invalid RFC 3339"));
}

// The SDK holds times as 64-bit nanoseconds since 1970.
TEST_F(SignIn, AnExpirationPastWhatTheSdkHoldsIsRefused) {
  const std::string refused =
      "the cloud's tools read times up to 2262-04-11T23:47:16.854775807Z only";
  // The first two rows sit on either side of the limit, one nanosecond apart. The offset counts
  // too: 00:47:16 on the 12th at +01:00 is the same instant as the limit and passes, while the
  // limit's own clock time at -00:01 is a minute later in UTC and fails.
  struct Case {
    std::string expiration;
    bool accepted;
  } cases[] = {
      {"2262-04-11T23:47:16.854775807Z", true},
      {"2262-04-11T23:47:16.854775808Z", false},
      {"2262-04-11T23:47:17Z", false},
      {"2262-04-12T00:47:16.854775807+01:00", true},
      {"2262-04-11T23:47:16.854775807-00:01", false},
      {"9999-12-31T23:59:59Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expiration);
    // Removes what an accepted case before this one wrote, so that the file's existence speaks for
    // the current case alone.
    fs::remove(credentials_path("alpha"));
    json in = input();
    in["expiration"] = c.expiration;
    auto r = sign_in(in);
    EXPECT_EQ(r.has_value(), c.accepted);
    EXPECT_EQ(fs::exists(credentials_path("alpha")), c.accepted);
    if (!c.accepted) {
      ASSERT_FALSE(r);
      // The error quotes the expiration as it was passed in, not converted to UTC.
      EXPECT_EQ(r.error(), "Invalid expiration " + c.expiration + ": " + refused);
    }
  }
}

TEST_F(SignIn, AnEmptyRegionAndMissingSecretsStillSignIn) {
  json in = input();
  // An empty region is accepted although a malformed one is refused, and the event below passes it
  // on as an empty string.
  in["region"] = "";
  // An erased key reads as an empty string and is stored as such, so the record is still complete
  // enough to be read back.
  in.erase("accessKey");
  in.erase("sessionToken");
  auto r = sign_in(in);
  ASSERT_TRUE(r) << r.error();
  auto record = vorn::read_credentials_record(testsupport::read_file(credentials_path("alpha")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->AccessKeyId.expose_secret(), "");
  EXPECT_EQ(record->SessionToken.expose_secret(), "");
  EXPECT_EQ(
      host_->triggered.at(0).second,
      R"({"profile_name":"alpha","update_url_base":"https://management.example/","region":""})");
}

TEST_F(SignIn, AFailingProfileWriteIsReportedToThePagesAndRetriedOnTheNextCall) {
  // A regular file where the .ozm folder belongs.
  testsupport::write_file(home() / ".ozm", "not a folder");
  // The credentials are written and the sign-in succeeds even though the profile could not be
  // written; that failure reaches the pages as an event instead.
  auto r = sign_in(input());
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(host_->emitted.size(), 1u);
  EXPECT_EQ(host_->emitted[0].first, "ozm-config-write-error");
  auto payload = json::parse(host_->emitted[0].second);
  EXPECT_EQ(payload["path"], "~/.ozm/config");
  EXPECT_FALSE(payload["error"].get<std::string>().empty());
  EXPECT_EQ(host_->emitted[0].second.find("\"error\""), 1u);  // error first, then path
  EXPECT_THAT(log_text(), HasSubstr("Failed to write OZM config: "));
  // The flag stays false after a failed write, and this is what makes the next sign-in try again.
  EXPECT_FALSE(cfg().runtime.hasWrittenProfileToOzmConfig);
  EXPECT_TRUE(fs::exists(credentials_path("alpha")));
  EXPECT_EQ(host_->triggered.size(), 1u);
  EXPECT_EQ(count("com.zentari.rum.app_login_event"), 1u);

  // Now sending the error event fails as well. That is only logged, and the host still records the
  // attempt, so emitted grows to 2.
  host_->emit_error = "window gone";
  ASSERT_TRUE(sign_in(input()));
  EXPECT_EQ(host_->emitted.size(), 2u);
  // With the flag still unset, the second call counts as a first one again and triggers the
  // sign-in event once more.
  EXPECT_EQ(host_->triggered.size(), 2u);
  EXPECT_THAT(log_text(), HasSubstr("Failed to emit OZM config error event: window gone"));
  EXPECT_EQ(testsupport::read_file(home() / ".ozm"), "not a folder");
}

TEST_F(SignIn, AnUnwritableCredentialsFolderFailsAfterMarkingTheRunConnected) {
  fs::create_directories(dir_.path() / ".local" / "share");
  // A regular file stands where the application's data folder belongs, so the credentials file
  // cannot be created beneath it.
  testsupport::write_file(dir_.path() / ".local" / "share" / std::string(vorn::kAppIdentifier),
                          "a file");
  auto r = sign_in(input());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_THAT(log_text(), HasSubstr("Error writing credentials file - "));
  // The state becomes connected before the credentials are written and is not taken back on
  // failure.
  EXPECT_EQ(cfg().runtime.connectionState, vorn::ConnectionState::connected("alpha"));
  EXPECT_TRUE(host_->snapshot_calls().empty());  // no title refresh
  EXPECT_TRUE(host_->triggered.empty());
  // The profile work comes after the credentials file, so a failure there means the shared config
  // is never touched.
  EXPECT_FALSE(fs::exists(home() / ".ozm"));
}

}  // namespace
