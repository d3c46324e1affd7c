/*
 * Fixes how settings are read, written and merged, how the configuration folder is chosen, and
 * what JSON the whole configuration becomes. The reader tests pass text to read_settings_file and
 * check fields or parts of error messages. The writer tests work in a temporary folder and compare
 * the bytes on disk, and a round trip ties both sides together. Merging with another process also
 * depends on remember_settings_on_disk, which has to be told what was read before the file
 * changes. The folder tests replace environment variables for the length of a scope.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <vector>

#include "config.h"
#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// Holds just the two fields the reader insists on; leaving out either one is an error in
// RefusedTexts. Tests put text around it to check what may surround the object.
constexpr const char* kMinimal = R"({"profiles":{},"autoLoginToRecentProfile":false})";

// Accepts lower-case digits only. In 0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f, index 14 is the version
// digit 4 and index 19 is the variant digit 9, which must be one of 8, 9, a or b. The length is
// tested first so that the fixed indexes stay in range.
bool is_uuid_v4(const std::string& s) {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-' || s[14] != '4')
    return false;
  if (std::string("89ab").find(s[19]) == std::string::npos) return false;
  for (char c : s)
    if (c != '-' && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

TEST(SettingsReader, MinimalFileGetsDefaultsAndAFreshInstanceId) {
  // Whitespace before and after the object is allowed, including the line ends of a Windows
  // editor; anything else after it is refused, as RefusedTexts shows.
  auto c = vorn::read_settings_file(std::string(" \t\r\n") + kMinimal + "\r\n");
  ASSERT_TRUE(c) << c.error();
  EXPECT_TRUE(c->profiles.empty());
  EXPECT_FALSE(c->autoLoginToRecentProfile);
  EXPECT_TRUE(c->enableTelemetry && c->enableUpdates && c->enableJobdownloadOverwriteFiles &&
              c->playFirstStartAnimation);
  EXPECT_EQ(c->mostRecentProfile, std::nullopt);
  EXPECT_EQ(c->preferredLocale, std::nullopt);
  EXPECT_TRUE(is_uuid_v4(c->appInstanceId)) << c->appInstanceId;
  auto again = vorn::read_settings_file(kMinimal);
  // An id missing from the text is made up anew on each read, so it lasts only if the settings are
  // written back afterwards.
  EXPECT_NE(again->appInstanceId, c->appInstanceId);
}

TEST(SettingsReader, ReadsEveryField) {
  // Profile names are map keys, so a repeated "p" replaces the earlier entry, while a repeated
  // field of the settings or of a profile is refused in RefusedTexts. Unknown keys are skipped
  // together with their values, even when those contain repeated keys themselves.
  auto c = vorn::read_settings_file(R"({
    "profiles": {"p": {"id": "m-1", "url": "https://a.us-west-2.morvanecloud.ozm.com/", "name": "a", "extra": 1},
                 "p": {"id": "m-2", "url": "u", "name": "b"}},
    "mostRecentProfile": "p", "autoLoginToRecentProfile": true, "appInstanceId": "id-1",
    "enableTelemetry": false, "enableUpdates": false, "enableJobdownloadOverwriteFiles": false,
    "playFirstStartAnimation": false, "preferredLocale": "fr", "unknownKey": [1, {"x": 1, "x": 2}]})");
  ASSERT_TRUE(c) << c.error();
  ASSERT_EQ(c->profiles.size(), 1u);
  EXPECT_EQ(c->profiles.at("p"), (vorn::MonitorConfig{"m-2", "u", "b"}));  // the later entry wins
  EXPECT_EQ(c->mostRecentProfile, "p");
  EXPECT_TRUE(c->autoLoginToRecentProfile);
  EXPECT_EQ(c->appInstanceId, "id-1");
  EXPECT_FALSE(c->enableTelemetry || c->enableUpdates || c->enableJobdownloadOverwriteFiles ||
               c->playFirstStartAnimation);
  EXPECT_EQ(c->preferredLocale, "fr");
}

TEST(SettingsReader, RefusedTexts) {
  // A null switch is not the same as a missing one: leaving out enableUpdates gives the default,
  // but null is a type error. The same holds for appInstanceId, whose absence would have produced
  // a fresh id.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "syntax error"},
      {R"({"autoLoginToRecentProfile":false})", "missing field `profiles`"},
      {R"({"profiles":{}})", "missing field `autoLoginToRecentProfile`"},
      {R"({"profiles":{},"autoLoginToRecentProfile":false,"enableUpdates":null})",
       "invalid type: null, expected a boolean at `enableUpdates`"},
      {R"({"profiles":{},"autoLoginToRecentProfile":null})",
       "expected a boolean at `autoLoginToRecentProfile`"},
      {R"({"profiles":{},"autoLoginToRecentProfile":false,"enableTelemetry":"yes"})",
       "expected a boolean"},
      {R"({"profiles":{},"autoLoginToRecentProfile":false,"mostRecentProfile":3})",
       "expected a string"},
      {R"({"profiles":{},"autoLoginToRecentProfile":false,"appInstanceId":null})",
       "expected a string"},
      {R"({"profiles":{},"autoLoginToRecentProfile":false,"profiles":{}})",
       "duplicate field `profiles`"},
      {R"({"profiles":{"p":{"id":"1","url":"u"}},"autoLoginToRecentProfile":false})",
       "missing field `name`"},
      {R"({"profiles":{"p":{"id":"1","url":"u","name":"n","id":"2"}},"autoLoginToRecentProfile":false})",
       "duplicate field `id`"},
      {R"({"profiles":[],"autoLoginToRecentProfile":false})", "expected a map"},
      {std::string(kMinimal) + "\n{}", "trailing characters at line 2 column 1"},
      {std::string(kMinimal) + " x", "trailing characters"},
      {"[]", "expected struct VORNConfig"},
      {"{\"profiles\":{},\"autoLoginToRecentProfile\":false,\"preferredLocale\":\"\xff\"}",
       "UTF-8"},
  };
  for (const auto& c : cases) {
    // The texts are passed as std::string, so the byte 0xff, which can never occur in UTF-8,
    // reaches the reader unchanged.
    auto r = vorn::read_settings_file(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.text << "\n  got: " << r.error();
  }
}

TEST(SettingsWriter, ExactBytesInDeclarationOrder) {
  vorn::VORNConfig c;
  // Inserted before "a" on purpose: the output must list profiles by name, not in the order they
  // were added.
  c.profiles["b"] = {"m-2", "https://b.eu-west-1.morvanecloud.ozm.com/", "b"};
  c.profiles["a"] = {"m-1", "u\"q\\", "a"};
  c.mostRecentProfile = "a";
  c.appInstanceId = "0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f";
  c.preferredLocale = "pt-BR";
  // Compared byte for byte: two spaces of indentation, fields in a fixed order and no line break
  // after the last brace. A change to any of these changes the files that users have.
  EXPECT_EQ(vorn::settings_json(c),
            "{\n"
            "  \"profiles\": {\n"
            "    \"a\": {\n"
            "      \"id\": \"m-1\",\n"
            "      \"url\": \"u\\\"q\\\\\",\n"
            "      \"name\": \"a\"\n"
            "    },\n"
            "    \"b\": {\n"
            "      \"id\": \"m-2\",\n"
            "      \"url\": \"https://b.eu-west-1.morvanecloud.ozm.com/\",\n"
            "      \"name\": \"b\"\n"
            "    }\n"
            "  },\n"
            "  \"mostRecentProfile\": \"a\",\n"
            "  \"autoLoginToRecentProfile\": false,\n"
            "  \"appInstanceId\": \"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f\",\n"
            "  \"enableTelemetry\": true,\n"
            "  \"enableUpdates\": true,\n"
            "  \"enableJobdownloadOverwriteFiles\": true,\n"
            "  \"playFirstStartAnimation\": true,\n"
            "  \"preferredLocale\": \"pt-BR\"\n"
            "}");
  vorn::VORNConfig empty;
  empty.appInstanceId = "x";
  // An empty map stays on one line, and a most recent profile that is not set is written as null
  // instead of being left out.
  EXPECT_NE(vorn::settings_json(empty).find("\"profiles\": {},\n  \"mostRecentProfile\": null,"),
            std::string::npos);
  // What is written reads back the same.
  EXPECT_EQ(vorn::read_settings_file(vorn::settings_json(c)), c);
}

TEST(SettingsWriter, CreatesTheFolderAndKeepsARefusedFile) {
  TempDir tmp;
  // Neither of the two folders exists yet, so the write has to create the whole chain.
  auto path = tmp / "deep/er/settings.json";
  vorn::VORNConfig c = vorn::default_settings();
  ASSERT_TRUE(vorn::write_settings_file(c, path));
  EXPECT_EQ(read_file(path), vorn::settings_json(c));
  // Without an earlier file there is nothing to keep, so no backup may appear.
  EXPECT_FALSE(std::filesystem::exists(tmp / "deep/er/settings.json.bak"));

  // A file the reader refuses (here: a null switch) holds profiles the user
  // would lose; the next write keeps it beside.
  std::string refused =
      R"({"profiles":{"mine":{"id":"1","url":"u","name":"n"}},"autoLoginToRecentProfile":null})";
  write_file(path, refused);
  ASSERT_TRUE(vorn::write_settings_file(c, path));
  // The backup has to be the refused text itself, byte for byte, since the reader could not turn
  // it into settings that might be written out again.
  EXPECT_EQ(read_file(tmp / "deep/er/settings.json.bak"), refused);
  EXPECT_EQ(read_file(path), vorn::settings_json(c));

  // A valid file is simply replaced; the backup stays as it was.
  c.enableUpdates = false;
  ASSERT_TRUE(vorn::write_settings_file(c, path));
  // If a valid file were backed up too, this write would replace the only copy of the refused
  // text.
  EXPECT_EQ(read_file(tmp / "deep/er/settings.json.bak"), refused);
  EXPECT_EQ(vorn::read_settings_file(read_file(path))->enableUpdates, false);
}

TEST(SettingsWriter, FolderThatIsAFileFails) {
  TempDir tmp;
  write_file(tmp / "blocker", "x");
  vorn::VORNConfig c = vorn::default_settings();
  // The parent of the target is a plain file, so no folder can be made there. The failure comes
  // back as a result, and the file in the way keeps its content.
  EXPECT_FALSE(vorn::write_settings_file(c, tmp / "blocker/settings.json"));
  EXPECT_EQ(read_file(tmp / "blocker"), "x");
}

// Two processes that read the file at start and each change it: the second
// writer keeps what the first wrote where it changed nothing itself.
TEST(SettingsWriter, KeepsWhatAnotherProcessWroteSinceTheRead) {
  TempDir tmp;
  auto path = tmp / "settings.json";
  vorn::VORNConfig start = vorn::default_settings();
  start.profiles["old"] = {"m-0", "https://o.us-west-2.morvanecloud.ozm.com/", "o"};
  start.profiles["gone"] = {"m-9", "https://g.us-west-2.morvanecloud.ozm.com/", "g"};
  write_file(path, vorn::settings_json(start));
  // Sets the common starting point for the merge. The writer can tell a change made here from one
  // made elsewhere only by comparing both with this state.
  vorn::remember_settings_on_disk(path, start);

  // Touches four things: a new profile, a changed profile, a switch and the most recent profile.
  // Only the last one is also changed by this process below.
  vorn::VORNConfig other = start;  // another instance's write since
  other.profiles["theirs"] = {"m-2", "https://t.us-west-2.morvanecloud.ozm.com/", "t"};
  other.profiles["old"].id = "m-0b";
  other.enableUpdates = false;
  other.mostRecentProfile = "theirs";
  write_file(path, vorn::settings_json(other));

  // Starts from the remembered state and not from the other instance's, as a process would that
  // has not read the file again.
  vorn::VORNConfig mine = start;
  mine.profiles["mine"] = {"m-1", "https://m.us-west-2.morvanecloud.ozm.com/", "m"};
  mine.profiles.erase("gone");
  mine.mostRecentProfile = "mine";
  ASSERT_TRUE(vorn::write_settings_file(mine, path));

  auto on_disk = vorn::read_settings_file(read_file(path));
  ASSERT_TRUE(on_disk);
  // The write also updates its argument: "theirs" was never added to mine in this test, yet mine
  // must now equal the file.
  EXPECT_EQ(*on_disk, mine);  // memory is what was written
  std::vector<std::string> names;
  for (const auto& [name, m] : on_disk->profiles) names.push_back(name);
  // "gone" stays deleted although the other instance's file still listed it, because this process
  // removed it. "theirs" is kept because this process never knew it, so its absence here is not a
  // deletion.
  EXPECT_EQ(names, (std::vector<std::string>{"mine", "old", "theirs"}));
  // This process left "old" as it was read, so the other instance's id m-0b wins over m-0.
  EXPECT_EQ(on_disk->profiles["old"].id, "m-0b");
  EXPECT_FALSE(on_disk->enableUpdates);
  // Both sides changed this field, and then the later writer's value stands.
  EXPECT_EQ(on_disk->mostRecentProfile, "mine");
  EXPECT_EQ(on_disk->appInstanceId, start.appInstanceId);
}

TEST(ConfigDir, OverrideAndDefault) {
  TempDir tmp;
  {
    // The override is used as it is, without the application's folder name that is added below
    // XDG_CONFIG_HOME further down.
    ScopedEnv o("CONFIG_DIR_OVERRIDE", (tmp / "over").string());
    EXPECT_EQ(vorn::config_dir(), tmp / "over");
  }
  {
    ScopedEnv o("CONFIG_DIR_OVERRIDE", "");
    EXPECT_EQ(vorn::config_dir(), std::filesystem::path(""));
  }
  {
    ScopedEnv o("CONFIG_DIR_OVERRIDE", "\xff\xfe");  // not UTF-8: counts as not set
    ScopedEnv x("XDG_CONFIG_HOME", (tmp / "cfg").string());
    EXPECT_EQ(vorn::config_dir(), tmp / "cfg/com.zentariozm.morvane.monitor");
  }
}

TEST(RuntimeJson, KeysInDeclarationOrderAndConnectionStates) {
  vorn::AggregateConfig a;
  a.disk.appInstanceId = "i";
  a.runtime.configFilePath = "/c/settings.json";
  a.runtime.logFilePath = "/l/x.log";
  a.runtime.connectionState = vorn::ConnectionState::connected("alpha");
  // Given without a path on purpose: parsing adds the root slash, so the JSON below ends in
  // ".com/".
  a.runtime.startUrl = *vorn::Url::parse("https://a.us-west-2.morvanecloud.ozm.com");
  auto j = vorn::to_json(a);
  ASSERT_TRUE(j) << j.error();
  std::vector<std::string> keys;
  // Collected by iteration, so the comparison covers the order as well as the names; a new,
  // renamed or moved runtime field has to be changed here too.
  for (auto& el : (*j)["runtime"].items()) keys.push_back(el.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hasWrittenProfileToOzmConfig",
                                            "configFilePath",
                                            "connectionState",
                                            "profileName",
                                            "useAsDefaultMorvaneProfile",
                                            "defaultMorvaneProfile",
                                            "logFilePath",
                                            "autologinProfileName",
                                            "shouldMinimizeAfterLogin",
                                            "isDev",
                                            "startUrl",
                                            "features",
                                            "useSystemBrowserForLogin",
                                            "desktopBaseUrl",
                                            "pkceCodeVerifier",
                                            "telemetryUserType",
                                            "caCertsExist",
                                            "morvaneCliConfig",
                                            "playStartAnimation",
                                            "isSnapDefaultBrowser",
                                            "profileIsLocal",
                                            "defaultLocale"}));
  EXPECT_EQ(j->begin().key(), "runtime");
  // A state that carries a profile name becomes an object with one key, while Offline and
  // Disconnected below become plain strings. Code that reads this JSON has to handle both shapes.
  EXPECT_EQ((*j)["runtime"]["connectionState"].dump(), R"({"Connected":"alpha"})");
  EXPECT_EQ((*j)["runtime"]["startUrl"], "https://a.us-west-2.morvanecloud.ozm.com/");
  EXPECT_EQ((*j)["runtime"]["morvaneCliConfig"].dump(), R"({"exist":false,"version":null})");
  EXPECT_EQ(
      (*j)["runtime"]["features"].dump(),
      R"(["jobdownload","jobdownload-overwrite","settingsv1","download","openfolder","localization"])");
  EXPECT_EQ(vorn::to_json(vorn::ConnectionState{vorn::ConnectionState::Kind::Offline, ""}).dump(),
            "\"Offline\"");
  EXPECT_EQ(vorn::to_json(vorn::ConnectionState{}).dump(), "\"Disconnected\"");

  // A path on Linux may hold any bytes, but JSON text must be UTF-8. One such path makes the whole
  // conversion fail with an error instead of dropping or altering the field.
  a.runtime.logFilePath = "/l/\xff.log";
  auto bad = vorn::to_json(a);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
