#include <gtest/gtest.h>

#include "commands/profiles.h"
#include "config.h"
#include "support/temp_dir.h"
#include "utils/url_utilities.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace c = vorn::commands;

class CreateProfile : public ::testing::Test {
 protected:
  TempDir tmp;
  ScopedEnv home{"HOME_DIR_OVERRIDE", tmp.path().string()};
  std::filesystem::path settings_path = tmp / "cfg/settings.json";
  vorn::VORNConfig settings = vorn::default_settings();
  vorn::MonitorConfig monitor{"m-1", "https://studio.us-west-2.morvanecloud.ozm.com/", "studio"};

  vorn::OZMProfile profile(std::string name = "alpha") {
    vorn::OZMProfile p;
    p.name = std::move(name);
    p.region = "us-west-2";
    p.userId = "u-1";
    return p;
  }
};

TEST_F(CreateProfile, WritesAllThreeFiles) {
  settings.autoLoginToRecentProfile = true;
  ASSERT_TRUE(c::create_profile(profile(), monitor, settings, std::nullopt, true, settings_path));
  EXPECT_EQ(settings.profiles.at("alpha"), monitor);
  EXPECT_EQ(settings.mostRecentProfile, "alpha");
  EXPECT_TRUE(settings.autoLoginToRecentProfile);  // no choice given: unchanged
  EXPECT_EQ(vorn::read_settings_file(read_file(settings_path)), settings);
  std::string ozm = read_file(tmp / ".ozm/config");
  EXPECT_NE(ozm.find("[profile alpha]\nregion=us-west-2\ncredential_process="), std::string::npos)
      << ozm;
  EXPECT_NE(ozm.find("user_id=u-1\nidentity_store_id=\nmonitor_id=m-1\n"), std::string::npos)
      << ozm;
  EXPECT_NE(read_file(tmp / ".morvane/config").find("[defaults]\nozm_profile_name=alpha\n"),
            std::string::npos);

  ASSERT_TRUE(c::create_profile(profile("beta"), monitor, settings, false, false, settings_path));
  EXPECT_FALSE(settings.autoLoginToRecentProfile);
  EXPECT_EQ(settings.mostRecentProfile, "beta");
  EXPECT_NE(read_file(tmp / ".morvane/config").find("ozm_profile_name=alpha"), std::string::npos);
}

TEST_F(CreateProfile, RefusedBeforeAnythingChanges) {
  vorn::VORNConfig before = settings;
  auto no_region = profile();
  no_region.region.reset();
  EXPECT_EQ(c::create_profile(no_region, monitor, settings, true, true, settings_path).error(),
            "Region must be specified when creating a Morvane Cloud monitor Profile");
  EXPECT_FALSE(c::create_profile(profile("../x"), monitor, settings, true, true, settings_path));
  EXPECT_FALSE(c::create_profile(profile(""), monitor, settings, true, true, settings_path));
  EXPECT_EQ(settings, before);
  EXPECT_FALSE(std::filesystem::exists(settings_path));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".ozm"));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".morvane"));
}

TEST_F(CreateProfile, SettingsFailureDecidesTheOutcome) {
  write_file(tmp / "cfg", "a file where the folder should be");
  auto r = c::create_profile(profile(), monitor, settings, true, true, settings_path);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Could not create profile: ")) << r.error();
  EXPECT_TRUE(std::filesystem::exists(tmp / ".ozm/config"));
  EXPECT_TRUE(std::filesystem::exists(tmp / ".morvane/config"));
  EXPECT_EQ(settings.mostRecentProfile, "alpha");  // kept in memory
}

TEST_F(CreateProfile, SharedConfigFailureStillWritesTheRest) {
  write_file(tmp / ".ozm", "a file where the folder should be");
  auto r = c::create_profile(profile(), monitor, settings, true, true, settings_path);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().starts_with("Could not create profile")) << r.error();
  EXPECT_TRUE(std::filesystem::exists(settings_path));
  EXPECT_TRUE(std::filesystem::exists(tmp / ".morvane/config"));
  EXPECT_EQ(read_file(tmp / ".ozm"), "a file where the folder should be");
}

TEST(GetOzmProfiles, FromTheHomeFolder) {
  TempDir tmp;
  ScopedEnv home("HOME_DIR_OVERRIDE", tmp.path().string());
  auto none = c::get_ozm_profiles();
  ASSERT_TRUE(none);
  EXPECT_EQ(c::to_json(*none).dump(), R"({"profiles":[]})");

  write_file(tmp / ".ozm/config", "[default]\nregion=x\n[profile z]\nregion=r\n[profile a]\n");
  auto two = c::get_ozm_profiles();
  ASSERT_TRUE(two);
  EXPECT_EQ(
      c::to_json(*two).dump(),
      R"({"profiles":[{"name":"z","monitorId":null,"region":"r","userId":null,"identityStoreId":null},)"
      R"({"name":"a","monitorId":null,"region":null,"userId":null,"identityStoreId":null}]})");

  write_file(tmp / ".ozm/config", "[profile a\n");
  auto bad = c::get_ozm_profiles();
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("line 1"), std::string::npos) << bad.error();
}

TEST(LoginInfoUrl, AppendsRightAfterTheMonitorId) {
  auto url = vorn::Url::parse("https://studio.us-west-2.morvanecloud.ozm.com/");
  auto session = vorn::monitor_session_url(*url);
  ASSERT_TRUE(session) << session.error();
  auto info = c::login_info_url(*url);
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->str(),
            session->str() + "/login-info?code_challenge=YVBAppLogin&code_challenge_method=S256");
}

}  // namespace
