// Every body the program saves to a file keeps the file system above its
// free-space reserve: the HTTP client's saved bodies, the download command,
// the wheel download and the release download, each on a 64 MiB tmpfs of the
// test's own (a mount namespace of this program's), against endless and
// oversized answers from servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <mutex>

#include "commands/downloads.h"
#include "framework/updater.h"
#include "net/http_client.h"
#include "pyside_installer.h"
#include "support/endless_body_server.h"
#include "support/fake_files.h"
#include "support/pyside_fixture.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "updater.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
constexpr std::uint64_t kMiB = 1024 * 1024;

// Before the first test, while the program has its one thread.
struct OwnMountNamespace : ::testing::Environment {
  void SetUp() override { testsupport::enter_own_mount_namespace(); }
};
const auto* const kNamespace = ::testing::AddGlobalTestEnvironment(new OwnMountNamespace);

// 64 MiB: the reserve is a twentieth of that in whole MiB, 3 MiB.
constexpr std::uint64_t kSmall = 64 * kMiB;
constexpr std::uint64_t kSmallReserve = 3 * kMiB;
constexpr const char* kSmallReserveText = "3 MiB";

// The address checker keeps freed blocks in quarantine, resident: there the
// memory a transfer used is no measure of what it held at once.
#ifdef __SANITIZE_ADDRESS__
constexpr double kHeldAtMostMiB = 1e9;
#else
constexpr double kHeldAtMostMiB = 32;
#endif

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string no_room(const fs::path& folder) {
  return std::string("would leave less than ") + kSmallReserveText +
         " free on the file system of " + folder.string();
}

// The endless-body server over both protocols, HTTP/2 under a name the
// test's CA vouches for, mapped to it.
struct EndlessOverBoth {
  explicit EndlessOverBoth(const testsupport::TestCa& ca) : server(ca) {}
  testsupport::EndlessBodyServer server;
  ScopedEnv map{"MORVANE_TEST_HOST_MAP",
                "endless.test=127.0.0.1:" + std::to_string(server.h2_port())};
  std::vector<std::pair<const char*, std::string>> bases() const {
    return {{"HTTP/1.1", "http://127.0.0.1:" + std::to_string(server.h1_port())},
            {"HTTP/2", "https://endless.test:" + std::to_string(server.h2_port())}};
  }
};

class FreeSpace : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ca_.ok()); }

  net::HttpResult send(net::HttpRequest req) {
    net::HttpClient client;
    auto r = platform::runtime().block_on(client.send(std::move(req)));
    if (!r) return std::unexpected(net::HttpError{net::HttpError::Kind::Transfer, "task failed"});
    return std::move(*r);
  }

  testsupport::TempDir dir_;
  testsupport::TestCa ca_{dir_.path(), {"files.test", "endless.test", "pypi.test"}};
  ScopedEnv cert_{"SSL_CERT_FILE", ca_.ca_file().string()};
  testsupport::SmallFileSystem small_{dir_ / "small", kSmall};
};

// An endless 2xx body stops short of the reserve, whatever cap the caller
// sets beside it, over both protocols; the partial file goes.
TEST_F(FreeSpace, AnEndlessSavedBodyStopsAboveTheReserveAndLeavesNoFile) {
  if (!small_.ok()) return small_.skip_or_fail();
  ASSERT_EQ(small_.size_bytes(), kSmall);
  EndlessOverBoth endless(ca_);
  ASSERT_NE(endless.server.h2_port(), 0);
  struct Caller {
    const char* name;
    std::optional<std::uint64_t> max_saved;
    std::optional<std::chrono::milliseconds> timeout;
  };
  const Caller callers[] = {{"download", std::nullopt, std::nullopt},
                            {"wheel", 512 * kMiB, std::nullopt},
                            {"release", 512 * kMiB, 120s}};
  for (const auto& [protocol, base] : endless.bases()) {
    for (const auto& caller : callers) {
      SCOPED_TRACE(std::string(protocol) + ", " + caller.name);
      const std::uint64_t room = small_.free_bytes() - kSmallReserve;
      net::HttpRequest req;
      req.url = base + "/endless/200";
      req.save_to = small_ / "got.bin";
      req.max_body = 64 * 1024;
      req.max_saved = caller.max_saved;
      req.timeout = caller.timeout;
      std::uint64_t received = 0;
      req.on_progress = [&](std::uint64_t n, std::optional<std::uint64_t>) { received = n; };
      testsupport::ResidentGrowth growth;
      const auto start = std::chrono::steady_clock::now();
      auto r = send(std::move(req));
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_FALSE(r);
      testsupport::print_measured(protocol, r.error().text, took, growth.bytes());
      EXPECT_EQ(r.error().kind, net::HttpError::Kind::TooLarge);
      EXPECT_EQ(r.error().text, "the answer " + no_room(small_.path()));
      // It went as far as the room allowed, less one batch of writes.
      EXPECT_GT(received + 2 * kMiB, room);
      EXPECT_LE(received, room + kMiB);
      EXPECT_TRUE(names_in(small_.path()).empty());
      EXPECT_EQ(small_.free_bytes(), kSmall);
      EXPECT_LT(growth.peak_growth_mib(), kHeldAtMostMiB);
    }
  }
}

// The text of a known length refused at its head, on a file system with
// nothing else to save.
std::string no_fit(std::uint64_t length, std::uint64_t free, const fs::path& folder) {
  auto size = [](std::uint64_t n) {
    return n % kMiB == 0 ? std::to_string(n / kMiB) + " MiB" : std::to_string(n) + " bytes";
  };
  return "the answer of " + size(length) + " does not fit in the " + size(free) +
         " free on the file system of " + folder.string();
}

// A declared length is judged at the head against what is free: one byte
// more fails before the body; a length into the reserve, and one that
// fills the file system, are legitimate transfers.
TEST_F(FreeSpace, AContentLengthFailsBeforeTheBodyOnlyWhereItDoesNotFit) {
  if (!small_.ok()) return small_.skip_or_fail();
  testsupport::EndlessBodyServer server(ca_);
  const std::uint64_t free = small_.free_bytes();
  ASSERT_EQ(free, kSmall);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.h1_port());
  struct Row {
    std::uint64_t length;
    bool fits;
  } rows[] = {{free + 1, false},
              {100 * kMiB, false},
              {std::numeric_limits<std::uint64_t>::max(), false},
              {free - kSmallReserve, true},
              {free - kSmallReserve / 2, true},
              {free, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.length);
    net::HttpRequest req;
    req.url = base + "/size/" + std::to_string(row.length);
    req.save_to = small_ / "got.bin";
    req.timeout = 60s;
    std::uint64_t received = 0;
    req.on_progress = [&](std::uint64_t n, std::optional<std::uint64_t>) { received = n; };
    auto r = send(std::move(req));
    if (row.fits) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(fs::file_size(small_ / "got.bin"), row.length);
      EXPECT_EQ(small_.free_bytes(), free - row.length);
      fs::remove(small_ / "got.bin");
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, net::HttpError::Kind::TooLarge);
    EXPECT_EQ(r.error().text, no_fit(row.length, free, small_.path()));
    EXPECT_EQ(received, 0u);
    EXPECT_TRUE(names_in(small_.path()).empty());
  }
}

// `second`'s answer, asked once `first` has begun its body; `first` is
// cancelled when it comes, and an answer of `first`'s is a failure.
platform::Task<net::HttpResult> once_begun(std::shared_ptr<platform::Channel<int>> begun,
                                           const net::HttpClient& client, net::HttpRequest req) {
  auto waiting = begun->receive();
  auto got = co_await std::move(waiting);
  if (!got)
    co_return std::unexpected(net::HttpError{net::HttpError::Kind::Cancelled, "no first body"});
  auto sending = client.send(std::move(req));
  co_return co_await std::move(sending);
}
platform::Task<net::HttpResult> while_first_runs(const net::HttpClient& client,
                                                 net::HttpRequest first, net::HttpRequest second) {
  auto begun = platform::Channel<int>::make();
  first.on_progress = [begun](std::uint64_t, std::optional<std::uint64_t>) { begun->send(0); };
  auto racing = platform::first_of(client.send(std::move(first)),
                                   once_begun(begun, client, std::move(second)));
  auto r = co_await std::move(racing);
  if (r.index() == 1) co_return std::move(std::get<1>(r));
  auto& ended = std::get<0>(r);
  co_return std::unexpected(net::HttpError{
      net::HttpError::Kind::Transfer,
      "the first ended before the second: " + (ended ? std::string("saved") : ended.error().text)});
}

// `req` saved until `stop` closes; `begun` hears of its body's first bytes.
// What it ends with: nothing when it was held to the stop. Its own client:
// a test that stops early leaves it running.
platform::Task<std::string> held_open(net::HttpClient client, net::HttpRequest req,
                                      std::shared_ptr<platform::Channel<int>> begun,
                                      std::shared_ptr<platform::Channel<int>> stop) {
  req.on_progress = [begun](std::uint64_t, std::optional<std::uint64_t>) { begun->send(0); };
  auto racing = platform::first_of(client.send(std::move(req)), stop->receive());
  auto r = co_await std::move(racing);
  if (r.index() == 1) co_return "";
  auto& ended = std::get<0>(r);
  co_return "it ended before the stop: " + (ended ? std::string("saved") : ended.error().text);
}

// Two known lengths that each fit but not together: the second is refused
// at its head while the first still comes, over both protocols. The first's
// claim goes when it is cancelled, though a third download open across the
// cancel keeps the file system's account, and a finished file's claim
// becomes its size on the file system: once the third is gone too, the
// rest fits to the last byte.
TEST_F(FreeSpace, AKnownLengthIsRefusedWhereOtherDownloadsStillNeedTheRoom) {
  if (!small_.ok()) return small_.skip_or_fail();
  EndlessOverBoth endless(ca_);
  ASSERT_NE(endless.server.h2_port(), 0);
  constexpr std::uint64_t kEach = 40 * kMiB;
  net::HttpClient client;
  for (const auto& [protocol, base] : endless.bases()) {
    SCOPED_TRACE(protocol);
    ASSERT_EQ(small_.free_bytes(), kSmall);
    net::HttpRequest first;
    first.url = base + "/slow/65536/640";  // 40 MiB at 64 KiB/s
    first.save_to = small_ / "first.bin";
    first.timeout = 60s;
    net::HttpRequest second;
    second.url = base + "/size/" + std::to_string(kEach);
    second.save_to = small_ / "second.bin";
    second.timeout = 60s;
    std::uint64_t received = 0;
    second.on_progress = [&](std::uint64_t n, std::optional<std::uint64_t>) { received = n; };
    net::HttpRequest held;
    held.url = base + "/drip/100";
    held.save_to = small_ / "held.bin";
    held.timeout = 60s;
    auto begun = platform::Channel<int>::make();
    auto stop = platform::Channel<int>::make();
    auto holding = platform::runtime().spawn(held_open(client, held, begun, stop));
    auto held_begun = platform::runtime().spawn(begun->receive()).wait_for(20s);
    ASSERT_TRUE(held_begun && *held_begun && **held_begun) << "the third did not begin";
    auto r = platform::runtime().block_on(while_first_runs(client, first, second));
    ASSERT_TRUE(r);
    const net::HttpResult& refused = *r;
    ASSERT_FALSE(refused) << "both were saved";
    EXPECT_EQ(refused.error().kind, net::HttpError::Kind::TooLarge) << refused.error().text;
    const std::string& text = refused.error().text;
    EXPECT_TRUE(text.starts_with("the answer of 40 MiB does not fit in the ")) << text;
    EXPECT_NE(text.find(" free on the file system of " + small_.path().string() +
                        ", of which other downloads still need "),
              std::string::npos)
        << text;
    EXPECT_EQ(received, 0u);
    EXPECT_EQ(names_in(small_.path()), std::vector<std::string>{"held.bin.part"});

    auto alone = send(second);
    stop->close();
    auto stopped = holding.wait_for(20s);
    ASSERT_TRUE(stopped && *stopped) << "the third did not stop";
    EXPECT_EQ(**stopped, "");
    ASSERT_TRUE(alone) << alone.error().text;
    EXPECT_EQ(fs::file_size(small_ / "second.bin"), kEach);
    EXPECT_EQ(names_in(small_.path()), std::vector<std::string>{"second.bin"});
    net::HttpRequest rest = second;
    rest.url = base + "/size/" + std::to_string(small_.free_bytes());
    rest.save_to = small_ / "rest.bin";
    auto filled = send(std::move(rest));
    ASSERT_TRUE(filled) << filled.error().text;
    EXPECT_EQ(small_.free_bytes(), 0u);
    fs::remove(small_ / "second.bin");
    fs::remove(small_ / "rest.bin");
  }
}

// Endless bodies saved at once claim from one account of their file system:
// each stops at the reserve with its error, and none meets the system's own
// "no space", over both protocols; no partial file stays.
TEST_F(FreeSpace, EndlessBodiesSavedAtOnceEachStopAtTheReserve) {
  if (!small_.ok()) return small_.skip_or_fail();
  EndlessOverBoth endless(ca_);
  ASSERT_NE(endless.server.h2_port(), 0);
  net::HttpClient client;
  for (const auto& [protocol, base] : endless.bases()) {
    SCOPED_TRACE(protocol);
    std::vector<platform::JoinHandle<net::HttpResult>> running;
    for (int i = 0; i < 5; ++i) {
      net::HttpRequest req;
      req.url = base + "/endless/200";
      req.save_to = small_ / ("got" + std::to_string(i) + ".bin");
      req.timeout = 120s;
      running.push_back(platform::runtime().spawn(client.send(std::move(req))));
    }
    for (auto& download : running) {
      auto ended = download.wait_for(150s);
      ASSERT_TRUE(ended.has_value());
      ASSERT_TRUE(*ended) << ended->error().message();
      const net::HttpResult& r = **ended;
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, net::HttpError::Kind::TooLarge) << r.error().text;
      EXPECT_EQ(r.error().text, "the answer " + no_room(small_.path()));
    }
    EXPECT_TRUE(names_in(small_.path()).empty());
    EXPECT_EQ(small_.free_bytes(), kSmall);
  }
}

// The events of one download call.
struct Recorder {
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<std::pair<std::string, nlohmann::ordered_json>>> events =
      std::make_shared<std::vector<std::pair<std::string, nlohmann::ordered_json>>>();
  vorn::commands::DownloadEmitter emitter() {
    return [m = mutex, e = events](const std::string& name, const nlohmann::ordered_json& p) {
      std::lock_guard lock(*m);
      e->emplace_back(name, p);
    };
  }
};

TEST_F(FreeSpace, ADownloadIntoAFolderNearlyFullFailsSayingWhyAndLeavesNothing) {
  if (!small_.ok()) return small_.skip_or_fail();
  ScopedEnv downloads("XDG_DOWNLOAD_DIR", small_.path().string());
  testsupport::EndlessBodyServer server(ca_);
  ASSERT_NE(server.h2_port(), 0);
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "files.test=127.0.0.1:" + std::to_string(server.h2_port()));
  struct Row {
    std::string path, reason;
  } rows[] = {{"/endless/200", "the answer " + no_room(small_.path())},
              {"/size/" + std::to_string(80 * kMiB), no_fit(80 * kMiB, kSmall, small_.path())}};
  for (const auto& row : rows) {
    const std::string url = "https://files.test:" + std::to_string(server.h2_port()) + row.path;
    SCOPED_TRACE(url);
    Recorder rec;
    testsupport::ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    auto task = platform::runtime().spawn(vorn::commands::download(rec.emitter(), {url}));
    ASSERT_TRUE(task.wait_for(60s).has_value());
    const auto took = std::chrono::steady_clock::now() - start;
    std::lock_guard lock(*rec.mutex);
    ASSERT_FALSE(rec.events->empty());
    const auto& last = rec.events->back();
    testsupport::print_measured("download", last.second["error"].get<std::string>(), took,
                                growth.bytes());
    std::vector<std::string> names;
    for (auto& e : *rec.events) names.push_back(e.first);
    EXPECT_EQ(names,
              (std::vector<std::string>{"download-started", "download-saving", "download-failed"}));
    EXPECT_EQ(last.second["error"], "Failed to download " + url + ": " + row.reason);
    EXPECT_TRUE(names_in(small_.path()).empty());
    EXPECT_LT(growth.peak_growth_mib(), kHeldAtMostMiB);
  }
}

// The wheel's download keeps the reserve too: the installation fails with
// it and leaves neither the wheel's file nor anything unpacked.
class WheelFreeSpace : public testsupport::PysideFixture {};

TEST_F(WheelFreeSpace, AnEndlessWheelFailsSayingWhyAndLeavesNothing) {
  testsupport::SmallFileSystem small(roaming_, kSmall);
  if (!small.ok()) return small.skip_or_fail();
  testsupport::EndlessBodyServer endless(ca_);
  ASSERT_NE(endless.h2_port(), 0);
  auto server = serve_index(
      index_for("PySide6_Essentials", "https://files.test/endless/200", sha_of(essentials_)));
  map_.reset();
  map_.emplace("MORVANE_TEST_HOST_MAP",
               "pypi.test=127.0.0.1:" + std::to_string(server->port()) +
                   ",files.test=127.0.0.1:" + std::to_string(endless.h2_port()));
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  testsupport::print_measured("wheel", r->error().message(), took, growth.bytes());
  const fs::path cli = *dir / "morvane-client/cli";
  EXPECT_EQ(r->error().message(),
            "the answer would leave less than 3 MiB free on the file system of " + cli.string());
  for (auto& name : names_in(cli))
    EXPECT_FALSE(name.starts_with(".wheel-") || name.starts_with(".staging-") || name == "PySide6")
        << name;
  EXPECT_FALSE(vorn::pyside::is_pyside_installed(*dir));
  EXPECT_LT(growth.peak_growth_mib(), kHeldAtMostMiB);
}

// The release download, as the updater asks for it through the program's
// transport: it fails with the reserve, and the program folder stays.
TEST_F(FreeSpace, AnEndlessReleaseFailsSayingWhyAndLeavesTheProgram) {
  if (!small_.ok()) return small_.skip_or_fail();
  testsupport::EndlessBodyServer endless(ca_);
  ASSERT_NE(endless.h2_port(), 0);
  nlohmann::json manifest = {
      {"version", "1.2.0"},
      {"platforms",
       {{framework::kUpdaterPlatformKey,
         {{"url", "https://endless.test/endless/200"}, {"signature", "c2ln"}}}}}};
  testsupport::FakeFiles files(ca_, dir_ / "routes.json",
                               {{"/manifest.json", {{"body", manifest.dump()}}}});
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "files.test=127.0.0.1:" + std::to_string(files.port()) +
                    ",endless.test=127.0.0.1:" + std::to_string(endless.h2_port()));
  const fs::path program = small_ / "program";
  testsupport::write_file(program / "morvane-cloud-monitor", "old program");
  framework::Updater updater({.current_version = "1.1.7", .public_key = "", .install_dir = program},
                             vorn::http_transport());
  updater.set_endpoints({"https://files.test/manifest.json"});
  updater.set_timeout(120s);
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_TRUE(found->should_update);
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto done = found->download_and_install();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done);
  testsupport::print_measured("release", done.error().message(), took, growth.bytes());
  EXPECT_EQ(done.error().message(), "the answer " + no_room(small_.path()));
  EXPECT_EQ(names_in(small_.path()), std::vector<std::string>{"program"});
  EXPECT_EQ(testsupport::read_file(program / "morvane-cloud-monitor"), "old program");
  EXPECT_LT(growth.peak_growth_mib(), kHeldAtMostMiB);
}

}  // namespace
