// The program's client over HTTP/2 against peers that end, refuse or never
// complete streams, on 127.0.0.1: nginx with a request limit per connection
// and a body limit, a server that refuses streams past two, and hostile
// peers whose frames make no progress or whose head has no end.
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "support/http1_hostile_peer.h"
#include "support/resident_growth.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace {

using namespace std::chrono_literals;
using Kind = net::HttpError::Kind;

class RuntimePool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RuntimePool"); }
  void submit(std::function<void()> job) const override {
    platform::runtime().spawn_blocking(std::move(job));
  }
};

// The roots are read once per process: the test CA is made and named before
// any connection.
struct TrustedCa : ::testing::Environment {
  static inline testsupport::TempDir* dir = nullptr;
  static inline testsupport::TestCa* ca = nullptr;
  void SetUp() override {
    dir = new testsupport::TempDir;
    ca = new testsupport::TestCa(dir->path(), {"h2.example.test"});
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    ozm_tolvek_runtime::client::http::set_program_blocking_pool(
        std::make_shared<const RuntimePool>());
  }
};
const auto* const kTrustedCa = ::testing::AddGlobalTestEnvironment(new TrustedCa);

class Http2Peers : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(TrustedCa::ca && TrustedCa::ca->ok()) << "no test CA"; }
  void start(const char* script, std::vector<std::string> extra) {
    std::vector<std::string> argv{"/usr/bin/python3", script, TrustedCa::ca->cert_file().string(),
                                  TrustedCa::ca->key_file().string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    server_.emplace(std::move(argv));
    ASSERT_NE(server_->port(), 0);
    map_.emplace("MORVANE_TEST_HOST_MAP",
                 "h2.example.test=127.0.0.1:" + std::to_string(server_->port()));
  }
  static net::HttpRequest request(const std::string& method, const std::string& path,
                                  std::string body = "") {
    net::HttpRequest r;
    r.method = method;
    r.url = "https://h2.example.test" + path;
    r.body = std::move(body);
    r.timeout = 30s;
    return r;
  }
  // `n` requests at once from tasks, as the program sends them.
  std::vector<net::HttpResult> at_once(int n, const net::HttpRequest& req) {
    std::vector<platform::JoinHandle<net::HttpResult>> tasks;
    for (int i = 0; i < n; ++i) tasks.push_back(platform::runtime().spawn(client_.send(req)));
    std::vector<net::HttpResult> out;
    for (auto& t : tasks) {
      auto r = t.wait_for(40s);
      if (!r || !*r) {
        out.push_back(std::unexpected(net::HttpError{Kind::Transfer, "the task did not end"}));
        continue;
      }
      out.push_back(std::move(**r));
    }
    return out;
  }
  static int answered(const std::vector<net::HttpResult>& results, int status) {
    int n = 0;
    for (const auto& r : results) {
      if (r && r->status == status)
        ++n;
      else if (!r)
        ADD_FAILURE() << r.error().message();
    }
    return n;
  }

  net::HttpClient client_;
  std::optional<testsupport::ServerProcess> server_;
  std::optional<testsupport::ScopedEnv> map_;
};

TEST_F(Http2Peers, RequestsPastNginxsLimitPerConnectionAreAnswered) {
  start(NGINX_SERVER, {"--quiet", "--server", "keepalive_requests 3;"});
  // Rounds enough that the GOAWAY also catches requests the session still
  // holds back for the peer's stream limit, which never reach the wire.
  int ok = 0;
  for (int round = 0; round < 10; ++round) ok += answered(at_once(4, request("GET", "/json")), 200);
  EXPECT_EQ(ok, 40);
}

TEST_F(Http2Peers, ABodyOverNginxsLimitIsRefusedUpFront) {
  start(NGINX_SERVER, {"--quiet", "--server", "client_max_body_size 1m;"});
  auto r = platform::runtime().block_on(
      client_.send(request("POST", "/json", std::string(5'000'000, 'x'))));
  ASSERT_TRUE(r && *r) << (r ? r->error().message() : r.error().message());
  EXPECT_EQ((*r)->status, 413);
}

TEST_F(Http2Peers, RefusedStreamsAreAnswered) {
  start(H2_SERVER_SCRIPT, {"--max-streams", "2"});
  auto results = at_once(8, request("POST", "/echo", "kept"));
  EXPECT_EQ(answered(results, 200), 8);
  for (const auto& r : results) {
    if (r) {
      EXPECT_EQ(r->body, "POST /echo kept");
    }
  }
}

// A head of 68 KiB (17 Set-Cookie fields of 4000 bytes) fails its own
// request; three 10 MiB downloads beside it on the same connection are
// answered in full. Three rounds, so the head comes at different points of
// the downloads.
TEST_F(Http2Peers, AHeadOverTheLimitFailsOnlyItsRequest) {
  testsupport::TempDir root;
  {
    std::ofstream f(root.path() / "big", std::ios::binary);
    const std::string block(64 * 1024, 'd');
    for (int i = 0; i < 160; ++i) f << block;
  }
  std::string cookies = "location = /cookies {";
  for (int i = 0; i < 17; ++i)
    cookies +=
        " add_header Set-Cookie \"c" + std::to_string(i) + "=" + std::string(4000, 'v') + "\";";
  cookies += " return 200 'cookies'; }";
  start(NGINX_SERVER, {"--quiet", "--root", root.path().string(), "--server", cookies});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<platform::JoinHandle<net::HttpResult>> tasks;
    for (const char* path : {"/files/big", "/cookies", "/files/big", "/files/big"})
      tasks.push_back(platform::runtime().spawn(client_.send(request("GET", path))));
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      auto r = tasks[i].wait_for(40s);
      ASSERT_TRUE(r && *r) << "no end within 40 s";
      if (i == 1) {
        ASSERT_FALSE(**r) << "answered " << (**r)->status;
        EXPECT_EQ((**r).error().kind, Kind::Transfer);
        EXPECT_NE((**r).error().message().find("the response head is larger than 64 KiB"),
                  std::string::npos)
            << (**r).error().message();
        continue;
      }
      ASSERT_TRUE(**r) << (**r).error().message();
      EXPECT_EQ((**r)->status, 200);
      EXPECT_EQ((**r)->body.size(), std::size_t(10) << 20);
    }
  }
}

// An empty body of a method that expects one says its length; a GET says
// none.
TEST_F(Http2Peers, AnEmptyPostSaysItsLength) {
  start(H2_SERVER_SCRIPT, {});
  for (const char* method : {"POST", "GET"}) {
    SCOPED_TRACE(method);
    auto r = platform::runtime().block_on(client_.send(request(method, "/echo")));
    ASSERT_TRUE(r && *r) << (r ? r->error().message() : r.error().message());
    EXPECT_EQ((*r)->status, 200);
    std::string seen;
    for (std::string l; !(l = server_->next_line(300ms)).empty();)
      if (l.starts_with("length ")) seen = l.substr(l.rfind(' ') + 1);
    EXPECT_EQ(seen, std::string(method) == "POST" ? "0" : "none");
  }
}

// A head that drips, a byte a read over HTTP/1.1 or a frame of its block
// every 100 ms over HTTP/2, never leaves a gap for the idle limit: it ends
// when the time for heads runs out, in the same words on both protocols.
// A head whose frames all come within that time is answered.
TEST_F(Http2Peers, ADrippingHeadEndsByTheTimeForHeadsAsOverHttp1) {
  const net::TransferLimits limits{.connect = 5s, .idle = 500ms, .heads = 1200ms};
  auto send = [&](net::HttpRequest req) {
    auto r = platform::runtime().block_on(net::send_with_limits(client_, std::move(req), limits));
    return r ? std::move(*r) : std::unexpected(net::HttpError{Kind::Transfer, "the task failed"});
  };
  auto dripped_past = [&](net::HttpRequest req) {
    const auto start = std::chrono::steady_clock::now();
    auto r = send(std::move(req));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limits.heads);
    ASSERT_FALSE(r) << "answered " << r->status;
    EXPECT_EQ(r.error().kind, Kind::Timeout);
    EXPECT_EQ(r.error().message(), "the answer's head did not come within 1200 ms");
  };
  testsupport::Http1HostilePeer peer(testsupport::Http1HostilePeer::Behaviour::DrippingHead);
  auto over_h1 = request("GET", "/");
  over_h1.url = peer.url("/drip");
  {
    SCOPED_TRACE("HTTP/1.1");
    dripped_past(over_h1);
  }
  {
    SCOPED_TRACE("HTTP/2");
    start(H2_HOSTILE_SERVER, {"drip-head-100"});
    dripped_past(request("GET", "/"));
  }
  start(H2_HOSTILE_SERVER, {"drip-head-20"});
  auto r = send(request("GET", "/"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "done");
}

// Any byte of a frame breaks the silence, the nine of its header as much as
// its payload, as any byte of an HTTP/1.1 head does: a head whose frame's
// header comes a byte at a time, each well within the idle limit and all
// of them past it, is answered.
TEST_F(Http2Peers, AFrameHeaderComingAByteAtATimeIsNoSilence) {
  start(H2_HOSTILE_SERVER, {"drip-frame-head-100"});
  const net::TransferLimits limits{.connect = 5s, .idle = 400ms, .heads = 10s};
  const auto started = std::chrono::steady_clock::now();
  auto r =
      platform::runtime().block_on(net::send_with_limits(client_, request("GET", "/"), limits));
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error().message();
  EXPECT_EQ((*r)->status, 200);
  EXPECT_EQ((*r)->body, "done");
  // Its header's bytes took longer than the idle limit, in gaps below it.
  EXPECT_GT(std::chrono::steady_clock::now() - started, limits.idle);
}

// Frames that are none of the answer's, whole, say nothing of it: PINGs in
// gaps below the idle limit keep no head from idling out.
TEST_F(Http2Peers, FramesOfNoStreamKeepASilentHeadFromNothing) {
  start(H2_HOSTILE_SERVER, {"ping-100"});
  const net::TransferLimits limits{.connect = 5s, .idle = 400ms, .heads = 10s};
  const auto started = std::chrono::steady_clock::now();
  auto r =
      platform::runtime().block_on(net::send_with_limits(client_, request("GET", "/"), limits));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r) << "answered " << (*r)->status;
  EXPECT_EQ((*r).error().message(), "no data received for 400 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, limits.heads);
}

// Each hostile answer ends with its reason within the bound of the test's
// wait, far before the request's own limit, and memory stays put. A stream
// beside it, its head and half its body read, is answered in full when
// only the hostile stream fails (its head, over the limit, is read to its
// end), and fails with the session's reason, at once, when the peer's
// frames end the session.
TEST_F(Http2Peers, HostilePeersEndTheRequestWithTheReason) {
  constexpr const char* kNoProgress = "the peer sent 1000 frames that made no progress";
  constexpr const char* kHeadTooLarge = "the response head is larger than 64 KiB";
  constexpr const char* kTooManyFrames = "a response head came in more than 17 frames";
  constexpr const char* kFieldTooLarge = "a field of it is larger than 64 KiB";
  constexpr const char* kCompression = "the peer broke the protocol (COMPRESSION_ERROR)";
  const struct {
    const char* mode;
    const char* text;
    const char* beside;  // what the stream beside it fails with; null: it is answered
  } cases[] = {
      {"empty-data", kNoProgress, kNoProgress},
      {"priority", kNoProgress, kNoProgress},
      {"window-update", kNoProgress, kNoProgress},
      {"informational", kNoProgress, kNoProgress},
      // One byte of data per seven frames that bring nothing.
      {"mix-empty-data", kNoProgress, kNoProgress},
      {"mix-priority", kNoProgress, kNoProgress},
      {"mix-window-update", kNoProgress, kNoProgress},
      {"mix-goaway", kNoProgress, kNoProgress},
      // One frame that brings nothing per 512 that bring a byte each.
      {"sparse-empty-data", kNoProgress, kNoProgress},
      {"sparse-goaway", kNoProgress, kNoProgress},
      // Interim heads in as many frames as a head may take, and in one more.
      {"informational-17", kNoProgress, kNoProgress},
      {"informational-18", kTooManyFrames, kTooManyFrames},
      // A head over the limit is read to its end, in up to 17 frames.
      {"headers-120000", kHeadTooLarge, nullptr},
      {"headers-102400-16000", kHeadTooLarge, nullptr},
      {"headers-204800-16000", kHeadTooLarge, nullptr},
      {"headers-1048576", kHeadTooLarge, kTooManyFrames},
      {"headers-1048576-16000", kHeadTooLarge, kTooManyFrames},
      {"headers-100000-5600", kHeadTooLarge, kTooManyFrames},  // 18 frames
      {"headers-100000-6000", kHeadTooLarge, nullptr},         // 17 frames
      // A field the header compression cannot take ends the session.
      {"field-70000", kFieldTooLarge, kCompression},
      {"field-150000-16000", kFieldTooLarge, kCompression},
      {"field-1048576-16000", kFieldTooLarge, kCompression},
      // The block's last frame comes in the same read as the field's length.
      {"short-field-70000", kFieldTooLarge, kCompression},
  };
  // A row that fails leaves the others to run.
  auto row = [&](const auto& k) {
    start(H2_HOSTILE_SERVER, {k.mode, "--beside"});
    testsupport::ResidentGrowth growth;
    const auto started = std::chrono::steady_clock::now();
    auto beside = platform::runtime().spawn(client_.send(request("GET", "/healthy")));
    ASSERT_NE(server_->next_line(10s), "") << "no request for /healthy";
    auto task = platform::runtime().spawn(client_.send(request("GET", "/")));
    auto r = task.wait_for(20s);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(r && *r) << "no end within 20 s";
    ASSERT_FALSE(**r) << "answered " << (**r)->status;
    const std::string text = (**r).error().message();
    EXPECT_EQ((**r).error().kind, Kind::Transfer) << text;
    EXPECT_NE(text.find(k.text), std::string::npos) << text;
    auto other = beside.wait_for(20s);
    ASSERT_TRUE(other && *other) << "the stream beside it did not end";
    if (!k.beside) {
      ASSERT_TRUE(**other) << (**other).error().message();
      EXPECT_EQ((**other)->status, 200);
      EXPECT_EQ((**other)->body.size(), 256u * 1024);
    } else {
      ASSERT_FALSE(**other) << "answered " << (**other)->status;
      EXPECT_EQ((**other).error().kind, Kind::Transfer) << (**other).error().message();
      EXPECT_NE((**other).error().message().find(k.beside), std::string::npos)
          << (**other).error().message();
    }
    const std::int64_t grew = growth.bytes();
    EXPECT_LT(grew, 32 << 20);
    testsupport::print_measured(k.mode, text, took, grew);
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.mode);
    row(k);
    map_.reset();
    server_.reset();
  }
}

}  // namespace
