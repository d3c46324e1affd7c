// A credential_process call (`get-credentials`) as the cloud's tools make it
// before every request: the real program in a child process, traced for the
// shared libraries it loads (LD_DEBUG) and the threads it starts (ptrace).
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/async_runtime.h"
#include "platform/http_client.h"
#include "support/child_env.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

using testsupport::kAppId;
constexpr const char* kRecord =
    R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret","SessionToken":"TOKENtoken",)"
    R"("Expiration":"2999-01-02T03:04:05Z"})";

struct Traced {
  int status = -1;
  int threads_started = 0;
  std::string out, err;

  // The files the dynamic loader opened, one "file=..." per line.
  std::string loaded() const {
    std::string files;
    for (size_t pos = err.find("file="); pos != std::string::npos; pos = err.find("file=", pos + 1))
      files += err.substr(pos, err.find_first_of(" \n", pos) - pos) + "\n";
    return files;
  }
  // The same files, each once.
  std::set<std::string> libraries() const {
    std::set<std::string> names;
    std::string files = loaded();
    for (size_t pos = 0; pos < files.size();) {
      size_t end = files.find('\n', pos);
      names.insert(files.substr(pos + 5, end - pos - 5));
      pos = end + 1;
    }
    return names;
  }
};

class LeanStart : public ::testing::Test {
 protected:
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path data_dir = home / ".local/share" / kAppId;
  fs::path config_dir = home / ".config" / kAppId;
  // Telemetry posts land here, never on the real endpoint.
  testsupport::LoopbackHttpServer telemetry;

  void SetUp() override {
    write_file(data_dir / "credentials_alpha.json", kRecord);
    write_file(data_dir / "credentials_old.json",
               R"({"Version":1,"AccessKeyId":"A","SecretAccessKey":"S","SessionToken":"T",)"
               R"("Expiration":"2001-01-02T03:04:05Z"})");
  }
  // A signed-in user's settings: nothing to warn about.
  void store_settings() {
    write_file(
        config_dir / "settings.json",
        R"({"profiles":{"alpha":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
        R"("autoLoginToRecentProfile":false,"appInstanceId":"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f"})");
  }
  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config_dir / "logs", ec))
      all += read_file(e.path());
    return all;
  }

  std::vector<std::string> environment(const std::map<std::string, std::string>& extra) const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::map<std::string, std::string> set = {
        // The leak check at exit stops the world with ptrace, which a traced
        // process cannot do.
        {"ASAN_OPTIONS",
         std::string(asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"},
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"MORVANE_TEST_TELEMETRY_ENDPOINT", telemetry.url("/2023-10-12/telemetry")},
        {"LD_DEBUG", "files"},
    };
    for (const auto& [k, v] : extra) set[k] = v;
    return testsupport::child_environment(set);
  }

  // Runs the program to its end under ptrace, counting every thread it
  // creates.
  Traced run(const std::vector<std::string>& args,
             const std::map<std::string, std::string>& extra_env = {}) const {
    return run_program(MORVANE_PROGRAM, args, extra_env);
  }
  Traced run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& extra_env) const {
    fs::path out_file = tmp / "stdout", err_file = tmp / "stderr";
    std::vector<std::string> env = environment(extra_env);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    testsupport::CStrings envp(env);

    Traced r;
    pid_t pid = fork();
    if (pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(o, 1);
      dup2(e, 2);
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    if (pid < 0) {
      ADD_FAILURE() << "cannot fork";
      return r;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool options_set = false;
    for (;;) {
      int st = 0;
      pid_t who = waitpid(-1, &st, __WALL | WNOHANG);
      if (who == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the program did not end";
          kill(pid, SIGKILL);
          while (waitpid(pid, &st, __WALL) == pid && !WIFEXITED(st) && !WIFSIGNALED(st)) {
          }
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (who < 0) {
        ADD_FAILURE() << "lost the traced program";
        break;
      }
      if (WIFEXITED(st) || WIFSIGNALED(st)) {
        if (who == pid) {
          r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          break;
        }
        continue;  // one of its threads ended
      }
      if (!WIFSTOPPED(st)) continue;
      int sig = WSTOPSIG(st);
      int deliver = 0;
      if (who == pid && !options_set) {
        // Stopped right after exec, before the loader ran.
        ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
                 reinterpret_cast<void*>(PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL));
        options_set = true;
      } else if ((st >> 16) == PTRACE_EVENT_CLONE) {
        ++r.threads_started;
      } else if (sig != SIGSTOP && sig != SIGTRAP) {
        deliver = sig;  // the program's own signal
      }
      ::ptrace(PTRACE_CONT, who, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    }
    r.out = read_file(out_file);
    r.err = read_file(err_file);
    return r;
  }
};

// The libraries that only some paths need (HTTP, digests, archives,
// international names) and what they bring along; none may be loaded by a
// credential_process call.
constexpr const char* kOnDemandLibraries[] = {
    "libcurl", "libnghttp2", "libssh",     "libkrb5", "libldap", "libpsl", "librtmp",
    "libssl",  "libcrypto",  "libarchive", "libxml2", "libicu",  "libidn2"};

TEST_F(LeanStart, CredentialProcessCallsLoadNoHttpLibraryAndStartNoThread) {
  store_settings();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"get-credentials", "--profile", "alpha"}, 0, std::string(kRecord) + "\n"},
      {{"get-credentials", "-p", "old"}, 1, ""},
      {{"get-credentials", "-p", "nobody"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    Traced r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    std::string files = r.loaded();
    ASSERT_THAT(files, HasSubstr("libc.so"));  // the loader trace is there at all
    for (const char* lib : kOnDemandLibraries) EXPECT_THAT(files, Not(HasSubstr(lib))) << lib;
#ifndef __SANITIZE_ADDRESS__
    // Everything else is linked in, the C++ runtime too (the sanitizer
    // build cannot link it so). The C++ runtime's float formatting takes its
    // rounding-mode calls from the C library's maths half.
    EXPECT_EQ(r.libraries(), (std::set<std::string>{"libc.so.6", "libm.so.6"}));
#endif
    EXPECT_EQ(r.threads_started, 0);
  }
  EXPECT_TRUE(telemetry.requests().empty());
}

// A start that does record an event (no settings file yet: a warning) sends
// it, and the same traces see the library and the sender's threads; so the
// checks above can fail.
TEST_F(LeanStart, AnEventToSendLoadsTheLibraryAndStartsTheSender) {
  Traced r = run({"get-credentials", "--profile", "alpha"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kRecord) + "\n");
  EXPECT_THAT(r.loaded(), HasSubstr("libcurl.so.4"));
  EXPECT_GT(r.threads_started, 0);
  ASSERT_TRUE(telemetry.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_THAT(telemetry.requests().front().body, HasSubstr("Error reading settings.json"));
}

constexpr const char* kHelperUrl = "MORVANE_TEST_LEAN_HELPER_URL";

// The rest of the line that begins with `prefix`.
std::string line_after(const std::string& text, const std::string& prefix) {
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (line.starts_with(prefix)) return std::string(line.substr(prefix.size()));
    pos = end + 1;
  }
  return "(no line " + prefix + ")";
}

platform::Task<platform::HttpResult> send_in_task(platform::HttpClient client,
                                                  platform::HttpRequest req) {
  co_return co_await client.send(std::move(req));
}

// Without a usable libcurl every request fails, naming the file and the
// reason, and nothing is sent. The requests are made in a helper process
// (this test program again): the library is loaded once per process.
TEST_F(LeanStart, WithoutAUsableLibraryRequestsFailWithTheReason) {
  fs::path missing = tmp / "nowhere/libcurl.so.4";
  struct Case {
    std::string library;
    std::string reason;
  } cases[] = {
      {missing.string(), "cannot load " + missing.string() + ": " + missing.string() +
                             ": cannot open shared object file: No such file "
                             "or directory"},
      {"libz.so.1", "cannot use libz.so.1: it has no curl_global_init"},
  };
  std::string self = fs::read_symlink("/proc/self/exe").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    Traced r = run_program(
        self, {"--gtest_filter=LeanStartHelper.SendsWithoutTheLibrary"},
        {{"MORVANE_TEST_CURL_LIBRARY", c.library}, {kHelperUrl, telemetry.url("/probe")}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(line_after(r.out, "blocking "), "Transfer: " + c.reason) << r.out;
    EXPECT_EQ(line_after(r.out, "awaited "), "Transfer: " + c.reason) << r.out;
    // Only the named file was tried; none of libcurl's own dependencies came in.
    EXPECT_THAT(r.loaded(), Not(HasSubstr("file=libcurl.so.4\n")));
    EXPECT_THAT(r.loaded(), Not(HasSubstr("libnghttp2")));
  }
  EXPECT_TRUE(telemetry.requests().empty());
}

}  // namespace

TEST(LeanStartHelper, SendsWithoutTheLibrary) {
  const char* url = std::getenv(kHelperUrl);
  if (url == nullptr)
    GTEST_SKIP()
        << "the helper process of LeanStart.WithoutAUsableLibraryRequestsFailWithTheReason";
  auto show = [](const platform::HttpResult& r) {
    if (r) return std::string("a response");
    return std::string(r.error().kind == platform::HttpError::Kind::Transfer ? "Transfer: "
                                                                             : "another kind: ") +
           r.error().message();
  };
  platform::HttpClient client;
  platform::HttpRequest req;
  req.url = url;
  std::string blocking = show(client.send_blocking(req));
  auto task = platform::runtime().spawn(send_in_task(client, req));
  auto awaited = task.wait();
  ASSERT_TRUE(awaited.has_value());
  std::printf("blocking %s\nawaited %s\n", blocking.c_str(), show(*awaited).c_str());
}
