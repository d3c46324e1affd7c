// A 10 MiB download over HTTPS from nginx on 127.0.0.1: the program's own
// client (net::HttpClient, streaming to a file) beside the curl tool, each
// writing the file and syncing it. Four pairs of benchmarks, each side's
// time being that of the transfer alone (manual time), as the paired runner
// reads them (bench/download_rows.sh):
//
//   ours/direct/new     curl/direct/new       a new connection per download (h2)
//   ours/direct/reused  curl/direct/reused    on a connection opened before
//   ours/proxy/new      curl/proxy/new        through tinyproxy, a new tunnel each
//   ours/proxy/reused   curl/proxy/reused     through tinyproxy, a tunnel opened before
//
// Through the proxy the tunnel offers no application protocol, so both
// sides speak HTTP/1.1 there (`curl --http1.1`). Our client's connector and
// TLS set-up are made once per process, before the first measured run, as
// in the program; "new" is a new connection, not a new process. A new
// connection of ours goes to a name of its own (the test host map sends
// every name to the one nginx) or, through the proxy, follows a download
// that asked the server to close.
//
//   download_bench [--benchmark_filter=...]     (DOWNLOAD_BENCH_MIB, default 10)
#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/http_client.h"
#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "support/run_capture.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs per measurement; a new connection of ours takes a name of its own
// for each, and one more warms the connector up.
constexpr int kRuns = 5;
constexpr const char* kProxyUser = "bench";
constexpr const char* kProxyPassword = "bench-secret";

// The program's pool for blocking work (name lookups), as it installs it.
class RuntimePool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RuntimePool"); }
  void submit(std::function<void()> job) const override {
    platform::runtime().spawn_blocking(std::move(job));
  }
};

std::string fresh_name(int i) {
  return "n" + std::to_string(i) + ".localhost";
}

// The client never sends `localhost` or a loopback address through a
// proxy; another name of the hosts file for 127.0.0.1 (the machine's own,
// as a rule) it does, and tinyproxy finds nginx by it. Empty: none.
std::string proxied_name() {
  std::ifstream hosts("/etc/hosts");
  for (std::string line; std::getline(hosts, line);) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string address, name;
    if (!(words >> address) || address != "127.0.0.1") continue;
    while (words >> name)
      if (name != "localhost" && !name.ends_with(".localhost")) return name;
  }
  return "";
}

// The servers and the file, made once per process for the one benchmark
// the runner picked.
struct Setup {
  testsupport::TempDir dir;
  std::uintmax_t size = 0;
  std::optional<testsupport::TestCa> ca;
  std::optional<testsupport::ServerProcess> nginx;
  std::optional<testsupport::ServerProcess> proxy;
  fs::path out;
  bool ok = false;

  std::string proxied = proxied_name();

  std::vector<std::string> names() const {
    std::vector<std::string> all{"localhost"};
    for (int i = 0; i <= kRuns; ++i) all.push_back(fresh_name(i));
    if (!proxied.empty()) all.push_back(proxied);
    return all;
  }
  // Where a side downloads from.
  std::string url(bool via_proxy) const { return url(via_proxy ? proxied : "localhost"); }
  std::string url(const std::string& host) const {
    return "https://" + host + ":" + std::to_string(nginx->port()) + "/files/big.bin";
  }
  std::string proxy_url() const {
    return std::string("http://") + kProxyUser + ":" + kProxyPassword +
           "@127.0.0.1:" + std::to_string(proxy->port());
  }

  Setup() {
    const char* mib = std::getenv("DOWNLOAD_BENCH_MIB");
    size = static_cast<std::uintmax_t>(mib ? std::atoi(mib) : 10) << 20;
    ca.emplace(dir.path(), names());
    if (!ca->ok()) {
      std::fprintf(stderr, "the test certificates could not be made\n");
      return;
    }
    // Only loopback, and only the test CA.
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
    for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                          "all_proxy", "NO_PROXY", "no_proxy"})
      ::unsetenv(v);
    ozm_tolvek_runtime::client::http::set_program_blocking_pool(
        std::make_shared<const RuntimePool>());
    const fs::path files = dir / "files";
    fs::create_directories(files);
    {
      std::vector<char> block(1 << 20);
      std::mt19937 rng(7);
      std::ofstream f(files / "big.bin", std::ios::binary);
      for (std::uintmax_t left = size; left > 0;
           left -= std::min<std::uintmax_t>(left, block.size())) {
        for (auto& c : block) c = static_cast<char>(rng());
        f.write(block.data(),
                static_cast<std::streamsize>(std::min<std::uintmax_t>(left, block.size())));
      }
    }
    nginx.emplace(std::vector<std::string>{"/usr/bin/python3", NGINX_SERVER,
                                           ca->cert_file().string(), ca->key_file().string(),
                                           "--quiet", "--root", files.string()});
    out = dir / "out.bin";
    ok = nginx->port() != 0;
  }

  bool start_proxy() {
    if (proxied.empty()) {
      std::fprintf(stderr, "no name but localhost for 127.0.0.1 in /etc/hosts\n");
      return false;
    }
    if (!proxy)
      proxy.emplace(std::vector<std::string>{"/usr/bin/python3", TINYPROXY_SERVER, kProxyUser,
                                             kProxyPassword});
    return proxy->port() != 0;
  }
};

Setup& setup() {
  static Setup* s = new Setup();
  return *s;
}

bool sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// One download of ours to a file, synced before it takes its name, as a
// download does; the milliseconds it took.
std::optional<double> ours_once(const std::string& url, bool close_after) {
  Setup& s = setup();
  net::HttpClient client;
  net::HttpRequest req;
  req.url = url;
  req.save_to = s.out;
  if (close_after) req.headers.emplace_back("Connection", "close");
  const auto start = Clock::now();
  auto done = platform::runtime().block_on(net::send_with_limits(client, std::move(req), {}));
  net::HttpResult r = done ? std::move(*done)
                           : net::HttpResult(std::unexpected(net::HttpError{
                                 net::HttpError::Kind::Transfer, done.error().message()}));
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::error_code ec;
  if (!r || r->status != 200 || fs::file_size(s.out, ec) != s.size) {
    std::fprintf(stderr, "client: %s\n",
                 r ? std::to_string(r->status).c_str() : r.error().text.c_str());
    return std::nullopt;
  }
  fs::remove(s.out, ec);
  return took;
}

// curl's last transfer of one run (the earlier ones open the connection it
// reuses), plus the sync of the file it wrote.
std::optional<double> curl_once(bool proxied, bool reused) {
  Setup& s = setup();
  const std::string url = s.url(proxied);
  std::vector<std::string> argv{"curl", "-q", "-s", "--cacert", s.ca->ca_file().string()};
  if (proxied) {
    argv.insert(argv.end(), {"--http1.1", "--proxy", s.proxy_url()});
  } else {
    // Straight to the one address nginx listens on, as ours goes.
    argv.insert(argv.end(),
                {"--resolve", "localhost:" + std::to_string(s.nginx->port()) + ":127.0.0.1"});
  }
  if (reused) argv.insert(argv.end(), {"-o", "/dev/null", url});
  argv.insert(argv.end(), {"-o", s.out.string(), "-w", "%{time_total}\\n", url});
  auto r = testsupport::run({.argv = argv, .timeout = std::chrono::minutes(10)});
  std::vector<double> each;
  for (std::size_t at = 0; at < r.out.size();) {
    each.push_back(std::atof(r.out.c_str() + at));
    auto end = r.out.find('\n', at);
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  if (!r.exited(0) || each.size() != (reused ? 2u : 1u)) return std::nullopt;
  const auto start = Clock::now();
  if (!sync_file(s.out)) return std::nullopt;
  const double sync_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::error_code ec;
  if (fs::file_size(s.out, ec) != s.size) return std::nullopt;
  fs::remove(s.out, ec);
  return each.back() * 1000 + sync_ms;
}

// The environment a side's connector is made under: the host map for a
// direct download (it also turns proxies off), the proxy otherwise.
bool prepare(benchmark::State& state, bool proxied) {
  Setup& s = setup();
  if (!s.ok || (proxied && !s.start_proxy())) {
    state.SkipWithError("the servers did not start");
    return false;
  }
  if (proxied) {
    ::unsetenv("MORVANE_TEST_HOST_MAP");
    ::setenv("HTTPS_PROXY", s.proxy_url().c_str(), 1);
  } else {
    std::string map;
    for (const auto& n : s.names())
      map += (map.empty() ? "" : ",") + n + "=127.0.0.1:" + std::to_string(s.nginx->port());
    ::setenv("MORVANE_TEST_HOST_MAP", map.c_str(), 1);
    ::unsetenv("HTTPS_PROXY");
  }
  return true;
}

void report(benchmark::State& state) {
  const double mib = static_cast<double>(setup().size) / (1 << 20);
  state.counters["MiB"] = mib;
}

void BM_Ours(benchmark::State& state, bool proxied, bool reused) {
  if (!prepare(state, proxied)) return;
  Setup& s = setup();
  // The connector, its TLS context and the runtime, made as the program
  // makes them before its downloads; also the connection a reused run takes.
  if (!ours_once(s.url(proxied), proxied && !reused)) {
    state.SkipWithError("the warm-up download failed");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    auto took =
        ours_once(reused || proxied ? s.url(proxied) : s.url(fresh_name(run)), proxied && !reused);
    ++run;
    if (!took) {
      state.SkipWithError("the client's download failed");
      return;
    }
    state.SetIterationTime(*took / 1000);
  }
  // Each new run through the proxy must have had a tunnel of its own.
  if (proxied) {
    std::vector<std::string> lines;
    s.proxy->read_lines(lines, reused ? 1 : kRuns + 1, std::chrono::seconds(5));
    const auto tunnels = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("request CONNECT ");
    });
    if (tunnels != (reused ? 1 : kRuns + 1)) {
      const std::string why = "the proxy saw " + std::to_string(tunnels) + " tunnels";
      state.SkipWithError(why.c_str());
      return;
    }
  }
  report(state);
}

void BM_Curl(benchmark::State& state, bool proxied, bool reused) {
  if (!prepare(state, proxied)) return;
  for (auto _ : state) {
    auto took = curl_once(proxied, reused);
    if (!took) {
      state.SkipWithError("curl failed");
      return;
    }
    state.SetIterationTime(*took / 1000);
  }
  report(state);
}

}  // namespace

#define DOWNLOAD_PAIR(path, conn, proxied, reused)           \
  BENCHMARK_CAPTURE(BM_Ours, path##_##conn, proxied, reused) \
      ->Name("ours/" #path "/" #conn)                        \
      ->Iterations(kRuns)                                    \
      ->UseManualTime()                                      \
      ->Unit(benchmark::kMillisecond);                       \
  BENCHMARK_CAPTURE(BM_Curl, path##_##conn, proxied, reused) \
      ->Name("curl/" #path "/" #conn)                        \
      ->Iterations(kRuns)                                    \
      ->UseManualTime()                                      \
      ->Unit(benchmark::kMillisecond)

DOWNLOAD_PAIR(direct, new, false, false);
DOWNLOAD_PAIR(direct, reused, false, true);
DOWNLOAD_PAIR(proxy, new, true, false);
DOWNLOAD_PAIR(proxy, reused, true, true);

BENCHMARK_MAIN();
