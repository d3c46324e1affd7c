/*
 * Checks how command-line arguments become one action: carry on in a start mode, create a profile,
 * or end with a message or an error. Most tests feed a table of argument lists to
 * handle_cli_matches and look at which alternative of the action comes back, then at its contents.
 * The last test also runs parse_command_line on the same arguments, because get-credentials has a
 * shortcut whose answers must be the same as those of the full parse. That test reads credential
 * files from a temporary data directory named by XDG_DATA_HOME.
 */
#include <gtest/gtest.h>

#include "app_info.h"
#include "cli.h"
#include "support/temp_dir.h"

namespace {

using namespace vorn::cli;

// Covers the arguments that let the program go on. Each must give a Continue whose mode holds the
// kind and one value: the profile for login and logout, the address for handle-url, and an empty
// text when there are no arguments.
TEST(CommandLine, ParsesEveryForm) {
  using K = StartMode::Kind;
  struct Case {
    std::vector<std::string> args;
    K kind;
    std::string value;
  } cases[] = {
      {{}, K::Normal, ""},
      {{"login", "-p", "alpha"}, K::Login, "alpha"},
      {{"login", "--profile", "\"alpha\""}, K::Login, "\"alpha\""},  // used unchanged
      {{"logout", "--profile=alpha"}, K::Logout, "alpha"},
      {{"handle-url", "--url", "morvane-cloud-monitor://x?a=b"},
       K::HandleUrl,
       "morvane-cloud-monitor://x?a=b"},
  };
  for (const auto& c : cases) {
    auto a = handle_cli_matches(c.args);
    auto* cont = std::get_if<Continue>(&a);
    // Stops at the first wrong alternative, as the lines below go through the pointer; the printed
    // arguments tell which row failed.
    ASSERT_NE(cont, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(cont->mode.kind, c.kind);
    EXPECT_EQ(cont->mode.value, c.value);
  }

  // Not a row of the table, since create-profile gives its own alternative with several fields.
  // The auto-login flag is left out here and must come back false, while the given flag comes back
  // true.
  auto create = handle_cli_matches({"create-profile", "--profile", "p", "--monitor-id", "m",
                                    "--monitor-url", "u", "--set-as-morvane-default"});
  auto* cp = std::get_if<CreateProfile>(&create);
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->profile, "p");
  EXPECT_EQ(cp->monitor_id, "m");
  EXPECT_EQ(cp->monitor_url, "u");
  EXPECT_FALSE(cp->enable_auto_login);
  EXPECT_TRUE(cp->set_as_morvane_default);
}

// Covers the arguments that end the program. Only the start of each text is compared, so a row can
// stop at the common prefix where the rest is the parser's own wording. The version wins over a
// command after it, and -h gives another opening line than --help at the top level but not under
// login.
TEST(CommandLine, EndingAnswers) {
  struct Case {
    std::vector<std::string> args;
    bool error;
    std::string starts_with;
  } cases[] = {
      {{"--version"}, false, "MorvaneCloudMonitor version 1.1.7"},
      {{"-v", "login", "-p", "x"}, false, "MorvaneCloudMonitor version 1.1.7"},
      {{"-h"}, false, "Interact with Morvane Cloud monitor from your desktop\n"},
      {{"--help"},
       false,
       "Application for interacting with Morvane Cloud monitor from your desktop\n"},
      {{"help"},
       false,
       "Application for interacting with Morvane Cloud monitor from your desktop\n"},
      {{"login", "-h"}, false, "Usage: login"},
      {{"login", "--help"}, false, "Usage: login"},
      {{"help", "login"}, false, "Usage: login"},
      {{"get-credentials", "--help"}, false, "Usage: get-credentials"},
      {{"login"}, true, "failed to parse CLI arguments: --profile is required"},
      {{"login", "-p"}, true, "failed to parse CLI arguments: "},
      {{"nonsense"}, true, "failed to parse CLI arguments: "},
      {{"--bogus"}, true, "failed to parse CLI arguments: "},
      {{"create-profile", "--profile", "p", "--monitor-id", "m"},
       true,
       "failed to parse CLI arguments: --monitor-url is required"},
      {{"login", "-p", "a", "logout", "-p", "b"}, true, "failed to parse CLI arguments: "},
      // A profile without a monitor id could not be shown in the interface.
      {{"create-profile", "--profile", "p", "--monitor-id", "", "--monitor-url",
        "https://s.us-west-2.morvanecloud.ozm.com"},
       true,
       "failed to parse CLI arguments: --monitor-id: must not be empty"},
  };
  for (const auto& c : cases) {
    auto a = handle_cli_matches(c.args);
    std::string text;
    if (c.error) {
      auto* e = std::get_if<ExitWithError>(&a);
      ASSERT_NE(e, nullptr) << testing::PrintToString(c.args);
      text = e->text;
    } else {
      auto* m = std::get_if<ExitWithMessage>(&a);
      ASSERT_NE(m, nullptr) << testing::PrintToString(c.args);
      text = m->text;
      EXPECT_FALSE(text.ends_with("\n"));
    }
    EXPECT_TRUE(text.starts_with(c.starts_with))
        << testing::PrintToString(c.args) << "\n  got: " << text;
  }
}

// get-credentials answered without the full definition gives what the full
// parse gives, and every form it does not take is left to the full parse.
TEST(CommandLine, PlainGetCredentialsMatchesTheFullParse) {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv data("XDG_DATA_HOME", tmp.path().string());
  // The two files differ only in their expiry: 2999 lies ahead, so alpha answers with its
  // credentials, while 2001 has passed, so old answers with a text about expiry.
  testsupport::write_file(
      tmp / (std::string(vorn::kAppIdentifier) + "/credentials_alpha.json"),
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T",)"
      R"("Expiration":"2999-01-02T03:04:05Z"})");
  testsupport::write_file(
      tmp / (std::string(vorn::kAppIdentifier) + "/credentials_old.json"),
      R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T",)"
      R"("Expiration":"2001-01-02T03:04:05Z"})");
  struct Case {
    std::vector<std::string> args;
    // A value means the shortcut takes the call, even for a profile with no file, such as
    // "missing", whose answer must then match too. None covers joined forms, a value that is empty
    // or reads as an option or command, and anything before or after the plain three arguments.
    std::optional<std::string> plain;  // the profile the shortcut answers for
  } cases[] = {
      {{"get-credentials", "--profile", "alpha"}, "alpha"},
      {{"get-credentials", "-p", "alpha"}, "alpha"},
      {{"get-credentials", "-p", "old"}, "old"},
      {{"get-credentials", "-p", "missing"}, "missing"},
      {{"get-credentials", "-p", "bad name!"}, "bad name!"},
      {{"get-credentials", "-p", "\"alpha\""}, "\"alpha\""},
      {{"get-credentials", "--profile=alpha"}, std::nullopt},
      {{"get-credentials", "-palpha"}, std::nullopt},
      {{"get-credentials", "-p", "-v"}, std::nullopt},
      {{"get-credentials", "-p", "--help"}, std::nullopt},
      {{"get-credentials", "-p", ""}, std::nullopt},
      {{"get-credentials", "-p", "login"}, std::nullopt},
      {{"get-credentials", "-p", "alpha", "-v"}, std::nullopt},
      {{"-v", "get-credentials", "-p", "alpha"}, std::nullopt},
      {{"get-credentials", "--url", "alpha"}, std::nullopt},
      {{"login", "-p", "alpha"}, std::nullopt},
      {{"get-credentials"}, std::nullopt},
  };
  // Turns an action into comparable text. The prefix keeps a message and an error with the same
  // words apart, and the last return spells out std::string because all returns of the lambda must
  // have one type.
  auto text = [](const CliAction& a) {
    if (auto* m = std::get_if<ExitWithMessage>(&a)) return "out: " + m->text;
    if (auto* e = std::get_if<ExitWithError>(&a)) return "err: " + e->text;
    return std::string("other");
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain_get_credentials_profile(c.args), c.plain) << testing::PrintToString(c.args);
    auto shortcut = handle_cli_matches(c.args);
    auto full = parse_command_line(c.args);
    // For the login row both texts are just "other", so the index is what shows that the two
    // actions are of the same kind.
    EXPECT_EQ(shortcut.index(), full.index()) << testing::PrintToString(c.args);
    EXPECT_EQ(text(shortcut), text(full)) << testing::PrintToString(c.args);
  }
  // The answers themselves, so the comparison above compares something.
  EXPECT_TRUE(text(handle_cli_matches({"get-credentials", "-p", "alpha"}))
                  .starts_with("out: {\"Version\":1,\"AccessKeyId\":\"A\""));
  // Looked for anywhere in the text, as the word does not open the answer.
  EXPECT_TRUE(text(handle_cli_matches({"get-credentials", "-p", "old"})).find("expired") !=
              std::string::npos);
}

}  // namespace
