// The HTTP credential provider over a scripted connector and a manual clock.
#include "ozm_config/http_credential_provider.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <vector>

#include <gtest/gtest.h>

#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_runtime/observability.h"
#include "ozm_tolvek_runtime_api/testing/scripted_http.h"

namespace http_provider_probe {

using namespace ozm_config;
using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;

// A complete successful reply. Tests that compare single fields rely on these exact values.
const std::string kDoc =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN",)"
    R"("Expiration":"2030-01-02T03:04:05Z","AccountId":"123456789012"})";

using scripted_http::Script;
using scripted_http::ScriptedClient;

// Holds the clock and the script by shared pointer, so the test can move time and read the
// recorded requests while the provider uses the same objects. A new Fixture starts with an empty
// request list.
struct Fixture {
  // Starts 1,700,000,000 seconds after the epoch, in November 2023, well before the 2030
  // expiration in kDoc.
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} +
                                                           1'700'000'000s);
  std::shared_ptr<Script> script = std::make_shared<Script>();

  // Builds a provider that depends on nothing outside the test: the environment is an empty fake,
  // and time and HTTP come from the fixture. Whether it retries is decided by the presence of a
  // sleep, since without one the first failure is final.
  HttpCredentialProvider provider(bool retries) {
    ProviderConfig c = new_default_provider_config();
    c.env = ozm_types::Env::fake({});
    c.time_source = ozm_tolvek_async::SharedTimeSource(clock);
    c.http_client = api::SharedHttpClient::make<ScriptedClient>(script);
    c.sleep_impl = std::nullopt;
    // The sleep waits on the same manual clock that fetch moves on. On any other clock a backoff
    // would never end.
    if (retries)
      c.sleep_impl = ozm_tolvek_async::SharedAsyncSleep(
          std::make_shared<ozm_tolvek_async::ManualSleep>(clock));
    HttpCredentialProviderBuilder b;
    b.configure(c);
    return b.build("QbsContainer", "http://127.0.0.1:9/", "/creds?x=1");
  }

  // Runs the fetch, moving the manual clock on while it waits (backoff).
  std::optional<CredentialsResult> fetch(const HttpCredentialProvider& p,
                                         std::optional<api::HeaderValue> auth) {
    boost::asio::io_context io;
    std::optional<CredentialsResult> out;
    boost::asio::co_spawn(io, wrap(p.fetch_credentials(std::move(auth))),
                          [&](std::exception_ptr e, std::optional<CredentialsResult> r) {
                            // Thrown from inside the handler, the exception leaves through
                            // io.poll() and so reaches the test that called fetch.
                            if (e) std::rethrow_exception(e);
                            out = std::move(r);
                          });
    // Bounds the wait to 100 rounds, or 100 seconds of manual time. A fetch that has not finished
    // by then gives an empty optional, so callers test the outer value for "finished" before the
    // inner one for "succeeded".
    for (int i = 0; i < 100 && !out; ++i) {
      // An io_context that has run out of work is stopped, and poll would then return without
      // running anything until restart is called.
      io.restart();
      io.poll();
      // Time moves only while the fetch is still waiting. One that completes in the first poll
      // leaves the clock where it was, which the test of request times relies on.
      if (!out) clock->advance(1s);
    }
    return out;
  }
  // The spawned coroutine's value must be default-constructible.
  static ozm_tolvek_async::Future<std::optional<CredentialsResult>> wrap(
      ozm_tolvek_async::Future<CredentialsResult> f) {
    co_return co_await std::move(f);
  }
};

TEST(HttpCredentialProvider, ReadsTheDocument) {
  Fixture f;
  f.script->answers = {{200, kDoc}};
  auto r = f.fetch(f.provider(true), std::nullopt);
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error().to_string();
  EXPECT_EQ((*r)->access_key_id(), "AKID");
  EXPECT_EQ((*r)->secret_access_key(), "SECRET");
  EXPECT_EQ((*r)->session_token(), "TOKEN");
  EXPECT_EQ((*r)->account_id(), "123456789012");
  EXPECT_EQ((*r)->provider_name(), "QbsContainer");
  // 2030-01-02T03:04:05Z in seconds: 1893456000 for the start of 2030, plus 86400 for one day,
  // plus 11045 for 03:04:05.
  EXPECT_EQ((*r)->expiry(), std::chrono::system_clock::time_point(1893553445s));
  ASSERT_EQ(f.script->requests.size(), 1u);
  EXPECT_EQ(f.script->requests[0], "GET http://127.0.0.1:9/creds?x=1 accept=application/json");
}

TEST(HttpCredentialProvider, SendsTheAuthorizationValueUnchanged) {
  // The empty token matters: it must still send an authorization header with an empty value,
  // unlike nullopt, which sends none.
  for (std::string token : {"Bearer abc def", ""}) {
    Fixture f;
    f.script->answers = {{200, kDoc}};
    auto r = f.fetch(f.provider(false), *api::HeaderValue::from_text(token));
    ASSERT_TRUE(r && *r);
    ASSERT_EQ(f.script->requests.size(), 1u);
    EXPECT_EQ(f.script->requests[0],
              "GET http://127.0.0.1:9/creds?x=1 accept=application/json authorization=" + token);
  }
}

TEST(HttpCredentialProvider, AnswersAndAttempts) {
  using Answers = std::vector<scripted_http::Answer>;
  const std::string garbled = "{not json";
  struct Case {
    // The last answer repeats once the list is used up, so a single 503 is enough to feed three
    // attempts.
    Answers answers;
    bool retries;
    // Three is the most that is tried. Server errors, bodies that cannot be parsed and connection
    // failures are tried again. A 404 or a well-formed error reply such as "Nope" ends the fetch
    // after one attempt even with retries on.
    std::size_t attempts;
    std::string want;  // "ok" or the error with its sources
  } cases[] = {
      {{{404, ""}},
       true,
       1,
       "an error occurred while loading credentials: Non-success status from HTTP credential "
       "provider: StatusCode(404)"},
      {{{500, ""}, {500, ""}, {200, kDoc}}, true, 3, "ok"},
      {{{500, ""}},
       false,
       1,
       "an error occurred while loading credentials: Non-success status from HTTP credential "
       "provider: StatusCode(500)"},
      {{{503, ""}},
       true,
       3,
       "an error occurred while loading credentials: Non-success status from HTTP credential "
       "provider: StatusCode(503)"},
      {{{200, R"({"Code":"Nope","Message":"no role"})"}},
       true,
       1,
       "an error occurred while loading credentials: failed to load credentials [Nope]: no role"},
      {{{200, garbled}, {200, kDoc}}, true, 2, "ok"},
      {{{200, garbled}},
       true,
       3,
       "unexpected credentials error: invalid JSON in response: Error at offset 1: unexpected "
       "token 'n'. Expected one of '\"'"},
      {{{200, ""}},
       true,
       3,
       "unexpected credentials error: invalid JSON in response: expected a JSON document "
       "starting with `{`"},
      {{{200, "\xff"}},
       true,
       3,
       "unexpected credentials error: invalid utf-8 sequence from index 0"},
      {{{0, ""}, {200, kDoc}}, true, 2, "ok"},
      {{{0, ""}},
       false,
       1,
       "unexpected credentials error: dispatch failure: io error: connection reset"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.script->answers = c.answers;
    auto r = f.fetch(f.provider(c.retries), std::nullopt);
    // Only says that the fetch finished. Whether it succeeded is part of the text compared next.
    ASSERT_TRUE(r);
    EXPECT_EQ(*r ? std::string("ok") : ozm_tolvek_types::error_with_sources(r->error()), c.want)
        << c.answers.front().status << " " << c.answers.front().body;
    EXPECT_EQ(f.script->requests.size(), c.attempts) << c.answers.front().status;
  }
}

TEST(HttpCredentialProvider, NoDebugFormShowsTheToken) {
  HttpProviderAuth auth{*api::HeaderValue::from_text("very-secret-token")};
  EXPECT_EQ(ozm_tolvek_types::to_debug(auth),
            R"(HttpProviderAuth { auth: Some("** redacted **") })");
  // Redaction still lets a reader tell a missing value from a present one.
  EXPECT_EQ(ozm_tolvek_types::to_debug(HttpProviderAuth{}), "HttpProviderAuth { auth: None }");
  Fixture f;
  auto p = f.provider(false);
  EXPECT_TRUE(ozm_tolvek_types::to_debug(p).starts_with(
      "HttpCredentialProvider { operation: Operation { service_name: \"HttpCredentialProvider\", "
      "operation_name: \"LoadCredentials\""));
}

TEST(HttpCredentialProvider, TheBuildersClockServesItsRequests) {
  Fixture f;
  const auto start = f.clock->now();
  // Runs an hour ahead of the fixture's clock, so each recorded time shows which clock it was read
  // from.
  auto own = std::make_shared<ozm_tolvek_async::ManualTimeSource>(start + 3600s);
  // Notes the time each request went out at by the clock of the runtime that sent it.
  auto wire = std::make_shared<scripted_http::Script>();
  wire->answers = {{200, kDoc}};
  for (bool with_own : {false, true}) {
    ProviderConfig c = new_default_provider_config();
    c.env = ozm_types::Env::fake({});
    c.time_source = ozm_tolvek_async::SharedTimeSource(f.clock);
    c.http_client = api::SharedHttpClient::make<scripted_http::ScriptedClient>(wire);
    // Without a sleep there are no retries, so each fetch is exactly one request.
    c.sleep_impl = std::nullopt;
    HttpCredentialProviderBuilder b;
    b.configure(c);
    // Comes after configure, which has already supplied the fixture's clock, and must win over it.
    if (with_own) b.with_time_source(ozm_tolvek_async::SharedTimeSource(own));
    auto p = b.build("QbsContainer", "http://127.0.0.1:9/", "/creds");
    auto r = f.fetch(p, std::nullopt);
    ASSERT_TRUE(r && *r) << with_own;
    // Moves only the builder's own clock. In the first round the provider does not use it, so both
    // requests carry the unchanged start time.
    own->advance(60s);
    r = f.fetch(p, std::nullopt);
    ASSERT_TRUE(r && *r) << with_own;
  }
  // The first round already moved the own clock from 3600 to 3660 seconds past start, where the
  // second round begins. The next advance gives 3720.
  const std::vector<ozm_tolvek_async::SystemTime> want = {start, start, start + 3660s,
                                                          start + 3720s};
  EXPECT_EQ(wire->times, want);
}

namespace obs = ozm_tolvek_runtime::observability;

// Notes each scope a meter is asked for and every histogram record, with the
// scope it was made under.
struct MetricsLog {
  std::vector<std::string> scopes;
  std::vector<std::string> records;  // "scope instrument service method"
};

// Records histograms only. The other instruments come from the no-op meter, so whatever asks for
// them still gets a working object.
class LoggingMeter final : public obs::Meter {
 public:
  LoggingMeter(std::string scope, std::shared_ptr<MetricsLog> log)
      : scope_(std::move(scope)), log_(std::move(log)) {}
  void debug(obs::DebugWriter& w) const override { w.raw("LoggingMeter"); }
  obs::SharedAsyncMeasurement<double> create_gauge(obs::InstrumentBuilder b) const override {
    return noop_.create_gauge(std::move(b));
  }
  obs::SharedUpDownCounter create_up_down_counter(obs::InstrumentBuilder b) const override {
    return noop_.create_up_down_counter(std::move(b));
  }
  obs::SharedAsyncMeasurement<std::int64_t> create_async_up_down_counter(
      obs::InstrumentBuilder b) const override {
    return noop_.create_async_up_down_counter(std::move(b));
  }
  obs::SharedMonotonicCounter create_monotonic_counter(obs::InstrumentBuilder b) const override {
    return noop_.create_monotonic_counter(std::move(b));
  }
  obs::SharedAsyncMeasurement<std::uint64_t> create_async_monotonic_counter(
      obs::InstrumentBuilder b) const override {
    return noop_.create_async_monotonic_counter(std::move(b));
  }
  obs::SharedHistogram create_histogram(obs::InstrumentBuilder b) const override {
    // The scope is joined to the instrument name here, because the histogram itself is not told
    // which meter made it.
    return std::make_shared<Histogram>(scope_ + " " + b.name, log_);
  }

 private:
  class Histogram final : public obs::Histogram {
   public:
    Histogram(std::string name, std::shared_ptr<MetricsLog> log)
        : name_(std::move(name)), log_(std::move(log)) {}
    void debug(obs::DebugWriter& w) const override { w.raw("LoggingHistogram"); }
    // The measured value is dropped, and only the labels are compared.
    void record(double, const obs::Attributes* a, const obs::Context*) const override {
      // A missing attribute, or one that is not a string, becomes "-", so a record keeps its four
      // parts.
      auto text = [&](const char* key) {
        const auto* v = a ? a->get(key) : nullptr;
        return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v) : "-";
      };
      log_->records.push_back(name_ + " " + text("rpc.service") + " " + text("rpc.method"));
    }

   private:
    std::string name_;
    std::shared_ptr<MetricsLog> log_;
  };
  std::string scope_;
  std::shared_ptr<MetricsLog> log_;
  obs::NoopMeter noop_;
};

class LoggingMeterProvider final : public obs::MeterProvider {
 public:
  explicit LoggingMeterProvider(std::shared_ptr<MetricsLog> log) : log_(std::move(log)) {}
  void debug(obs::DebugWriter& w) const override { w.raw("LoggingMeterProvider"); }
  obs::SharedMeter get_meter(std::string_view scope, const obs::Attributes*) const override {
    // Logged on each request for a meter, so asking for the same scope twice would show up as two
    // entries.
    log_->scopes.emplace_back(scope);
    return std::make_shared<LoggingMeter>(std::string(scope), log_);
  }

 private:
  std::shared_ptr<MetricsLog> log_;
};

TEST(HttpCredentialProvider, AnInstalledMeterSeesItsCallsUnderItsScope) {
  auto log = std::make_shared<MetricsLog>();
  // Replaces the provider for the whole process, so it must be put back before the test ends.
  obs::set_telemetry_provider(
      std::make_shared<const obs::TelemetryProvider>(std::make_shared<LoggingMeterProvider>(log)));
  Fixture f;
  f.script->answers = {{500, ""}, {200, kDoc}};
  auto r = f.fetch(f.provider(true), std::nullopt);
  // Restored before the first ASSERT, which returns from the test on failure and would otherwise
  // leave the logging provider installed for later tests.
  obs::set_telemetry_provider(std::make_shared<const obs::TelemetryProvider>(
      std::make_shared<const obs::NoopMeterProvider>()));
  ASSERT_TRUE(r && *r);
  // One entry, although the fetch made two attempts.
  EXPECT_EQ(log->scopes, std::vector<std::string>{"ozm_config::http_credential_provider"});
  const std::string attempt =
      "ozm_config::http_credential_provider tolvek.client.call.attempt.duration QbsContainer "
      "/creds?x=1";
  // The 500 and the 200 each record an attempt, and the call as a whole is recorded once, after
  // them. The service label is the provider name and the method label is the path with its query.
  const std::vector<std::string> want = {
      attempt, attempt,
      "ozm_config::http_credential_provider tolvek.client.call.duration QbsContainer /creds?x=1"};
  EXPECT_EQ(log->records, want);
}

}  // namespace http_provider_probe
