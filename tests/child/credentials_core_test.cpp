// What a core of `get-credentials` taken at its exit holds: the real program
// in a child process under the debugger, stopped as it enters the system
// call that ends it, its memory and registers written out whole (gcore) and
// scanned for what the stored record holds. The buffers that carried the
// record in and out, and the vector registers its copies went through, are
// wiped by then; only a control the scan must find is left.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_env.h"
#include "support/run_capture.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

constexpr std::string_view kAccessKeyId = "AKID-in-the-core-3c81f0a94e27";
constexpr std::string_view kSecretKey = "secret-key-in-the-core-b72e094d15a6";
constexpr std::string_view kSessionToken = "session-token-in-the-core-58d1a3f07c9e";
// A field the reader passes over and the record never prints.
constexpr std::string_view kUnprinted = "unprinted-field-in-the-core-0e6b94c2d7a1";
// In the child's environment, on the stack it still has at the exit.
constexpr std::string_view kControl = "scan-control-in-the-core-9f4a27e6c03b";

int count(std::string_view all, std::string_view needle) {
  int n = 0;
  for (auto at = all.find(needle); at != std::string_view::npos; at = all.find(needle, at + 1)) ++n;
  return n;
}

class CredentialsCore : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  fs::path home = tmp / "home";

  void SetUp() override {
    testsupport::write_file(
        home / ".local/share" / testsupport::kAppId / "credentials_alpha.json",
        std::string(R"({"Version":1,"AccessKeyId":")") + std::string(kAccessKeyId) +
            R"(","SecretAccessKey":")" + std::string(kSecretKey) + R"(","SessionToken":")" +
            std::string(kSessionToken) + R"(","Note":")" + std::string(kUnprinted) +
            R"(","Expiration":"2999-01-02T03:04:05Z"})");
    // Settings as a signed-in user has them: no event to send.
    testsupport::write_file(
        home / ".config" / testsupport::kAppId / "settings.json",
        R"({"profiles":{"alpha":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
        R"("autoLoginToRecentProfile":false,"appInstanceId":"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f"})");
  }

  // The core's bytes, and what the program and the debugger printed.
  struct Taken {
    std::string core;
    testsupport::Outcome run;
  };
  Taken take_core(const std::vector<std::string>& args) const {
    const fs::path core = tmp / "core";
    fs::remove(core);
    // No symbols are read: the stop is at the system call, and a core
    // needs only the mappings.
    std::vector<std::string> argv = {"gdb",    "-batch",
                                     "-nx",    "--readnever",
                                     "-iex",   "set debuginfod enabled off",
                                     "-ex",    "set startup-with-shell off",
                                     "-ex",    "set auto-solib-add off",
                                     "-ex",    "catch syscall exit_group",
                                     "-ex",    "run",
                                     "-ex",    "gcore " + core.string(),
                                     "-ex",    "kill",
                                     "--args", MORVANE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Taken t;
    t.run = testsupport::run(
        {.argv = argv,
         .env = testsupport::child_environment({
             {"HOME", home.string()},
             {"XDG_CONFIG_HOME", (home / ".config").string()},
             {"XDG_DATA_HOME", (home / ".local/share").string()},
             {"MORVANE_TEST_TELEMETRY_ENDPOINT", "https://127.0.0.1:9/2023-10-12/telemetry"},
             {"MORVANE_CORE_SCAN_CONTROL", std::string(kControl)},
         }),
         .timeout = std::chrono::seconds(120)});
    if (fs::exists(core)) t.core = testsupport::read_file(core);
    return t;
  }
};

// The executable's own answer and the whole start's (a form the executable
// leaves to the program module): neither leaves the record's secrets, or a
// field of the file it never prints, in the memory or the registers it
// still holds at its exit.
TEST_F(CredentialsCore, AtTheExitHoldsNoSecretOfTheRecordItPrinted) {
#ifdef __SANITIZE_ADDRESS__
  // The address checker's shadow alone would make a core of terabytes.
  GTEST_SKIP() << "a core of the address checker's build is too large to write";
#endif
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"get-credentials", "-p", "alpha"},
        {"get-credentials", "--profile=alpha"}}) {
    SCOPED_TRACE(args.back());
    Taken t = take_core(args);
    ASSERT_TRUE(t.run.exited(0)) << t.run.describe() << "\n" << t.run.out << t.run.err;
    // The program ran to its answer, and the stop came before its end.
    EXPECT_THAT(t.run.out, HasSubstr(std::string(kSecretKey)));
    EXPECT_THAT(t.run.out, HasSubstr("exit_group"));
    ASSERT_FALSE(t.core.empty()) << "no core written:\n" << t.run.out << t.run.err;
    EXPECT_GE(count(t.core, kControl), 1) << "the scan does not see the process's memory";
    for (std::string_view secret : {kAccessKeyId, kSecretKey, kSessionToken, kUnprinted})
      EXPECT_EQ(count(t.core, secret), 0) << secret;
  }
}

}  // namespace
