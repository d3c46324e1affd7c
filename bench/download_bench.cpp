// The download of the program's own client (net::HttpClient streaming to a
// file, with the download command's limits) beside the curl tool, from one
// nginx on 127.0.0.1, as the program makes it: a runtime with the window
// program's workers (both running, one task of the program's parked on
// them), nothing made before the first download, names looked up through
// the system's resolver, no test hook, every symbol bound at load as in the
// program (bound lazily, it would time the dynamic linker's lookups). Both
// tools write to the same folder (DOWNLOAD_BENCH_OUT, default /dev/shm, a
// tmpfs) and sync the file: the program syncs before the file takes its
// name, and curl's side syncs it right after curl ends, within its time.
//
//   ours/P/first          curl/P/first          a process's first download
//   ours/P/second-new     curl/P/second-new     its second, on a new connection
//   ours/P/second-reused  curl/P/second-reused  its second, on the first one's
//
// P is h1 (plain HTTP/1.1), h1tls (HTTP/1.1 over TLS) or h2 (TLS with h2).
// One download is timed per process: the paired runner runs each side
// anew every round (bench/download_rows.sh). A side's time is that of the
// transfer: ours from the request to its result, curl's the `time_total` it
// reports for its transfer plus the sync. The first download (and the
// second on its connection) goes to a name of 127.0.0.1 from /etc/hosts
// (the machine's own, as a rule), so both tools ask the system's resolver,
// as the program's downloads do: curl answers `localhost` itself and
// would skip the lookup. A new connection for the second download goes to
// localhost, on both sides.
//
//   download_bench [--benchmark_filter=...]     (DOWNLOAD_BENCH_MIB, default 10)
#include <fcntl.h>
#include <sys/resource.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "loopback_name.h"
#include "net/http_client.h"
#include "platform/async_runtime.h"
#include "sdk_digests.h"
#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Proto { H1, H1Tls, H2 };
enum class Which { First, SecondNew, SecondReused };

// The servers and the file, made once per process for the one benchmark
// the runner picked.
struct Setup {
  testsupport::TempDir dir;
  std::uintmax_t size = 0;
  std::optional<testsupport::TestCa> ca;
  std::optional<testsupport::ServerProcess> nginx;
  int port_h1 = 0, port_tls = 0, port_h2 = 0;
  fs::path out_dir;
  std::string served;  // the file's path on the server
  std::string named = benchsupport::loopback_name();
  bool ok = false;

  std::string url(Proto p, const std::string& host) const {
    const int port = p == Proto::H1 ? port_h1 : p == Proto::H1Tls ? port_tls : port_h2;
    return std::string(p == Proto::H1 ? "http://" : "https://") + host + ":" +
           std::to_string(port) + served;
  }

  Setup() {
    const char* mib = std::getenv("DOWNLOAD_BENCH_MIB");
    size = static_cast<std::uintmax_t>(mib ? std::atoi(mib) : 10) << 20;
    const char* out = std::getenv("DOWNLOAD_BENCH_OUT");
    out_dir = fs::path(out ? out : "/dev/shm") / ("download-bench-" + std::to_string(::getpid()));
    if (named.empty()) {
      std::fprintf(stderr, "no name but localhost for 127.0.0.1 in /etc/hosts\n");
      return;
    }
    std::error_code ec;
    if (!fs::create_directories(out_dir, ec)) {
      std::fprintf(stderr, "%s could not be made\n", out_dir.c_str());
      return;
    }
    ca.emplace(dir.path(), std::vector<std::string>{"localhost", named});
    if (!ca->ok()) {
      std::fprintf(stderr, "the test certificates could not be made\n");
      return;
    }
    // Only loopback, and only the test CA.
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                          "all_proxy", "NO_PROXY", "no_proxy", "MORVANE_TEST_HOST_MAP"})
      ::unsetenv(v);
    // The served file is made once per size and kept beside the outputs
    // for the next process: its making is no part of any row.
    const fs::path files = out_dir.parent_path() / "download-bench-files";
    const fs::path big = files / ("big-" + std::to_string(size >> 20) + ".bin");
    if (fs::file_size(big, ec) != size) {
      fs::create_directories(files, ec);
      const fs::path part = big.string() + "." + std::to_string(::getpid());
      std::vector<std::uint64_t> block((1 << 20) / 8);
      std::mt19937_64 rng(7);
      std::ofstream f(part, std::ios::binary);
      for (std::uintmax_t left = size; left > 0; left -= 1 << 20) {
        for (auto& w : block) w = rng();
        f.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
      }
      f.close();
      fs::rename(part, big, ec);
    }
    nginx.emplace(std::vector<std::string>{"/usr/bin/python3", DOWNLOAD_NGINX,
                                           ca->cert_file().string(), ca->key_file().string(),
                                           files.string()});
    served = "/files/" + big.filename().string();
    port_h1 = nginx->port();
    std::vector<std::string> more;
    if (port_h1 != 0) nginx->read_lines(more, 2, std::chrono::seconds(10));
    if (more.size() != 2) return;
    port_tls = std::atoi(more[0].c_str());
    port_h2 = std::atoi(more[1].c_str());
    ok = port_tls > 0 && port_h2 > 0;
  }
};

Setup& setup() {
  // Never destroyed (nginx stops as its stdin closes with the process); the
  // outputs go with the process.
  static Setup* s = new Setup();
  static const bool cleaned = std::atexit([] {
                                std::error_code ec;
                                fs::remove_all(setup().out_dir, ec);
                              }) == 0;
  (void)cleaned;
  return *s;
}

bool sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The window program's runtime, threaded as the program makes it for the
// window: both workers running, and a task of the program's (the telemetry
// sender's, waiting for events) parked on one.
void start_program_runtime() {
  platform::use_threaded_runtime();
  vorn::install_sdk_runtime();  // the program's pool for name lookups
  static auto events = platform::Channel<int>::make();
  (void)platform::runtime().spawn([]() -> platform::Task<void> {
    for (;;)
      if (!co_await events->receive()) co_return;
  });
  // The window program has spawned many tasks by its first download, and
  // the second worker starts with the second of them: it runs already.
  platform::runtime().block_on([]() -> platform::Task<void> { co_return; }());
}

// One download of ours to a file, with the download command's limits; the
// milliseconds it took, and the page faults of the process within them.
std::optional<double> ours_once(const std::string& url, const fs::path& out,
                                double* faults = nullptr) {
  net::HttpClient client;
  net::HttpRequest req;
  req.url = url;
  req.save_to = out;
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  auto done = platform::runtime().block_on(net::send_with_limits(client, std::move(req), {}));
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  ::getrusage(RUSAGE_SELF, &after);
  if (faults) *faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  std::error_code ec;
  if (!done || !*done || (*done)->status != 200 || fs::file_size(out, ec) != setup().size) {
    std::fprintf(stderr, "client: %s\n",
                 !done   ? done.error().message().c_str()
                 : *done ? std::to_string((*done)->status).c_str()
                         : (*done).error().text.c_str());
    return std::nullopt;
  }
  return took;
}

void BM_Ours(benchmark::State& state, Proto p, Which which) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the servers did not start");
    return;
  }
  start_program_runtime();
  double faults = 0;
  for (auto _ : state) {
    std::optional<double> took;
    if (which == Which::First) {
      took = ours_once(s.url(p, s.named), s.out_dir / "out.bin", &faults);
    } else if (ours_once(s.url(p, s.named), s.out_dir / "first.bin")) {
      took = ours_once(s.url(p, which == Which::SecondNew ? "localhost" : s.named),
                       s.out_dir / "out.bin", &faults);
    }
    if (!took) {
      state.SkipWithError("the client's download failed");
      return;
    }
    state.SetIterationTime(*took / 1000);
  }
  state.counters["MiB"] = static_cast<double>(s.size) / (1 << 20);
  state.counters["faults"] = faults;
}

// curl's last transfer of one run (an earlier one opens the connection a
// reused run takes), plus the sync of the file it wrote.
void BM_Curl(benchmark::State& state, Proto p, Which which) {
  Setup& s = setup();
  if (!s.ok) {
    state.SkipWithError("the servers did not start");
    return;
  }
  const fs::path out = s.out_dir / "out.bin";
  std::vector<std::string> argv{"curl", "-q", "-s", "--cacert", s.ca->ca_file().string()};
  if (p == Proto::H1Tls) argv.push_back("--http1.1");
  if (p == Proto::H2) argv.push_back("--http2");
  if (which != Which::First)
    argv.insert(argv.end(), {"-o", (s.out_dir / "first.bin").string(), s.url(p, s.named)});
  argv.insert(argv.end(), {"-o", out.string(), "-w", "%{time_total}\\n",
                           s.url(p, which == Which::SecondNew ? "localhost" : s.named)});
  for (auto _ : state) {
    auto r = testsupport::run({.argv = argv, .timeout = std::chrono::minutes(10)});
    std::vector<double> each;
    for (std::size_t at = 0; at < r.out.size();) {
      each.push_back(std::atof(r.out.c_str() + at));
      auto end = r.out.find('\n', at);
      at = end == std::string::npos ? r.out.size() : end + 1;
    }
    std::error_code ec;
    const auto start = Clock::now();
    if (!r.exited(0) || each.size() != (which == Which::First ? 1u : 2u) || !sync_file(out) ||
        fs::file_size(out, ec) != s.size) {
      state.SkipWithError("curl failed");
      return;
    }
    const double sync_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime((each.back() * 1000 + sync_ms) / 1000);
  }
  state.counters["MiB"] = static_cast<double>(s.size) / (1 << 20);
}

}  // namespace

#define DOWNLOAD_PAIR(proto, id, name, p, which)     \
  BENCHMARK_CAPTURE(BM_Ours, proto##_##id, p, which) \
      ->Name("ours/" #proto "/" name)                \
      ->Iterations(1)                                \
      ->UseManualTime()                              \
      ->Unit(benchmark::kMillisecond);               \
  BENCHMARK_CAPTURE(BM_Curl, proto##_##id, p, which) \
      ->Name("curl/" #proto "/" name)                \
      ->Iterations(1)                                \
      ->UseManualTime()                              \
      ->Unit(benchmark::kMillisecond)

#define DOWNLOAD_ROWS(proto, p)                                        \
  DOWNLOAD_PAIR(proto, first, "first", p, Which::First);               \
  DOWNLOAD_PAIR(proto, second_new, "second-new", p, Which::SecondNew); \
  DOWNLOAD_PAIR(proto, second_reused, "second-reused", p, Which::SecondReused)

DOWNLOAD_ROWS(h1, Proto::H1);
DOWNLOAD_ROWS(h1tls, Proto::H1Tls);
DOWNLOAD_ROWS(h2, Proto::H2);

BENCHMARK_MAIN();
