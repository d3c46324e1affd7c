// The update's progress on the main thread: a release of 38 MB downloaded by
// the framework's updater through the program's HTTP client from a server
// on 127.0.0.1 (HTTP/1.1 and HTTP/2), each progress event posted to the main
// thread and emitted to four windows, as the program does. Prints, per
// protocol, the pieces the body came in, the events the windows got, the
// main thread's busy time (its CPU time inside the posted emits) and the
// download's time. The windows are the headless backend's, so a page's own
// handling of an event is not in the figure; multiply the events by a
// page's cost per event for that.
// The HTTP/2 row's release is at a name of 127.0.0.1 in the hosts file,
// looked up on the pool for blocking work the program installs, with no
// test hook: a build without them runs it as one with them does.
//
//   scripts/sandbox build/bench/update_progress_bench [bytes]
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/headless.h"
#include "framework/updater.h"
#include "loopback_name.h"
#include "net/http_client.h"
#include "sdk_digests.h"
#include "support/endless_body_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

using namespace std::chrono_literals;

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

framework::Context bench_context() {
  framework::Context ctx;
  ctx.product_name = "Bench";
  ctx.asset_scheme = "morvane-app";
  ctx.asset_host = "localhost";
  return ctx;
}

struct Figures {
  std::uint64_t pieces = 0;
  std::uint64_t events = 0;
  std::uint64_t bytes = 0;
  double main_busy_ms = 0;
  double download_s = 0;
};

// The program's transport: the check answered here, the release streamed to
// its file by the HTTP client.
framework::UpdateTransport transport(const std::string& manifest,
                                     std::atomic<std::uint64_t>& pieces) {
  return [&manifest, &pieces](const framework::UpdateHttpRequest& r)
             -> std::expected<framework::UpdateHttpResponse, std::string> {
    if (!r.save_to) return framework::UpdateHttpResponse{200, manifest};
    net::HttpRequest req;
    req.url = r.url;
    req.headers = r.headers;
    req.timeout = r.timeout;
    req.save_to = r.save_to;
    req.max_body = r.max_body;
    req.max_saved = r.max_saved;
    req.on_progress = [&pieces, &r](std::uint64_t got, std::optional<std::uint64_t> total) {
      pieces.fetch_add(1, std::memory_order_relaxed);
      r.on_progress(got, total);
    };
    auto resp = net::HttpClient().send_blocking(std::move(req));
    if (!resp) return std::unexpected(resp.error().message());
    return framework::UpdateHttpResponse{resp->status, ""};
  };
}

Figures run(const std::string& url, const std::filesystem::path& dir) {
  auto backend = framework::make_headless_backend();
  framework::Builder builder;
  builder.setup([](framework::App& app) -> std::expected<void, std::string> {
    for (const char* label : {"main", "login", "settings", "about"})
      if (auto w = app.create_window({.config = {.label = label, .url = "/"}}); !w)
        return std::unexpected(w.error());
    return {};
  });
  auto built = builder.build(bench_context(), std::move(backend));
  if (!built) {
    std::fprintf(stderr, "no app: %s\n", built.error().c_str());
    std::exit(1);
  }
  framework::App& app = **built;
  std::thread main([&app] { app.run(); });

  Figures f;
  std::atomic<std::uint64_t> pieces{0}, events{0}, bytes{0};
  std::atomic<double> busy{0};
  const std::string manifest =
      nlohmann::json{{"version", "9.0.0"},
                     {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "x"}}}}}}
          .dump();
  std::filesystem::create_directories(dir / "program");
  framework::Updater updater(
      {.current_version = "1.0.0", .public_key = "x", .install_dir = dir / "program"},
      transport(manifest, pieces), [&](const std::string& event, const nlohmann::json& payload) {
        if (event != framework::kDownloadProgressEvent) return;
        events.fetch_add(1);
        bytes.fetch_add(payload["chunkLength"].get<std::uint64_t>());
        // As the program's sink does: the emit runs on the main thread.
        app.post([&app, &busy, event, payload] {
          const double start = thread_cpu_ms();
          (void)app.emit(event, payload);
          busy.store(busy.load() + thread_cpu_ms() - start);
        });
      });
  updater.set_endpoints({"https://updates.example.test/check"});
  updater.set_timeout(120s);
  auto checked = updater.check();
  if (!checked) {
    std::fprintf(stderr, "check: %s\n", checked.error().message().c_str());
    std::exit(1);
  }
  const auto start = std::chrono::steady_clock::now();
  auto done = checked->download_and_install();  // the signature is refused after the download
  f.download_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (done || done.error().kind != framework::UpdaterError::Kind::Signature)
    std::fprintf(stderr, "download: %s\n", done ? "installed?" : done.error().message().c_str());
  // What was posted runs before the loop ends.
  std::atomic<bool> drained{false};
  app.post([&drained] { drained = true; });
  while (!drained) std::this_thread::sleep_for(1ms);
  app.exit(0);
  main.join();
  f.pieces = pieces;
  f.events = events;
  f.bytes = bytes;
  f.main_busy_ms = busy;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 38'000'000;
  const std::string host = benchsupport::loopback_name();
  if (host.empty()) {
    std::fprintf(stderr, "no name but localhost for 127.0.0.1 in /etc/hosts\n");
    return 1;
  }
  testsupport::TempDir dir;
  testsupport::TestCa ca(dir.path(), {host});
  if (!ca.ok()) return 1;
  // Only loopback, and only the test CA.
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);
  ::unsetenv("SSL_CERT_DIR");
  for (const char* v : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY",
                        "all_proxy", "NO_PROXY", "no_proxy", "MORVANE_TEST_HOST_MAP"})
    ::unsetenv(v);
  vorn::install_sdk_runtime();
  testsupport::EndlessBodyServer server(ca);
  if (server.h1_port() == 0 || server.h2_port() == 0) return 1;
  const std::string path = "/size/" + std::to_string(size);
  const std::pair<const char*, std::string> rows[] = {
      {"HTTP/1.1", "http://127.0.0.1:" + std::to_string(server.h1_port()) + path},
      {"HTTP/2", "https://" + host + ":" + std::to_string(server.h2_port()) + path}};
  std::printf("release of %llu bytes, four windows\n", static_cast<unsigned long long>(size));
  std::printf("%-9s %9s %7s %10s %12s %14s %11s\n", "protocol", "pieces", "events", "bytes ok",
              "main busy ms", "us per event", "download s");
  for (const auto& [name, url] : rows) {
    Figures f = run(url, dir.path() / name);
    std::printf(
        "%-9s %9llu %7llu %10s %12.2f %14.1f %11.2f\n", name,
        static_cast<unsigned long long>(f.pieces), static_cast<unsigned long long>(f.events),
        f.bytes == size ? "yes" : "NO", f.main_busy_ms,
        f.events ? f.main_busy_ms * 1000.0 / static_cast<double>(f.events) : 0.0, f.download_s);
  }
  return 0;
}
