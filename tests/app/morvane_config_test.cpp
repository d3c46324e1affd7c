/*
 * Checks how the monitor's own section and the default profile are written to the .morvane/config
 * file and read back. Most tests put a file in a temporary home, call update_morvane_config on its
 * folder, and compare the file byte for byte or load it again through load_morvane_config.
 * Together they hold the update to a narrow edit: it changes its two keys, keeps the user's other
 * lines, and leaves a file it cannot parse alone.
 */
#include <gtest/gtest.h>

#include "morvane/config.h"
#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;
namespace m = vorn::morvane;

class MorvaneConfigFile : public ::testing::Test {
 protected:
  // Must stay the first member: home, folder and file are initialised from it in declaration
  // order. The override matters because load_morvane_config takes no path, and this makes it find
  // the same file that folder names for the update.
  TempDir tmp;
  ScopedEnv home{"HOME_DIR_OVERRIDE", tmp.path().string()};
  std::filesystem::path folder = tmp / ".morvane";
  std::filesystem::path file = tmp / ".morvane/config";
};

TEST_F(MorvaneConfigFile, NewFileHoldsPathAndDefault) {
  ASSERT_TRUE(m::update_morvane_config(folder, "/opt/app/morvane-cloud-monitor", "p", true));
  EXPECT_EQ(read_file(file),
            "[morvane-cloud-monitor]\npath=/opt/app/"
            "morvane-cloud-monitor\n\n[defaults]\nozm_profile_name=p\n");
  auto doc = m::load_morvane_config();
  ASSERT_TRUE(doc);
  EXPECT_EQ(m::get_default_ozm_profile_name(*doc), "p");
}

TEST_F(MorvaneConfigFile, UpdatesTouchOnlyTheTwoKeys) {
  // The spacing around "=", the CR LF ends and the comment are all expected back, so an update has
  // to edit values in place instead of printing the file anew.
  const std::string user =
      "; the tools' settings\r\n"
      "[defaults]\r\n"
      "ozm_profile_name = q\r\n"
      "job_attachments_file_system = VIRTUAL\r\n"
      "\r\n"
      "[morvane-cloud-monitor]\r\n"
      "path = C:\\\\Old\\\\app.exe\r\n"
      "[settings]\r\n"
      "log_level=debug\r\n";
  // defaults_line is what should be left of the ozm_profile_name line. With set_default false, the
  // line goes only if it names the given profile: "q" matches and is removed, "p" does not and
  // changes nothing. With set_default true, "p" replaces "q" and the blanks around "=" stay.
  struct Case {
    std::optional<std::string> profile;
    bool set_default;
    std::string defaults_line;
  } cases[] = {
      {std::nullopt, false, "ozm_profile_name = q\r\n"},
      {"p", false, "ozm_profile_name = q\r\n"},  // not the default: unchanged
      {"q", false, ""},                          // the default: removed, header stays
      {"p", true, "ozm_profile_name = p\r\n"},
  };
  for (const auto& c : cases) {
    write_file(file, user);
    ASSERT_TRUE(m::update_morvane_config(folder, "/opt/new app/x", c.profile, c.set_default));
    EXPECT_EQ(read_file(file),
              "; the tools' settings\r\n"
              "[defaults]\r\n" +
                  c.defaults_line +
                  "job_attachments_file_system = VIRTUAL\r\n"
                  "\r\n"
                  "[morvane-cloud-monitor]\r\n"
                  "path = /opt/new app/x\r\n"
                  "[settings]\r\n"
                  "log_level=debug\r\n")
        << c.profile.value_or("(none)") << " " << c.set_default;
  }
}

TEST_F(MorvaneConfigFile, BackslashesRoundTrip) {
  ASSERT_TRUE(m::update_morvane_config(folder, "C:\\Program Files\\app.exe", std::nullopt, false));
  EXPECT_EQ(read_file(file), "[morvane-cloud-monitor]\npath=C:\\\\Program Files\\\\app.exe\n");
  auto doc = m::load_morvane_config();
  ASSERT_TRUE(doc);
  // The file holds each backslash doubled and value() returns that stored form, so the reader has
  // to decode it.
  EXPECT_EQ(vorn::ini::decode_escapes(*doc->value("morvane-cloud-monitor", "path")),
            "C:\\Program Files\\app.exe");
}

TEST_F(MorvaneConfigFile, DefaultProfileReadingRules) {
  write_file(file, "[defaults]\nozm_profile_name = \"quoted\"\n");
  // The surrounding quotes are not part of the name. In the second file the key sits outside
  // [defaults], so it does not count.
  EXPECT_EQ(m::get_default_ozm_profile_name(*m::load_morvane_config()), "quoted");
  write_file(file, "[other]\nozm_profile_name=x\n");
  EXPECT_EQ(m::get_default_ozm_profile_name(*m::load_morvane_config()), std::nullopt);
}

TEST_F(MorvaneConfigFile, FilesWeCannotUnderstandStayAsTheyWere) {
  // No file has been written yet. Loading reports that as its own kind of error, which keeps it
  // apart from a file that exists but cannot be read.
  auto missing = m::load_morvane_config();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is_missing());

  // The first text has an unclosed header; the second holds the byte 0xFE, which cannot occur in
  // UTF-8.
  for (std::string contents :
       {std::string("[defaults\nx=1\n"), std::string("[defaults]\nx=\xfe\n")}) {
    write_file(file, contents);
    EXPECT_FALSE(m::load_morvane_config());
    EXPECT_FALSE(m::update_morvane_config(folder, "/opt/x", "p", true));
    EXPECT_EQ(read_file(file), contents);
  }
  EXPECT_FALSE(m::update_morvane_config(folder, "/opt/x\n[evil]", "p", true));
  EXPECT_FALSE(m::update_morvane_config(folder, "/opt/x", "p\nq", true));
}

TEST_F(MorvaneConfigFile, ErrorTextsNameTheFileAndWhatFailed) {
  // Bad syntax is reported as a parsing error, bad encoding as an access error. The message must
  // also be longer than the prefix, so that it says something about the cause.
  struct Case {
    std::string contents;
    const char* prefix;
  } cases[] = {
      {"[defaults\nx=1\n", "Error parsing OZM Morvane Cloud config file: "},
      {"[defaults]\nx=\xfe\n", "Error access OZM Morvane Cloud config file: "},
  };
  for (const auto& c : cases) {
    write_file(file, c.contents);
    auto r = m::update_morvane_config(folder, "/opt/x", "p", true);
    ASSERT_FALSE(r) << c.contents;
    EXPECT_TRUE(r.error().message().starts_with(c.prefix)) << r.error().message();
    EXPECT_GT(r.error().message().size(), std::string_view(c.prefix).size());
  }
  std::filesystem::remove(file);
  std::filesystem::create_directories(file);  // a folder where the file belongs
  auto r = m::update_morvane_config(folder, "/opt/x", "p", true);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("Error access OZM Morvane Cloud config file: "))
      << r.error().message();
}

TEST_F(MorvaneConfigFile, FolderThatCannotBeCreatedWritesNothing) {
  // A regular file stands where a parent folder is needed, so creating the folder fails and the
  // error is an I/O one.
  write_file(tmp / "blocker", "x");
  auto r = m::update_morvane_config(tmp / "blocker/.morvane", "/opt/x", std::nullopt, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_io());
}

TEST(MorvaneConfigHome, EmptyOverrideIsTheWorkingDirectory) {
  ScopedEnv o("HOME_DIR_OVERRIDE", "");
  EXPECT_EQ(m::morvane_config_folder(), std::filesystem::path(".morvane"));
}

}  // namespace
