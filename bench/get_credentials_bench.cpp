// `get-credentials` as the cloud's tools run it, a whole process per call,
// beside a minimal credential helper (read the record, check its expiry,
// print it), and the SDK's credential_process load running it through the
// shell. Besides the wall time, `child_cpu_ms` is the CPU time (user and
// system) the child itself used per run, which a busy machine disturbs far
// less. The program run is MORVANE_BENCH_PROGRAM when set (the rows give it
// the build a user runs, which has no test hooks), else this build's.
//
// Without settings.json (a first start, or a user who never signed in) the
// command sends a warning event to the real management endpoint over https.
// Those rows run only where that host's name resolves to loopback alone
// (bench/get_credentials_rows.sh gives them a network namespace of their
// own and a hosts file that says so): BM_GetCredentialsOffline with nothing
// listening on 443, as on a machine whose connect is refused, and
// BM_GetCredentialsSilentTls with a listener there that takes the
// connection and the hello and never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "../src/app_info.h"
#include "ozm_config/credential_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string program() {
  const char* chosen = std::getenv("MORVANE_BENCH_PROGRAM");
  return chosen != nullptr && *chosen != '\0' ? chosen : MORVANE_PROGRAM;
}

struct Home {
  fs::path root;
  fs::path record;
  std::vector<std::string> env;

  explicit Home(bool with_settings = true) {
    std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::path data = root / ".local/share/com.zentariozm.morvane.monitor";
    fs::create_directories(data);
    record = data / "credentials_bench.json";
    std::ofstream(record)
        << R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",)"
           R"("SessionToken":"IQoJb3JpZ2luX2VjEXAMPLETOKEN","Expiration":"2100-01-02T03:04:05Z"})";
    // A signed-in user has settings; a missing file adds a warning event.
    if (with_settings) {
      fs::create_directories(root / ".config/com.zentariozm.morvane.monitor");
      std::ofstream(root / ".config/com.zentariozm.morvane.monitor/settings.json")
          << R"({"profiles":{"bench":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
             R"("autoLoginToRecentProfile":false,"appInstanceId":"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f"})";
    }
    // Nothing of a test's: the program runs as a user's does.
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.starts_with("HOME=") || kv.starts_with("XDG_") ||
          kv.starts_with("CONFIG_DIR_OVERRIDE=") || kv.starts_with("HOME_DIR_OVERRIDE=") ||
          kv.starts_with("MORVANE_TEST_") || kv.starts_with("SSL_CERT_") || kv.starts_with("OZM_"))
        continue;
      env.push_back(kv);
    }
    env.push_back("HOME=" + root.string());
    env.push_back("XDG_CONFIG_HOME=" + (root / ".config").string());
    env.push_back("XDG_DATA_HOME=" + (root / ".local/share").string());
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Home& home() {
  static Home h;
  return h;
}

Home& home_without_settings() {
  static Home h(false);
  return h;
}

// The host a start without settings sends its warning event to.
std::string management_host() {
  return std::string(vorn::kManagementLabel) + "." + std::string(vorn::kManagementHostPrefix) +
         ".us-west-2." + std::string(vorn::kCloudDomain);
}

// Why the management host may not be asked here, or "" when every address
// of it is this machine's loopback (so no run can reach the real service).
std::string off_loopback() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string host = management_host();
  if (::getaddrinfo(host.c_str(), "443", &hints, &found) != 0)
    return host + " does not resolve: run the row through bench/get_credentials_rows.sh";
  std::string why;
  for (addrinfo* a = found; a && why.empty(); a = a->ai_next) {
    const bool loopback =
        a->ai_family == AF_INET
            ? (ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr) >> 24) ==
                  127
            : a->ai_family == AF_INET6 &&
                  IN6_IS_ADDR_LOOPBACK(
                      &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if (!loopback)
      why = host + " resolves off this machine: run the row through bench/get_credentials_rows.sh";
  }
  ::freeaddrinfo(found);
  return why;
}

// Whether something takes connections on 127.0.0.1:443.
bool https_port_taken() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(443);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool taken = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return taken;
}

// Takes every connection on 127.0.0.1:443 and what the client sends, and
// answers nothing; a connection goes when its client hangs up.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(443);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
      error_ = std::string("cannot listen on 127.0.0.1:443: ") + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  const std::string& error() const { return error_; }

 private:
  void serve() {
    std::vector<pollfd> fds{{fd_, POLLIN, 0}};
    while (!stop_) {
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      for (std::size_t i = fds.size(); i-- > 1;) {
        if (fds[i].revents == 0) continue;
        char sink[4096];
        if (::read(fds[i].fd, sink, sizeof sink) <= 0) {
          ::close(fds[i].fd);
          fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      if (fds[0].revents & POLLIN)
        if (int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
          fds.push_back({c, POLLIN, 0});
    }
    for (std::size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
  }
  int fd_ = -1;
  std::string error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Adds the child's CPU time to `cpu_seconds`. Its own spawn: that time comes
// from wait4, which the shared test helper does not call.
bool run(const std::vector<std::string>& argv, double& cpu_seconds, Home& where = home()) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : where.env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  cpu_seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void program_runs(benchmark::State& state, Home& where,
                  std::vector<std::string> args = {"--profile", "bench"}) {
  std::vector<std::string> argv = {program(), "get-credentials"};
  argv.insert(argv.end(), args.begin(), args.end());
  double cpu = 0;
  for (auto _ : state)
    if (!run(argv, cpu, where)) state.SkipWithError("get-credentials failed");
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_GetCredentials(benchmark::State& state) {
  program_runs(state, home());
}

// `--profile=bench` is a form the executable leaves to the program module:
// the whole start (the module's load, its start, the command line) with
// nothing to report, what the offline row costs without its event.
void BM_GetCredentialsWholeStart(benchmark::State& state) {
  program_runs(state, home(), {"--profile=bench"});
}

void BM_GetCredentialsOffline(benchmark::State& state) {
  if (auto why = off_loopback(); !why.empty()) return state.SkipWithError(why.c_str());
  if (https_port_taken())
    return state.SkipWithError("something listens on 127.0.0.1:443, which this row needs closed");
  program_runs(state, home_without_settings());
}

void BM_GetCredentialsSilentTls(benchmark::State& state) {
  if (auto why = off_loopback(); !why.empty()) return state.SkipWithError(why.c_str());
  SilentListener silent;
  if (!silent.error().empty()) return state.SkipWithError(silent.error().c_str());
  program_runs(state, home_without_settings());
}

void BM_MinimalCredentialHelper(benchmark::State& state) {
  std::vector<std::string> argv = {MINIMAL_CREDENTIAL_HELPER, home().record.string()};
  double cpu = 0;
  for (auto _ : state)
    if (!run(argv, cpu)) state.SkipWithError("the minimal program failed");
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

// The load inherits this process's environment, so the home is set here.
void BM_CredentialProcessLoad(benchmark::State& state) {
  for (const auto& kv : home().env)
    if (auto eq = kv.find('='); kv.starts_with("HOME=") || kv.starts_with("XDG_"))
      ::setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
  for (const char* v : {"CONFIG_DIR_OVERRIDE", "HOME_DIR_OVERRIDE", "USER_TYPE"}) ::unsetenv(v);
  ozm_config::CredentialProcessProvider provider(
      ozm_config::SensitiveCommand(std::string("\"") + program() +
                                   "\" get-credentials --profile bench"),
      std::nullopt);
  boost::asio::io_context io;
  for (auto _ : state) {
    bool ok = false;
    boost::asio::co_spawn(
        io,
        [&]() -> ozm_tolvek_async::Future<bool> {
          auto r = co_await std::move(provider.provide_credentials()).future();
          co_return r.has_value();
        },
        [&](std::exception_ptr e, bool loaded) { ok = !e && loaded; });
    io.run();
    io.restart();
    if (!ok) state.SkipWithError("the credential_process load failed");
  }
}

}  // namespace

BENCHMARK(BM_CredentialProcessLoad)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_MinimalCredentialHelper)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetCredentials)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetCredentialsWholeStart)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetCredentialsOffline)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetCredentialsSilentTls)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
