// The pooled client's connector cache and the error table of a dispatch,
// without a network.
#include <atomic>
#include <barrier>
#include <thread>

#include <gtest/gtest.h>

#include "../../ozm-tolvek-runtime/tests/min_components.h"
#include "client/connect.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace {

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace hc = ozm_tolvek_http_client::client;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ErrorKind;
using EK = hc::EngineError::Kind;
using CK = api::ConnectorError::Kind;

// Rows pair an error with the connector error it must map to. A wrapper does not hide its cause: a
// ConnectError around HttpTimeoutError gives Timeout, while the same wrapper around IoError 111
// gives Io. Reset codes differ too: 7 gives Io, 8 gives Other.
TEST(MapHttpLibraryError, FollowsTheTableInOrder) {
  struct Case {
    const char* name;
    std::function<BoxError()> make;
    CK kind;
    // Expected as_other(). It is empty for kinds other than Other, and also for an Other without a
    // retry kind, such as the CANCEL row. Among these rows only the incomplete message carries
    // TransientError.
    std::optional<ErrorKind> other;
  };
  const Case cases[] = {
      {"a read timeout", [] { return BoxError(hc::HttpTimeoutError("HTTP read", 1s)); },
       CK::Timeout, std::nullopt},
      {"a connect timeout inside the establishment error",
       [] { return BoxError(hc::ConnectError(hc::HttpTimeoutError("HTTP connect", 1s))); },
       CK::Timeout, std::nullopt},
      {"a connector error as it is",
       [] { return BoxError(api::ConnectorError::user(BoxError::text("x"))); }, CK::User,
       std::nullopt},
      {"canceled", [] { return BoxError(hc::EngineError(EK::Canceled, "c")); }, CK::Io,
       std::nullopt},
      {"channel closed", [] { return BoxError(hc::EngineError(EK::ChannelClosed, "c")); }, CK::Io,
       std::nullopt},
      {"user", [] { return BoxError(hc::EngineError(EK::User, "u")); }, CK::User, std::nullopt},
      {"an OS error",
       [] { return BoxError(hc::EngineError(EK::Io, "w", BoxError(hc::IoError(104, "reset")))); },
       CK::Io, std::nullopt},
      {"incomplete message", [] { return BoxError(hc::EngineError(EK::IncompleteMessage, "i")); },
       CK::Other, ErrorKind::TransientError},
      {"GOAWAY", [] { return BoxError(hc::EngineError::goaway(0, "g")); }, CK::Io, std::nullopt},
      {"REFUSED_STREAM", [] { return BoxError(hc::EngineError::reset(7, "r")); }, CK::Io,
       std::nullopt},
      {"CANCEL", [] { return BoxError(hc::EngineError::reset(8, "r")); }, CK::Other, std::nullopt},
      {"a refused connect",
       [] { return BoxError(hc::ConnectError(BoxError(hc::IoError(111, "refused")))); }, CK::Io,
       std::nullopt},
      {"a failed handshake",
       [] { return BoxError(hc::ConnectError(BoxError::text("certificate verify failed"))); },
       CK::Io, std::nullopt},
      {"anything else", [] { return BoxError::text("?"); }, CK::Other, std::nullopt},
  };
  // EXPECT lets the loop go on after a mismatch, so c.name is what tells the failing rows apart.
  for (const auto& c : cases) {
    auto e = hc::map_http_library_error(c.make());
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.as_other(), c.other) << c.name;
  }
}

// The sink has to exist before the mapping runs, since the test counts what it records. Reset code
// 8 ends as Other with no retry kind and is warned about; IncompleteMessage is also Other but has
// a kind, so it stays silent.
TEST(MapHttpLibraryError, WarnsOnceForAnUnknownEngineError) {
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Warn);
  hc::map_http_library_error(BoxError(hc::EngineError::reset(8, "stream reset: CANCEL")));
  // ASSERT rather than EXPECT, because the next lines index the first event.
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].target, hc::kClientTarget);
  EXPECT_NE(sink.events()[0].field("err")->find("stream reset: CANCEL"), std::string::npos);
  hc::map_http_library_error(BoxError(hc::EngineError(EK::IncompleteMessage, "i")));
  // The sink keeps its earlier event, so a count still at 1 means the second call added none.
  EXPECT_EQ(sink.events().size(), 1u);
}

// The duration is printed in seconds with a fraction, 1500ms as 1.5s. The trailing "timed out"
// comes from the error's source and shows only when the sources are walked.
TEST(HttpTimeoutError, TextAndSource) {
  hc::HttpTimeoutError e("HTTP read", 1500ms);
  EXPECT_EQ(e.to_string(), "HTTP read timeout occurred after 1.5s");
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(e),
            "HTTP read timeout occurred after 1.5s: timed out");
}

// Counts connector builds. The factory captures this, so a Counted must outlive the client that
// holds its factory; the tests declare it first, which destroys it last. The counter is atomic
// because the factory can run on any caller's thread.
struct Counted {
  std::atomic<int> runs{0};
  hc::ConnectorFactory factory() {
    return [this](hc::ClientSettings, std::optional<api::HttpConnectorSettings> s,
                  const api::RuntimeComponents*) {
      ++runs;
      std::this_thread::sleep_for(1ms);  // widens the window for a second build
      hc::ConnectorBuilder b;
      // Absent settings leave the builder untouched instead of passing on an empty value.
      if (s) b.connector_settings(*s);
      return hc::build_connector_with_timeouts(std::move(b));
    };
  }
};

TEST(PooledHttpClient, OneFactoryRunPerKeyUnderSixteenCallers) {
  Counted counted;
  auto client = hc::new_pooled_http_client_with_factory({}, counted.factory());
  auto components = min_kit::components({});
  const api::HttpConnectorSettings s{.connect_timeout = 1s, .read_timeout = 2s};
  std::vector<const api::HttpConnector*> got(16);
  // The barrier's count must equal the number of threads: with fewer arrivals than 16 they would
  // all wait forever. It releases the callers together, so that they meet an empty cache at the
  // same time.
  std::barrier start(16);
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i)
    callers.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed,
      // and the joins make the writes visible to the checks below.
      got[i] = client.http_connector(s, components).ptr().get();
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(counted.runs.load(), 1);
  for (auto* g : got) EXPECT_EQ(g, got[0]);
}

// The five calls use four distinct keys: (1s, 2s) twice, then (1s, 3s), (absent, 3s) and (0s, 3s).
// Hence four factory runs, the repeated key being served from the cache.
TEST(PooledHttpClient, KeysAreBothTimeoutsAndAbsentIsNotZero) {
  Counted counted;
  auto client = hc::new_pooled_http_client_with_factory({}, counted.factory());
  auto components = min_kit::components({});
  auto a = client.http_connector({.connect_timeout = 1s, .read_timeout = 2s}, components);
  auto same = client.http_connector({.connect_timeout = 1s, .read_timeout = 2s}, components);
  auto other_read = client.http_connector({.connect_timeout = 1s, .read_timeout = 3s}, components);
  auto absent =
      client.http_connector({.connect_timeout = std::nullopt, .read_timeout = 3s}, components);
  auto zero = client.http_connector({.connect_timeout = 0s, .read_timeout = 3s}, components);
  EXPECT_EQ(a.ptr(), same.ptr());
  EXPECT_NE(a.ptr(), other_read.ptr());
  EXPECT_NE(absent.ptr(), zero.ptr());
  EXPECT_EQ(counted.runs.load(), 4);
}

// Validation runs the factory once. The first real request then runs it again, giving 2, which
// shows that the connector built for validation was not kept for reuse.
TEST(PooledHttpClient, ValidationBuildsAConnectorAndCachesNothing) {
  Counted counted;
  auto client = hc::new_pooled_http_client_with_factory({}, counted.factory());
  EXPECT_TRUE(client.validate_base_client_config(api::RuntimeComponentsBuilder("t"),
                                                 ozm_tolvek_types::ConfigBag()));
  EXPECT_EQ(counted.runs.load(), 1);
  auto components = min_kit::components({});
  client.http_connector({}, components);
  EXPECT_EQ(counted.runs.load(), 2);
  auto meta = client.connector_metadata();
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->version, "1.x");
}

TEST(PooledHttpClient, ADebugEventTimesANewConnectorWhenThereIsAClock) {
  ozm_tolvek_types::test_support::RecordingSink sink(ozm_tolvek_types::Level::Debug);
  Counted counted;
  auto client = hc::new_pooled_http_client_with_factory({}, counted.factory());
  auto without = min_kit::components({});
  client.http_connector({.connect_timeout = 1s, .read_timeout = std::nullopt}, without);
  // Reads the sink anew at each call, so it can be asked before and after. Only the start of the
  // message is compared, as the elapsed time after it varies.
  auto created = [&] {
    for (const auto& e : sink.events())
      if (e.message.starts_with("new connector created in ")) return true;
    return false;
  };
  EXPECT_FALSE(created());
  auto with = min_kit::components({}, ozm_tolvek_async::default_time_source());
  // The connect timeout differs from the 1s used above on purpose: the same settings would find
  // the cached connector, nothing would be built and no event would appear.
  client.http_connector({.connect_timeout = 2s, .read_timeout = std::nullopt}, with);
  EXPECT_TRUE(created());
}

// A disabled proxy configuration still counts as a matcher; only a builder that was given no
// configuration shows false.
TEST(Adapter, DebugShowsWhetherThereIsAMatcher) {
  hc::ConnectorBuilder with;
  with.proxy_config(hc::proxy::ProxyConfig::disabled());
  auto a = hc::build_connector_with_timeouts(std::move(with));
  auto b = hc::build_connector_with_timeouts(hc::ConnectorBuilder{});
  EXPECT_NE(ozm_tolvek_types::to_debug(a.inner()).find("proxy_matcher: true"), std::string::npos);
  EXPECT_NE(ozm_tolvek_types::to_debug(b.inner()).find("proxy_matcher: false"), std::string::npos);
}

// Without a port the scheme decides, 443 for https and 80 for http. User info is dropped and an
// IPv6 host loses its brackets. Another scheme, port 0, a port above 65535 or one with trailing
// letters yields no destination.
TEST(Destination, SchemeHostAndPort) {
  struct Case {
    const char* uri;
    bool ok, https;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"https://a.example/x", true, true, "a.example", 443},
      {"http://a.example/x", true, false, "a.example", 80},
      {"http://u:p@a.example:8080/", true, false, "a.example", 8080},
      {"https://[::1]:8443/", true, true, "::1", 8443},
      {"https://[::1]/", true, true, "::1", 443},
      {"ftp://a.example/", false, false, "", 0},
      {"http://a.example:0/", false, false, "", 0},
      {"http://a.example:99999/", false, false, "", 0},
      {"http://a.example:8x/", false, false, "", 0},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced directly, so each URI in the table, rejected ones included,
    // has to parse; the refusal under test is that of destination_of.
    auto d = hc::destination_of(*api::Uri::parse(c.uri));
    ASSERT_EQ(d.has_value(), c.ok) << c.uri;
    // A rejected row has no destination to read, so its host and port columns are mere fillers.
    if (!d) continue;
    EXPECT_EQ(d->https, c.https) << c.uri;
    EXPECT_EQ(d->host, c.host) << c.uri;
    EXPECT_EQ(d->port, c.port) << c.uri;
  }
}

}  // namespace
