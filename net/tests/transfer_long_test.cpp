// No limit of a request cuts a legitimate transfer: large downloads, a
// wheel, a release and a slow but steady body, each with the limits its
// caller sets, from a server on 127.0.0.1. Minutes long: label `long`.
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/endless_body_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;

// SetUp makes the directory first because the CA is built on its path, then points SSL_CERT_FILE
// at the CA's file before any test runs. Static pointers let the test body reach both.
struct Ca : ::testing::Environment {
  static inline testsupport::TempDir* dir = nullptr;
  static inline testsupport::TestCa* ca = nullptr;
  void SetUp() override {
    dir = new testsupport::TempDir;
    ca = new testsupport::TestCa(dir->path(), {"files.example.test"});
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
  }
};
// Registered during static initialisation, ahead of RUN_ALL_TESTS; googletest owns the object, so
// it must not be deleted here.
const auto* const kCa = ::testing::AddGlobalTestEnvironment(new Ca);

// Blocks until the transfer ends. Each call has its own client, and a failure of the call keeps
// only its message, under the kind Transfer.
net::HttpResult send(net::HttpRequest req, net::TransferLimits limits) {
  net::HttpClient client;
  auto r = platform::runtime().block_on(net::send_with_limits(client, std::move(req), limits));
  if (!r)
    return std::unexpected(net::HttpError{net::HttpError::Kind::Transfer, r.error().message()});
  return std::move(*r);
}

TEST(LegitimateTransfers, EveryCallersLimitsLetARealTransferThrough) {
  ASSERT_TRUE(Ca::ca && Ca::ca->ok());
  testsupport::EndlessBodyServer server(*Ca::ca);
  ASSERT_NE(server.h2_port(), 0);
  // The https URL must carry the name the certificate was made for, so the name is mapped to the
  // local HTTP/2 port while this object lives.
  testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP",
                             "files.example.test=127.0.0.1:" + std::to_string(server.h2_port()));
  testsupport::TempDir dir;
  struct Row {
    const char* name;
    std::string path;
    std::uint64_t size;
    bool to_file;
    // Rows saved to a file exceed their 64 KiB max_body on purpose: they pass only if that cap
    // does not cut a saved body.
    std::optional<std::uint64_t> max_body, max_saved;
    std::optional<std::chrono::milliseconds> timeout;
    bool plain_only = false;  // the long slow one runs once
  };
  // The 120 s row needs about 317 kB/s for its 38,000,000 bytes; the slow row totals 2048 * 90 =
  // 184,320 bytes.
  const Row rows[] = {
      {"a 200 MiB download", "/size/" + std::to_string(200 * kMiB), 200 * kMiB, true, 64 * kKiB,
       std::nullopt, std::nullopt},
      {"a 50 MiB wheel", "/size/" + std::to_string(50 * kMiB), 50 * kMiB, true, 64 * kKiB,
       512 * kMiB, std::nullopt},
      {"a 38 MB release", "/size/38000000", 38'000'000, true, 64 * kKiB, 512 * kMiB, 120s},
      {"a 3 MiB package index in memory", "/size/" + std::to_string(3 * kMiB), 3 * kMiB, false,
       64 * kMiB, std::nullopt, std::nullopt},
      {"2 KiB/s for 90 s", "/slow/2048/90", 2048 * 90, true, 64 * kKiB, std::nullopt, std::nullopt,
       true},
  };
  const std::pair<const char*, std::string> bases[] = {
      {"HTTP/1.1", "http://127.0.0.1:" + std::to_string(server.h1_port())},
      {"HTTP/2", "https://files.example.test:" + std::to_string(server.h2_port())}};
  for (const auto& [protocol, base] : bases) {
    for (const auto& row : rows) {
      // HTTP/1.1 runs five rows and HTTP/2 four, which saves a second 90 s wait.
      if (row.plain_only && std::string(protocol) != "HTTP/1.1") continue;
      SCOPED_TRACE(std::string(protocol) + ", " + row.name);
      net::HttpRequest req;
      req.url = base + row.path;
      const fs::path saved = dir / "got.bin";
      if (row.to_file) req.save_to = saved;
      req.max_body = row.max_body;
      req.max_saved = row.max_saved;
      req.timeout = row.timeout;
      const auto start = std::chrono::steady_clock::now();
      // Default limits apply here; `req` is moved from, so the checks below read `row`.
      auto r = send(std::move(req), {});
      const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
      std::printf("[ legit    ] %s, %s: %.1f s\n", protocol, row.name, took.count());
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->status, 200);
      if (row.to_file) {
        EXPECT_EQ(fs::file_size(saved), row.size);
        // Every row saves under the same name, so a leftover file could satisfy a later size
        // check.
        fs::remove(saved);
      } else {
        EXPECT_EQ(r->body.size(), row.size);
      }
    }
  }
}

}  // namespace
