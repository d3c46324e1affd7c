// What a core of `get-credentials` taken at its exit holds: the real program
// in a child process under the debugger, stopped as it enters the system
// call that ends it, its memory and registers written out whole (gcore) and
// scanned for what the stored record holds. The buffers that carried the
// record in and out, and the vector registers its copies went through, are
// wiped by then; only a control the scan must find is left.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A value of a real token's length and alphabet, none of its 14-byte runs
// repeated.
std::string long_value(std::size_t length, std::uint32_t seed) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(length);
  std::uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
  while (out.size() < length) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out += kAlphabet[(x >> 29) % kAlphabet.size()];
  }
  return out;
}

// free() writes its own words over the first 16 bytes of a chunk it takes
// back, so a freed copy is found by what follows them: every 14-byte run of
// a value that starts past its first 16 bytes, counted wherever it occurs.
constexpr std::size_t kPiece = 14;
constexpr std::size_t kOverwritten = 16;

struct PieceCount {
  std::size_t pieces = 0;  // runs of the value looked for
  std::size_t found = 0;   // of them, those found at least once
  std::size_t hits = 0;    // their occurrences in all
};

std::vector<PieceCount> count_pieces(std::string_view all,
                                     const std::vector<std::string_view>& values) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> owners;
  std::vector<PieceCount> counts(values.size());
  for (std::size_t v = 0; v < values.size(); ++v)
    for (std::size_t at = kOverwritten; at + kPiece <= values[v].size(); ++at) {
      owners[values[v].substr(at, kPiece)].push_back(v);
      ++counts[v].pieces;
    }
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t at = 0; at + kPiece <= all.size(); ++at) {
    auto it = owners.find(all.substr(at, kPiece));
    if (it == owners.end()) continue;
    bool first = seen[it->first]++ == 0;
    for (std::size_t v : it->second) {
      ++counts[v].hits;
      if (first) ++counts[v].found;
    }
  }
  return counts;
}

class CredentialsCore : public ::testing::Test {
 protected:
  testsupport::TempDir tmp;
  fs::path home = tmp / "home";

  void SetUp() override {
    store_record(kAccessKeyId, kSecretKey, kSessionToken, kUnprinted);
    // Settings as a signed-in user has them: no event to send.
    testsupport::write_file(
        home / ".config" / testsupport::kAppId / "settings.json",
        R"({"profiles":{"alpha":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
        R"("autoLoginToRecentProfile":false,"appInstanceId":"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f"})");
  }

  void store_record(std::string_view akid, std::string_view secret, std::string_view token,
                    std::string_view unprinted) const {
    testsupport::write_file(home / ".local/share" / testsupport::kAppId / "credentials_alpha.json",
                            std::string(R"({"Version":1,"AccessKeyId":")") + std::string(akid) +
                                R"(","SecretAccessKey":")" + std::string(secret) +
                                R"(","SessionToken":")" + std::string(token) + R"(","Note":")" +
                                std::string(unprinted) +
                                R"(","Expiration":"2999-01-02T03:04:05Z"})");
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

// Values of a real session token's length and longer, and a long field it
// never prints: nothing of them is left past the first bytes of a freed
// block either, on either road.
TEST_F(CredentialsCore, AtTheExitHoldsNoPieceOfALongSecretOrField) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "a core of the address checker's build is too large to write";
#endif
  // A key id of its real length (20) has no run past the first 16 bytes: the
  // test above finds it whole.
  const std::string akid = long_value(20, 1), secret = long_value(40, 2);
  for (std::size_t length : {std::size_t{1000}, std::size_t{5000}})
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get-credentials", "-p", "alpha"},
          {"get-credentials", "--profile=alpha"}}) {
      SCOPED_TRACE(testing::Message() << args.back() << ", values of " << length << " bytes");
      const std::string token = long_value(length, 3 + length);
      const std::string unprinted = long_value(length, 4 + length);
      store_record(akid, secret, token, unprinted);
      Taken t = take_core(args);
      ASSERT_TRUE(t.run.exited(0)) << t.run.describe() << "\n" << t.run.out << t.run.err;
      EXPECT_THAT(t.run.out, HasSubstr(token));
      EXPECT_THAT(t.run.out, HasSubstr("exit_group"));
      ASSERT_FALSE(t.core.empty()) << "no core written:\n" << t.run.out << t.run.err;
      const std::vector<std::string_view> values = {secret, token, unprinted, kControl};
      const char* names[] = {"SecretAccessKey", "SessionToken", "Note", "control"};
      std::vector<PieceCount> counts = count_pieces(t.core, values);
      EXPECT_GE(counts.back().found, 1u) << "the scan does not see the process's memory";
      for (std::size_t v = 0; v + 1 < values.size(); ++v)
        EXPECT_EQ(counts[v].hits, 0u)
            << names[v] << ": " << counts[v].found << " of its " << counts[v].pieces
            << " pieces found, " << counts[v].hits << " times in all";
    }
}

}  // namespace
