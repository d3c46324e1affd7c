/*
 * Drives the HTTP client over loopback sockets and checks both the typed result the caller gets
 * and what the peer recorded. A typical test starts a scripted server, maps names to it through
 * MORVANE_TEST_HOST_MAP, sends on the process runtime and then compares the result with the
 * server's log. The runtime, the CA named in SSL_CERT_FILE, the blocking pool for name lookups and
 * the environment variables are shared by the whole process. A global test environment therefore
 * prepares the CA and the pool before the first test, and a test that removes the pool puts it
 * back. The later tests turn to peers that stall, drip or do not finish, and bound the time, the
 * memory and the files left behind.
 */
#include "net/http_client.h"

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime/client/http.h"
#include "support/endless_body_server.h"
#include "support/http1_hostile_peer.h"
#include "support/loopback_http_server.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"
#include "platform/ascii.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using net::HttpError;
using net::HttpRequest;
using net::HttpResult;
using testsupport::LoopbackHttpServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ScopedEnv;
using Kind = net::HttpError::Kind;

namespace {

// Percent-encodes one byte: the high four bits pick the first digit and the low four the second,
// so '/' (0x2F) becomes "%2F". Without the cast to unsigned char, a byte above 0x7F would give a
// negative index where char is signed.
std::string fmt_hex(char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto u = static_cast<unsigned char>(c);
  return std::string{'%', kHex[u >> 4], kHex[u & 15]};
}

// Sends from a task on the process runtime, as the program does.
net::HttpResult send(net::HttpRequest req) {
  // A new client is made per call, yet the kept-connection tests below send twice through this
  // helper and expect the second request on the first one's connection. Kept connections must
  // therefore outlive the client object that opened them.
  net::HttpClient client;
  auto r = platform::runtime().block_on(client.send(std::move(req)));
  // block_on gives two layers: the outer tells whether the task ran to its end, the inner whether
  // the exchange succeeded. A failed task is folded into a Transfer error so that callers have one
  // result to check.
  if (!r)
    return std::unexpected(net::HttpError{Kind::Transfer, "task failed: " + r.error().message()});
  return std::move(*r);
}

// The 10 s time-out keeps a stuck exchange from hanging the run. Tests take this GET as a base and
// then change the method, body, headers or limits, so a test about another limit has to set its
// own time-out or accept this one.
net::HttpRequest get(std::string url) {
  net::HttpRequest r;
  r.url = std::move(url);
  r.timeout = 10s;
  return r;
}

// A closed loopback port: a server that was there and is gone.
int closed_port() {
  // The port is read before the server is destroyed at the end of the function, so the caller gets
  // a number that was really bound and on which this server no longer listens.
  LoopbackHttpServer s;
  return s.port();
}

// Name lookups on the runtime's pool for blocking work, as the program
// installs it at start.
class RuntimePool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RuntimePool"); }
  void submit(std::function<void()> job) const override {
    platform::runtime().spawn_blocking(std::move(job));
  }
};

// Replaces whatever pool is set with a new instance. RuntimePool holds no state, so a test may set
// the pool to null and call this afterwards to bring lookups back.
void install_pool() {
  ozm_tolvek_runtime::client::http::set_program_blocking_pool(
      std::make_shared<const RuntimePool>());
}

// The roots are read once per process: the one test CA is made and named
// before any connection. A second CA, never trusted, signs the server of the
// untrusted case.
struct TrustedCa : ::testing::Environment {
  // Filled in SetUp and not deleted here, so the directory with the certificate and key files
  // outlasts every test that hands their paths to a server.
  static inline testsupport::TempDir* dir = nullptr;
  static inline testsupport::TestCa* ca = nullptr;
  void SetUp() override {
    dir = new testsupport::TempDir;
    // The certificate covers two names so that redirects between https hosts, and servers mapped
    // under either name, can be verified. The TLS test uses wrong-name.example.test, which is
    // absent from this list, for a certificate that does not match its host.
    ca = new testsupport::TestCa(dir->path(), {"secure.example.test", "b.example.test"});
    ::setenv("SSL_CERT_FILE", ca->ca_file().c_str(), 1);
    install_pool();
  }
};
// Registered during static initialisation, so it is in place before RUN_ALL_TESTS, which runs its
// SetUp ahead of the tests. googletest owns the object from here on; the variable exists to give
// the call a place to run.
const auto* const kTrustedCa = ::testing::AddGlobalTestEnvironment(new TrustedCa);

class HttpClientTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so the tests may dereference
  // TrustedCa::ca without checking it again.
  void SetUp() override { ASSERT_TRUE(TrustedCa::ca && TrustedCa::ca->ok()) << "no test CA"; }
  // A member, so it covers the whole test body. A test that needs another value declares a local
  // ScopedEnv for the same variable, which nests inside this one and goes out of scope first.
  ScopedEnv map_{"MORVANE_TEST_HOST_MAP", ""};
};

}  // namespace

TEST_F(HttpClientTest, SendsExactlyWhatWasAskedAndReadsTheWholeAnswer) {
  // Status 201 and a header of its own show that the client passes on what the server sent and
  // does not merely report success.
  LoopbackHttpServer server([](const RecordedRequest&) {
    return Reply::with(201, "answer", {{"X-Reply", "yes"}});
  });
  // A row without a content type sends no such header and expects the server to see none. The POST
  // of "raw" is the telling one: it has a body, and the client must not make up a type for it.
  struct Case {
    std::string method, body;
    std::optional<std::string> content_type;
  } cases[] = {
      {"GET", "", std::nullopt},     {"POST", R"({"a":1})", "application/json"},
      {"POST", "raw", std::nullopt}, {"PUT", "put body", "text/plain"},
      {"DELETE", "", std::nullopt},  {"HEAD", "", std::nullopt},
  };
  size_t n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    net::HttpRequest req = get(server.url("/path?q=1"));
    req.method = c.method;
    req.body = c.body;
    if (c.content_type) req.headers.emplace_back("Content-Type", *c.content_type);
    req.headers.emplace_back("X-Custom", "v 1");
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 201);
    EXPECT_EQ(r->header("x-reply"), "yes");
    // The handler returns the same reply for HEAD, but an answer to HEAD carries no body, so the
    // client must finish with an empty one and not wait for the announced bytes.
    EXPECT_EQ(r->body, c.method == "HEAD" ? "" : "answer");

    // The server is shared by all rows, so n is the running total: the third row waits for three
    // records. Without the wait, back() could read the record of the row before.
    ASSERT_TRUE(server.wait_for_requests(++n, 5s));
    RecordedRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/path?q=1");
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(seen.header("Content-Type"), c.content_type);
    EXPECT_EQ(seen.header("X-Custom"), "v 1");
    // With "Expect: 100-continue" a client holds the body back until an interim answer arrives.
    // The client must not add that header by itself.
    EXPECT_EQ(seen.header("Expect"), std::nullopt);
  }
}

TEST_F(HttpClientTest, EveryStatusIsAResponseAndBlockingSendWorksFromAPlainThread) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    return Reply::with(r.target == "/missing" ? 404 : 500, "nope");
  });
  // One client serves both calls, and there is no block_on around them: send_blocking does the
  // waiting on the calling thread. Both answers are values, since an HTTP error status is still a
  // completed exchange.
  net::HttpClient client;
  auto a = client.send_blocking(get(server.url("/missing")));
  auto b = client.send_blocking(get(server.url("/broken")));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(b->status, 500);
  EXPECT_EQ(b->body, "nope");
}

TEST_F(HttpClientTest, TimeoutEndsAnExchangeTheServerNeverAnswers) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::hang(); });
  net::HttpRequest req = get(server.url("/hang"));
  req.timeout = 200ms;
  auto r = send(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::Timeout) << r.error().message();
  // Returning an error is not enough: the server must also see the client leave. A time-out that
  // dropped the result but kept the socket open would pass the check above and fail here.
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s));
}

TEST_F(HttpClientTest, IdleLimitEndsASilentTransferAndLeavesALiveOneAlone) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    return r.target == "/hang" ? Reply::hang() : Reply::with(200, "whole body");
  });
  // Runs a request through send_with_limits in place of the plain send, so that the idle limit is
  // the one under test. progress_seen is captured by reference, which holds because block_on
  // returns after the transfer has ended.
  auto send_limited = [](std::string url, bool& progress_seen) {
    net::HttpClient client;
    net::HttpRequest req;
    req.url = std::move(url);  // no time-out of its own: only the idle limit ends it
    req.on_progress = [&progress_seen](std::uint64_t, std::optional<std::uint64_t>) {
      progress_seen = true;
    };
    auto r = platform::runtime().block_on(
        net::send_with_limits(client, std::move(req), {.connect = 5s, .idle = 300ms}));
    EXPECT_TRUE(r);
    // A failed task has already been recorded by the check above. A default HttpError stands in
    // for it, so the function still returns a single result for the caller to assert on.
    return r ? std::move(*r) : net::HttpResult(std::unexpected(HttpError{}));
  };
  bool live_progress = false, silent_progress = false;
  auto live = send_limited(server.url("/live"), live_progress);
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_EQ(live->body, "whole body");
  EXPECT_TRUE(live_progress) << "the caller's own progress callback is still called";

  auto silent = send_limited(server.url("/hang"), silent_progress);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().kind, Kind::Timeout);
  // The text is compared whole because it names the limit that was hit: 300 ms here, as set in
  // send_limited.
  EXPECT_EQ(silent.error().message(), "no data received for 300 ms");
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s)) << "the silent connection was left open";
}

TEST_F(HttpClientTest, CancellingTheAwaitAbandonsTheTransfer) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::hang(); });
  net::HttpClient client;
  net::HttpRequest req;
  req.url = server.url("/hang");  // no time-out of its own
  // Three results are nested: block_on's, then with_timeout's, then the exchange's. When the 150
  // ms run out block_on still succeeds, so r is set while *r is not.
  auto r = platform::runtime().block_on(platform::with_timeout(150ms, client.send(req)));
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r) << "the request should have been cut off";
  EXPECT_TRUE(server.wait_for_abandoned(1, 5s)) << "the connection was left open";
}

TEST_F(HttpClientTest, RefusedConnectionAndBadRequestsAreTypedErrors) {
  // The port was bound a moment ago and is now closed, so the connection attempt itself is turned
  // down. That must be told apart from a transfer that fails later.
  auto refused = send(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Refused) << refused.error().message();

  LoopbackHttpServer server;
  struct Case {
    // Each row breaks one thing: no scheme, a scheme that is not http or https (twice), a space in
    // the method, and a CR LF in a header value that would begin a second header line. The last
    // two rows address a live server, so its empty log at the end shows that they were refused
    // before anything was sent.
    std::string url, method, header_value;
  } cases[] = {
      {"not a url", "GET", "x"},
      {"ftp://127.0.0.1/file", "GET", "x"},
      {"file:///etc/passwd", "GET", "x"},
      {server.url("/"), "GE T", "x"},
      {server.url("/"), "GET", "x\r\nInjected: 1"},
  };
  for (auto& c : cases) {
    net::HttpRequest req = get(c.url);
    req.method = c.method;
    req.headers.emplace_back("X-Value", c.header_value);
    auto r = send(req);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().kind, Kind::InvalidRequest) << c.url << ": " << r.error().message();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    // Dropping the first three characters leaves the counter, so "/r/3" gives 3. Each hop
    // redirects to one less until 0 answers "end".
    int n = std::atoi(r.target.substr(3).c_str());  // "/r/<n>"
    if (n == 0) return Reply::ok("end");
    return Reply::redirect(302, "/r/" + std::to_string(n - 1));
  });
  // The start "/r/3" needs three redirects: 3 to 2, 2 to 1, 1 to 0. A limit of 3 is thus just
  // enough and a limit of 2 fails. Without following, the 302 itself is the answer and the URL
  // stays the one asked for.
  struct Case {
    bool follow;
    unsigned max;
    std::optional<Kind> error;
    int status;
    std::string final_path;
  } cases[] = {
      {true, 10, std::nullopt, 200, "/r/0"},
      {true, 3, std::nullopt, 200, "/r/0"},
      {true, 2, Kind::TooManyRedirects, 0, ""},
      {false, 10, std::nullopt, 302, "/r/3"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.max) + (c.follow ? " follow" : " no follow"));
    net::HttpRequest req = get(server.url("/r/3"));
    req.follow_redirects = c.follow;
    req.max_redirects = c.max;
    auto r = send(req);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, c.status);
    // The result carries the URL that finally answered, not the one in the request.
    EXPECT_EQ(r->url, server.url(c.final_path));
  }
}

TEST_F(HttpClientTest, RedirectedPostBecomesGetExceptFor307And308) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    // The requested path chooses the status: "/from/307" without its first six characters is
    // "307", which becomes the redirect's status.
    if (r.target.starts_with("/from/"))
      return Reply::redirect(std::atoi(r.target.substr(6).c_str()), "/to");
    return Reply::ok("landed");
  });
  // 301, 302 and 303 turn the POST into a GET and drop its body, while 307 and 308 require the
  // same method and body to be sent again.
  struct Case {
    int status;
    std::string method, body;
  } cases[] = {
      {301, "GET", ""},         {302, "GET", ""},         {303, "GET", ""},
      {307, "POST", "payload"}, {308, "POST", "payload"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The server's log keeps growing over the rows, so the count is taken as a difference: the
    // redirected request and the one that lands make two.
    size_t before = server.requests().size();
    net::HttpRequest req = get(server.url("/from/" + std::to_string(c.status)));
    req.method = "POST";
    req.body = "payload";
    req.headers.emplace_back("Content-Type", "text/plain");
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "landed");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back().target, "/to");
    EXPECT_EQ(seen.back().method, c.method);
    EXPECT_EQ(seen.back().body, c.body);
    // Content-Type describes the body, so it has to go when the body goes and stay when the body
    // is sent again.
    EXPECT_EQ(seen.back().header("Content-Type").has_value(), c.method == "POST");
  }
}

TEST_F(HttpClientTest, CredentialsStayWithTheHostTheyWereMeantFor) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    auto host = r.header("Host").value_or("");
    if (r.target == "/same") return Reply::redirect(302, "/landed");
    if (r.target == "/cross")
      return Reply::redirect(302,
                             "http://b.example.test" + host.substr(host.find(':')) + "/landed");
    return Reply::ok(host);
  });
  std::string port = std::to_string(server.port());
  // Both names lead to the same address and port, so the client cannot tell the hosts apart by
  // where it connects. Keeping or dropping the credentials must rest on the name in the URL.
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "a.example.test=" + server.authority() + ",b.example.test=" + server.authority());
  for (std::string path : {"/same", "/cross"}) {
    SCOPED_TRACE(path);
    size_t before = server.requests().size();
    net::HttpRequest req = get("http://a.example.test:" + port + path);
    req.headers = {{"Authorization", "secret"}, {"Cookie", "c=1"}, {"X-Keep", "k"}};
    auto r = send(req);
    ASSERT_TRUE(r) << r.error().message();
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2);
    const auto& landed = seen.back();
    bool same = path == "/same";
    EXPECT_EQ(landed.header("Host"), (same ? "a.example.test:" : "b.example.test:") + port);
    EXPECT_EQ(landed.header("Authorization").has_value(), same);
    EXPECT_EQ(landed.header("Cookie").has_value(), same);
    EXPECT_EQ(landed.header("X-Keep"), "k");
  }
}

TEST_F(HttpClientTest, TestHostMapReachesOnlyWhatItNames) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/away") return Reply::redirect(302, "http://elsewhere.example.test/");
    return Reply::ok(r.header("Host").value_or(""));
  });
  std::string port = std::to_string(server.port());
  {
    // Any port of a mapped host goes to the mapped address; the Host header keeps the name.
    ScopedEnv map("MORVANE_TEST_HOST_MAP",
                  "api.example.test=" + server.authority() + ",far.example.test=10.1.2.3:80");
    auto mapped = send(get("http://API.example.test/x"));
    ASSERT_TRUE(mapped) << mapped.error().message();
    EXPECT_EQ(mapped->body, "API.example.test");  // matched without case, sent as written

    size_t before = server.requests().size();
    // Four ways to miss the map: a name not listed, localhost (a name and not an address literal,
    // so it needs an entry too), a name mapped to an address outside loopback, and an unlisted
    // name over https. All must fail without a fallback to an ordinary lookup.
    for (const std::string& url :
         std::vector<std::string>{"http://unmapped.example.test/", "http://localhost:" + port + "/",
                                  "http://far.example.test/", "https://unmapped.example.test/"}) {
      auto r = send(get(url));
      ASSERT_FALSE(r) << url;
      EXPECT_EQ(r.error().kind, Kind::HostNotMapped) << url << ": " << r.error().message();
    }
    EXPECT_EQ(server.requests().size(), before);

    // The first hop is mapped and answers; the redirect then points at a name that is not. The map
    // has to be consulted again for every hop, not just for the URL in the request.
    auto redirected = send(get("http://api.example.test/away"));
    ASSERT_FALSE(redirected);
    EXPECT_EQ(redirected.error().kind, Kind::HostNotMapped);

    // Loopback literals need no map.
    auto literal = send(get(server.url("/lit")));
    ASSERT_TRUE(literal);
    EXPECT_EQ(literal->body, server.authority());
  }
  {
    // With the variable absent altogether, names go through the normal lookup, so the localhost
    // URL of the kind refused above now reaches the server.
    ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
    auto normal = send(get("http://localhost:" + port + "/"));
    ASSERT_TRUE(normal) << normal.error().message();
    EXPECT_EQ(normal->body, "localhost:" + port);
  }
}

TEST_F(HttpClientTest, DownloadLandsInTheFileOnlyWhenComplete) {
  std::string big(300'000, '\0');
  // A cycling alphabet, unlike one repeated byte, lets the comparison of the file notice pieces
  // written in the wrong order.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  LoopbackHttpServer server([&big](const RecordedRequest& r) {
    if (r.target == "/file") return Reply::ok(big);
    if (r.target == "/empty") return Reply::ok();
    return Reply::with(404, "not here");
  });
  testsupport::TempDir dir;

  net::HttpRequest req = get(server.url("/file"));
  req.save_to = dir / "out.bin";
  // Atomic because the progress callback may run on a runtime thread while this one waits in send.
  std::atomic<std::uint64_t> last_seen{0};
  req.on_progress = [&](std::uint64_t now, std::optional<std::uint64_t> total) {
    last_seen = now;
    // The total is optional because an answer need not announce its length.
    if (total) {
      EXPECT_EQ(*total, big.size());
    }
  };
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->saved_to, dir / "out.bin");
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(testsupport::read_file(dir / "out.bin"), big);
  // The last progress report has to cover the whole body, so a caller showing progress ends at the
  // full size.
  EXPECT_EQ(last_seen.load(), big.size());

  req = get(server.url("/empty"));
  req.save_to = dir / "empty.bin";
  // A successful answer without any bytes must still create the file, since the caller finds its
  // download by that path.
  ASSERT_TRUE(send(req));
  EXPECT_TRUE(fs::exists(dir / "empty.bin"));
  EXPECT_EQ(fs::file_size(dir / "empty.bin"), 0u);

  req = get(server.url("/missing"));
  req.save_to = dir / "missing.bin";
  // An error status is a completed exchange but not the wanted file: its body goes to memory,
  // saved_to stays empty and nothing is created at save_to.
  auto missing = send(req);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->body, "not here");
  EXPECT_FALSE(missing->saved_to);
  EXPECT_FALSE(fs::exists(dir / "missing.bin"));

  req = get(server.url("/file"));
  // The parent directory does not exist and the client is not expected to make it. Failing to open
  // the target is a File error, distinct from the network kinds.
  req.save_to = dir / "no-such-folder" / "out.bin";
  auto unwritable = send(req);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind, Kind::File);

  // Listing the directory catches leftovers under whatever name, not just the expected ones. The
  // names are sorted because directory iteration has no defined order.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"empty.bin", "out.bin"})) << "a partial file was left";
}

TEST_F(HttpClientTest, ManyRequestsAtOnceFromTasks) {
  LoopbackHttpServer server([](const RecordedRequest& r) { return Reply::ok(r.target); });
  net::HttpClient client;
  std::vector<platform::JoinHandle<net::HttpResult>> tasks;
  // Each task holds its own copy of the client and asks for its own path. The handler echoes the
  // path, so an answer delivered to the wrong task shows up as a wrong body.
  for (int i = 0; i < 24; ++i)
    tasks.push_back(platform::runtime().spawn(
        [client, url = server.url("/n" + std::to_string(i))]() mutable
        -> platform::Task<net::HttpResult> { co_return co_await client.send(get(url)); }));
  for (int i = 0; i < 24; ++i) {
    // The handles are awaited in the order of spawning, whatever order the tasks finish in. The
    // first check is for the task and the second for its exchange.
    auto r = tasks[i].wait();
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->body, "/n" + std::to_string(i));
  }
}

TEST_F(HttpClientTest, TlsTrustsTheCaThatSslCertFileNamesAndSpeaksHttp2) {
  testsupport::NodeTlsServer server(*TrustedCa::ca);
  ASSERT_GT(server.port(), 0) << "the TLS test server did not start";
  std::string target = "127.0.0.1:" + std::to_string(server.port());
  // Both names lead to the same server with the same certificate, so the name alone decides
  // whether verification passes.
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "secure.example.test=" + target + ",wrong-name.example.test=" + target);

  net::HttpRequest req = get("https://secure.example.test/hello");
  req.method = "POST";
  // The non-ASCII letter takes two bytes in UTF-8, so a length counted in characters would cut the
  // body short.
  req.body = "über";
  req.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  auto echo = nlohmann::json::parse(r->body);
  // The server reports the protocol it was spoken to in, which shows that the TLS handshake
  // settled on HTTP/2. The host it saw is the name in the URL, not the mapped address.
  EXPECT_EQ(echo["httpVersion"], "2.0");
  EXPECT_EQ(echo["host"], "secure.example.test");
  EXPECT_EQ(echo["body"], "über");
  EXPECT_EQ(echo["contentType"], "text/plain; charset=utf-8");

  auto status = send(get("https://secure.example.test/status/503"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->status, 503);

  auto wrong_name = send(get("https://wrong-name.example.test/"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, Kind::Tls) << wrong_name.error().message();
  // The POST and the status request make two. The request under the wrong name fails in the
  // handshake, before any request is sent.
  EXPECT_EQ(server.wait_for_records(2, 5s).size(), 2u)
      << "only the trusted requests reach the server";
}

TEST_F(HttpClientTest, AServerOfAnUntrustedCaFailsAsTls) {
  testsupport::TempDir dir;
  // The certificate is made for the very name that is asked for, so the issuer is the one thing
  // wrong with it and a name mismatch cannot be what fails the handshake.
  testsupport::TestCa other(dir.path(), {"secure.example.test"});
  ASSERT_TRUE(other.ok());
  testsupport::NodeTlsServer server(other);
  ASSERT_GT(server.port(), 0);
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "secure.example.test=127.0.0.1:" + std::to_string(server.port()));
  auto untrusted = send(get("https://secure.example.test/"));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Kind::Tls) << untrusted.error().message();
  // Nothing should arrive, so this wait is expected to run its full 300 ms before it returns
  // empty.
  EXPECT_TRUE(server.wait_for_records(1, 300ms).empty());
}

TEST_F(HttpClientTest, RedirectRulesOnEveryHop) {
  // Plain http on one server under two names, https on another under two.
  LoopbackHttpServer plain([](const RecordedRequest& r) {
    if (r.target.starts_with("/to/")) return Reply::redirect(302, r.target.substr(4));
    return Reply::ok(r.header("Host").value_or("") + " " + r.target);
  });
  testsupport::NodeTlsServer tls(*TrustedCa::ca);
  ASSERT_GT(tls.port(), 0);
  const std::string hp = std::to_string(plain.port());
  const std::string tp = std::to_string(tls.port());
  // The map goes by host name, so the two http names share one server and the two https names the
  // other. A redirect can then change the host, the scheme or both while the servers stay the
  // same.
  ScopedEnv map("MORVANE_TEST_HOST_MAP",
                "a.example.test=" + plain.authority() + ",c.example.test=" + plain.authority() +
                    ",secure.example.test=127.0.0.1:" + tp + ",b.example.test=127.0.0.1:" + tp);
  auto plain_url = [&](std::string host, std::string path) {
    return "http://" + host + ":" + hp + path;
  };
  auto tls_url = [&](std::string host, std::string path) {
    return "https://" + host + ":" + tp + path;
  };
  auto redirect_via_tls = [&](std::string to) {
    std::string escaped;
    for (char c : to) escaped += platform::is_ascii_alnum(c) ? std::string(1, c) : fmt_hex(c);
    return tls_url("secure.example.test", "/redirect/302?to=" + escaped);
  };
  // A row with an error has no landing URL. For the others, credentials_kept is true for the
  // same-origin row alone, where the host, the scheme and the port all stay as they were.
  struct Case {
    std::string name, url;
    std::optional<Kind> error;
    std::string landed;  // the answer's URL
    bool credentials_kept = false;
  } cases[] = {
      {"http to the same origin", plain_url("a.example.test", "/to/" + std::string("/end")),
       std::nullopt, plain_url("a.example.test", "/end"), true},
      {"http to another host",
       plain_url("a.example.test", "/to/" + plain_url("c.example.test", "/end")), std::nullopt,
       plain_url("c.example.test", "/end"), false},
      {"http up to https",
       plain_url("a.example.test", "/to/" + tls_url("b.example.test", "/status/200")), std::nullopt,
       tls_url("b.example.test", "/status/200"), false},
      {"https to https elsewhere", redirect_via_tls(tls_url("b.example.test", "/status/200")),
       std::nullopt, tls_url("b.example.test", "/status/200"), false},
      {"https down to http", redirect_via_tls(plain_url("a.example.test", "/end")),
       Kind::InsecureRedirect, "", false},
      {"https down to http on the same host",
       redirect_via_tls(plain_url("secure.example.test", "/end")), Kind::InsecureRedirect, "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before the request so that a refused downgrade can be shown to have added nothing to
    // the plain server's log.
    const std::size_t plain_before = plain.requests().size();
    net::HttpRequest req = get(c.url);
    // Four of these identify or authorise the caller and must go when the origin changes. X-Keep
    // is the control: its arrival shows that the others were picked out, not that all headers were
    // lost.
    req.headers = {{"Authorization", "secret"},
                   {"Cookie", "c=1"},
                   {"X-Ztr-Date", "20260101T000000Z"},
                   {"X-Ztr-Security-Token", "token"},
                   {"X-Keep", "k"}};
    auto r = send(req);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error) << r.error().message();
      EXPECT_EQ(plain.requests().size(), plain_before) << "the plain http hop was made";
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->url, c.landed);
    // The header checks read the plain server's log, so they apply to the rows that land there;
    // https landings are checked by status and URL.
    if (c.landed.starts_with("http://")) {
      const RecordedRequest seen = plain.requests().back();
      for (const char* h : {"Authorization", "Cookie", "X-Ztr-Date", "X-Ztr-Security-Token"})
        EXPECT_EQ(seen.header(h).has_value(), c.credentials_kept) << h;
      EXPECT_EQ(seen.header("X-Keep"), "k");
    }
  }
}

TEST_F(HttpClientTest, NoLookupWithoutTheProgramsPoolAndTheNextClientHasOne) {
  LoopbackHttpServer server([](const RecordedRequest&) { return Reply::ok("here"); });
  // With a map in force, names are settled by it. It is unset here so that localhost takes the
  // lookup path, which needs the pool.
  ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
  const std::string url = "http://localhost:" + std::to_string(server.port()) + "/";
  ozm_tolvek_runtime::client::http::set_program_blocking_pool(nullptr);
  auto refused = send(get(url));
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave every later test without name lookups.
  install_pool();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Kind::Resolve) << refused.error().message();
  auto found = send(get(url));
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->body, "here");
}

TEST_F(HttpClientTest, TheHeadComesBeforeAnyByteOfTheBodyAndAFailedWriteGivesTheSystemsReason) {
  std::string big(1 << 20, 'z');
  LoopbackHttpServer server([&big](const RecordedRequest&) { return Reply::ok(big); });
  testsupport::TempDir dir;
  std::vector<std::string> order;
  // The callbacks may run on a runtime thread, so the shared list is guarded.
  std::mutex m;
  net::HttpRequest req = get(server.url("/file"));
  req.save_to = dir / "out.bin";
  req.on_head = [&](const net::HttpResponse& head) {
    std::lock_guard lock(m);
    order.push_back("head " + std::to_string(head.status) + " " +
                    head.header("content-length").value_or("?"));
  };
  req.on_progress = [&](std::uint64_t got, std::optional<std::uint64_t>) {
    std::lock_guard lock(m);
    // Progress is reported many times, but only the first report matters for the order. With the
    // head first, the list grows from one entry to two and stops; a report ahead of the head would
    // put "body" in front and fail the comparison.
    if (order.size() < 2) order.push_back("body");
    EXPECT_LE(got, big.size());
  };
  auto r = send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(order, (std::vector<std::string>{"head 200 " + std::to_string(big.size()), "body"}));

  // A file that may not grow past 64 KiB: the write fails part way.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Crossing the file size limit raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write fails with EFBIG instead, which is the reason the client must pass
  // on.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can raise the
  // soft one again afterwards.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  req.save_to = dir / "capped.bin";
  auto capped = send(req);
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the signal action hold for the whole process, so both are put back before the
  // assertions, any of which may leave the test early.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().kind, Kind::File);
  EXPECT_EQ(capped.error().message(), std::strerror(EFBIG));
  EXPECT_FALSE(fs::exists(dir / "capped.bin"));
  EXPECT_FALSE(fs::exists(dir / "capped.bin.part")) << "the partial file was left";
}

// Loopback destinations never go through a proxy, so the proxied one is a
// name no lookup may resolve; going direct, it meets a resolver that refuses
// every name without asking the system (no pool for lookups).
TEST_F(HttpClientTest, ProxiesComeFromTheEnvironmentAndNoProxyGoesDirect) {
  LoopbackHttpServer proxy(
      [](const RecordedRequest& r) { return Reply::ok("via proxy " + r.target); });
  ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
  // The proxy variables exist in upper and lower case. Clearing the lower-case ones keeps settings
  // from the machine running the tests out of the result.
  ScopedEnv http_proxy("HTTP_PROXY", proxy.url(""));
  ScopedEnv lower_proxy("http_proxy", std::nullopt);
  ScopedEnv lower_no_proxy("no_proxy", std::nullopt);
  const std::string url = "http://files.example.test/p";
  {
    ScopedEnv no_proxy("NO_PROXY", "other.example.test");
    auto r = send(get(url));
    ASSERT_TRUE(r) << r.error().message();
    // A plain http request to a proxy carries the complete URL as its target, and the echo shows
    // it. The name itself was not looked up by the client.
    EXPECT_EQ(r->body, "via proxy " + url);
  }
  {
    // The list holds two names and the matching one is in another case than the URL, so entries
    // must be compared one by one and without regard to case.
    ScopedEnv no_proxy("NO_PROXY", "other.example.test,FILES.example.test");
    ozm_tolvek_runtime::client::http::set_program_blocking_pool(nullptr);
    auto r = send(get(url));
    install_pool();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Resolve) << r.error().message();
  }
  // Counts over both blocks: the first request reached the proxy, and the second, which went
  // direct, did not.
  EXPECT_EQ(proxy.requests().size(), 1u);
}

// The endless-body server over both protocols (h2 under a name the test CA
// vouches for, mapped to it) and a file to save into.
struct EndlessBodies {
  // The order of these members matters: the map's value reads the server's port, and saved is
  // built from dir, so both sources have to be constructed first.
  testsupport::EndlessBodyServer server{*TrustedCa::ca};
  ScopedEnv map{"MORVANE_TEST_HOST_MAP",
                "secure.example.test=127.0.0.1:" + std::to_string(server.h2_port())};
  testsupport::TempDir dir;
  fs::path saved = dir.path() / "got.bin";
  bool ok() const { return server.h1_port() != 0 && server.h2_port() != 0; }
  // HTTP/1.1 uses a loopback literal, which needs no map entry. HTTP/2 runs over TLS, so it needs
  // a name that the certificate covers.
  std::vector<std::pair<const char*, std::string>> bases() const {
    return {{"HTTP/1.1", "http://127.0.0.1:" + std::to_string(server.h1_port())},
            {"HTTP/2", "https://secure.example.test:" + std::to_string(server.h2_port())}};
  }
};

// A server that never ends a body, or drips it just inside the idle limit,
// meets the request's limits: a clear error soon, with little memory taken,
// over both protocols.
TEST_F(HttpClientTest, EndlessAndDrippingBodiesEndSoonWithAClearErrorAndLittleMemory) {
  EndlessBodies endless;
  ASSERT_TRUE(endless.ok());
  const fs::path& saved = endless.saved;
  static constexpr std::uint64_t kKiB = 1024, kMiB = 1024 * 1024;
  struct Row {
    const char* name;
    std::string path;
    // Sets just the limits that this row is about on an otherwise ordinary request, so the
    // expected error can come from no other row's setting.
    std::function<void(HttpRequest&)> limits;
    Kind kind;
    std::string text;
  };
  // "/drip/400" sends a byte every 400 ms, about 2.5 B/s. Over the 2 s window that is some five
  // bytes where 2048 are required, so the rate ends the transfer although data keeps arriving.
  const net::TransferLimits dripping{.min_rate = {.bytes_per_second = 1024, .window = 2s}};
  const std::vector<Row> rows = {
      {"endless body kept in memory", "/endless/200", [](HttpRequest& r) { r.max_body = kMiB; },
       Kind::TooLarge, "the answer is larger than 1 MiB"},
      {"endless error answer to a download", "/endless/404",
       [&](HttpRequest& r) {
         // An error answer is not written to the file, so it is max_body that bounds it even
         // though save_to is set.
         r.save_to = saved;
         r.max_body = 64 * kKiB;
       },
       Kind::TooLarge, "the answer is larger than 64 KiB"},
      {"endless download into a file", "/endless/200",
       [&](HttpRequest& r) {
         r.save_to = saved;
         // A saved body is bounded by max_saved instead, which allows a download to be larger than
         // what may be held in memory.
         r.max_saved = 8 * kMiB;
       },
       Kind::TooLarge, "the answer is larger than 8 MiB"},
      {"a known length over the limit", "/size/" + std::to_string(2 * kMiB),
       [](HttpRequest& r) { r.max_body = kMiB; }, Kind::TooLarge,
       "the answer is larger than 1 MiB"},
      {"a dripping body", "/drip/400",
       [&](HttpRequest& r) {
         r.save_to = saved;
         r.idle_timeout = dripping.idle;
         r.min_rate = dripping.min_rate;
       },
       Kind::TooSlow, "the transfer was slower than 1024 B/s over 2 s"},
  };
  for (const auto& [protocol, base] : endless.bases()) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(protocol) + ", " + row.name);
      auto req = get(base + row.path);
      req.timeout = 8s;  // only a bound for the code before these limits
      row.limits(req);
      const auto start = std::chrono::steady_clock::now();
      double growth = 0;
      net::HttpResult r;
      {
        // The measurement has a scope of its own around the send, while the result and the growth
        // live outside it for the checks below.
        testsupport::ResidentGrowth rss;
        r = send(std::move(req));
        growth = rss.peak_growth_mib();
      }
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      std::printf("[ limits   ] %s, %s: %lld ms, %.1f MiB\n", protocol, row.name,
                  static_cast<long long>(took.count()), growth);
      ASSERT_FALSE(r) << "status " << r->status;
      EXPECT_EQ(r.error().kind, row.kind) << r.error().message();
      EXPECT_NE(r.error().message().find(row.text), std::string::npos) << r.error().message();
      // The bound leaves room for ordinary allocation noise above the largest body kept in memory,
      // 1 MiB, and is far below what buffering an endless body would take.
      EXPECT_LT(growth, 32.0);
      EXPECT_FALSE(fs::exists(saved));
      EXPECT_FALSE(fs::exists(saved.string() + ".part"));
    }
  }
}

// The caller's own cancellation in the middle of a body that its limits
// watch ends the transfer as a cancellation, over both protocols: neither
// the watch's end nor the body's is taken for the answer, no file is left,
// and the next request of the same client goes through.
TEST_F(HttpClientTest, CancellingAWatchedBodyEndsItAsACancellation) {
  EndlessBodies endless;
  ASSERT_TRUE(endless.ok());
  const fs::path& saved = endless.saved;
  for (const auto& [protocol, base] : endless.bases()) {
    SCOPED_TRACE(protocol);
    net::HttpClient client;
    // Once with limits to watch and once without. The limits are too generous to act within the
    // 400 ms: a byte every 50 ms is about 20 B/s against a required 1 B/s, so the caller's
    // time-out has to be what ends the transfer.
    for (bool limited : {true, false}) {
      auto req = get(base + "/drip/50");  // a byte every 50 ms: in the body when cut
      req.save_to = saved;
      if (limited) {
        req.idle_timeout = 10s;
        req.min_rate = HttpRequest::MinRate{.bytes_per_second = 1, .window = 10s};
      }
      auto r = platform::runtime().block_on(platform::with_timeout(400ms, client.send(req)));
      ASSERT_TRUE(r);
      EXPECT_FALSE(*r) << "the caller's time-out should have ended the transfer";
      EXPECT_FALSE(fs::exists(saved));
      EXPECT_FALSE(fs::exists(saved.string() + ".part"));
    }
    // Two transfers of this client have just been cut off in their bodies. A complete answer of
    // the right size shows that neither left the client, or a connection it reuses, in a half-read
    // state.
    auto whole = platform::runtime().block_on(client.send(get(base + "/size/1000")));
    ASSERT_TRUE(whole);
    ASSERT_TRUE(*whole) << (*whole).error().message();
    EXPECT_EQ((*whole)->body.size(), 1000u);
  }
}

// A proxy that refuses the tunnel is the proxy's answer, not the host's: its
// own kind, with what the proxy said.
TEST_F(HttpClientTest, AProxyRefusingTheTunnelIsItsOwnFailureWithItsStatusLine) {
  // 407 asks for credentials for the proxy, 503 says that it cannot serve. Both mean there is no
  // tunnel, so both must give the same kind.
  for (int status : {503, 407}) {
    // A request other than CONNECT would be answered with success, so a client that went on
    // without a tunnel would be noticed by the check that the send failed.
    LoopbackHttpServer proxy([status](const RecordedRequest& r) {
      return r.method == "CONNECT" ? Reply::with(status, "no tunnel") : Reply::ok("not here");
    });
    ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
    ScopedEnv https_proxy("HTTPS_PROXY", proxy.url(""));
    ScopedEnv lower_proxy("https_proxy", std::nullopt);
    ScopedEnv no_proxy("NO_PROXY", std::nullopt);
    ScopedEnv lower_no_proxy("no_proxy", std::nullopt);
    auto r = send(get("https://files.example.test/report.pdf"));
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().kind, Kind::ProxyRefused) << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with("CONNECT tunnel failed: ")) << r.error().message();
    EXPECT_NE(r.error().message().find("HTTP/1.1 " + std::to_string(status)), std::string::npos)
        << r.error().message();
    ASSERT_EQ(proxy.requests().size(), 1u);
    // CONNECT names the host and port and not a URL. The URL has no port, so the default for
    // https, 443, is filled in.
    EXPECT_EQ(proxy.requests()[0].target, "files.example.test:443");
  }
}

// The server's keep-alive time runs out just as the next request comes: it
// reads the request and closes (or resets) the connection unanswered. GET
// and PUT go once more, on a new connection, and are answered; a POST fails
// as it did.
TEST_F(HttpClientTest, AKeptConnectionClosedUnansweredSendsGetAndPutOnceMore) {
  using Peer = testsupport::Http1HostilePeer;
  for (bool reset : {false, true}) {
    for (std::string method : {"GET", "PUT", "POST"}) {
      SCOPED_TRACE(method + (reset ? " reset" : " closed"));
      Peer peer(Peer::Behaviour::DropSecond, reset);
      // This request opens the connection and leaves it open for reuse. The next one goes out on
      // it and is the one the peer drops.
      auto first = send(get(peer.url("/again")));
      ASSERT_TRUE(first) << first.error().message();
      EXPECT_EQ(first->body, "answer 1");
      auto req = get(peer.url("/again"));
      req.method = method;
      if (method != "GET") req.body = method + " body";
      auto r = send(req);
      // Repeating a GET or PUT has the same effect as sending it once. A POST may already have
      // been acted on before the connection closed, so it must be reported and not repeated.
      const bool again = method != "POST";
      if (again) {
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, "answer 2");
      } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Transfer);
        // The wording is checked for an orderly close only; after a reset the system's own error
        // is what gets reported.
        if (!reset) {
          EXPECT_NE(r.error().message().find("connection closed before message completed"),
                    std::string::npos)
              << r.error().message();
        }
      }
      const auto seen = peer.requests();
      ASSERT_EQ(seen.size(), again ? 3u : 2u);
      // Index and connection number agree: entry 1 is the unanswered request on connection 1, and
      // entry 2 its repeat on connection 2. The repeat must carry the whole body again, not what
      // was left of it. Entry 0 is the plain GET that opened the connection.
      for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].connection, static_cast<int>(i));
        EXPECT_EQ(seen[i].line, method + " /again");
        EXPECT_EQ(seen[i].body, req.body);
      }
    }
  }
}

// Downloads of a few MiB of random bytes from nginx land byte for byte, a
// second one on the same client after a first (whose last piece's block the
// reader of the second takes up), over plain HTTP/1.1, HTTP/1.1 over TLS
// and h2.
TEST_F(HttpClientTest, AgainstNginxDownloadsLandByteForByteOneAfterAnother) {
  testsupport::TempDir dir;
  const fs::path files = dir.path() / "files";
  fs::create_directories(files);
  // 5 MiB plus 12345 bytes, 5255225 in all, is no multiple of a usual block size, so the last
  // piece is a partial one.
  std::string served((5 << 20) + 12345, '\0');
  // A fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937_64 bits(11);
  for (char& c : served) c = static_cast<char>(bits());
  {
    // The inner block closes the stream, and so flushes it, before nginx is started and asked for
    // the file.
    std::ofstream out(files / "big.bin", std::ios::binary);
    out.write(served.data(), static_cast<std::streamsize>(served.size()));
  }
  testsupport::ServerProcess nginx({"/usr/bin/python3", NGINX_FILES_SERVER,
                                    TrustedCa::ca->cert_file().string(),
                                    TrustedCa::ca->key_file().string(), files.string()});
  ASSERT_NE(nginx.port(), 0);
  std::vector<std::string> ports;
  // Besides its first port the server prints two more lines, one TLS port each: the first speaks
  // HTTP/1.1, the second h2.
  nginx.read_lines(ports, 2, 10s);
  ASSERT_EQ(ports.size(), 2u) << "nginx gave no TLS ports";
  // The map is keyed by host and ignores the URL's port, so two TLS ports need two names. Both are
  // in the test certificate.
  ScopedEnv map("MORVANE_TEST_HOST_MAP", "secure.example.test=127.0.0.1:" + ports[0] +
                                             ",b.example.test=127.0.0.1:" + ports[1]);
  const std::pair<const char*, std::string> bases[] = {
      {"HTTP/1.1", "http://127.0.0.1:" + std::to_string(nginx.port())},
      {"HTTP/1.1 over TLS", "https://secure.example.test:" + ports[0]},
      {"h2", "https://b.example.test:" + ports[1]}};
  for (const auto& [protocol, base] : bases) {
    SCOPED_TRACE(protocol);
    net::HttpClient client;
    for (const char* name : {"first.bin", "second.bin"}) {
      auto req = get(base + "/files/big.bin");
      req.save_to = dir.path() / name;
      auto r = platform::runtime().block_on(net::send_with_limits(client, std::move(req), {}));
      ASSERT_TRUE(r);
      ASSERT_TRUE(*r) << (*r).error().message();
      EXPECT_EQ((*r)->status, 200);
      // Compared through a boolean so that a mismatch does not print more than 5 MiB of random
      // bytes.
      EXPECT_TRUE(testsupport::read_file(dir.path() / name) == served) << name << " differs";
      fs::remove(dir.path() / name);
    }
  }
}

// The same against nginx, which closes a connection unanswered (444) on
// any request but the connection's first.
TEST_F(HttpClientTest, AgainstNginxAKeptConnectionClosedUnansweredIsSentOnceMore) {
  for (std::string method : {"GET", "PUT", "POST"}) {
    SCOPED_TRACE(method);
    // A new server per method gives a fresh log and a fresh port, so no connection kept from the
    // method before can be picked up.
    testsupport::ServerProcess nginx({"/usr/bin/python3", NGINX_PLAIN_SERVER});
    ASSERT_NE(nginx.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/first-only";
    auto first = send(get(url));
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->status, 200);
    auto req = get(url);
    req.method = method;
    if (method != "GET") req.body = std::string(10000, 'b');
    auto r = send(req);
    const bool again = method != "POST";
    EXPECT_EQ(bool(r), again) << (r ? r->body : r.error().message());
    // nginx's log: "<connection> <request on it> <method> <status> <length>",
    // the connection told apart by its first request's.
    std::vector<std::string> want = {"A 1 GET 200", "A 2 " + method + " 444"};
    // For a GET the full log is "A 1 GET 200", "A 2 GET 444", "B 1 GET 200". For a POST it ends
    // after the second line, since nothing is sent again.
    if (again) want.push_back("B 1 " + method + " 200");
    std::vector<std::string> logged;
    std::string first_connection;
    while (logged.size() < want.size()) {
      auto line = nginx.next_line(5s);
      // An empty line means that nothing came within 5 s. Leaving the loop lets the comparison
      // below show how far the log got.
      if (line.empty()) break;
      std::istringstream in(line);
      std::string connection, nth, verb, status;
      in >> connection >> nth >> verb >> status;
      // The raw connection numbers differ from run to run, so the first one seen is renamed A and
      // a different one B, which makes the log comparable to a fixed list.
      if (first_connection.empty()) first_connection = connection;
      logged.push_back((connection == first_connection ? "A " : "B ") + nth + " " + verb + " " +
                       status);
    }
    EXPECT_EQ(logged, want);
  }
}

// Chunked framing that never ends, or interim heads without a final one,
// sent as fast as they are read, with the downloads' limits: the request
// fails with the part named, long before the peer's own cap, and the
// process's memory stays where it was.
TEST_F(HttpClientTest, EndlessFramingAndInterimHeadsFailWithinTheirBound) {
  using Peer = testsupport::Http1HostilePeer;
  // Each row keeps one part of the response open without end. Chunk sizes, extensions, trailers
  // and interim heads are not body bytes, so limits on the body would not catch them; each needs
  // the 64 KiB bound that its message names.
  const struct {
    Peer::Behaviour behaviour;
    const char* mode;
    const char* text;
  } rows[] = {
      {Peer::Behaviour::EndlessSizeLine, "endless chunk-size line",
       "a chunk header of the response is larger than 64 KiB"},
      {Peer::Behaviour::EndlessExtension, "endless chunk extension",
       "a chunk header of the response is larger than 64 KiB"},
      {Peer::Behaviour::EndlessTrailers, "endless trailers",
       "the response trailers are larger than 64 KiB"},
      {Peer::Behaviour::EndlessInterim, "endless interim heads",
       "the response head is larger than 64 KiB"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    Peer peer(row.behaviour);
    auto req = get(peer.url("/endless"));  // its 10 s only bound the code before these limits
    testsupport::ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    net::HttpClient client;
    auto r = platform::runtime().block_on(net::send_with_limits(client, req, {}));
    const auto took = std::chrono::steady_clock::now() - start;
    const auto grew = growth.bytes();
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    testsupport::print_measured(row.mode, r->error().message(), took, grew);
    EXPECT_EQ(r->error().kind, Kind::Transfer);
    EXPECT_NE(r->error().message().find(row.text), std::string::npos) << r->error().message();
    EXPECT_LT(grew, 32 << 20);
    // The peer notices the closed connection a little after the client has failed, so this polls
    // for up to 5 s. The client object is still alive here, so the hang-up has to come from the
    // failed transfer and not from the client's destruction.
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !peer.client_hung_up() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer.client_hung_up()) << peer.sent() << " bytes sent";
  }
}

// A proxy whose answer to CONNECT opens as a tunnel's would but never ends
// its head is the proxy's failure, as its refusal is, in the same words.
TEST_F(HttpClientTest, AProxysConnectAnswerWithoutEndIsTheProxysFailure) {
  using Peer = testsupport::Http1HostilePeer;
  Peer proxy(Peer::Behaviour::EndlessConnectHead);
  ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
  ScopedEnv https_proxy("HTTPS_PROXY", proxy.url(""));
  ScopedEnv lower_proxy("https_proxy", std::nullopt);
  ScopedEnv no_proxy("NO_PROXY", std::nullopt);
  ScopedEnv lower_no_proxy("no_proxy", std::nullopt);
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  // Sent without any TransferLimits, so the bound on the proxy's head has to hold for a plain
  // request as well.
  auto r = send(get("https://files.example.test/report.pdf"));
  const auto took = std::chrono::steady_clock::now() - start;
  const auto grew = growth.bytes();
  ASSERT_FALSE(r);
  testsupport::print_measured("endless CONNECT head", r.error().message(), took, grew);
  EXPECT_EQ(r.error().kind, Kind::ProxyRefused) << r.error().message();
  // The whole text is compared, so the error must say that the tunnel failed and that the proxy's
  // head was too long, with no mention of the host's own answer.
  EXPECT_EQ(r.error().message(),
            "io error: error trying to connect: CONNECT tunnel failed: proxy response headers too "
            "long");
  EXPECT_LT(grew, 32 << 20);
  const auto seen = proxy.requests();
  // One CONNECT and no more: the failure must not lead to another attempt through the same proxy.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].line, "CONNECT files.example.test:443");
}

// A head whose bytes keep coming, a few a second, never counts as silence:
// it ends when the exchange's time for heads has run out, and that time is
// one for every redirect of the exchange, not one a hop.
// An exchange whose heads all come within it is left alone.
TEST_F(HttpClientTest, DrippingHeadsEndWhenTheExchangesTimeForHeadsRunsOut) {
  using Peer = testsupport::Http1HostilePeer;
  // In the first row bytes come every 100 ms, well inside the idle limit of 1 s, so only the
  // budget for heads can end it. The other two rows ask for the same path at the same pace and
  // differ in the budget alone: 1 s is too little for all the heads together, 10 s is enough.
  const struct {
    const char* mode;
    std::string path;
    std::chrono::milliseconds drip, heads;
    const char* text;  // none: answered
  } rows[] = {
      {"a head dripping a byte every 100 ms", "/drip", 100ms, 1s,
       "the answer's head did not come within 1 s"},
      {"five redirects, each head within the time for heads", "/hop/4", 8ms, 1s,
       "the answer's head did not come within 1 s"},
      {"five redirects within the time for heads", "/hop/4", 8ms, 10s, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    Peer peer(Peer::Behaviour::DrippingHead, false, row.drip);
    auto req = get(peer.url(row.path));
    req.timeout = 20s;  // only a bound for the code before this limit
    testsupport::ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    net::HttpClient client;
    auto r = platform::runtime().block_on(
        net::send_with_limits(client, req, {.connect = 5s, .idle = 1s, .heads = row.heads}));
    const auto took = std::chrono::steady_clock::now() - start;
    const auto grew = growth.bytes();
    ASSERT_TRUE(r);
    if (!row.text) {
      ASSERT_TRUE(*r) << r->error().message();
      EXPECT_EQ((*r)->body, "done");
      EXPECT_EQ((*r)->url, peer.url("/hop/0"));
      continue;
    }
    ASSERT_FALSE(*r) << "answered after " << (*r)->url;
    testsupport::print_measured(row.mode, r->error().message(), took, grew);
    EXPECT_EQ(r->error().kind, Kind::Timeout);
    EXPECT_EQ(r->error().message(), row.text);
    // Failing earlier would mean that some other limit had ended the exchange, so the full budget
    // must have passed.
    EXPECT_GE(took, row.heads);
    EXPECT_LT(grew, 32 << 20);
    for (auto until = std::chrono::steady_clock::now() + 5s;
         !peer.client_hung_up() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(peer.client_hung_up()) << peer.sent() << " bytes sent";
  }
}

// The idle limit is a gap and the time for heads a budget, the same on both
// protocols: heads late by most of the idle limit, then a pause in the
// body, are answered, however many heads the exchange has; interim heads
// that keep coming never make a gap, and heads that each come in time but
// not all together, redirects among them, end when the time for heads
// runs out, in the same words on both.
TEST_F(HttpClientTest, TheIdleLimitAndTheTimeForHeadsMeanTheSameOnBothProtocols) {
  EndlessBodies endless;
  ASSERT_TRUE(endless.ok());
  // With an idle limit of 1 s, the first row takes 900 + 200 = 1100 ms and still passes, because
  // neither gap reaches 1 s. The last row has three heads of 600 ms each, 1800 ms in all: no gap
  // is too long, but the sum exceeds the 1500 ms for heads.
  const struct {
    const char* mode;
    const char* path;
    std::optional<std::chrono::milliseconds> heads;  // none: TransferLimits' own
    const char* text;                                // none: answered
  } rows[] = {
      {"a head at 0.9 of the idle limit, then a pause of 0.2 of it", "/late/900/200", std::nullopt,
       nullptr},
      {"a redirect and its answer each at 0.6 of the idle limit", "/late/600/200/1", std::nullopt,
       nullptr},
      {"an interim head every 100 ms", "/hints/100", 1500ms,
       "the answer's head did not come within 1500 ms"},
      {"two redirects and the answer, each at 0.6 of the idle limit", "/late/600/200/2", 1500ms,
       "the answer's head did not come within 1500 ms"},
  };
  for (const auto& [protocol, base] : endless.bases()) {
    net::HttpClient client;
    // The connection is open before the rows: the time to open it is the
    // connect limit's, not what the rows measure.
    auto warm = platform::runtime().block_on(client.send(get(base + "/size/10")));
    ASSERT_TRUE(warm && *warm) << protocol;
    // A row that fails leaves the others to run.
    auto run = [&](const auto& row) {
      net::TransferLimits limits{.connect = 5s, .idle = 1s};
      // Assigned only when the row gives a value, so the rows expected to be answered run with the
      // default time for heads.
      if (row.heads) limits.heads = *row.heads;
      auto req = get(base + row.path);
      req.timeout = 20s;  // only a bound for the code before these limits
      const auto start = std::chrono::steady_clock::now();
      auto r = platform::runtime().block_on(net::send_with_limits(client, req, limits));
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(r);
      if (!row.text) {
        ASSERT_TRUE(*r) << r->error().message();
        EXPECT_EQ((*r)->body, "late");
        return;
      }
      ASSERT_FALSE(*r) << "answered " << (*r)->status;
      EXPECT_EQ(r->error().kind, Kind::Timeout);
      EXPECT_EQ(r->error().message(), row.text);
      // Dereferencing heads is valid because each row with an expected error text also sets it. A
      // new row with a text needs a value there too.
      EXPECT_GE(took, *row.heads);
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(protocol) + ", " + row.mode);
      run(row);
    }
  }
}
