// The reachability probe and the periodic check, against servers on
// loopback reached through the test host map.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/headless.h"
#include "internet_connection.h"
#include "localization.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/server_process.h"
#include "support/tls_test_server.h"
#include "webview/connection_ui.h"
#include "webview/tray.h"
#include "webview/windows.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Kind = vorn::ConnectionState::Kind;

// The certificate authorities below are given this name and map_to ties it to a loopback port, so
// a probe can pass certificate checks while it talks to a local server.
constexpr const char* kHost = "studio.us-west-2.morvanecloud.ozm.com";

// An HTTPS server that answers every request with one status.
constexpr const char* kStatusServer = R"(
import http.server, ssl, sys, threading
status = int(sys.argv[3])
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_HEAD(self):
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *a):
        pass
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(sys.argv[2], sys.argv[1])
s.socket = ctx.wrap_socket(s.socket, server_side=True)
print(s.server_address[1], flush=True)
threading.Thread(target=s.serve_forever, daemon=True).start()
sys.stdin.read()
)";

// Runs the script as a child process. With "-c" the arguments start at sys.argv[1], so the key
// comes first, then the certificate, then the status, and the script swaps the first two for
// load_cert_chain, which wants the certificate first. It binds port 0, prints the port the kernel
// chose, and serves until its standard input closes.
class StatusServer {
 public:
  StatusServer(const testsupport::TestCa& ca, int status)
      : process_({"python3", "-c", kStatusServer, ca.key_file().string(), ca.cert_file().string(),
                  std::to_string(status)}) {}
  int port() const { return process_.port(); }

 private:
  testsupport::ServerProcess process_;
};

// Accepts connections (the kernel does, from its backlog) and never answers.
class SilentServer {
 public:
  // The zeroed address leaves sin_port at 0, so the kernel picks a free port at bind. That is why
  // getsockname runs afterwards: it reads the chosen port back into the same structure.
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Listening without accepting is the point: the kernel completes the TCP handshake for queued
    // connections, so a client connects and then waits for a TLS answer that does not come.
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The return value is copied before the local server's destructor closes the socket, so the caller
// gets a port number that was just in use and now has no listener. A connection to it is refused
// at once instead of hanging.
int closed_port() {
  SilentServer s;
  return s.port();
}

std::string map_to(int port) {
  return std::string(kHost) + "=127.0.0.1:" + std::to_string(port);
}

// Two results come back nested: the outer one says whether the task itself ran, the inner one is
// the verdict of the probe. The outer one is checked here, so callers look at the inner one alone.
std::expected<void, vorn::ProbeError> probe(std::string host, std::chrono::nanoseconds timeout) {
  auto r = platform::runtime().block_on(vorn::probe_url(std::move(host), timeout));
  EXPECT_TRUE(r) << r.error().text;
  return *r;
}

TEST(Probe, TransportOutcomesThatMeanUnreachable) {
  // The text is the same "x" for each kind, so nothing but the kind can decide the verdict.
  auto err = [](net::HttpError::Kind k) {
    return net::HttpResult(std::unexpected(net::HttpError{k, "x"}));
  };
  using K = net::HttpError::Kind;
  // A 404 is still an answer: the status plays no part in reachability. The three error kinds
  // after it count as well, because the far side was there to fail the handshake, break off the
  // transfer or send the redirect.
  EXPECT_TRUE(vorn::counts_as_reachable(net::HttpResponse{404}));
  EXPECT_TRUE(vorn::counts_as_reachable(err(K::Tls)));
  EXPECT_TRUE(vorn::counts_as_reachable(err(K::Transfer)));
  EXPECT_TRUE(vorn::counts_as_reachable(err(K::InsecureRedirect)));
  // From here on the kinds are those that give no evidence of the host: no connection, no address,
  // no answer in time, no request sent, or a proxy that said no.
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::Connect)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::Resolve)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::Refused)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::HostNotMapped)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::Timeout)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::InvalidRequest)));
  EXPECT_FALSE(vorn::counts_as_reachable(err(K::ProxyRefused)));
}

// A proxy that refuses the tunnel answered for itself: the host behind it
// is not reached, whatever the proxy's status.
TEST(Probe, AProxyRefusingTheTunnelMeansUnreachable) {
  // 503 is a failing proxy and 407 one that wants credentials; both must lead to the same verdict.
  for (int status : {503, 407}) {
    testsupport::LoopbackHttpServer proxy([status](const testsupport::RecordedRequest&) {
      return testsupport::Reply::with(status, "no tunnel");
    });
    // The variables are pinned in both spellings, so a proxy or an exemption set in the
    // surrounding shell cannot change the route. HTTPS_PROXY alone decides where the probe goes.
    testsupport::ScopedEnv unset("MORVANE_TEST_HOST_MAP", std::nullopt);
    testsupport::ScopedEnv https_proxy("HTTPS_PROXY", proxy.url(""));
    testsupport::ScopedEnv lower_proxy("https_proxy", std::nullopt);
    testsupport::ScopedEnv no_proxy("NO_PROXY", std::nullopt);
    testsupport::ScopedEnv lower_no_proxy("no_proxy", std::nullopt);
    auto r = probe(kHost, 5s);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().text, "Connection failed");
    // One CONNECT and no more: the probe neither tries again nor falls back to a direct connection
    // after the refusal.
    ASSERT_EQ(proxy.requests().size(), 1u) << status;
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  }
}

// The members depend on their order: the authority writes into the folder, and the variable takes
// its path from the authority. Destruction runs backwards, so the variable is restored before the
// files go.
class Servers : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::TestCa ca{dir.path(), {kHost}};
  testsupport::ScopedEnv cert{"SSL_CERT_FILE", ca.ca_file().string()};
};

TEST_F(Servers, AnyHttpAnswerIsReachable) {
  ASSERT_TRUE(ca.ok());
  // Success, a client error and a server error all have to pass, which shows that the probe looks
  // at the arrival of an answer and not at its content.
  for (int status : {200, 404, 500}) {
    StatusServer server(ca, status);
    ASSERT_NE(server.port(), 0);
    // The port is known once the server has started, so the map has to be set after it, anew for
    // each status.
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(server.port()));
    EXPECT_TRUE(probe(kHost, 5s)) << status;
  }
}

TEST_F(Servers, TlsFailureIsReachable) {
  // A certificate the client does not trust: the handshake fails, the host is there.
  testsupport::TempDir other;
  // Both authorities are made for the same host name, so the name matches and trust is the one
  // thing that fails. The server keeps its certificate from `ca`, while SSL_CERT_FILE now points
  // to the stranger's file and covers the fixture's setting until the test ends.
  testsupport::TestCa stranger(other.path(), {kHost});
  testsupport::ScopedEnv bad_ca("SSL_CERT_FILE", stranger.ca_file().string());
  StatusServer server(ca, 200);
  testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(server.port()));
  EXPECT_TRUE(probe(kHost, 5s));
}

TEST_F(Servers, SilenceRefusalAndUnknownNamesAreUnreachable) {
  SilentServer silent;
  {
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(silent.port()));
    auto start = std::chrono::steady_clock::now();
    // The connection itself succeeds through the backlog, so the time limit is what ends this
    // probe. The lower bound on the elapsed time below proves it: an early failure for another
    // reason would return before 300 ms.
    auto r = probe(kHost, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Connection failed");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  }
  {
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(closed_port()));
    EXPECT_FALSE(probe(kHost, 5s));
  }
  {
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", "");
    EXPECT_FALSE(probe(kHost, 5s));  // refused before any lookup, as an unknown name
  }
}

TEST(Probe, LocalhostSendsNothingAndBadNamesFailWithTheReason) {
  testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", "");
  // With an empty map a lookup would be refused, and 1 ms leaves hardly any time for a connection.
  // Success under both limits shows that localhost is answered without the network.
  EXPECT_TRUE(probe("localhost", 1ms));
  auto bad = probe("bad host", 1s);
  ASSERT_FALSE(bad);
  // The space makes the name unusable in a URL. The caller must be able to tell this from a host
  // that is down, so the general text is not enough.
  EXPECT_NE(bad.error().text, "Connection failed");
}

TEST(Schedule, WaitsUntilTheNextTenSecondsOfTheWallClock) {
  using namespace std::chrono;
  auto at = [](int s, int ms) {
    return system_clock::time_point(seconds(1'700'000'000 + s) + milliseconds(ms));
  };
  // `s` and `ms` are an offset from the base time, and `wait` is the expected time to the next
  // multiple of ten seconds.
  struct Case {
    int s, ms;
    milliseconds wait;
  };
  // 1'700'000'000 is a multiple of ten.
  std::vector<Case> cases = {{23, 400, 6600ms}, {20, 0, 10000ms}, {29, 999, 1ms},
                             {15, 200, 4800ms}, {0, 1, 9999ms},   {9, 0, 1000ms}};
  // At 23.400 s the next mark is 30 s, which leaves 6600 ms. At exactly 20.000 s the wait is the
  // full 10000 ms and not zero, so a check that wakes right on a mark does not run again at once.
  // At 29.999 s just 1 ms is left.
  for (auto& c : cases)
    EXPECT_EQ(duration_cast<milliseconds>(
                  platform::next_aligned_wait(at(c.s, c.ms), vorn::kInternetCheckPeriod)),
              c.wait)
        << c.s << "." << c.ms;
}

TEST(Script, AddressGoesInAsAStringLiteral) {
  EXPECT_EQ(vorn::location_replace_script("morvane-app://localhost/offline"),
            R"(window.location.replace("morvane-app://localhost/offline");)");
  // The literal is enclosed in double quotes, so the double quote and the backslash each gain a
  // backslash, while the apostrophe can stay as it is.
  EXPECT_EQ(vorn::location_replace_script(R"(https://a/it's"\x)"),
            R"(window.location.replace("https://a/it's\"\\x");)");
}

class InternetCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    vorn::set_current_locale("en");
    config = std::make_shared<vorn::ConfigState>();
    auto backend = framework::make_headless_backend();
    // The raw pointer is taken before the backend is moved into the build; afterwards `backend` is
    // empty and this is the test's one way to reach the page.
    page = backend.get();
    auto built =
        framework::Builder()
            .tray(vorn::ui::build_tray_menu("en"))
            .manage(config)
            .manage(std::make_shared<vorn::commands::WindowServices>(vorn::ui::window_services()))
            .setup([](framework::App& app) -> std::expected<void, std::string> {
              auto w = vorn::ui::create_main_window(app, "en");
              if (!w) return std::unexpected(w.error());
              return {};
            })
            .build(vorn::build_app_context(), std::move(backend));
    ASSERT_TRUE(built) << built.error();
    app = std::move(*built);
    auto& rt = config->value.runtime;
    rt.desktopBaseUrl = *vorn::Url::parse("morvane-app://localhost/");
    rt.startUrl = *vorn::Url::parse(std::string("https://") + kHost + "/");
    rt.connectionState = vorn::ConnectionState::connected("studio-a");
  }

  // Does one round of the periodic check by hand. The block ends when the check is done, and the
  // drain follows so that window and script work it queued is carried out before a test looks at
  // the page.
  void run() {
    auto host = vorn::commands::framework_host(*app);
    auto r = platform::runtime().block_on(vorn::check_internet_connection(*app, *host));
    ASSERT_TRUE(r) << r.error().text;
    page->drain();
  }
  // The copy is made while the shared lock is held, so it is consistent, but it does not follow
  // later changes. A test has to call this again after each run().
  vorn::RuntimeConfig runtime() {
    std::shared_lock read(config->lock);
    return config->value.runtime;
  }
  std::string title() { return app->snapshot()["windows"]["main"]["title"]; }

  std::shared_ptr<vorn::ConfigState> config;
  framework::HeadlessBackend* page = nullptr;
  std::unique_ptr<framework::App> app;
};

TEST_F(InternetCheck, LostThenBackShowsTheOfflinePageAndReturns) {
  // SetUp wrote the state into the configuration but did not touch the window, so the title has to
  // be brought up once before its return can be tested.
  vorn::RuntimeConfig connected;
  connected.connectionState = vorn::ConnectionState::connected("studio-a");
  vorn::ui::update_connection_ui(*app, connected);
  page->drain();
  ASSERT_EQ(title(), "OZM Morvane Cloud monitor - studio-a");
  // The page the window shows, with a quote in it.
  const std::string shown = std::string("https://") + kHost + "/jobs/it's";
  // This differs from the startUrl of SetUp, which ends in "/". Finding the new address in
  // startUrl after the loss shows that the check saved what the window displayed.
  ASSERT_TRUE(app->window("main")->navigate(shown));

  {
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(closed_port()));
    run();
  }
  auto rt = runtime();
  EXPECT_EQ(rt.connectionState.kind, Kind::Offline);
  ASSERT_TRUE(rt.startUrl);
  // The expected value goes through the parser too, so any normalising the parser does affects
  // both sides alike.
  EXPECT_EQ(rt.startUrl->str(), vorn::Url::parse(shown)->str());
  EXPECT_EQ(page->evaluated("main").back(),
            R"(window.location.replace("morvane-app://localhost/offline");)");
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - Offline");
  EXPECT_EQ(app->snapshot()["tray"]["tooltip"], "Offline. Check internet connection.");
  size_t scripts = page->evaluated("main").size();

  {  // still lost: nothing more
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(closed_port()));
    run();
  }
  // A second failed check in a row must not run another script: it would navigate the offline page
  // again.
  EXPECT_EQ(page->evaluated("main").size(), scripts);
  EXPECT_EQ(runtime().connectionState.kind, Kind::Offline);

  {  // back, with a host that answers 500
    testsupport::TempDir d;
    // This fixture has no TLS set-up of its own, so the server needs an authority here, and
    // SSL_CERT_FILE must name it for the answer of 500 to get through.
    testsupport::TestCa ca(d.path(), {kHost});
    testsupport::ScopedEnv cert("SSL_CERT_FILE", ca.ca_file().string());
    StatusServer server(ca, 500);
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(server.port()));
    run();
  }
  rt = runtime();
  EXPECT_EQ(rt.connectionState.kind, Kind::Online);
  // The saved address is used up by the return, which is what makes the last block of this test a
  // check with nothing to probe.
  EXPECT_FALSE(rt.startUrl);
  EXPECT_EQ(page->evaluated("main").back(),
            vorn::location_replace_script(vorn::Url::parse(shown)->str()));
  // What the titles showed before the loss comes back.
  EXPECT_EQ(title(), "OZM Morvane Cloud monitor - studio-a");
  EXPECT_EQ(std::filesystem::path(app->snapshot()["tray"]["icon"].get<std::string>()).filename(),
            "connected.png");

  size_t after = page->evaluated("main").size();
  {  // no startUrl now: nothing is probed, nothing changes
    // The closed port makes this conclusive: a probe would fail and switch the state to Offline,
    // so a state that stays Online means none was made.
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(closed_port()));
    run();
  }
  EXPECT_EQ(runtime().connectionState.kind, Kind::Online);
  EXPECT_EQ(page->evaluated("main").size(), after);
}

TEST_F(InternetCheck, ReachableHostChangesNothingAndLocalhostBringsOfflineBack) {
  {
    testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", "");
    config->value.runtime.startUrl = *vorn::Url::parse("https://localhost/");
    run();
    EXPECT_EQ(runtime().connectionState.kind, Kind::Connected);
    // Set by hand to stand for an earlier loss. The next run finds localhost reachable and must
    // navigate back, while the run before it, with the state Connected, had to leave everything
    // alone.
    config->value.runtime.connectionState = {Kind::Offline, ""};
    run();
  }
  EXPECT_EQ(runtime().connectionState.kind, Kind::Online);
  EXPECT_EQ(page->evaluated("main").back(), R"(window.location.replace("https://localhost/");)");
}

TEST_F(InternetCheck, NetworkStatusAnswers) {
  auto status = [&] {
    auto r = platform::runtime().block_on(vorn::check_network_status(config, nullptr));
    EXPECT_TRUE(r);
    return std::pair{r->status, r->url};
  };
  // The host of SetUp's startUrl now refuses connections, so the first answer below comes from a
  // failed probe.
  testsupport::ScopedEnv map("MORVANE_TEST_HOST_MAP", map_to(closed_port()));
  config->value.runtime.connectionState = {Kind::Offline, ""};
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{"offline", "/offline"}));
  EXPECT_EQ(runtime().connectionState.kind, Kind::Offline);
  // The address gives the answer "online" together with itself as the URL, yet the stored state
  // stays Offline. The localhost case further down differs: it also moves the state to Online.
  config->value.runtime.startUrl = *vorn::Url::parse("https://127.0.0.1/x");
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{"online", "https://127.0.0.1/x"}));
  EXPECT_EQ(runtime().connectionState.kind, Kind::Offline);  // an address: not probed, not changed
  config->value.runtime.startUrl = *vorn::Url::parse("https://localhost/y");
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{"online", "https://localhost/y"}));
  EXPECT_EQ(runtime().connectionState.kind, Kind::Online);
  // Without a startUrl there is nothing to return to, so the answer falls back to desktopBaseUrl.
  config->value.runtime.startUrl.reset();
  EXPECT_EQ(status(), (std::pair<std::string, std::string>{"online", "morvane-app://localhost/"}));
}

}  // namespace
