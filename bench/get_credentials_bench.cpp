// `get-credentials` as the cloud's tools run it, a whole process per call,
// beside a minimal credential helper (read the record, check its expiry,
// print it), and the SDK's credential_process load running it through the
// shell. Besides the wall time, `child_cpu_ms` is the CPU time (user and
// system) the child itself used per run, which a busy machine disturbs far
// less.
//
// Without settings.json (a first start, or a user who never signed in) the
// command sends a warning event: BM_GetCredentialsNoSettings posts it to a
// loopback endpoint that answers at once (its ratio to the minimal helper,
// goal 3x), BM_GetCredentialsSilentEndpoint to one that takes the POST and
// never answers (goal under 300 ms a run). Both endpoints need a build with
// the test hooks.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "ozm_config/credential_process.h"
#include "support/loopback_http_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Home {
  fs::path root;
  fs::path record;
  std::vector<std::string> env;

  // `telemetry`: the endpoint of a home without settings.json.
  explicit Home(std::optional<std::string> telemetry = std::nullopt) {
    std::string tmpl = (fs::temp_directory_path() / "morvane-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    fs::path data = root / ".local/share/com.zentariozm.morvane.monitor";
    fs::create_directories(data);
    record = data / "credentials_bench.json";
    std::ofstream(record)
        << R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",)"
           R"("SessionToken":"IQoJb3JpZ2luX2VjEXAMPLETOKEN","Expiration":"2100-01-02T03:04:05Z"})";
    // A signed-in user has settings; a missing file adds a warning event.
    if (!telemetry) {
      fs::create_directories(root / ".config/com.zentariozm.morvane.monitor");
      std::ofstream(root / ".config/com.zentariozm.morvane.monitor/settings.json")
          << R"({"profiles":{"bench":{"id":"m-1","url":"https://s.us-west-2.morvanecloud.ozm.com/","name":"s"}},)"
             R"("autoLoginToRecentProfile":false,"appInstanceId":"0b7e1b52-6a53-4f38-9d3e-1d6c4b0c1a2f"})";
    }
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      if (kv.starts_with("HOME=") || kv.starts_with("XDG_") ||
          kv.starts_with("CONFIG_DIR_OVERRIDE=") || kv.starts_with("HOME_DIR_OVERRIDE=") ||
          kv.starts_with("MORVANE_TEST_TELEMETRY_ENDPOINT=") ||
          kv.starts_with("MORVANE_TEST_HOST_MAP="))
        continue;
      env.push_back(kv);
    }
    if (telemetry) {
      env.push_back("MORVANE_TEST_TELEMETRY_ENDPOINT=" + *telemetry);
      env.push_back("MORVANE_TEST_HOST_MAP=");  // nothing but loopback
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

constexpr const char* kTelemetryPath = "/2023-10-12/telemetry";

Home& home_without_settings() {
  static testsupport::LoopbackHttpServer* answering = new testsupport::LoopbackHttpServer(
      [](const testsupport::RecordedRequest&) { return testsupport::Reply::ok(); });
  static Home h(answering->url(kTelemetryPath));
  return h;
}

Home& home_with_silent_endpoint() {
  static testsupport::LoopbackHttpServer* silent = new testsupport::LoopbackHttpServer(
      [](const testsupport::RecordedRequest&) { return testsupport::Reply::hang(); });
  static Home h(silent->url(kTelemetryPath));
  return h;
}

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

void BM_GetCredentials(benchmark::State& state) {
  std::vector<std::string> argv = {MORVANE_PROGRAM, "get-credentials", "--profile", "bench"};
  double cpu = 0;
  for (auto _ : state)
    if (!run(argv, cpu)) state.SkipWithError("get-credentials failed");
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void no_settings_run(benchmark::State& state, Home& where) {
  std::vector<std::string> argv = {MORVANE_PROGRAM, "get-credentials", "--profile", "bench"};
  double cpu = 0;
  for (auto _ : state)
    if (!run(argv, cpu, where)) state.SkipWithError("get-credentials failed");
  state.counters["child_cpu_ms"] =
      benchmark::Counter(cpu * 1e3, benchmark::Counter::kAvgIterations);
}

void BM_GetCredentialsNoSettings(benchmark::State& state) {
  no_settings_run(state, home_without_settings());
}

void BM_GetCredentialsSilentEndpoint(benchmark::State& state) {
  no_settings_run(state, home_with_silent_endpoint());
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
      ozm_config::SensitiveCommand(std::string("\"") + MORVANE_PROGRAM +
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
BENCHMARK(BM_GetCredentialsNoSettings)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetCredentialsSilentEndpoint)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
