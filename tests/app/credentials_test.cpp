#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli.h"
#include "credentials.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono;
using ozm_credential_types::Secret;
using testsupport::read_file;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

vorn::UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
  return {sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s},
          static_cast<std::uint32_t>(ns)};
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Rfc3339, FractionDigitsFollowTheSubSecondPart) {
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "2030-01-02T03:04:05Z"},
      {120'000'000, "2030-01-02T03:04:05.120Z"},
      {123'456'000, "2030-01-02T03:04:05.123456Z"},
      {5, "2030-01-02T03:04:05.000000005Z"},
      {999'999'999, "2030-01-02T03:04:05.999999999Z"},
  };
  EXPECT_EQ(vorn::format_rfc3339(at(9999, 12, 31, 23, 59, 59, 1)),
            "9999-12-31T23:59:59.000000001Z");
  EXPECT_EQ(vorn::parse_rfc3339("0000-01-01T00:00:00Z"), at(0, 1, 1, 0, 0, 0));
  for (const auto& c : cases) {
    EXPECT_EQ(vorn::format_rfc3339(at(2030, 1, 2, 3, 4, 5, c.ns)), c.text);
    EXPECT_EQ(vorn::parse_rfc3339(c.text), at(2030, 1, 2, 3, 4, 5, c.ns)) << c.text;
  }
}

TEST(Rfc3339, OffsetsBecomeUtcAndBadTextsAreRefused) {
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02T05:04:05+02:00"), at(2030, 1, 2, 3, 4, 5));
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-01T23:34:05.5-03:30"),
            at(2030, 1, 2, 3, 4, 5, 500'000'000));
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02t03:04:05z"), at(2030, 1, 2, 3, 4, 5));
  EXPECT_EQ(vorn::parse_rfc3339("2030-01-02T03:04:05.1234567891Z"),
            at(2030, 1, 2, 3, 4, 5, 123'456'789));
  for (const char* bad :
       {"", "2030-01-02T03:04:05", "2030-01-02 03:04:05Z", "2030-02-30T03:04:05Z",
        "2030-01-02T24:00:00Z", "2030-01-02T03:04:05.Z", "2030-01-02T03:04:05+0200",
        "2030-01-02T03:04:05Zjunk", "9999-12-31T23:59:59-01:00", "+2030-01-02T03:04:05Z"})
    EXPECT_FALSE(vorn::parse_rfc3339(bad)) << bad;
}

TEST(CredentialsRecord, CompactJsonInKeyOrder) {
  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("AKID");
  r.SecretAccessKey = Secret("se\"cr\\et");
  r.SessionToken = Secret("tok\n");
  r.Expiration = at(2030, 1, 2, 3, 4, 5, 120'000'000);
  EXPECT_EQ(
      vorn::credential_process_json(r),
      R"({"Version":1,"AccessKeyId":"AKID","SecretAccessKey":"se\"cr\\et","SessionToken":"tok\n",)"
      R"("Expiration":"2030-01-02T03:04:05.120Z"})");
}

// The record is written without the JSON library; every byte comes out as
// the library writes it, not UTF-8 included.
TEST(CredentialsRecord, JsonTextIsTheJsonLibrarys) {
  const std::string texts[] = {
      "",
      "plain/Key+123=",
      "q\"b\\s/",
      std::string("\x00\x01\x1f\x7f\b\f\n\r\t", 9),
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
      "bad \xC3 end",
      "\xED\xA0\x80 surrogate",
      "\xC0\xAF overlong",
      std::string(2000, 'T'),
  };
  for (const auto& text : texts) {
    vorn::CredentialProcessOutput r;
    r.Version = 7;
    r.AccessKeyId = Secret("AKID" + text);
    r.SecretAccessKey = Secret(text);
    r.SessionToken = Secret(text + "tok");
    r.Expiration = at(2030, 1, 2, 3, 4, 5, 120'000'000);
    nlohmann::ordered_json j;
    j["Version"] = 7;
    j["AccessKeyId"] = "AKID" + text;
    j["SecretAccessKey"] = text;
    j["SessionToken"] = text + "tok";
    j["Expiration"] = "2030-01-02T03:04:05.120Z";
    EXPECT_EQ(vorn::credential_process_json(r),
              j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
        << testing::PrintToString(text);
  }
}

TEST(CredentialsRecord, StrictReader) {
  const std::string ok =
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T05:04:05+02:00"})";
  auto r = vorn::read_credentials_record(ok + "\r\n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->AccessKeyId.expose_secret(), "A");
  EXPECT_EQ(r->Expiration, at(2030, 1, 2, 3, 4, 5));
  EXPECT_EQ(
      vorn::credential_process_json(*r),
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})");

  auto extra = vorn::read_credentials_record(
      R"({"Extra":[1],"Version":0,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ(extra->Version, 0);

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "syntax error"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","Expiration":"2030-01-02T03:04:05Z"})",
       "missing field `SessionToken`"},
      {R"({"Version":256,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":-1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":1.0,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "expected u8"},
      {R"({"Version":1,"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "duplicate field `Version`"},
      {R"({"version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"2030-01-02T03:04:05Z"})",
       "missing field `Version`"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":null,"Expiration":"2030-01-02T03:04:05Z"})",
       "expected a string"},
      {R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T","Expiration":"tomorrow"})",
       "invalid RFC 3339"},
      {ok + ok, "trailing characters"},
      {"[" + ok + "]", "expected struct CredentialProcessOutput"},
  };
  for (const auto& c : cases) {
    auto bad = vorn::read_credentials_record(c.text);
    ASSERT_FALSE(bad) << c.text;
    EXPECT_NE(bad.error().find(c.error), std::string::npos) << c.text << "\n  got: " << bad.error();
  }
}

TEST(CredentialsFile, LocalDataFolderIgnoresTheConfigOverrideAndIsPrivate) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  ScopedEnv over("CONFIG_DIR_OVERRIDE", (tmp / "elsewhere").string());
  auto dir = vorn::ensure_local_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp / "data/com.zentariozm.morvane.monitor");
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A folder that exists with looser bits is tightened.
  ::chmod(dir->c_str(), 0755);
  ASSERT_TRUE(vorn::ensure_local_data_dir());
  EXPECT_EQ(mode_of(*dir), 0700u);

  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("A");
  r.Expiration = at(2030, 1, 2, 3, 4, 5);
  // An older file with loose bits must not hand them on.
  write_file(vorn::credentials_file_path(*dir, "alpha"), "old");
  ::chmod(vorn::credentials_file_path(*dir, "alpha").c_str(), 0644);
  ASSERT_TRUE(vorn::write_credentials_file(*dir, "alpha", r));
  EXPECT_EQ(vorn::credentials_file_path(*dir, "alpha"), *dir / "credentials_alpha.json");
  EXPECT_EQ(read_file(*dir / "credentials_alpha.json"), vorn::credential_process_json(r));
  EXPECT_EQ(mode_of(*dir / "credentials_alpha.json"), 0600u);

  EXPECT_FALSE(vorn::write_credentials_file(*dir, "../escape", r));
  EXPECT_FALSE(std::filesystem::exists(tmp / "data/escape.json"));

  write_file(*dir / "credentials_beta.json", "x");
  vorn::remove_credentials_files(*dir, {"alpha", "beta", "never-signed-in"});
  EXPECT_FALSE(std::filesystem::exists(*dir / "credentials_alpha.json"));
  EXPECT_FALSE(std::filesystem::exists(*dir / "credentials_beta.json"));
}

TEST(GetCredentialsCommand, AnswersFromTheStoredRecord) {
  TempDir tmp;
  vorn::CredentialProcessOutput r;
  r.AccessKeyId = Secret("A");
  r.SecretAccessKey = Secret("S");
  r.SessionToken = Secret("T");
  r.Expiration = at(2030, 1, 2, 3, 4, 5, 7);
  ASSERT_TRUE(vorn::write_credentials_file(tmp.path(), "alpha", r));
  write_file(tmp / "credentials_broken.json", R"({"Version":1,"AccessKeyId":"A"})");

  auto expect_error = [](const vorn::cli::CliAction& a, const std::string& text) {
    auto* e = std::get_if<vorn::cli::ExitWithError>(&a);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, text);
  };

  // Equal to now is still valid.
  auto valid = vorn::cli::get_credentials_command(tmp.path(), "alpha", r.Expiration);
  auto* m = std::get_if<vorn::cli::ExitWithMessage>(&valid);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->text, vorn::credential_process_json(r));
  EXPECT_TRUE(m->secret);

  expect_error(vorn::cli::get_credentials_command(tmp.path(), "alpha", at(2030, 1, 2, 3, 4, 5, 8)),
               "Profile alpha credentials are expired. Please log in to this OZM Profile using "
               "Morvane Cloud "
               "monitor to refresh them and try again.");
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "missing", r.Expiration),
               "Profile missing is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "broken", r.Expiration),
               "Profile broken is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  expect_error(vorn::cli::get_credentials_command(std::nullopt, "alpha", r.Expiration),
               "Profile alpha is unknown to Morvane Cloud monitor. Please log in to this Profile "
               "using Morvane "
               "Cloud monitor");
  expect_error(vorn::cli::get_credentials_command(tmp.path(), "\"alpha\"", r.Expiration),
               vorn::cli::invalid_profile_message("\"alpha\""));
}

}  // namespace
