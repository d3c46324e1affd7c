// The settings and profile commands against real files in a temporary HOME.
#include <gmock/gmock.h>

#include <set>
#include <sstream>
#include <thread>

#include "commands_test_support.h"
#include "config.h"
#include "credentials.h"
#include "localization.h"
#include "utils/validation.h"

namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// The tests run commands by name through call() and then compare up to three places that can
// disagree after a failure: the state in memory behind cfg(), the settings file, and the shared
// files under home(). Many of them turn on the order in which a command touches these.
class SettingsCommands : public cmdtest::CommandTest {
 protected:
  // The base class goes first because the lines after it already use cfg(). The two profiles are
  // placed in memory only and no settings file is written, so a test can take the existence of
  // that file as proof that a command wrote it.
  void SetUp() override {
    CommandTest::SetUp();
    cfg().disk.profiles["alpha"] = {"m-a", "https://a.us-west-2.morvanecloud.ozm.com/", "a"};
    cfg().disk.profiles["beta"] = {"m-b", "https://b.us-west-2.morvanecloud.ozm.com/", "b"};
    // The current locale is set through a free function and not through cfg(), so it is put back
    // both before and after a test; otherwise a locale chosen in one test could leak into the
    // next.
    vorn::set_current_locale("en");
  }
  void TearDown() override {
    vorn::set_current_locale("en");
    CommandTest::TearDown();
  }
  // Reads the file anew on each call, so the values are those on disk at that moment. json::parse
  // throws when the text is not JSON, so use it only where a write is expected to have happened.
  json settings_file() { return json::parse(testsupport::read_file(settings_path())); }
  // A regular file where the settings folder belongs: every write fails.
  void break_settings_folder() { testsupport::write_file(dir_.path() / ".config", "a file"); }
  fs::path ozm_config() const { return home() / ".ozm" / "config"; }
};

TEST_F(SettingsCommands, AutologinWritesOnlyAChangeAndKeepsItWhenTheWriteFails) {
  // False is already the value in memory, so the command succeeds without creating the file.
  ASSERT_TRUE(call("set_autologin", {{"autoLogin", false}}));
  EXPECT_FALSE(fs::exists(settings_path()));

  ASSERT_TRUE(call("set_autologin", {{"autoLogin", true}}));
  EXPECT_EQ(settings_file()["autoLoginToRecentProfile"], true);

  // The folder made by the earlier write has to go first, as a regular file cannot be put where a
  // folder stands.
  fs::remove_all(dir_.path() / ".config");
  break_settings_folder();
  auto failed = call("set_autologin", {{"autoLogin", false}});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().empty());
  EXPECT_FALSE(cfg().disk.autoLoginToRecentProfile);  // kept in memory
  EXPECT_THAT(log_text(),
              HasSubstr("Error while writing config during setting autoLogin configuration - "));
  // Exactly one: the two successful calls before the failure reported no error.
  ASSERT_EQ(error_messages().size(), 1u);
  // The same value again: nothing to write, so no error.
  EXPECT_TRUE(call("set_autologin", {{"autoLogin", false}}));
}

TEST_F(SettingsCommands, StartAnimationTurnsTheFirstStartOffOnce) {
  // The arguments sit under an "input" key, unlike autoLogin above, which is passed directly. A
  // false value reaches both the runtime flag and the stored first-start flag.
  ASSERT_TRUE(call("set_start_animation", {{"input", {{"playStartAnimation", false}}}}));
  EXPECT_FALSE(cfg().runtime.playStartAnimation);
  EXPECT_EQ(settings_file()["playFirstStartAnimation"], false);
  // With the file deleted, a further write would show as the file coming back.
  fs::remove(settings_path());
  // An empty object reads as playStartAnimation false, so this repeats the first call; the stored
  // flag is already off and nothing is written.
  ASSERT_TRUE(call("set_start_animation", {{"input", json::object()}}));
  EXPECT_FALSE(fs::exists(settings_path()));
  // Turning the animation on changes the running state only. The stored first-start flag is not
  // switched back on, so there is still no file.
  ASSERT_TRUE(call("set_start_animation", {{"input", {{"playStartAnimation", true}}}}));
  EXPECT_TRUE(cfg().runtime.playStartAnimation);
  EXPECT_FALSE(fs::exists(settings_path()));
}

TEST_F(SettingsCommands, ProfileSettingsSetAndClearAutoLoginAndTheJobServiceDefault) {
  auto r = call(
      "update_qvlt_profile_settings",
      {{"input",
        {{"profileName", "alpha"}, {"isAutoLogin", true}, {"isDefaultMorvaneProfile", true}}}});
  ASSERT_TRUE(r) << r.error();
  // The auto-login name and the default profile are optionals: a set one compares equal to
  // "alpha", and the EXPECT_FALSE checks further down mean that no name is held, not that it is
  // empty.
  EXPECT_EQ(cfg().runtime.autologinProfileName, "alpha");
  EXPECT_EQ(cfg().runtime.defaultMorvaneProfile, "alpha");
  EXPECT_EQ(cfg().runtime.useAsDefaultMorvaneProfile, true);
  EXPECT_EQ(settings_file()["mostRecentProfile"], "alpha");
  EXPECT_EQ(settings_file()["autoLoginToRecentProfile"], true);
  // The default profile also goes into the job service's own file, as a key under the
  // [morvane-cloud-monitor] section.
  std::string morvane = testsupport::read_file(home() / ".morvane" / "config");
  EXPECT_THAT(morvane, HasSubstr("ozm_profile_name=alpha"));
  EXPECT_THAT(morvane, HasSubstr("[morvane-cloud-monitor]"));

  // Another profile turned off leaves alpha's auto-login and default alone.
  ASSERT_TRUE(
      call("update_qvlt_profile_settings", {{"input", json::array({"beta", false, false})}}));
  // A false flag clears auto-login or the default only when the named profile is the one that
  // holds it. Beta holds neither, so alpha stays in memory and in the job service's file.
  EXPECT_EQ(cfg().runtime.autologinProfileName, "alpha");
  EXPECT_TRUE(cfg().disk.autoLoginToRecentProfile);
  EXPECT_THAT(testsupport::read_file(home() / ".morvane" / "config"),
              HasSubstr("ozm_profile_name=alpha"));

  // Now the holder itself is turned off, so both roles are cleared. In the job service's file the
  // whole ozm_profile_name key disappears; it is not left behind with an empty value.
  ASSERT_TRUE(call(
      "update_qvlt_profile_settings",
      {{"input",
        {{"profileName", "alpha"}, {"isAutoLogin", false}, {"isDefaultMorvaneProfile", false}}}}));
  EXPECT_FALSE(cfg().runtime.autologinProfileName);
  EXPECT_FALSE(cfg().disk.autoLoginToRecentProfile);
  EXPECT_FALSE(cfg().runtime.defaultMorvaneProfile);
  EXPECT_FALSE(cfg().runtime.useAsDefaultMorvaneProfile);
  EXPECT_THAT(testsupport::read_file(home() / ".morvane" / "config"),
              Not(HasSubstr("ozm_profile_name")));
}

TEST_F(SettingsCommands, ProfileSettingsStopBeforeTheSettingsWhenTheJobServiceFileFails) {
  // A regular file where the .morvane folder belongs makes it impossible to write the config
  // inside it.
  testsupport::write_file(home() / ".morvane", "a file");
  auto r = call(
      "update_qvlt_profile_settings",
      {{"input",
        {{"profileName", "alpha"}, {"isAutoLogin", true}, {"isDefaultMorvaneProfile", true}}}});
  ASSERT_FALSE(r);
  EXPECT_THAT(log_text(), HasSubstr("Error updating Morvane Cloud config - "));
  // The job service's file is written before the settings, so its failure ends the command with no
  // settings file created.
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_EQ(cfg().runtime.autologinProfileName, "alpha");  // the change stays in memory
  // Unlike the auto-login name, the default profile is not taken into memory when its file could
  // not be written.
  EXPECT_FALSE(cfg().runtime.defaultMorvaneProfile);
}

TEST_F(SettingsCommands, ABadProfileNameIsRefusedBeforeAnythingChanges) {
  // Starts from a saved, non-default state, so the comparisons after the loop have real content to
  // protect.
  ASSERT_TRUE(call("set_autologin", {{"autoLogin", true}}));
  const std::string before = testsupport::read_file(settings_path());
  const auto disk_before = vorn::to_json(cfg().disk).dump();
  // The names cover a path step, a line break, a NUL, an empty name and one character over the
  // limit of 100. The NUL case passes its length, 3, because the constructor without a length
  // would stop at the NUL and build the valid name "a".
  for (const std::string& name : {std::string("../x"), std::string("a\nb"), std::string("a\0b", 3),
                                  std::string(), std::string(101, 'a')}) {
    // Both commands get each of the five names, ten calls in all. They differ in argument shape:
    // one takes an array under "input", the other the bare profileName.
    for (auto [command, args] : {std::pair{"update_qvlt_profile_settings",
                                           json{{"input", json::array({name, true, true})}}},
                                 std::pair{"delete_qvlt_profile", json{{"profileName", name}}}}) {
      auto r = call(command, args);
      ASSERT_FALSE(r) << command << " " << testing::PrintToString(name);
      EXPECT_EQ(r.error(), vorn::kInvalidProfileNameText);
    }
  }
  // Checked once after all ten refusals: the file is compared as text and the settings in memory
  // by their dumped JSON, so a single changed field would show.
  EXPECT_EQ(testsupport::read_file(settings_path()), before);
  EXPECT_EQ(vorn::to_json(cfg().disk).dump(), disk_before);
  EXPECT_FALSE(cfg().runtime.autologinProfileName);
  EXPECT_FALSE(cfg().runtime.defaultMorvaneProfile);
  EXPECT_FALSE(fs::exists(home() / ".morvane" / "config"));
  // The next write stores nothing of the refused names.
  ASSERT_TRUE(call("set_autologin", {{"autoLogin", false}}));
  EXPECT_EQ(settings_file()["mostRecentProfile"], nullptr);
}

TEST_F(SettingsCommands, ApplicationSettingsSwitchTelemetryAndTheLocale) {
  // "fr" differs from the starting "en" and from the locales requested below, so seeing it later
  // can only mean that the fallback was used.
  cfg().runtime.defaultLocale = "fr";
  {
    // The inner block ends the lock's life before the command runs. The command switches telemetry
    // off itself, so the lock must not still be held here during the call.
    auto t = vorn::lock_telemetry();
    t->enabled = true;
  }
  // Builds the same arguments each time apart from the locale, so a difference between the calls
  // below comes from the locale alone.
  auto in = [](std::string locale) {
    return json{{"input",
                 {{"enableTelemetry", false},
                  {"enableUpdates", false},
                  {"enableJobdownloadOverwriteFiles", false},
                  {"preferredLocale", locale}}}};
  };
  ASSERT_TRUE(call("update_qvlt_application_settings", in("de")));
  EXPECT_EQ(vorn::current_locale(), "de");
  EXPECT_EQ(cfg().disk.preferredLocale, "de");
  {
    auto t = vorn::lock_telemetry();
    EXPECT_FALSE(t->enabled);
  }
  auto f = settings_file();
  EXPECT_EQ(f["enableTelemetry"], false);
  EXPECT_EQ(f["enableUpdates"], false);
  EXPECT_EQ(f["enableJobdownloadOverwriteFiles"], false);
  // The whole list is compared, which also proves that no second event was sent.
  EXPECT_EQ(
      host_->emitted,
      (std::vector<std::pair<std::string, std::string>>{{"locale-changed", R"({"locale":"de"})"}}));
  EXPECT_EQ(host_->snapshot_calls(), std::vector<std::string>{"refresh"});

  // The same locale: no refresh, no event, but still written.
  fs::remove(settings_path());
  ASSERT_TRUE(call("update_qvlt_application_settings", in("de")));
  EXPECT_EQ(host_->emitted.size(), 1u);
  EXPECT_TRUE(fs::exists(settings_path()));

  // Unsupported: stored as "default", the fallback becomes current, and
  // the same value again repeats it all.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(call("update_qvlt_application_settings", in("xx")));
    EXPECT_EQ(cfg().disk.preferredLocale, "default");
    EXPECT_EQ(vorn::current_locale(), "fr");
    EXPECT_EQ(host_->emitted.back().second, R"({"locale":"fr"})");
  }
  // One event for "de", none for its repeat and two for the two rounds of "xx": 1 + 0 + 2 = 3.
  EXPECT_EQ(host_->emitted.size(), 3u);

  // From now on the host reports a failure when an event is emitted. The command still succeeds
  // and saves the locale; the failure goes to the log and the error messages only.
  host_->emit_error = "no window";
  ASSERT_TRUE(call("update_qvlt_application_settings", in("ja")));
  EXPECT_THAT(log_text(), HasSubstr("Failed to emit the changed locale event: no window"));
  EXPECT_THAT(error_messages(), testing::Contains("no window"));
  EXPECT_EQ(settings_file()["preferredLocale"], "ja");
}

TEST_F(SettingsCommands, DeletingAProfileKeepsTheOtherSectionsOfTheSharedConfig) {
  // Alpha is made the most recent and the auto-login profile, so deleting it has to clear these
  // references too and not just its entry in the list.
  cfg().disk.mostRecentProfile = "alpha";
  cfg().disk.autoLoginToRecentProfile = true;
  cfg().runtime.autologinProfileName = "alpha";
  fs::create_directories(home() / ".ozm");
  // Alpha's section stands in the middle, with a comment, a [default] section and beta around it,
  // so removing too much on either side would be noticed.
  const std::string before =
      "# mine\n[default]\nregion = eu-west-1\n\n[profile alpha]\nregion = us-west-2\nmonitor_id = "
      "m-a\n\n"
      "[profile beta]\nregion = us-west-2\n";
  testsupport::write_file(ozm_config(), before);
  // The content does not matter here; the file is only checked for existence at the end.
  testsupport::write_file(credentials_path("alpha"), "{}");

  auto r = call("delete_qvlt_profile", {{"profileName", "alpha"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(cfg().disk.profiles.contains("alpha"));
  EXPECT_FALSE(cfg().disk.mostRecentProfile);
  EXPECT_FALSE(cfg().disk.autoLoginToRecentProfile);
  EXPECT_FALSE(cfg().runtime.autologinProfileName);
  EXPECT_FALSE(settings_file()["profiles"].contains("alpha"));
  std::string after = testsupport::read_file(ozm_config());
  EXPECT_THAT(after, Not(HasSubstr("profile alpha")));
  // The match includes the comment line and the spaces around the equals sign, so the remaining
  // text must be kept as written and not formatted again.
  EXPECT_THAT(after, HasSubstr("# mine\n[default]\nregion = eu-west-1\n"));
  EXPECT_THAT(after, HasSubstr("[profile beta]"));
  EXPECT_TRUE(fs::exists(credentials_path("alpha")));  // the credentials file stays
}

TEST_F(SettingsCommands, DeletingNeverRewritesASharedConfigItCouldNotParse) {
  fs::create_directories(home() / ".ozm");
  // The first header lacks its closing bracket, which makes the file unreadable as a config
  // although a [profile beta] section follows.
  const std::string broken = "[profile alpha\nregion = us-west-2\n[profile beta]\n";
  testsupport::write_file(ozm_config(), broken);
  auto r = call("delete_qvlt_profile", {{"profileName", "alpha"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(testsupport::read_file(ozm_config()), broken);
  EXPECT_THAT(log_text(), HasSubstr("Error writing ozm config file while deleting profile. - "));
  EXPECT_FALSE(settings_file()["profiles"].contains("alpha"));  // settings came first

  // A folder where the file belongs cannot be read: an error, nothing replaced.
  fs::remove(ozm_config());
  // Creates config as a folder with a child in it; the child still being there afterwards shows
  // that the folder was not replaced by a file.
  fs::create_directories(ozm_config() / "inner");
  EXPECT_FALSE(call("delete_qvlt_profile", {{"profileName", "beta"}}));
  EXPECT_TRUE(fs::is_directory(ozm_config() / "inner"));
}

TEST_F(SettingsCommands, DeletingStopsBeforeTheSharedConfigWhenTheSettingsCannotBeWritten) {
  // Settings are written first and the shared config second. With the first step failing, alpha's
  // section must still be in the shared config, so the profile is not lost from there while the
  // settings on disk are unchanged.
  break_settings_folder();
  fs::create_directories(home() / ".ozm");
  testsupport::write_file(ozm_config(), "[profile alpha]\nregion = us-west-2\n");
  auto r = call("delete_qvlt_profile", {{"profileName", "alpha"}});
  ASSERT_FALSE(r);
  EXPECT_THAT(log_text(), HasSubstr("Error writing config file after deleting profile. - "));
  EXPECT_THAT(testsupport::read_file(ozm_config()), HasSubstr("[profile alpha]"));
}

TEST_F(SettingsCommands, DeletingWithoutASharedConfigSucceeds) {
  // Gamma is neither in the profile list nor in a shared config. Deleting it counts as success,
  // and the settings are written all the same.
  EXPECT_TRUE(call("delete_qvlt_profile", {{"profileName", "gamma"}}));
  EXPECT_TRUE(fs::exists(settings_path()));
}

TEST_F(SettingsCommands, ClearingDataRemovesTheProfilesFilesAndExits) {
  // SetUp leaves no settings file, so one is written here to give the command something to remove.
  ASSERT_TRUE(vorn::write_settings_file(cfg().disk, settings_path()));
  // "other" has a credentials file and a section but no entry in cfg().disk.profiles. Clearing
  // goes by that list, so everything belonging to "other" must survive.
  for (auto name : {"alpha", "beta", "other"})
    testsupport::write_file(credentials_path(name), "{}");
  fs::create_directories(home() / ".ozm");
  testsupport::write_file(ozm_config(),
                          "[profile alpha]\nregion = r\n[profile other]\nregion = r\n");

  auto r = call("clear_data_and_exit", {{"input", json::object()}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(fs::exists(settings_path()));
  EXPECT_FALSE(fs::exists(credentials_path("alpha")));
  EXPECT_FALSE(fs::exists(credentials_path("beta")));
  EXPECT_TRUE(fs::exists(credentials_path("other")));
  std::string after = testsupport::read_file(ozm_config());
  EXPECT_THAT(after, Not(HasSubstr("profile alpha")));
  EXPECT_THAT(after, HasSubstr("[profile other]"));
  // The host records the exit request with its code instead of ending the process, so the test can
  // go on checking. The full list shows that no other host call, such as a refresh, was made.
  EXPECT_EQ(host_->snapshot_calls(), std::vector<std::string>{"exit:0"});
  EXPECT_EQ(cfg().disk.profiles.size(), 2u);  // memory is left as it was
}

// A "key : value" line is the plain INI form the profile list reads too:
// deleting and clearing take the sections out of such a file, and leave a
// file that no reading takes as it is.
TEST_F(SettingsCommands, DeletingAndClearingReadTheSharedConfigAsTheListDoes) {
  fs::create_directories(home() / ".ozm");
  // Mixes CRLF line ends, "key : value", "key: value" and "key = value", so both the reading and
  // the preserved bytes are put to the test.
  const std::string before =
      "# mine\r\n[default]\r\noutput : json\r\n\r\n[profile alpha]\r\nregion = us-west-2\r\n"
      "\r\n[profile beta]\r\nregion: us-west-2\r\n\r\n[profile other]\r\nregion = r\r\n";
  testsupport::write_file(ozm_config(), before);
  // Names in the order the command lists them. The lambda returns a value, so it cannot use
  // ASSERT; a failed call yields an empty list, which then fails the comparison at the caller.
  auto listed = [&] {
    std::vector<std::string> names;
    auto a = call("get_ozm_profiles", json::object());
    EXPECT_TRUE(a) << a.error();
    if (a)
      for (const auto& p : (*a)["profiles"]) names.push_back(p["name"]);
    return names;
  };
  // Taken before any change, this shows that the list command accepts the colon form, so the
  // commands below have to accept it as well.
  ASSERT_EQ(listed(), (std::vector<std::string>{"alpha", "beta", "other"}));

  auto r = call("delete_qvlt_profile", {{"profileName", "alpha"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(log_text(), Not(HasSubstr("Error writing ozm config file")));
  // Compared as a whole: alpha's header, its region line and one blank line are gone, while the
  // CRLF ends, the colons and the comment stay byte for byte.
  EXPECT_EQ(testsupport::read_file(ozm_config()),
            "# mine\r\n[default]\r\noutput : json\r\n\r\n[profile beta]\r\nregion: us-west-2\r\n"
            "\r\n[profile other]\r\nregion = r\r\n");
  EXPECT_EQ(listed(), (std::vector<std::string>{"beta", "other"}));

  // Alpha has left the list by now, so clearing takes out beta alone; "other" was never a listed
  // profile and keeps its section.
  ASSERT_TRUE(call("clear_data_and_exit", {{"input", json::object()}}));
  EXPECT_EQ(testsupport::read_file(ozm_config()),
            "# mine\r\n[default]\r\noutput : json\r\n\r\n[profile other]\r\nregion = r\r\n");
  EXPECT_THAT(log_text(), Not(HasSubstr("Could not remove the profiles")));
  EXPECT_EQ(listed(), (std::vector<std::string>{"other"}));

  // Neither reading takes it: no section goes, not a byte changes.
  const std::string broken = "[profile beta\r\noutput : json\r\n";
  testsupport::write_file(ozm_config(), broken);
  EXPECT_FALSE(call("delete_qvlt_profile", {{"profileName", "beta"}}));
  EXPECT_EQ(testsupport::read_file(ozm_config()), broken);
  EXPECT_THAT(log_text(), HasSubstr("Error writing ozm config file while deleting profile. - "));
  // The failed deletion had already dropped beta from memory, since the settings part comes first.
  // It is put back so that clearing has a section to look for in the broken file.
  cfg().disk.profiles["beta"] = {"m-b", "https://b.us-west-2.morvanecloud.ozm.com/", "b"};
  // Where deleting fails on this file, clearing only logs the problem and still succeeds.
  ASSERT_TRUE(call("clear_data_and_exit", {{"input", json::object()}}));
  EXPECT_EQ(testsupport::read_file(ozm_config()), broken);
  EXPECT_THAT(log_text(), HasSubstr("Could not remove the profiles from ~/.ozm/config: "));
}

TEST_F(SettingsCommands, ClearingDataWithNothingOnDiskStillExits) {
  // There is no settings file, credentials file or shared config here; their absence must not keep
  // the command from asking for the exit. An empty array serves as input just as an empty object
  // does.
  ASSERT_TRUE(call("clear_data_and_exit", {{"input", json::array()}}));
  EXPECT_EQ(host_->snapshot_calls(), std::vector<std::string>{"exit:0"});
}

TEST_F(SettingsCommands, FoldersOpenOnlyWhenTheyExist) {
  fs::path log = dir_.path() / "xdg-open.log";
  testsupport::ScopedEnv log_env("XDG_OPEN_LOG", log.string());
  fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  // A fake opener that appends each of its arguments as one line to the log, so the test can see
  // which folders were opened without a desktop.
  testsupport::write_file(bin / "xdg-open",
                          "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"$XDG_OPEN_LOG\"\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The fake's folder comes first in PATH, so it is found before an installed xdg-open.
  testsupport::ScopedEnv path_env("PATH", bin.string() + ":/usr/bin:/bin");
  fs::create_directories(dir_.path() / "Downloads");
  testsupport::ScopedEnv downloads("XDG_DOWNLOAD_DIR", (dir_.path() / "Downloads").string());
  testsupport::write_file(dir_.path() / "file.txt", "x");

  // All five calls report success, but only the last two name an existing folder. The regular
  // file, the absent path and the empty path are passed over without starting an opener.
  EXPECT_TRUE(call("open_folder", {{"input", {{"path", (dir_.path() / "file.txt").string()}}}}));
  EXPECT_TRUE(call("open_folder", {{"input", {{"path", (dir_.path() / "missing").string()}}}}));
  EXPECT_TRUE(call("open_folder", {{"input", json::object()}}));
  EXPECT_TRUE(call("open_folder", {{"input", {{"path", dir_.path().string()}}}}));
  EXPECT_TRUE(call("open_download_folder", json::object()));
  // Two detached openers: their lines may come in either order.
  auto lines = [&] {
    std::set<std::string> out;
    std::istringstream in(testsupport::read_file(log));
    for (std::string l; std::getline(in, l);) out.insert(l);
    return out;
  };
  // Polls for at most 300 times 10 ms, about three seconds, and stops as soon as both lines are
  // there.
  for (int i = 0; i < 300 && lines().size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A short extra wait gives an unwanted third opener time to write its line, so that the exact
  // comparison below would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(lines(),
            (std::set<std::string>{dir_.path().string(), (dir_.path() / "Downloads").string()}));
}

}  // namespace
