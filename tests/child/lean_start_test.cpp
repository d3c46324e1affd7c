// A credential_process call (`get-credentials`) as the cloud's tools make it
// before every request: the real program in a child process, traced for the
// shared libraries it loads (LD_DEBUG) and the threads it starts (ptrace).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_info.h"
#include "platform/async_runtime.h"
#include "net/http_client.h"
#include "support/child_env.h"
#include "support/loopback_http_server.h"
#include "support/loopback_port.h"
#include "support/run_capture.h"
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
  // creates. Its own fork: the child asks to be traced before its exec.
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
      {{"--version"},
       0,
       std::string(vorn::kProductName) + " version " + std::string(vorn::kAppVersion) + "\n"},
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
    // build cannot link it so), and the rest of the program, its module, is
    // not loaded. Nothing on this path calls the C library's maths half, but
    // a batch of sources compiled as one brings its references along, and
    // the link drops the code after it has named the library.
    std::set<std::string> libs = r.libraries();
    libs.erase("libm.so.6");
    EXPECT_EQ(libs, (std::set<std::string>{"libc.so.6"}));
#endif
    EXPECT_EQ(r.threads_started, 0);
  }
  EXPECT_TRUE(telemetry.requests().empty());
}

// A start that does record an event (no settings file yet: a warning) sends
// it, and the same traces see the module; so the checks above can fail. The
// endpoint here is plain http, which needs neither TLS nor HTTP/2. The
// sender runs on the main thread, while the exit waits for it: an address that needs no lookup starts no thread.
TEST_F(LeanStart, AnEventToSendLoadsTheLibraryAndStartsTheSender) {
  Traced r = run({"get-credentials", "--profile", "alpha"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kRecord) + "\n");
  // The whole start, from the program module, took it.
  EXPECT_THAT(r.loaded(), HasSubstr("libmorvane-app.so"));
  for (const char* lib : {"libssl.so.3", "libcrypto.so.3", "libnghttp2.so.14"})
    EXPECT_THAT(r.loaded(), Not(HasSubstr(lib))) << lib;
  EXPECT_THAT(r.loaded(), Not(HasSubstr("libcurl")));
#ifndef __SANITIZE_ADDRESS__
  // The module links the C++ runtime in, and opens the pattern engine, which
  // brings the shared one, only for a pattern: this start matches none.
  for (const char* lib : {"libmorvane-regex.so", "libre2.so", "libstdc++.so", "libgcc_s.so"})
    EXPECT_THAT(r.loaded(), Not(HasSubstr(lib))) << lib;
#endif
  EXPECT_EQ(r.threads_started, 0);
  ASSERT_TRUE(telemetry.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_THAT(telemetry.requests().front().body, HasSubstr("Error reading settings.json"));
}

// Without settings.json the warning event goes to the real management
// endpoint over https. Where no connection is made (an offline machine: the
// connect is refused) nothing of TLS is loaded; where the connect succeeds
// the TLS libraries come in, so the first case can fail.
TEST_F(LeanStart, AnEventWhoseConnectIsRefusedLoadsNoTlsLibrary) {
  const std::string host = std::string(vorn::kManagementLabel) + "." +
                           std::string(vorn::kManagementHostPrefix) + ".us-west-2." +
                           std::string(vorn::kCloudDomain);
  for (bool listening : {false, true}) {
    SCOPED_TRACE(listening ? "a silent listener" : "nothing listening");
    testsupport::LoopbackPort port(listening);
    Traced r =
        run({"get-credentials", "--profile", "alpha"},
            {{"MORVANE_TEST_TELEMETRY_ENDPOINT", "https://" + host + "/2023-10-12/telemetry"},
             {"MORVANE_TEST_HOST_MAP", host + "=" + port.address()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(kRecord) + "\n");
    EXPECT_THAT(r.loaded(), HasSubstr("libmorvane-app.so"));
    EXPECT_EQ(r.threads_started, 0);  // the sender ran on the main thread
    for (const char* lib : {"libssl.so.3", "libcrypto.so.3", "libnghttp2.so.14"}) {
      if (listening)
        EXPECT_THAT(r.loaded(), HasSubstr(lib)) << lib;
      else
        EXPECT_THAT(r.loaded(), Not(HasSubstr(lib))) << lib;
    }
  }
  EXPECT_TRUE(telemetry.requests().empty());
}

// The executable answers get-credentials without its program module; every
// other start needs the module and says so when it is not beside it.
TEST_F(LeanStart, AnExecutableWithoutItsModuleAnswersOnlyItsOwnPath) {
  store_settings();
  fs::path alone = tmp / "alone/morvane-cloud-monitor";
  fs::create_directories(alone.parent_path());
  fs::copy_file(MORVANE_PROGRAM, alone);
  Traced r = run_program(alone.string(), {"get-credentials", "-p", "alpha"}, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(kRecord) + "\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"get-credentials", "--profile=alpha"}}) {
    SCOPED_TRACE(args.back());
    r = run_program(alone.string(), args, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("Could not load the program module libmorvane-app.so: "));
  }
}

// The compiler's own processor probe runs at the start of every image that
// links it, which a credential_process call pays each time; what the
// program asks of the processor it reads from what the C library found at
// load.
TEST_F(LeanStart, NoImageOfTheProgramCarriesTheCompilersProcessorProbe) {
  const fs::path dir = fs::path(MORVANE_PROGRAM).parent_path();
  // Each with a symbol it has, so the listing is known to be read at all.
  for (const auto& [image, own] : {std::pair{fs::path(MORVANE_PROGRAM), " main\n"},
                                   std::pair{dir / vorn::kAppModuleName, " morvane_app_run\n"}}) {
    SCOPED_TRACE(image.string());
    auto r = testsupport::run({.argv = {"nm", image.string()}});
    ASSERT_TRUE(r.exited(0)) << r.describe() << r.err;
    ASSERT_THAT(r.out, HasSubstr(own));
    std::string probe;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.ends_with(" __cpu_indicator_init") || line.ends_with(" __cpu_model"))
        probe += line + "\n";
    EXPECT_EQ(probe, "");
  }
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

// A client made, then a plain http request, then an https one whose
// connect is refused, then one that connects: the TLS and HTTP/2 libraries
// come in with the first connection that needs TLS, not before. In a helper
// process (this test program again), whose loader trace is marked where
// each step begins.
TEST_F(LeanStart, TheHttpLibrariesAreOpenedByTheFirstConnectionThatNeedsTls) {
  std::string self = fs::read_symlink("/proc/self/exe").string();
  Traced r = run_program(self, {"--gtest_filter=LeanStartHelper.MakesAClientThenSends"},
                         {{kHelperUrl, telemetry.url("/probe")}, {"MORVANE_TEST_HOST_MAP", ""}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(line_after(r.out, "sent "), "200") << r.out;
  EXPECT_EQ(line_after(r.out, "refused "), "failed") << r.out;
  EXPECT_EQ(line_after(r.out, "https "), "failed") << r.out;  // the peer hangs up
  const auto made = r.err.find("helper: client made\n");
  const auto sent = r.err.find("helper: request sent\n");
  const auto refused = r.err.find("helper: refused https request sent\n");
  const auto tls = r.err.find("helper: https request sent\n");
  ASSERT_NE(made, std::string::npos) << r.err;
  ASSERT_NE(sent, std::string::npos) << r.err;
  ASSERT_NE(refused, std::string::npos) << r.err;
  ASSERT_NE(tls, std::string::npos) << r.err;
  Traced before = r, plain = r, unconnected = r, secure = r;
  before.err = r.err.substr(0, made);
  plain.err = r.err.substr(made, sent - made);
  unconnected.err = r.err.substr(sent, refused - sent);
  secure.err = r.err.substr(refused, tls - refused);
  for (const char* lib : {"libssl.so", "libcrypto.so", "libnghttp2"}) {
    EXPECT_THAT(before.loaded(), Not(HasSubstr(lib))) << lib;
    EXPECT_THAT(plain.loaded(), Not(HasSubstr(lib))) << lib;
    EXPECT_THAT(unconnected.loaded(), Not(HasSubstr(lib))) << lib;
    EXPECT_THAT(secure.loaded(), HasSubstr(lib)) << lib;
  }
  EXPECT_THAT(r.loaded(), Not(HasSubstr("libcurl")));
  // The runtime's workers (and the helper's listener): the count sees them.
  EXPECT_GE(r.threads_started, 2);
  ASSERT_TRUE(telemetry.wait_for_requests(1, std::chrono::seconds(5)));
}

}  // namespace

TEST(LeanStartHelper, MakesAClientThenSends) {
  const char* url = std::getenv(kHelperUrl);
  if (url == nullptr)
    GTEST_SKIP() << "the helper process of LeanStart.TheHttpLibrariesAreOpenedByTheFirstConnection";
  net::HttpClient client;
  std::fputs("helper: client made\n", stderr);
  std::fflush(stderr);
  net::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(10);
  auto r = client.send_blocking(req);
  std::fputs("helper: request sent\n", stderr);
  std::fflush(stderr);
  std::printf("sent %s\n", r ? std::to_string(r->status).c_str() : r.error().message().c_str());
  // An https destination on a closed loopback port: the connection is
  // refused at once, before anything of TLS is needed.
  req.url = "https://127.0.0.1:9/probe";
  auto refused = client.send_blocking(req);
  std::fputs("helper: refused https request sent\n", stderr);
  std::fflush(stderr);
  std::printf("refused %s\n", refused ? "answered" : "failed");
  // A listener that takes the connection and hangs up: the socket connects,
  // the handshake starts and meets the end of the stream.
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
      ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  std::thread closer([l] {
    pollfd p{l, POLLIN, 0};
    if (::poll(&p, 1, 10000) == 1)
      if (int c = ::accept(l, nullptr, nullptr); c >= 0) ::close(c);
  });
  req.url = "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/probe";
  auto t = client.send_blocking(req);
  closer.join();
  ::close(l);
  std::fputs("helper: https request sent\n", stderr);
  std::fflush(stderr);
  std::printf("https %s\n", t ? "answered" : "failed");
}
