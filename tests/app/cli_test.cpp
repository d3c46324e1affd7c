#include <gtest/gtest.h>

#include "cli.h"

namespace {

using namespace vorn::cli;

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
    ASSERT_NE(cont, nullptr) << testing::PrintToString(c.args);
    EXPECT_EQ(cont->mode.kind, c.kind);
    EXPECT_EQ(cont->mode.value, c.value);
  }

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

TEST(CommandLine, EndingAnswers) {
  struct Case {
    std::vector<std::string> args;
    bool error;
    std::string starts_with;
  } cases[] = {
      {{"--version"}, false, "MorvaneCloudMonitor version 1.1.7"},
      {{"-v", "login", "-p", "x"}, false, "MorvaneCloudMonitor version 1.1.7"},
      {{"--help"},
       false,
       "Application for interacting with Morvane Cloud monitor from your desktop"},
      {{"help"}, false, "Application for interacting with Morvane Cloud monitor from your desktop"},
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

}  // namespace
