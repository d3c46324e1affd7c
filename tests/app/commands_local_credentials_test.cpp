// reset_ui and get_local_credentials with a fake credentials chain.
#include <gmock/gmock.h>

#include "commands/credentials_chain.h"
#include "commands_test_support.h"

namespace {

using nlohmann::json;
using ozm_credential_types::Secret;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Builds credentials with a fixed key pair; only the token and the expiry vary between tests.
// Passing nullopt leaves that part unset, which is not the same as an empty token.
ozm_credential_types::Credentials creds(
    std::optional<std::string> token, std::optional<std::chrono::system_clock::time_point> expiry) {
  std::optional<Secret> t;
  if (token) t.emplace(*token);
  return ozm_credential_types::credentials_new(Secret(std::string_view("AKID")),
                                               Secret(std::string_view("SECRET")), std::move(t),
                                               expiry, "Test");
}

class LocalCredentials : public cmdtest::CommandTest {
 protected:
  // The base set-up comes first, as the configuration changed here belongs to it. The profile name
  // is what the connected state must show later.
  void SetUp() override {
    CommandTest::SetUp();
    cfg().runtime.profileName = "local-1";
  }
  // Left out of the set-up so that a test can show the refusal without it.
  void enable_feature() { cfg().runtime.features.push_back("local-credentials"); }
  // Puts a chain with a fixed answer into the shared state and also returns it, so that a test can
  // count its calls or check that it is still the one stored.
  std::shared_ptr<vorn::FixedCredentialsChain> store(vorn::CredentialsResult answer) {
    auto chain = std::make_shared<vorn::FixedCredentialsChain>(std::move(answer));
    ctx_.credentials->value.chain = chain;
    return chain;
  }
  vorn::commands::Answer get() {
    return call("get_local_credentials", {{"input", json::object()}});
  }
};

// Runs the same reset twice, with and without expired credentials. The state it clears must end up
// the same; only the call that brings the window to the front differs.
TEST_F(LocalCredentials, ResetForgetsTheSignInAndBringsTheWindowUpOnlyWhenCredentialsExpired) {
  fs::create_directories(home() / ".morvane");
  testsupport::write_file(home() / ".morvane" / "config", "[defaults]\nozm_profile_name = beta\n");
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired);
    // The second round would otherwise see the calls of the first. The state below is filled again
    // for the same reason, as the first reset has cleared it.
    host_->calls.clear();
    store(creds(std::nullopt, std::nullopt));
    cfg().runtime.connectionState = vorn::ConnectionState::connected("x");
    cfg().runtime.hasWrittenProfileToOzmConfig = true;
    cfg().runtime.startUrl = *vorn::Url::parse("https://studio.us-west-2.morvanecloud.ozm.com/");
    auto r = call("reset_ui", {{"input", {{"credsExpired", expired}}}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->is_null());
    EXPECT_FALSE(ctx_.credentials->value.chain);
    EXPECT_EQ(cfg().runtime.connectionState.kind, vorn::ConnectionState::Kind::Disconnected);
    EXPECT_FALSE(cfg().runtime.hasWrittenProfileToOzmConfig);
    EXPECT_FALSE(cfg().runtime.startUrl);
    // Read from ozm_profile_name in the file written above, so a reset also refreshes the default
    // and does not only clear things.
    EXPECT_EQ(cfg().runtime.defaultMorvaneProfile, "beta");
    std::vector<std::string> want;
    // The order counts: the window comes to the front before the interface is told that it is
    // disconnected.
    if (expired) want.push_back("front");
    want.push_back(R"(connection-ui:"Disconnected")");
    EXPECT_EQ(host_->snapshot_calls(), want);
  }
}

// Two cases with one result: first there is no file at all, then one whose section header is not
// closed. The old default is set again before the second, and in both the reset itself still
// succeeds.
TEST_F(LocalCredentials, ResetWithoutAReadableJobServiceFileUnsetsTheDefault) {
  cfg().runtime.defaultMorvaneProfile = "old";
  ASSERT_TRUE(call("reset_ui", {{"input", {{"credsExpired", false}}}}));
  EXPECT_FALSE(cfg().runtime.defaultMorvaneProfile);
  fs::create_directories(home() / ".morvane");
  testsupport::write_file(home() / ".morvane" / "config", "[defaults\nbroken");
  cfg().runtime.defaultMorvaneProfile = "old";
  // The input may also be an array with the fields in order, here the single credsExpired.
  ASSERT_TRUE(call("reset_ui", {{"input", json::array({false})}}));
  EXPECT_FALSE(cfg().runtime.defaultMorvaneProfile);
}

// The feature is checked before the chain: with a chain but no feature the command is refused as
// invalid, and with the feature but no chain the error names the missing selection. Neither writes
// to the log or changes the connection.
TEST_F(LocalCredentials, RefusedWithoutTheFeatureOrWithoutAStoredChain) {
  store(creds("T", std::nullopt));
  auto r = get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid Command");
  enable_feature();
  ctx_.credentials->value.chain.reset();
  r = get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Programming error: No local credentials selected");
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(cfg().runtime.connectionState.kind, vorn::ConnectionState::Kind::Disconnected);
}

// A failing chain gives the caller its display text and logs it once with a prefix. The chain
// stays stored, so a later call can ask it again, and the interface is not told of any change.
TEST_F(LocalCredentials, AChainErrorIsReportedAndTheChainStays) {
  enable_feature();
  auto chain = store(std::unexpected(vorn::CredentialsError::timed_out(std::chrono::seconds(5))));
  auto r = get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "credentials provider timed out after 5 seconds");
  EXPECT_THAT(log_text(), HasSubstr("Error retrieving credentials for OZM Profile - credentials "
                                    "provider timed out after 5 seconds"));
  EXPECT_EQ(error_messages().size(), 1u);
  EXPECT_EQ(ctx_.credentials->value.chain, chain);
  EXPECT_TRUE(host_->snapshot_calls().empty());
}

TEST_F(LocalCredentials, CredentialsGoToThePageAndTheRunIsConnected) {
  enable_feature();
  using namespace std::chrono;
  // The expiry goes out in whole milliseconds, cut and not rounded: 2030-01-01 is 1893456000
  // seconds, and 999900 microseconds are 999.9 ms, which gives 1893456000999. Rounding up would
  // give 1893456001000.
  auto expiry = sys_days(year{2030} / 1 / 1) + microseconds(999900);
  auto chain = store(creds("TOKEN", time_point_cast<system_clock::duration>(expiry)));
  auto r = get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"credentials":{"accessKeyId":"AKID","secretAccessKey":"SECRET","sessionToken":"TOKEN","expiration":1893456000999}})");
  EXPECT_EQ(cfg().runtime.connectionState, vorn::ConnectionState::connected("local-1"));
  ASSERT_TRUE(cfg().runtime.startUrl);
  // The start address is taken from what the main window shows at the time of the call.
  EXPECT_EQ(cfg().runtime.startUrl->str(), host_->url);
  EXPECT_EQ(host_->snapshot_calls(),
            std::vector<std::string>{R"(connection-ui:{"Connected":"local-1"})"});

  // Every call asks the chain again; nothing is kept here.
  ASSERT_TRUE(get());
  // One call for each of the two requests; a cached answer would leave the count at 1.
  EXPECT_EQ(chain->calls(), 2);
  EXPECT_EQ(event_names().size(), 0u);  // no telemetry
  EXPECT_THAT(log_text(), testing::Not(HasSubstr("SECRET")));
}

// Both parts are optional: without them the call still succeeds, and the page gets null for each.
TEST_F(LocalCredentials, NoTokenAndNoExpiryAreNull) {
  enable_feature();
  store(creds(std::nullopt, std::nullopt));
  auto r = get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["credentials"]["sessionToken"], nullptr);
  EXPECT_EQ((*r)["credentials"]["expiration"], nullptr);
}

// The texts depend on the kind alone: the detail given to not_loaded does not appear in its text,
// and the other kinds are built with empty fields.
TEST(CredentialsErrors, DisplayTexts) {
  using K = vorn::CredentialsError::Kind;
  EXPECT_EQ(vorn::display_credentials_error(
                vorn::CredentialsError::not_loaded("no providers in chain provided credentials")),
            "the credential provider was not enabled");
  EXPECT_EQ(vorn::display_credentials_error({K::InvalidConfiguration, {}, {}}),
            "the credentials provider was not properly configured");
  EXPECT_EQ(vorn::display_credentials_error({K::ProviderError, {}, {}}),
            "an error occurred while loading credentials");
  EXPECT_EQ(vorn::display_credentials_error({K::Unhandled, {}, {}}),
            "unexpected credentials error");
}

}  // namespace
