// The shell allow-list of the program's context and the open facility:
// whole-argument validators, exact fixed arguments, and the argument count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/shell_scope.h"

namespace {

// A full argument list that passes as it stands: 14 entries, fixed words and flags with a value
// after each flag. A case overrides just the value it wants to test, so a refusal can be put down
// to that value.
std::vector<std::string> job(std::string conflict = "skip", std::string output = "JSON",
                             std::string profile = "p1", std::string farm = "farm-1",
                             std::string queue = "queue-1", std::string id = "job-1") {
  return {"job",
          "download-output",
          "--conflict-resolution",
          conflict,
          "--output",
          output,
          "--profile",
          profile,
          "--farm-id",
          farm,
          "--queue-id",
          queue,
          "--job-id",
          id};
}

// "JSONX" and "xJSON" both contain the accepted word, so they fail only because a validator must
// match the whole argument. Profiles may hold dots and "@" but no whitespace, and may not be
// empty; ids take letters, digits and hyphens, so "farm_1" and "job-1;rm" are refused.
TEST(FrameworkShell, DownloadArgumentsMatchTheirValidatorsWhole) {
  auto ctx = vorn::build_app_context();
  struct Case {
    std::vector<std::string> args;
    bool allowed;
  } cases[] = {
      {job(), true},
      {job("overwrite", "JSON", "my.profile@x"), true},
      {job("skip", "JSONX"), false},
      {job("skip", "xJSON"), false},
      {job("skip", "json"), false},
      {job("skip", "JSON", "two words"), false},
      {job("skip", "JSON", "tab\there"), false},
      {job("skip", "JSON", ""), false},
      {job("a b"), false},
      {job("skip", "JSON", "p1", "farm_1"), false},
      {job("skip", "JSON", "p1", "farm/1"), false},
      {job("skip", "JSON", "p1", "farm-1", "queue-1", "job-1;rm"), false},
      {job("skip", "JSON", "p1", "farm-1", "queue-1", "ABC-123-def"), true},
      {{"job", "download-output"}, false},
  };
  for (auto& c : cases) {
    auto r = framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-job",
                                            c.args, "/res");
    EXPECT_EQ(r.has_value(), c.allowed) << ::testing::PrintToString(c.args);
  }
  auto fixed_changed = job();
  // Entry 1 is a fixed word, which must be equal to the listed one; a longer word that starts with
  // it is refused.
  fixed_changed[1] = "download-outputs";
  EXPECT_FALSE(framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-job",
                                              fixed_changed, "/r"));
}

TEST(FrameworkShell, StepAndTaskAddTheirIdsAndTheProgramIsTheResourceClient) {
  auto ctx = vorn::build_app_context();
  auto step = job();
  // Each level extends the one before: 14 arguments for a job, 16 for a step, 18 for a task.
  step.insert(step.end(), {"--step-id", "step-1"});
  auto task = step;
  task.insert(task.end(), {"--task-id", "task-1"});
  auto r = framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-task", task,
                                          "/opt/res");
  ASSERT_TRUE(r) << r.error();
  // The result is a full command line: first the client's path under the resource folder passed
  // in, then the caller's arguments unchanged and in order.
  EXPECT_EQ(r->front(), "/opt/res/morvane-client/morvane");
  EXPECT_EQ(std::vector<std::string>(r->begin() + 1, r->end()), task);
  EXPECT_TRUE(framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-step",
                                             step, "/r"));
  // The 18 task arguments begin with a valid step request, but the two left over are enough to
  // refuse it.
  EXPECT_FALSE(framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-step",
                                              task, "/r"));
  // The last entry is the task id, and the space breaks its validator.
  task.back() = "task 1";
  EXPECT_FALSE(framework::check_shell_request(ctx.shell_allow_list, "run-morvane-download-task",
                                              task, "/r"));
}

// This entry has fixed words only, so exactly these three arguments pass; one more or fewer is
// refused.
TEST(FrameworkShell, SubmitTakesNoValuesAndUnknownProgramsAreRefused) {
  auto ctx = vorn::build_app_context();
  EXPECT_TRUE(framework::check_shell_request(ctx.shell_allow_list, "submit-job-bundle",
                                             {"bundle", "gui-submit", "--browse"}, "/r"));
  EXPECT_FALSE(framework::check_shell_request(ctx.shell_allow_list, "submit-job-bundle",
                                              {"bundle", "gui-submit", "--browse", "x"}, "/r"));
  EXPECT_FALSE(
      framework::check_shell_request(ctx.shell_allow_list, "submit-job-bundle", {"bundle"}, "/r"));
  // The name is looked up in the allow-list before it can mean a program, so a shell on the
  // system's path is not reachable by its name.
  auto unknown = framework::check_shell_request(ctx.shell_allow_list, "sh", {"-c", "id"}, "/r");
  ASSERT_FALSE(unknown);
  EXPECT_THAT(unknown.error(), ::testing::HasSubstr("not allowed"));
}

TEST(FrameworkShell, OpenTakesWebMailAndPhoneTargetsOnly) {
  auto ctx = vorn::build_app_context();
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://docs.example.com/page", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"morvane-app://localhost/", false},
      {"https://x", false},
  };
  for (auto& c : cases)
    EXPECT_EQ(framework::open_target_allowed(ctx.open_pattern, c.target), c.allowed) << c.target;
}

}  // namespace
