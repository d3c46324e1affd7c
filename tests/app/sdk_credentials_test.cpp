// The SDK's credentials errors as the commands see them, the home the SDK
// is given, and the SDK's events in the program's log.
#include "sdk_credentials.h"

#include <gmock/gmock.h>

#include "logging.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "support/temp_dir.h"
#include "utils/queue_logger.h"

namespace {

using ozm_credential_types::CredentialsError;
using ::testing::HasSubstr;
using ::testing::Not;
using K = vorn::CredentialsError::Kind;

TEST(SdkCredentials, EveryKindMapsOneToOneAndTheCauseStaysInTheDetail) {
  struct Row {
    CredentialsError sdk;
    K kind;
    std::string display;
  } rows[] = {
      {CredentialsError::credentials_not_loaded("no providers in chain provided credentials"),
       K::NotLoaded, "the credential provider was not enabled"},
      {CredentialsError::provider_timed_out(std::chrono::milliseconds(5900)), K::ProviderTimedOut,
       "credentials provider timed out after 5 seconds"},
      {CredentialsError::invalid_configuration("ProfileFile provider could not be built: x"),
       K::InvalidConfiguration, "the credentials provider was not properly configured"},
      {CredentialsError::provider_error("denied"), K::ProviderError,
       "an error occurred while loading credentials"},
      {CredentialsError::unhandled("odd"), K::Unhandled, "unexpected credentials error"},
  };
  for (const auto& row : rows) {
    vorn::CredentialsError e = vorn::from_sdk_error(row.sdk);
    EXPECT_EQ(e.kind, row.kind);
    EXPECT_EQ(vorn::display_credentials_error(e), row.display);
    EXPECT_EQ(e.detail, ozm_tolvek_types::error_with_sources(row.sdk));
    if (row.kind == K::ProviderTimedOut) {
      EXPECT_EQ(e.timeout, std::chrono::seconds(5));
    }
  }
}

TEST(SdkCredentials, TheProgramsHomeBecomesTheSdksHomeOnlyWhenItDiffers) {
  testsupport::TempDir dir;
  testsupport::ScopedEnv home("HOME", dir.path().string());
  {
    testsupport::ScopedEnv none("HOME_DIR_OVERRIDE", std::nullopt);
    EXPECT_EQ(vorn::sdk_home_override(), std::nullopt);
  }
  {
    testsupport::ScopedEnv same("HOME_DIR_OVERRIDE", dir.path().string());
    EXPECT_EQ(vorn::sdk_home_override(), std::nullopt);
  }
  {
    testsupport::ScopedEnv other("HOME_DIR_OVERRIDE", (dir.path() / "elsewhere").string());
    EXPECT_EQ(vorn::sdk_home_override(), (dir.path() / "elsewhere").string());
  }
  {
    // A relative override is made absolute against the working folder.
    testsupport::ScopedEnv relative("HOME_DIR_OVERRIDE", "rel-home");
    EXPECT_EQ(vorn::sdk_home_override(), (std::filesystem::current_path() / "rel-home").string());
  }
}

TEST(SdkCredentials, OnlyWarningsAndErrorsReachTheLogUnderTheirTargets) {
  testsupport::TempDir dir;
  auto logger = std::make_shared<vorn::QueueLogger>(dir.path() / "sdk.log");
  vorn::flush_queue_logger(*logger);
  vorn::install_logger(logger);
  auto* before = ozm_tolvek_types::event_sink();
  vorn::install_sdk_diagnostics();
  namespace ev = ozm_tolvek_types;
  std::string creds = "Credentials { secret_access_key: \"** redacted **\" }";
  ev::event(ev::Level::Info, "ozm_config::profile::credentials", "loaded base credentials",
            ev::field("creds", ev::Verbatim{creds}));
  ev::event(ev::Level::Debug, "ozm_config::meta::credentials::chain", "loaded credentials");
  ev::event(ev::Level::Warn, "ozm_config::meta::credentials::chain",
            "provider failed to provide credentials",
            ev::field("provider", ev::Verbatim{"Profile"}));
  ev::event(ev::Level::Error, "ozm_config::zoqs::client", "token refused");
  // The panic path is ours now: installing again hands back our handler.
  auto ours = ozm_tolvek_types::set_panic_handler(nullptr);
  EXPECT_NE(ours, nullptr);
  ozm_tolvek_types::set_panic_handler(ours);
  ev::install_event_sink(before);
  vorn::install_logger(nullptr);
  std::string log = testsupport::read_file(dir.path() / "sdk.log");
  EXPECT_THAT(log, HasSubstr("WARN:ozm_config::meta::credentials::chain -- provider failed to "
                             "provide credentials provider=Profile"));
  EXPECT_THAT(log, HasSubstr("ERROR:ozm_config::zoqs::client -- token refused"));
  EXPECT_THAT(log, Not(HasSubstr("loaded base credentials")));
  EXPECT_THAT(log, Not(HasSubstr("loaded credentials")));
}

}  // namespace
