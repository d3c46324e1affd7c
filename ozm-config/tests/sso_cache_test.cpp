/*
 * Checks the cached sign-on token file: its path, how it is parsed, how it is written, and how it
 * is loaded and saved. The first tests work on text alone. The `SsoTokenCacheHome` tests go
 * through `Env` and `Fs`, mostly against a temporary home on the real disk, and run each future to
 * its end before looking at the result. That home starts without a cache folder, so a test that
 * wants a save to disk to succeed has to make the folder first.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "ozm_config/sso/cache.h"
#include "ozm_tolvek_types/debug.h"
#include "sso_home.h"

namespace ozm_config::sso {
namespace {

using namespace std::chrono_literals;
using ozm_types::Env;
using ozm_types::Fs;

using sso_home::run;

// Folds a parse or load result into one string, either the access token or "error: " followed by
// the error and its sources, so that a table can hold both outcomes.
std::string shown(const std::expected<CachedSsoToken, SsoTokenCacheError>& r) {
  if (!r) return "error: " + ozm_tolvek_types::error_with_sources(r.error());
  return std::string(r->access_token.expose_secret());
}

// Seconds count from the Unix epoch: 1714564800 is 2024-05-01T12:00:00Z and 1717200000 is
// 2024-06-01T00:00:00Z.
SystemTime at(std::int64_t secs) {
  return SystemTime{} + std::chrono::seconds(secs);
}

TEST(SsoTokenCacheFile, PathIsTheSha1OfTheIdentifier) {
  // sha1("my-session") and sha1 of the start URL, as a digest tool prints them.
  EXPECT_EQ(sso_token_cache_path("my-session", "/home/u"),
            "/home/u/.ozm/sso/cache/9e28173066ce536e277c5fb355efd9c64f398167.json");
  // A start URL can serve as the identifier too, and must lead to a file of its own.
  EXPECT_NE(sso_token_cache_path("https://d-123.example/start", "/home/u"),
            sso_token_cache_path("my-session", "/home/u"));
}

TEST(SsoTokenCacheFile, ParseCases) {
  // Starts with a comma and closes the object, so a case supplies just the opening brace and its
  // own fields.
  const std::string ok_tail = R"(,"expiresAt":"2024-05-01T12:00:00Z"})";
  // Rules the table pins: key names match in any letter case; unknown fields are skipped, however
  // nested; of repeated keys the last string wins, so "a", "b", 5 gives "b"; a required field that
  // isn't a string counts as missing. Times must end in `Z`, so the offset `+00:00` is refused,
  // and an optional time that is present but malformed fails the whole parse. Whitespace may
  // follow the document, but a second value may not.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"accessToken":"tok")" + ok_tail, "tok"},
      {R"({"AccessToken":"tok","EXPIRESAT":"2024-05-01T12:00:00.5Z"})", "tok"},
      {R"({"accessToken":"a","accessToken":"b","accessToken":5)" + ok_tail, "b"},
      {R"({"x":{"y":[1,{"z":null}]},"accessToken":"t")" + ok_tail + "\n", "t"},
      {R"({"accessToken":"t\u00e9")" + ok_tail, "t\xc3\xa9"},
      {"{}", "error: missing field `accessToken` in cached SSO token file"},
      {R"({"accessToken":"t","expiresAt":5})",
       "error: missing field `expiresAt` in cached SSO token file"},
      {R"({"accessToken":"t","expiresAt":"2024-05-01T12:00:00+00:00"})",
       "error: invalid value for the `expiresAt` field in the cached SSO token file: "},
      {R"({"accessToken":"t","registrationExpiresAt":"soon")" + ok_tail,
       "error: invalid value for the `registrationExpiresAt` field in the cached SSO token file: "},
      {"[]", "error: expected a JSON document starting with `{`"},
      {"", "error: expected a JSON document starting with `{`"},
      {R"({"accessToken":"t")" + ok_tail + "{}",
       "error: found more JSON tokens after completing parsing"},
      {R"({"accessToken":"t")", "error: expected object key, found: None"},
      {R"({"accessToken":"t",])", "error: invalid JSON in cached SSO token file: "},
      {R"({"accessToken":"\q")" + ok_tail, "error: invalid JSON in cached SSO token file: "},
      {R"({"accessToken":"t","expiresAt":"99999-01-01T00:00:00Z"})", "error: invalid value"},
  };
  for (const auto& [doc, want] : cases) {
    std::string got = shown(parse_cached_sso_token(doc));
    // Compared by prefix, because several messages go on with details from the JSON or date parser
    // that the table leaves open.
    EXPECT_TRUE(got.starts_with(want)) << doc << "\n  got: " << got;
  }
}

TEST(SsoTokenCacheFile, AllFieldsAndRedactedDebugForm) {
  auto t = parse_cached_sso_token(
      R"({"accessToken":"AT-SECRET","clientId":"cid","clientSecret":"CS-SECRET",)"
      R"("expiresAt":"2024-05-01T12:00:00Z","refreshToken":"RT-SECRET","region":"eu-west-1",)"
      R"("registrationExpiresAt":"2024-06-01T00:00:00Z","startUrl":"https://s.example/start"})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(t->client_secret->expose_secret(), "CS-SECRET");
  EXPECT_EQ(t->refresh_token->expose_secret(), "RT-SECRET");
  EXPECT_EQ(t->expires_at, at(1714564800));
  EXPECT_EQ(t->registration_expires_at, at(1717200000));
  std::string d = ozm_tolvek_types::to_debug(*t);
  // The three secret values all contain "SECRET", so one search covers them. The client id and
  // start URL do not, and stay readable.
  EXPECT_EQ(d.find("SECRET"), std::string::npos) << d;
  EXPECT_EQ(d,
            "CachedSsoToken { access_token: \"** redacted **\", client_id: Some(\"cid\"), "
            "client_secret: \"** redacted **\", expires_at: \"2024-05-01T12:00:00Z\", "
            "refresh_token: \"** redacted **\", region: Some(\"eu-west-1\"), "
            "registration_expires_at: Some(\"2024-06-01T00:00:00Z\"), start_url: "
            "Some(\"https://s.example/start\") }");
}

TEST(SsoTokenCacheFile, WriterOrderAndRoundTrip) {
  // Unset optional fields are left out of the text instead of being written as null, and the quote
  // inside the token is escaped.
  CachedSsoToken only{Secret(std::string_view("a\"b")), {}, {}, at(1714564800), {}, {}, {}, {}};
  EXPECT_EQ(*cached_sso_token_json(only),
            R"({"accessToken":"a\"b","expiresAt":"2024-05-01T12:00:00Z"})");
  CachedSsoToken all{Secret(std::string_view("at")),
                     "cid",
                     Secret(std::string_view("cs")),
                     at(1714564800) + 500ms,
                     Secret(std::string_view("rt")),
                     "r",
                     at(1717200000),
                     "https://s"};
  // The required fields and the refresh token come first, then the remaining ones in alphabetical
  // order. The extra 500 ms appear as `.5`, with no trailing zeros.
  std::string text = *cached_sso_token_json(all);
  EXPECT_EQ(
      text,
      R"({"accessToken":"at","expiresAt":"2024-05-01T12:00:00.5Z","refreshToken":"rt",)"
      R"("clientId":"cid","clientSecret":"cs","registrationExpiresAt":"2024-06-01T00:00:00Z",)"
      R"("region":"r","startUrl":"https://s"})");
  // Writing the parsed token again must give the same text, which shows that no field, nor the
  // half second, is lost on the way.
  auto back = parse_cached_sso_token(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*cached_sso_token_json(*back), text);
}

// `home` has to stay declared before `home_` and `env_`, because members are initialised in
// declaration order and both of these read `home.dir`.
class SsoTokenCacheHome : public ::testing::Test {
 protected:
  std::filesystem::path cache_dir() const { return home.cache_dir(); }
  sso_home::Home home{false};
  std::filesystem::path home_ = home.dir;
  Env env_ = Env::fake({{"HOME", home.dir}});
};

TEST_F(SsoTokenCacheHome, SaveReplacesTheFileWithMode0600AndLoadReadsIt) {
  // Saving does not create the folder, so it is made here. The longer old contents would leave a
  // tail behind if the file were overwritten without being cut, and its mode 0644 must not survive
  // the save.
  std::filesystem::create_directories(cache_dir());
  std::string path = sso_token_cache_path("sess", home_.string());
  { std::ofstream(path) << "old contents that are much longer than the new ones will be"; }
  ::chmod(path.c_str(), 0644);
  CachedSsoToken t{Secret(std::string_view("at")), "cid", {}, at(1714564800), {}, {}, {}, {}};
  auto saved = run(save_cached_sso_token(env_, Fs::real(), "sess", t));
  ASSERT_TRUE(saved) << saved.error().to_string();
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  EXPECT_EQ(ss.str(),
            R"({"accessToken":"at","expiresAt":"2024-05-01T12:00:00Z","clientId":"cid"})");
  struct stat st {};
  // The mode is read back from the disk, since the file existed with wider permissions before the
  // save.
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file itself is in the folder: no temporary file was left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_dir()), {}), 1);
  auto loaded = run(load_cached_sso_token(env_, Fs::real(), "sess"));
  EXPECT_EQ(shown(loaded), "at");
  // A new file is 0600 as well.
  ASSERT_TRUE(run(save_cached_sso_token(env_, Fs::real(), "other", t)));
  ASSERT_EQ(::stat(sso_token_cache_path("other", home_.string()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SsoTokenCacheHome, MissingFolderHomeAndFileAreErrors) {
  CachedSsoToken t{Secret(std::string_view("at")), {}, {}, at(1714564800), {}, {}, {}, {}};
  std::string path = sso_token_cache_path("sess", home_.string());
  // The home has no cache folder, so the write fails; the error names the path, and the folder is
  // still absent afterwards.
  auto saved = run(save_cached_sso_token(env_, Fs::real(), "sess", t));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().to_string(), "failed to write `" + path + "`");
  EXPECT_FALSE(std::filesystem::exists(cache_dir())) << "the folder is not made";
  auto loaded = run(load_cached_sso_token(env_, Fs::real(), "sess"));
  // Cuts off the operating system's reason, which follows the path: 7 characters for "error: ", 15
  // for "failed to read ", then the path and its two backticks.
  EXPECT_EQ(shown(loaded).substr(0, 7 + 15 + path.size() + 2),
            "error: failed to read `" + path + "`");
  // With no `HOME` in the environment both calls fail before a path can be built.
  auto nohome = run(load_cached_sso_token(Env::fake({}), Fs::real(), "sess"));
  EXPECT_EQ(shown(nohome), "error: couldn't resolve a home directory");
  EXPECT_EQ(run(save_cached_sso_token(Env::fake({}), Fs::real(), "sess", t)).error().to_string(),
            "couldn't resolve a home directory");
}

TEST_F(SsoTokenCacheHome, FakeFileSystemKeepsWrites) {
  // The bare home has no cache folder, so this save would fail on the real disk. It succeeds
  // because the fake keeps the text in memory, where the load finds it.
  Fs fs = Fs::fake({});
  CachedSsoToken t{Secret(std::string_view("mem")), {}, {}, at(1714564800), {}, {}, {}, {}};
  ASSERT_TRUE(run(save_cached_sso_token(env_, fs, "s", t)));
  EXPECT_EQ(shown(run(load_cached_sso_token(env_, fs, "s"))), "mem");
}

}  // namespace
}  // namespace ozm_config::sso
