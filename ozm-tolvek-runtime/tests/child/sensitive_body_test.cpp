// LOG_SENSITIVE_BODIES is read from the environment, so each value runs in a
// child process of its own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace {

// The child's output, or nullopt when it did not exit with 0.
std::optional<std::string> run_child(const std::string& mode, std::optional<std::string> value,
                                     const std::filesystem::path& out) {
  std::map<std::string, std::string> set;
  if (value) set["LOG_SENSITIVE_BODIES"] = *value;
  auto env = testsupport::child_environment(set);
  if (!value)
    std::erase_if(env,
                  [](const std::string& kv) { return kv.starts_with("LOG_SENSITIVE_BODIES="); });
  return testsupport::run_capture({LOG_BODY_CHILD, mode}, env, out);
}

}  // namespace

TEST(LogSensitiveBodies, EachValueInItsOwnProcess) {
  testsupport::TempDir dir;
  const std::string redacted = "response=** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true\n";
  const std::string body = "body=\"{\\\"token\\\":\\\"t0k\xEF\xBF\xBD\\\"}\"\n";
  struct Case {
    std::optional<std::string> value;
    bool shown;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false}, {"", false},    {"false", false}, {"1", false},   {"yes", false},
      {"true ", false},      {"true", true}, {"TRUE", true},   {"True", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    auto out = run_child("sensitive", c.value, dir.path() / "out.txt");
    ASSERT_TRUE(out);
    if (c.shown) {
      EXPECT_TRUE(out->starts_with("response=Response {")) << *out;
      EXPECT_TRUE(out->ends_with(body)) << *out;
    } else {
      EXPECT_EQ(*out, redacted);
    }
  }
  // A response that is not sensitive is shown whatever the variable says.
  for (const char* v : {"false", "true"}) {
    auto out = run_child("plain", std::string(v), dir.path() / "out.txt");
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ends_with(body)) << *out;
  }
}
