/*
 * Checks how sign-in profiles are written to, removed from and listed out of the shared
 * .ozm/config file that other tools also use. Three readings of the same text are held against
 * each other: the bytes on disk, the profiles the SDK sees through sdk_profiles, and the list that
 * parse_ozm_profiles gives. A write takes out the old sections of a profile and appends a new one,
 * and a removal only takes out. When an edit is refused, the file must stay exactly as it was.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ozm_config.h"
#include "ozm_runtime/env_config/section.h"
#include "support/temp_dir.h"

namespace {

using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// A user's file as the cloud's tools leave it: comments, odd spacing, a
// quoted Windows path, a CR LF line here and there.
const std::string kUserFile =
    "# my cloud config\n"
    "[default]\n"
    "region = eu-west-1\n"
    "output=json\n"
    "\n"
    "[profile alpha]\n"
    "region=us-west-2\n"
    "credential_process=\"/old/path/morvane-cloud-monitor\" get-credentials --profile alpha\n"
    "output = table   ; mine\n"
    "\n"
    "; work account, do not touch\n"
    "[profile work]\r\n"
    "credential_process = \"C:\\Program Files\\tool.exe\" --x\r\n"
    "studio_id = st-9\r\n"
    "[sso-session corp]\n"
    "sso_start_url = https://corp.example/start\n";

// Spells out the section as the writer must produce it, including the order of the properties and
// the missing blanks around "=". The region and the ids are the ones OzmConfigFile::write passes,
// so both have to change together.
std::string expected_section(const std::string& program, const std::string& name,
                             const std::string& eol = "\n") {
  return "[profile " + name + "]" + eol + "region=us-west-2" + eol + "credential_process=\"" +
         program + "\" get-credentials --profile " + name + eol + "user_id=u-1" + eol +
         "identity_store_id=d-1" + eol + "monitor_id=m-1" + eol;
}

class OzmConfigFile : public ::testing::Test {
 protected:
  // Has to come before home, folder and file, which are initialised from it. The removal function
  // takes no folder and finds the file through the override, while the write function is given
  // folder; both end up at the same file.
  TempDir tmp;
  ScopedEnv home{"HOME_DIR_OVERRIDE", tmp.path().string()};
  std::filesystem::path folder = tmp / ".ozm";
  std::filesystem::path file = tmp / ".ozm/config";
  // The writer puts the path of the running program into credential_process, which in these tests
  // is the test binary.
  std::string program = vorn::current_exe_path_string();

  std::expected<void, std::string> write(const std::string& name) {
    return vorn::write_profile_to_ozm_config(folder, name, "us-west-2", "m-1", "u-1", "d-1");
  }
};

TEST_F(OzmConfigFile, RewriteReplacesOwnSectionAtTheEndAndKeepsEveryOtherByte) {
  write_file(file, kUserFile);
  ASSERT_TRUE(write("alpha"));
  // The whole alpha section goes, with the user's own "output = table" line and the blank line
  // after it. The comment below that blank line stands above [profile work] and stays. The
  // appended section gets LF ends although this file also has some CR LF lines.
  std::string without_alpha =
      "# my cloud config\n"
      "[default]\n"
      "region = eu-west-1\n"
      "output=json\n"
      "\n"
      "; work account, do not touch\n"
      "[profile work]\r\n"
      "credential_process = \"C:\\Program Files\\tool.exe\" --x\r\n"
      "studio_id = st-9\r\n"
      "[sso-session corp]\n"
      "sso_start_url = https://corp.example/start\n";
  EXPECT_EQ(read_file(file), without_alpha + "\n" + expected_section(program, "alpha"));

  // Signing in again gives the same file: nothing grows.
  ASSERT_TRUE(write("alpha"));
  EXPECT_EQ(read_file(file), without_alpha + "\n" + expected_section(program, "alpha"));
}

TEST_F(OzmConfigFile, MissingFileIsCreatedInAPrivateFolder) {
  ASSERT_TRUE(write("alpha"));
  // In a new file the section starts at the first byte; the blank line comes only when there is
  // text above it.
  EXPECT_EQ(read_file(file), expected_section(program, "alpha"));
  struct stat st {};
  ::stat(folder.c_str(), &st);
  // The mask drops the file type bits and leaves the permissions: full access for the owner and
  // none for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(OzmConfigFile, CrLfFileGetsCrLfLines) {
  // The last line has no line end, so the writer must first finish it. The two CR LF pairs
  // expected after "region=x" are that line end and the separating blank line.
  write_file(file, "[default]\r\nregion=x");
  ASSERT_TRUE(write("beta"));
  EXPECT_EQ(read_file(file),
            "[default]\r\nregion=x\r\n\r\n" + expected_section(program, "beta", "\r\n"));
}

TEST_F(OzmConfigFile, FilesWeCannotUnderstandAreNeverRewritten) {
  struct Case {
    const char* what;
    std::string contents;
  } cases[] = {
      {"not INI", "[default\nregion=x\n"},
      {"not UTF-8", "[default]\nregion=\xff\n"},
  };
  for (const auto& c : cases) {
    write_file(file, c.contents);
    auto r = write("alpha");
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find("left unchanged"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(file), c.contents) << c.what;
    EXPECT_FALSE(vorn::remove_profiles_from_ozm_config_file({"default"})) << c.what;
    EXPECT_EQ(read_file(file), c.contents) << c.what;
  }
  // A folder where the file should be: unreadable, not missing.
  std::filesystem::remove(file);
  // Reading a folder as a file fails, but not because the file is missing. Treating this like a
  // missing file would lead the writer to start a new one.
  std::filesystem::create_directories(file);
  EXPECT_FALSE(write("alpha"));
  EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST_F(OzmConfigFile, RefusesValuesThatWouldBreakTheFile) {
  write_file(file, kUserFile);
  // A line break in a value would let the rest of it open a section of its own, here [profile
  // evil]. A lone CR is refused too, as are a blank, a "]" or a line break in the profile name.
  EXPECT_FALSE(vorn::write_profile_to_ozm_config(folder, "alpha", "us-west-2\n[profile evil]", "m",
                                                 "u", "d"));
  EXPECT_FALSE(vorn::write_profile_to_ozm_config(folder, "alpha", "r", "m\r", "u", "d"));
  EXPECT_FALSE(vorn::write_profile_to_ozm_config(folder, "al pha", "r", "m", "u", "d"));
  EXPECT_FALSE(vorn::write_profile_to_ozm_config(folder, "alpha]\n[x", "r", "m", "u", "d"));
  EXPECT_EQ(read_file(file), kUserFile);
}

using Profiles = std::map<std::string, std::map<std::string, std::string>>;

// What the SDK reads from the text as the config file: every profile with
// its properties; none when it refuses the file.
std::optional<Profiles> sdk_profiles(const std::string& text) {
  namespace env = ozm_runtime::env_config;
  // The text is handed over in memory, with no path, so the SDK's parser runs without touching the
  // disk. The selected profile does not limit the result: profiles() yields the others as well.
  env::LoadedProfileFiles files;
  files.files.push_back(env::LoadedConfigFile{env::ConfigFileKind::Config, std::nullopt, text});
  files.profile = "default";
  auto set = env::parse_profile_sources(files);
  if (!set) return std::nullopt;
  Profiles out;
  for (const auto& [name, profile] : set->profiles())
    for (const auto& [key, p] : profile.properties()) out[name][key] = p.value;
  return out;
}

// The sections replaced are those the SDK merges into the profile, and only
// those: however the user's file spells a header, the SDK then reads back
// just what was written, and every other profile as it was.
TEST_F(OzmConfigFile, TheSectionsReplacedAreThoseTheSdkReadsAsTheProfile) {
  // In the third case the "# note" line does not end the section: the indented line below it still
  // belongs to alpha's s3 value. Stopping at the comment would leave that line behind. In the last
  // case both alpha sections have to go, since the SDK merges them into one profile.
  struct Case {
    const char* what;
    std::string before;
  } cases[] = {
      {"two blanks",
       "[profile  alpha]\nrole_arn = arn:role\nsource_profile = base\n"
       "[profile base]\nregion = eu-west-1\n"},
      {"blanks inside the brackets",
       "[ profile\talpha ]\nsource_profile = base\n[profile base]\nregion = r\n"},
      {"a comment inside a continued value",
       "[profile alpha]\ns3 =\n  max_concurrent_requests = 5\n# note\n  addressing_style = path\n"
       "[profile beta]\nregion = r\n"},
      {"a section repeated",
       "[profile alpha]\nregion = a\n[profile beta]\nregion = b\n"
       "[profile alpha ]\nmfa_serial = m\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = sdk_profiles(c.before);
    ASSERT_TRUE(before);
    write_file(file, c.before);
    ASSERT_TRUE(write("alpha"));
    auto after = sdk_profiles(read_file(file));
    ASSERT_TRUE(after) << read_file(file);
    // The whole map is compared, so a source_profile, role_arn or mfa_serial left over from an old
    // section would show up as an extra key.
    EXPECT_EQ((*after)["alpha"],
              (std::map<std::string, std::string>{
                  {"region", "us-west-2"},
                  {"credential_process", "\"" + program + "\" get-credentials --profile alpha"},
                  {"user_id", "u-1"},
                  {"identity_store_id", "d-1"},
                  {"monitor_id", "m-1"}}));
    // With alpha taken out of both maps, what remains must be equal. The reduced before map serves
    // again below, after the removal.
    after->erase("alpha");
    before->erase("alpha");
    EXPECT_EQ(*after, *before) << read_file(file);
    // Removed again, no trace of it is left for the SDK.
    ASSERT_TRUE(vorn::remove_profiles_from_ozm_config_file({"alpha"}));
    auto removed = sdk_profiles(read_file(file));
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed->contains("alpha")) << read_file(file);
    EXPECT_EQ(*removed, *before);
  }
}

std::vector<std::string> listed(const std::string& text) {
  auto profiles = vorn::parse_ozm_profiles(text);
  // A fatal ASSERT needs a function that returns void, so this one only records the failure and
  // the code below has to cope with a missing result.
  EXPECT_TRUE(profiles) << text;
  std::vector<std::string> names;
  if (profiles)
    for (const auto& p : *profiles) names.push_back(p.name);
  return names;
}

// An indented header, which the SDK reads as more of the value above it, is
// a section of its own for the list: deleting a listed profile takes out
// every section the list shows for it, creating one replaces them, and
// every other line stays.
TEST_F(OzmConfigFile, AnIndentedHeaderIsDeletedAndReplacedAsTheListShowsIt) {
  // In the first case the SDK takes the two indented lines as part of beta's region, while the
  // list shows beta, p3 and gamma. Removing p3 cuts both lines and leaves beta with "eu-west-1"
  // alone. In the second case the lines below the tabbed header are not indented, yet they count
  // as p3's and go with it, while the blank line and the comment above gamma stay.
  struct Case {
    const char* what;
    std::string before;
    std::string without;  // after deleting p3; creating it appends its section to this
  } cases[] = {
      {"under a property",
       "[profile beta]\nregion = eu-west-1\n  [profile p3]\n  region = x\n"
       "[profile gamma]\nregion = g\n",
       "[profile beta]\nregion = eu-west-1\n[profile gamma]\nregion = g\n"},
      {"a tab, its lines not indented, a comment after",
       "[profile beta]\nregion = eu-west-1\n\t[profile p3]\nregion = x\noutput = json\n\n"
       "# gamma's\n[profile gamma]\nregion = g\n",
       "[profile beta]\nregion = eu-west-1\n\n# gamma's\n[profile gamma]\nregion = g\n"},
      {"beside a section of the same name",
       "[profile p3]\nregion = a\n[profile beta]\nregion = b\n  [profile p3]   ; again\n"
       "  output = json\n",
       "[profile beta]\nregion = b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(sdk_profiles(c.before));
    std::vector<std::string> others;
    for (auto& name : listed(c.before))
      if (name != "p3") others.push_back(name);
    // Makes sure the list shows p3 to begin with; otherwise the removal would prove nothing.
    ASSERT_NE(others.size(), listed(c.before).size());

    write_file(file, c.before);
    auto r = vorn::remove_profiles_from_ozm_config_file({"p3"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(file), c.without);
    EXPECT_EQ(listed(read_file(file)), others);
    EXPECT_TRUE(sdk_profiles(read_file(file)));

    // Puts the starting text back, so that creating p3 has to replace the old sections itself.
    write_file(file, c.before);
    ASSERT_TRUE(write("p3"));
    EXPECT_EQ(read_file(file), c.without + "\n" + expected_section(program, "p3"));
    others.push_back("p3");
    EXPECT_EQ(listed(read_file(file)), others);
    auto read = sdk_profiles(read_file(file));
    ASSERT_TRUE(read);
    EXPECT_EQ((*read)["p3"]["region"], "us-west-2");
    // Region, credential_process and the three ids: nothing of the old p3 has been merged in.
    EXPECT_EQ((*read)["p3"].size(), 5u);
  }
  // Where the SDK reads a section that would go on into an indented header
  // that stays, its lines would become another's: the file stays as it is,
  // and the refusal says so, not that the cloud's tools cannot read it.
  struct Kept {
    std::string before;
    int header_line;
  } kept[] = {
      {"[profile p3]\nregion = a\n  [profile other]\n  k = v\n", 3},
      {"[default]\nk = v\n[profile p3]\nregion = a\n\n# x\n  [other]\n", 7},
  };
  for (const auto& [before, header_line] : kept) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(sdk_profiles(before));
    write_file(file, before);
    // Both calls run, removal first, before the loop body checks either result. The write
    // therefore meets the file as the refused removal left it.
    for (auto r : {vorn::remove_profiles_from_ozm_config_file({"p3"}), write("p3")}) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), file.string() + " was left unchanged: line " +
                               std::to_string(header_line) +
                               ": an indented header that the cloud's tools read as more of the "
                               "section above it, which would go, and once it is gone they would "
                               "read the header's lines differently");
    }
    EXPECT_EQ(read_file(file), before);
  }
}

// A file the SDK refuses (the cloud's tools cannot read it anyway) still
// takes the profile: by the plain INI reading, "=" or ":", every byte outside
// the replaced section kept.
TEST_F(OzmConfigFile, AFileTheSdkRefusesGetsTheSectionByThePlainReading) {
  // This has LF ends; the CR LF case builds its own section.
  const std::string section = expected_section(program, "alpha");
  // In the first case the colon belongs to beta, and the line keeps it while alpha moves to the
  // end. In the fifth, the plain reading takes everything between the brackets as the name, so
  // "profile alpha ; note" is a different section: it stays and a new alpha is added below.
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"a colon on line 11",
       "# mine\n[default]\nregion = eu-west-1\n\n[profile alpha]\nregion=us-east-1\n"
       "output=json\n\n[profile beta]\nregion = eu-west-2\noutput : text\n",
       "# mine\n[default]\nregion = eu-west-1\n\n[profile beta]\nregion = eu-west-2\n"
       "output : text\n\n" +
           section},
      {"a colon in our own section", "[profile alpha]\nregion: x\n[profile beta]\nregion = b\n",
       "[profile beta]\nregion = b\n\n" + section},
      {"an indented line under a header", "[profile alpha]\n  region = x\n", section},
      {"keys before the first header", "region = x\n[profile alpha]\nregion = y\n",
       "region = x\n\n" + section},
      {"a comment inside a header names another section", "[profile alpha ; note]\n",
       "[profile alpha ; note]\n\n" + section},
      {"CR LF lines", "[profile alpha]\r\nregion: x\r\n[other]\r\nk: v\r\n",
       "[other]\r\nk: v\r\n\r\n" + expected_section(program, "alpha", "\r\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Guards the premise of the test: if the SDK could read the text, the other way of finding
    // sections would be tested instead.
    ASSERT_FALSE(sdk_profiles(c.before));
    write_file(file, c.before);
    auto r = write("alpha");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(file), c.after);
    // Written again, it only moves.
    ASSERT_TRUE(write("alpha"));
    // The second write takes out the section together with the blank line before it and adds both
    // again, so blank lines do not pile up.
    EXPECT_EQ(read_file(file), c.after);
  }
}

// A file the SDK refuses loses the profile's sections by the plain INI
// reading, the same reading that lists them, every other byte kept; a file
// that reading refuses too is left as it is.
TEST_F(OzmConfigFile, AFileTheSdkRefusesLosesTheSectionsByThePlainReading) {
  // The blank lines around a removed section are part of the expectation. In the first case there
  // is one on each side and a single one remains. In the second, alpha is last and the blank line
  // before it goes too. In the CR LF case alpha comes first and the blank line after it stays, now
  // at the top of the file.
  struct Case {
    const char* what;
    std::string before;
    std::optional<std::string> after;  // none: refused, the file unchanged
  } cases[] = {
      {"a colon in our own section",
       "# mine\n[default]\nregion = eu-west-1\n\n[profile alpha]\nregion=us-west-2\n"
       "output : json\n\n[profile beta]\nregion = b\n",
       "# mine\n[default]\nregion = eu-west-1\n\n[profile beta]\nregion = b\n"},
      {"a colon in another section",
       "[profile beta]\noutput : text ; mine\n\n[profile alpha]\nregion = a\n",
       "[profile beta]\noutput : text ; mine\n"},
      {"CR LF lines", "[profile alpha]\r\nregion: x\r\n\r\n[other]\r\nk: v\r\n",
       "\r\n[other]\r\nk: v\r\n"},
      {"an indented header",
       "[profile beta]\noutput : json\n  [profile alpha]\n  region = x\n"
       "[profile gamma]\nregion = g\n",
       "[profile beta]\noutput : json\n[profile gamma]\nregion = g\n"},
      {"a section repeated",
       "[profile alpha]\noutput : json\n[profile beta]\nregion = b\n[ profile alpha ]\nk = v\n",
       "[profile beta]\nregion = b\n"},
      {"keys before the first header", "output : json\n[profile alpha]\nregion = a\n",
       "output : json\n"},
      {"not INI: an open header", "[profile alpha\noutput : json\n", std::nullopt},
      {"not INI: a line without a separator", "[profile alpha]\noutput json\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(sdk_profiles(c.before));
    write_file(file, c.before);
    auto r = vorn::remove_profiles_from_ozm_config_file({"alpha"});
    // The same removal on plain text, without a file: it must succeed or fail together with the
    // file version and give the same result.
    auto text = vorn::remove_profiles_from_ozm_config(c.before, {"alpha"});
    if (!c.after) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(" is not a file the cloud's tools can read (line "),
                std::string::npos)
          << r.error();
      EXPECT_NE(r.error().find("left unchanged"), std::string::npos) << r.error();
      EXPECT_EQ(read_file(file), c.before);
      EXPECT_FALSE(text);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_file(file), *c.after);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, *c.after);
    // The list agrees: alpha is gone, the others are still there.
    auto before = vorn::parse_ozm_profiles(c.before);
    auto after = vorn::parse_ozm_profiles(read_file(file));
    ASSERT_TRUE(before && after);
    // Names are kept in file order, so the comparison also shows that the other profiles were
    // neither reordered nor dropped.
    std::vector<std::string> kept;
    for (const auto& p : *before)
      if (p.name != "alpha") kept.push_back(p.name);
    std::vector<std::string> listed;
    for (const auto& p : *after) listed.push_back(p.name);
    EXPECT_EQ(listed, kept);
    // A name with no section leaves the file untouched.
    ASSERT_TRUE(vorn::remove_profiles_from_ozm_config_file({"alpha", "nobody"}));
    EXPECT_EQ(read_file(file), *c.after);
  }
}

TEST_F(OzmConfigFile, RefusesValuesTheSdkWouldNotReadBackAsWritten) {
  write_file(file, kUserFile);
  // Each value would come back changed: "m-1 #x" would lose its end as a comment, and blanks at
  // either end would be trimmed. The fifth has a no-break space before the "#", which counts as
  // white space too. The error has to name the property at fault.
  for (std::string value : {"m-1 #x", "m-1\t;x", " m-1", "m-1 ", "m-1\xC2\xA0#x"}) {
    SCOPED_TRACE(value);
    auto r = vorn::write_profile_to_ozm_config(folder, "alpha", "us-west-2", value, "u", "d");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("monitor_id"), std::string::npos) << r.error();
  }
  EXPECT_EQ(read_file(file), kUserFile);
  // A comment sign with no white space before it is read as written.
  ASSERT_TRUE(vorn::write_profile_to_ozm_config(folder, "alpha", "us-west-2", "m#1;2", "u", "d"));
  EXPECT_EQ((*sdk_profiles(read_file(file)))["alpha"]["monitor_id"], "m#1;2");
}

TEST(CredentialProcessValue, QuotesThePathAndRefusesWhatQuotesDoNotProtect) {
  EXPECT_EQ(vorn::credential_process_value("/opt/My Apps/morvane-cloud-monitor", "alpha"),
            "\"/opt/My Apps/morvane-cloud-monitor\" get-credentials --profile alpha");
  // Inside double quotes a shell still acts on a double quote, "$", a backquote and a backslash,
  // so quoting the path does not protect them. A line break would end the property line in the
  // file.
  for (const char* bad :
       {"/opt/a\"b/x", "/opt/$HOME/x", "/opt/`id`/x", "/opt/a\\b/x", "/opt/a\nb/x"})
    EXPECT_FALSE(vorn::credential_process_value(bad, "alpha")) << bad;
  // The profile name stands in the command without quotes, so a ";" in it is refused.
  EXPECT_FALSE(vorn::credential_process_value("/opt/x", "alpha;id"));
}

TEST_F(OzmConfigFile, RemovingProfilesKeepsTheRest) {
  write_file(file, kUserFile);
  // Names without a section, even one with a blank that could not be written, do not stop the
  // others from being removed.
  ASSERT_TRUE(vorn::remove_profiles_from_ozm_config_file({"alpha", "nobody", "bad name"}));
  EXPECT_EQ(read_file(file),
            "# my cloud config\n"
            "[default]\n"
            "region = eu-west-1\n"
            "output=json\n"
            "\n"
            "; work account, do not touch\n"
            "[profile work]\r\n"
            "credential_process = \"C:\\Program Files\\tool.exe\" --x\r\n"
            "studio_id = st-9\r\n"
            "[sso-session corp]\n"
            "sso_start_url = https://corp.example/start\n");
  // Nothing to remove: the file is not touched at all.
  auto before = std::filesystem::last_write_time(file);
  ASSERT_TRUE(vorn::remove_profiles_from_ozm_config_file({"nobody"}));
  // Writing the same bytes again would move the time stamp, so an equal time shows that no write
  // took place.
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  // No file: stays missing.
  std::filesystem::remove(file);
  ASSERT_TRUE(vorn::remove_profiles_from_ozm_config_file({"alpha"}));
  EXPECT_FALSE(std::filesystem::exists(file));

  auto text = vorn::remove_profiles_from_ozm_config(kUserFile, {"work"});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("profile work"), std::string::npos);
  // A comment above the removed header is not part of its section, so it stays and now stands
  // above the next one.
  EXPECT_NE(text->find("; work account, do not touch\n[sso-session corp]"), std::string::npos);
  EXPECT_FALSE(vorn::remove_profiles_from_ozm_config("[broken\n", {"work"}));
}

TEST(OzmProfiles, ListsProfileSectionsInFileOrder) {
  // The added text tests what counts as a profile: "[Profile gamma]" with a capital and
  // "[profilez]" do not, and neither does [default]. The second alpha adds no entry, and its
  // region does not replace the first one.
  auto profiles = vorn::parse_ozm_profiles(kUserFile +
                                           "[Profile gamma]\nregion=x\n[profilez]\n[profile beta]\n"
                                           "studio_id=st-1\nmonitor_id = \"m-2\"\nuser_id='u'\n"
                                           "[profile alpha]\nregion=dup\n");
  ASSERT_TRUE(profiles);
  ASSERT_EQ(profiles->size(), 3u);
  EXPECT_EQ((*profiles)[0],
            (vorn::OZMProfile{"alpha", std::nullopt, "us-west-2", std::nullopt, std::nullopt}));
  // The second member is the monitor id. This section has no monitor_id, so studio_id supplies it;
  // beta below has both, and there monitor_id wins although it comes later. Single and double
  // quotes around values are dropped.
  EXPECT_EQ((*profiles)[1],
            (vorn::OZMProfile{"work", "st-9", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ((*profiles)[2], (vorn::OZMProfile{"beta", "m-2", std::nullopt, "u", std::nullopt}));
  // Members without a value are written as null instead of being left out, and the order of the
  // keys is part of the check.
  EXPECT_EQ(
      vorn::to_json((*profiles)[2]).dump(),
      R"({"name":"beta","monitorId":"m-2","region":null,"userId":"u","identityStoreId":null})");
  EXPECT_TRUE(vorn::parse_ozm_profiles("")->empty());
  EXPECT_FALSE(vorn::parse_ozm_profiles("[profile a]\nno separator\n"));
}

TEST(OzmHome, OverrideIsTakenAsIs) {
  TempDir tmp;
  {
    ScopedEnv o("HOME_DIR_OVERRIDE", (tmp / "h").string());
    EXPECT_EQ(vorn::ozm_config_folder(), tmp / "h/.ozm");
  }
  {
    // Takes the override out of the environment, which leaves HOME to decide the folder.
    ScopedEnv o("HOME_DIR_OVERRIDE", std::nullopt);
    ScopedEnv h("HOME", (tmp / "home").string());
    EXPECT_EQ(vorn::ozm_config_folder(), tmp / "home/.ozm");
  }
}

TEST(OzmConfigRead, UnreadableFileListsNothing) {
  TempDir tmp;
  ScopedEnv o("HOME_DIR_OVERRIDE", tmp.path().string());
  // A missing file is not an error here: the result has no text but still carries the path where
  // the file was expected.
  auto missing = vorn::read_ozm_config_file();
  EXPECT_EQ(missing.text, "");
  EXPECT_EQ(missing.path, tmp / ".ozm/config");
  write_file(tmp / ".ozm/config", "[profile a]\n");
  EXPECT_EQ(vorn::read_ozm_config_file().text, "[profile a]\n");
}

}  // namespace
