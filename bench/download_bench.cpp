// A 10 MiB download over HTTPS from nginx on 127.0.0.1: the program's own
// client (net::HttpClient, streaming to a file) beside the curl tool, each
// on a connection it already opened, each writing the file and syncing it.
// Runs interleave; the medians and their ratio are printed.
//
//   download_bench [runs, 9] [MiB, 10]
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// The program's pool for blocking work (name lookups), as it installs it.
class RuntimePool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RuntimePool"); }
  void submit(std::function<void()> job) const override {
    platform::runtime().spawn_blocking(std::move(job));
  }
};

bool sync_file(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

std::optional<double> ours(const std::string& url, const fs::path& out, std::uintmax_t size) {
  net::HttpClient client;
  net::HttpRequest req;
  req.url = url;
  req.save_to = out;
  const auto start = Clock::now();
  // As a download does: with the connect and idle limits, the file synced
  // before it takes its name.
  auto done = platform::runtime().block_on(net::send_with_limits(client, std::move(req), {}));
  net::HttpResult r = done ? std::move(*done)
                           : net::HttpResult(std::unexpected(net::HttpError{
                                 net::HttpError::Kind::Transfer, done.error().message()}));
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::error_code ec;
  if (!r || r->status != 200 || fs::file_size(out, ec) != size) {
    std::fprintf(stderr, "client: %s\n",
                 r ? std::to_string(r->status).c_str() : r.error().text.c_str());
    return std::nullopt;
  }
  fs::remove(out, ec);
  return took;
}

// curl's second transfer of one run, on the connection its first opened,
// plus the sync of the file it wrote.
std::optional<double> curl(const std::string& url, const fs::path& ca, const fs::path& out,
                           std::uintmax_t size) {
  auto r =
      testsupport::run({.argv = {"curl", "-q", "-s", "--cacert", ca.string(), "-o", "/dev/null",
                                 url, "-o", out.string(), "-w", "%{time_total}\\n", url},
                        .timeout = std::chrono::minutes(10)});
  std::vector<double> each;
  for (std::size_t at = 0; at < r.out.size();) {
    each.push_back(std::atof(r.out.c_str() + at));
    auto end = r.out.find('\n', at);
    at = end == std::string::npos ? r.out.size() : end + 1;
  }
  if (!r.exited(0) || each.size() != 2) return std::nullopt;
  const auto start = Clock::now();
  if (!sync_file(out)) return std::nullopt;
  const double sync_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::error_code ec;
  if (fs::file_size(out, ec) != size) return std::nullopt;
  fs::remove(out, ec);
  return each[1] * 1000 + sync_ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const std::uintmax_t size = (argc > 2 ? std::atoi(argv[2]) : 10) * std::uintmax_t{1} << 20;
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {"localhost"});
  if (!ca.ok()) {
    std::fprintf(stderr, "the test certificates could not be made\n");
    return 1;
  }
  // Only loopback: no proxy, and the one name the certificate holds.
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(v);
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
  testsupport::ServerProcess nginx({"/usr/bin/python3", NGINX_SERVER, ca.cert_file().string(),
                                    ca.key_file().string(), "--quiet", "--root", files.string()});
  if (nginx.port() == 0) return 1;
  const std::string url = "https://localhost:" + std::to_string(nginx.port()) + "/files/big.bin";
  // Test builds keep to their host map: the one name, on loopback.
  ::setenv("MORVANE_TEST_HOST_MAP", ("localhost=127.0.0.1:" + std::to_string(nginx.port())).c_str(),
           1);
  const fs::path out = dir / "out.bin";

  if (!ours(url, out, size)) return 1;  // opens the connection the runs reuse
  std::vector<double> client_ms, curl_ms;
  for (int r = 0; r < runs; ++r) {
    auto a = ours(url, out, size);
    auto b = curl(url, ca.ca_file(), out, size);
    if (!a || !b) {
      std::fprintf(stderr, "%s failed\n", a ? "curl" : "the client");
      return 1;
    }
    client_ms.push_back(*a);
    curl_ms.push_back(*b);
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("client  %8.2f ms  (%.0f MiB/s)\n", median(client_ms),
              mib / median(client_ms) * 1000);
  std::printf("curl    %8.2f ms  (%.0f MiB/s)\n", median(curl_ms), mib / median(curl_ms) * 1000);
  std::printf("client / curl: %.2fx (medians of %d interleaved runs, %.0f MiB each)\n",
              median(client_ms) / median(curl_ms), runs, mib);
  return 0;
}
