/*
 * Runs the interceptors against hand-made config bags, environments and clocks, and compares the
 * headers they leave on the request or the values they store. Where a table of cases drives a
 * hook, each case gets a fresh bag and request, so nothing carries over; the retry test reuses one
 * bag instead, because there the carried state is what matters. Many user agent cases go through a
 * helper that calls the two hooks in the order they depend on. Skew rounding, the metric code cut
 * and the id text are also checked directly at their limits.
 */
#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hook_kit.h"
#include "support/run_capture.h"
#include "ozm_runtime/invocation_id.h"
#include "ozm_runtime/recursion_detection.h"
#include "ozm_runtime/request_info.h"
#include "ozm_runtime/service_clock_skew.h"
#include "ozm_runtime/user_agent.h"
#include "ozm_tolvek_types/date_time.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "ozm_types/values.h"

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace ua = ozm_runtime::user_agent;
using ozm_credential_types::CredentialFeature;
using ozm_tolvek_async::ManualTimeSource;
using ozm_tolvek_types::ConfigBag;
using ozm_types::Env;

namespace {

// Taken from the same macros as the tested code, so the expected text follows whichever compiler
// builds both.
const std::string kLangToken = "lang/cpp/" + std::to_string(__GNUC__) + "." +
                               std::to_string(__GNUC_MINOR__) + "." +
                               std::to_string(__GNUC_PATCHLEVEL__);

api::SharedTimeSource clock_at(std::chrono::system_clock::time_point t) {
  return api::SharedTimeSource(std::make_shared<ManualTimeSource>(t));
}

std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s,
                                          std::chrono::milliseconds ms = 0ms) {
  using namespace std::chrono;
  // sys_days counts from the Unix epoch in UTC, so the local time zone has no influence.
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s) + ms;
}

struct UaRun {
  api::HookResult result;
  std::vector<std::string> user_agent, full;
};

UaRun run_user_agent(ConfigBag& bag, Env env, const api::RuntimeComponents& rc,
                     std::vector<std::string> existing = {}) {
  auto ctx = hook_kit::context_with_request();
  // Stands for a value that was set on the request before the interceptor runs.
  for (const auto& v : existing) ctx.request_mut()->headers.append("user-agent", v);
  ua::UserAgentInterceptor i(std::move(env));
  UaRun out;
  out.result = i.read_after_serialization(api::BeforeTransmitRef(ctx), rc, bag);
  // Skipped after a failure, since signing requires the record that the first hook stores.
  if (out.result) out.result = i.modify_before_signing(api::BeforeTransmitMut(ctx), rc, bag);
  // Collected after a failure too, which lets tests check that no header was added.
  for (auto v : ctx.request()->headers.get_all("user-agent")) out.user_agent.emplace_back(v);
  for (auto v : ctx.request()->headers.get_all("x-ztr-user-agent")) out.full.emplace_back(v);
  return out;
}

}  // namespace

// The runtime feature and the credential feature sit in different layers, and both must be found:
// codes E and n, in that order because runtime features are added first. Metrics and connector
// metadata may appear only in the full header.
TEST(UserAgent, ExampleValues) {
  ConfigBag bag;
  ozm_tolvek_types::Layer client("client");
  client.store_put(ua::ApiMetadata{"sts", "0.4.2"});
  client.store_append(api::RuntimeFeature::RetryModeStandard);
  bag.push_layer(std::move(client));
  ozm_tolvek_types::Layer identity("IdentityResolutionFeatureIdTracking");
  identity.store_append(CredentialFeature::CredentialsProfile);
  bag.push_layer(std::move(identity));
  auto rc = hook_kit::components(std::nullopt, api::ConnectorMetadata{"beast", "1.x"}, true);
  auto r = run_user_agent(bag, Env::fake({}), rc);
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.user_agent, (std::vector<std::string>{"ozm-sdk-cpp/1.3.8 os/linux " + kLangToken}));
  EXPECT_EQ(r.full, (std::vector<std::string>{"ozm-sdk-cpp/1.3.8 ua/2.1 api/sts/0.4.2 os/linux " +
                                              kLangToken + " m/E,n md/http#beast-1.x"}));
}

TEST(UserAgent, Tokens) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::optional<std::string> app;
    std::string tail;  // what follows the language token
  };
  // An empty variable still yields its token, and when nothing follows the language token the
  // header must end without a space.
  const Case cases[] = {
      {"nothing more", {}, std::nullopt, ""},
      {"empty execution env", {{"OZM_EXECUTION_ENV", ""}}, std::nullopt, " exec-env/"},
      {"execution env", {{"OZM_EXECUTION_ENV", "vexa"}}, std::nullopt, " exec-env/vexa"},
      {"app name last", {{"OZM_EXECUTION_ENV", "x"}}, "tool", " exec-env/x app/tool"},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    ozm_tolvek_types::Layer l("client");
    l.store_put(ua::ApiMetadata{"sso", "1"});
    if (c.app) l.store_put(ozm_types::AppName(*c.app));
    bag.push_layer(std::move(l));
    auto r = run_user_agent(bag, Env::fake(c.env), hook_kit::components(std::nullopt));
    ASSERT_TRUE(r.result) << c.name;
    EXPECT_EQ(r.full.at(0), "ozm-sdk-cpp/1.3.8 ua/2.1 api/sso/1 os/linux " + kLangToken + c.tail)
        << c.name;
  }
}

TEST(UserAgent, Failures) {
  {
    // The bag holds neither a record nor metadata, so the first hook fails.
    ConfigBag bag;
    auto r = run_user_agent(bag, Env::fake({}), hook_kit::components(std::nullopt));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(),
              "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. "
              "This is a bug. Please file an issue.");
  }
  {
    ConfigBag bag;
    bag.interceptor_state().store_put(ua::ApiMetadata{"sso", "1"});
    // The newline reaches only the full header. The short one is valid, yet must not be added
    // either, because both are converted before the first append.
    auto r = run_user_agent(bag, Env::fake({{"OZM_EXECUTION_ENV", "a\nb"}}),
                            hook_kit::components(std::nullopt));
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error().to_string(),
              "OzmUserAgent generated an invalid HTTP header value. This is a bug. Please file an "
              "issue.");
    // The header conversion's own error has to stay reachable as the source.
    ASSERT_NE(r.result.error().source(), nullptr);
    EXPECT_TRUE(r.user_agent.empty());
    EXPECT_TRUE(r.full.empty());
  }
  {
    ConfigBag bag;
    bag.interceptor_state().store_put(ua::ApiMetadata{"sso", "1"});
    // The space is not a token character. The error arrives as InvalidMetadataValue itself, not
    // wrapped in UserAgentInterceptorError.
    auto rc = hook_kit::components(std::nullopt, api::ConnectorMetadata{"be ast", "1.x"}, true);
    auto r = run_user_agent(bag, Env::fake({}), rc);
    ASSERT_FALSE(r.result);
    EXPECT_TRUE(r.result.error().is<ua::InvalidMetadataValue>());
    EXPECT_EQ(r.result.error().to_string(),
              "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  "
              "'$' |  '%' |  '&' |  '\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' | "
              " '~'");
  }
}

// With a ready record in the bag the first hook returns at once, which is why the app name does
// not show up in the expected header. The user agent already on the request stays first and the
// new one is added as a second value.
TEST(UserAgent, ReadyRecordAndExistingHeader) {
  ConfigBag bag;
  ozm_tolvek_types::Layer l("zoqs client");
  auto ready = ua::user_agent_from_env(Env::fake({}), ua::ApiMetadata{"zoqs", "1.8.6"});
  l.store_put(ready);
  l.store_put(ozm_types::AppName("ignored"));
  bag.push_layer(std::move(l));
  auto r = run_user_agent(bag, Env::fake({}), hook_kit::components(std::nullopt), {"mine/1"});
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.user_agent.size(), 2u);
  EXPECT_EQ(r.user_agent[0], "mine/1");
  EXPECT_EQ(r.full.at(0), "ozm-sdk-cpp/1.3.8 ua/2.1 api/zoqs/1.8.6 os/linux " + kLangToken);
}

// CredentialsProfile has code n and CredentialsProcess code w, so the three stored features give
// n,w,n: the repeated one from the other layer is kept.
TEST(UserAgent, FeaturesInLayerOrderAndNotPiledUp) {
  ConfigBag bag;
  ozm_tolvek_types::Layer older("older");
  older.store_append(CredentialFeature::CredentialsProfile);
  older.store_append(CredentialFeature::CredentialsProcess);
  bag.push_layer(std::move(older));
  ozm_tolvek_types::Layer newer("newer");
  newer.store_append(CredentialFeature::CredentialsProfile);
  bag.push_layer(std::move(newer));
  bag.interceptor_state().store_put(ua::ApiMetadata{"s", "1"});
  auto rc = hook_kit::components(std::nullopt);
  ua::UserAgentInterceptor i(Env::fake({}));
  // Both rounds share one bag but get a new context, as a retry would. The record is stored in
  // round one only; if the signing hook changed it, round two would show the codes twice.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto ctx = hook_kit::context_with_request();
    if (attempt == 0) {
      ASSERT_TRUE(i.read_after_serialization(api::BeforeTransmitRef(ctx), rc, bag));
    }
    ASSERT_TRUE(i.modify_before_signing(api::BeforeTransmitMut(ctx), rc, bag));
    EXPECT_TRUE(ctx.request()->headers.get("x-ztr-user-agent")->ends_with(" m/n,w,n"));
  }
}

TEST(UserAgent, MetricCodes) {
  std::vector<ua::BusinessMetric> all;
  // Walks the metrics by number, which relies on them running from 0 without gaps.
  for (std::size_t i = 0; i < ua::kBusinessMetricCount; ++i)
    all.push_back(static_cast<ua::BusinessMetric>(i));
  auto codes = ua::feature_ids_to_metric_values(all);
  std::string joined;
  for (auto c : codes) joined += c;
  // 26 capitals, 26 small letters and the digits 0 to 3: 56 metrics, all still with one-character
  // codes.
  EXPECT_EQ(joined, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123");
  // These checks look at entries at or near the end of the mapping tables, where a missing or
  // extra entry earlier on would show as a shift. Code "0" is number 52 and "c" is number 28.
  EXPECT_EQ(ua::metric_of(CredentialFeature::BearerServiceEnvVars),
            ua::BusinessMetric::BearerServiceEnvVars);
  EXPECT_EQ(codes[static_cast<int>(ua::metric_of(CredentialFeature::CredentialsZoqs))], "0");
  EXPECT_EQ(
      codes[static_cast<int>(ua::metric_of(api::RuntimeFeature::FlexibleChecksumsResWhenRequired))],
      "c");

  // 600 codes and 599 commas make 1199 bytes; 512 codes and 511 commas remain, plus the two bytes
  // of "m/".
  std::vector<ua::BusinessMetric> many(600, ua::BusinessMetric::Waiter);
  std::string token = ua::business_metrics_display(many);
  EXPECT_EQ(token.size(), 2u + 1023u);
  EXPECT_EQ(std::count(token.begin(), token.end(), 'B'), 512);
  EXPECT_FALSE(token.ends_with(","));
  std::vector<ua::BusinessMetric> exact(512, ua::BusinessMetric::Waiter);
  exact.push_back(ua::BusinessMetric::Paginator);  // 513 codes: 1025 bytes, cut
  EXPECT_EQ(ua::business_metrics_display(exact).size(), 2u + 1023u);
  std::vector<ua::BusinessMetric> whole(512, ua::BusinessMetric::Waiter);  // 1023 bytes
  EXPECT_EQ(ua::business_metrics_display(whole).size(), 2u + 1023u);

  // Lengths around the limit, with a two-letter code last.
  const std::string codes_1022 = [] {
    // The letters stand at even positions, so the first 1021 bytes end in "A"; adding "B" makes
    // the last code "AB" and the length 1022. The comma before it is at index 1019, which is the
    // length kept when the text grows to 1025.
    std::string s = "A";
    while (s.size() < 1022) s += ",A";
    return s.substr(0, 1021) + "B";
  }();
  struct Cut {
    std::string joined;
    std::size_t kept;
  } cuts[] = {
      {codes_1022 + "C", 1023},    // 1023 bytes: whole
      {codes_1022 + "CD", 1024},   // exactly 1024 bytes: whole
      {codes_1022 + "CDE", 1019},  // 1025 bytes: cut before the last ","
      {std::string(1024, 'x'), 1024},
      {std::string(1025, 'x'), 1024},  // no "," among the first 1024: those kept
  };
  for (const auto& c : cuts) {
    auto kept = ua::cut_business_metrics(c.joined);
    EXPECT_EQ(kept.size(), c.kept) << c.joined.size();
    // The result must be an untouched prefix, not merely a text of the right length.
    EXPECT_EQ(kept, c.joined.substr(0, c.kept));
  }
}

TEST(UserAgent, MetadataRule) {
  EXPECT_TRUE(ua::AdditionalMetadata::make(""));
  EXPECT_TRUE(ua::AdditionalMetadata::make("aZ09!#$%&'*+-.^_`|~"));
  // Separators of HTTP headers and a non-ASCII character in UTF-8; one bad character is enough to
  // reject the text.
  for (std::string bad : {"a b", "a/b", "\xC3\xA9", "a,b", "(x)"})
    EXPECT_FALSE(ua::AdditionalMetadata::make(bad)) << bad;
}

TEST(InvocationId, VersionAndVariant) {
  auto gen = ozm_runtime::invocation_id::invocation_id_generator_new();
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string id = ozm_runtime::invocation_id::generate_invocation_id(gen).value;
    ASSERT_EQ(id.size(), 36u);
    // Position 14 opens the third group and holds the version.
    EXPECT_EQ(id[14], '4');
    // The variant fixes the top two bits of this digit to 10, which leaves 8, 9, a and b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23)
        EXPECT_EQ(id[k], '-');
      else
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(ozm_runtime::invocation_id::uuid_v4_text(0, 0), "00000000-0000-4000-8000-000000000000");
  // Ascending bytes show the order: the lowest byte of the first number comes first, and only 06
  // and 08 change, to 46 and 88.
  EXPECT_EQ(ozm_runtime::invocation_id::uuid_v4_text(0x0706050403020100ULL, 0x0F0E0D0C0B0A0908ULL),
            "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(InvocationId, WyRandSteps) {
  // The generator's published first outputs from state 0.
  ozm_runtime::invocation_id::WyRand r{0};
  std::uint64_t a = r.next();
  ozm_runtime::invocation_id::WyRand again{0};
  EXPECT_EQ(again.next(), a);
  // From state 0 the first addition leaves exactly the first constant, so the product can be
  // written out by hand here.
  unsigned __int128 t = static_cast<unsigned __int128>(0xa0761d6478bd642fULL) *
                        (0xa0761d6478bd642fULL ^ 0xe7037ed1a0b428dbULL);
  EXPECT_EQ(a, static_cast<std::uint64_t>(t >> 64) ^ static_cast<std::uint64_t>(t));
  EXPECT_EQ(r.state, 0xa0761d6478bd642fULL);
}

TEST(RequestInfo, Pairs) {
  namespace ri = ozm_runtime::request_info;
  namespace skew = ozm_runtime::service_clock_skew;
  struct Case {
    std::string name;
    std::optional<std::uint32_t> attempts;
    std::optional<std::uint32_t> max;
    std::optional<std::chrono::nanoseconds> read_timeout;
    std::optional<std::chrono::nanoseconds> skew;
    std::string value;
  };
  // The first case has a read timeout but no skew, so it gets no ttl. In the ttl case the clock
  // reads 00:00:04.7; 5 s and 0.5 s more make 10.2 s, cut to 10.
  const Case cases[] = {
      {"first attempt", 1, 3, 5s, std::nullopt, "attempt=1; max=3"},
      {"no retry config", 1, std::nullopt, std::nullopt, std::nullopt, "attempt=1"},
      {"no attempts", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "attempt=0"},
      {"ttl", 2, 3, 5s, 500ms, "ttl=20300101T000010Z; attempt=2; max=3"},
      {"skew without timeout", 2, 3, std::nullopt, 500ms, "attempt=2; max=3"},
  };
  for (const auto& c : cases) {
    ConfigBag bag;
    if (c.attempts) bag.interceptor_state().store_put(api::RequestAttempts{*c.attempts});
    if (c.max) {
      ozm_types::RetryConfig rc;
      rc.max_attempts = *c.max;
      bag.interceptor_state().store_put(rc);
    }
    // Starts from disabled timeouts, so a read timeout is set only where the case gives one.
    auto timeouts = ozm_tolvek_types::TimeoutConfig::all_disabled();
    if (c.read_timeout)
      timeouts.read_timeout = ozm_tolvek_types::TimeoutSetting::set(*c.read_timeout);
    bag.interceptor_state().store_put(timeouts);
    if (c.skew) bag.interceptor_state().store_put(skew::ServiceClockSkew{*c.skew});
    auto ctx = hook_kit::context_with_request();
    // The stale value must be replaced, not joined by a second one.
    ctx.request_mut()->headers.insert("ztr-sdk-request", "old");
    auto rc = hook_kit::components(clock_at(utc(2030, 1, 1, 0, 0, 4, 700ms)));
    ASSERT_TRUE(
        ri::RequestInfoInterceptor{}.modify_before_transmit(api::BeforeTransmitMut(ctx), rc, bag))
        << c.name;
    EXPECT_EQ(ctx.request()->headers.get_all("ztr-sdk-request"),
              (std::vector<std::string_view>{c.value}))
        << c.name;
  }
  // Without a clock the hook fails even though no ttl would be due, and leaves the request without
  // the header.
  ConfigBag bag;
  auto ctx = hook_kit::context_with_request();
  auto no_clock = hook_kit::components(std::nullopt);
  auto r = ri::RequestInfoInterceptor{}.modify_before_transmit(api::BeforeTransmitMut(ctx),
                                                               no_clock, bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "A timesource must be provided");
  EXPECT_FALSE(ctx.request()->headers.get("ztr-sdk-request"));
  EXPECT_EQ(ri::request_pairs_to_header_value({})->as_str(), "");
}

TEST(RecursionDetection, TraceHeader) {
  namespace rd = ozm_runtime::recursion_detection;
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> existing;
    std::optional<std::string> header;
  };
  // Both variables must exist, but either may be empty. Spaces, '=' and ';' pass unencoded;
  // control bytes, 0x7F and the bytes above it become %XX. An existing header is kept as it is,
  // tab included.
  const Case cases[] = {
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}, {"_X_ZTRN_TRACE_ID", "Root=1; a b=c"}},
       std::nullopt,
       "Root=1; a b=c"},
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}, {"_X_ZTRN_TRACE_ID", "a\nb"}}, std::nullopt, "a%0Ab"},
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}, {"_X_ZTRN_TRACE_ID", "caf\xC3\xA9\x7F"}},
       std::nullopt,
       "caf%C3%A9%7F"},
      {{{"_X_ZTRN_TRACE_ID", "x"}}, std::nullopt, std::nullopt},
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}}, std::nullopt, std::nullopt},
      {{{"OZM_VEXA_FUNCTION_NAME", ""}, {"_X_ZTRN_TRACE_ID", "x"}}, std::nullopt, "x"},
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}, {"_X_ZTRN_TRACE_ID", ""}}, std::nullopt, ""},
      {{{"OZM_VEXA_FUNCTION_NAME", "f"}, {"_X_ZTRN_TRACE_ID", "x"}}, "kept\tvalue", "kept\tvalue"},
  };
  auto rc = hook_kit::components(std::nullopt);
  for (const auto& c : cases) {
    ConfigBag bag;
    auto ctx = hook_kit::context_with_request();
    // Spelled in a different case from the interceptor's lookup: header names are
    // case-insensitive, so it must still be found.
    if (c.existing) ctx.request_mut()->headers.insert("X-Ztrn-Trace-Id", *c.existing);
    rd::RecursionDetectionInterceptor i(Env::fake(c.env));
    ASSERT_TRUE(i.modify_before_signing(api::BeforeTransmitMut(ctx), rc, bag));
    auto got = ctx.request()->headers.get("x-ztrn-trace-id");
    // Copies the view into an optional string, so that an empty header and a missing one stay
    // different.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.header);
  }
}

TEST(ServiceClockSkew, FromDateHeader) {
  namespace skew = ozm_runtime::service_clock_skew;
  struct Case {
    std::string name;
    std::vector<std::string> dates;
    std::chrono::system_clock::time_point received;
    std::optional<std::chrono::nanoseconds> stored;
    std::string trace;  // part of the trace event's text, or empty
  };
  // A server clock that is behind stores 0, whereas a missing or bad date stores nothing. With two
  // date headers the first one counts: 5 s minus 4 s is 1 s.
  const Case cases[] = {
      {"ahead", {"Tue, 01 Jan 2030 00:00:05 GMT"}, utc(2030, 1, 1, 0, 0, 0, 250ms), 4750ms, ""},
      {"behind", {"Tue, 01 Jan 2030 00:00:05 GMT"}, utc(2030, 1, 1, 0, 0, 15), 0ns, ""},
      {"first of two",
       {"Tue, 01 Jan 2030 00:00:05 GMT", "Tue, 01 Jan 2030 00:01:05 GMT"},
       utc(2030, 1, 1, 0, 0, 4),
       1s,
       ""},
      {"no date",
       {},
       utc(2030, 1, 1, 0, 0, 0),
       std::nullopt,
       "Response from server does not include a `date` header"},
      {"bad date",
       {"yesterday"},
       utc(2030, 1, 1, 0, 0, 0),
       std::nullopt,
       ozm_tolvek_types::parse_http_date("yesterday").error().to_string()},
  };
  for (const auto& c : cases) {
    ozm_tolvek_types::test_support::RecordingSink sink;
    ConfigBag bag;
    auto ctx = hook_kit::context_with_request();
    api::Response resp;
    for (const auto& d : c.dates) resp.headers.append("date", d);
    ctx.set_response(std::move(resp));
    auto rc = hook_kit::components(clock_at(c.received));
    // Succeeds for the unusable dates as well, since they must not fail the request.
    ASSERT_TRUE(skew::ServiceClockSkewInterceptor{}.modify_before_deserialization(
        api::BeforeDeserializationMut(ctx), rc, bag))
        << c.name;
    const auto* s = bag.load<skew::ServiceClockSkew>();
    EXPECT_EQ(s ? std::optional(s->inner) : std::nullopt, c.stored) << c.name;
    if (!c.trace.empty()) {
      bool found = false;
      for (const auto& e : sink.events())
        found = found || (e.target == skew::kTarget &&
                          e.message.starts_with("failed to calculate clock skew of service from "
                                                "response: ") &&
                          e.message.find(c.trace) != std::string::npos &&
                          e.message.ends_with(". Ignoring this error..."));
      EXPECT_TRUE(found) << c.name;
    }
  }
  ConfigBag bag;
  auto ctx = hook_kit::context_with_request();
  ctx.set_response(api::Response{});
  auto r = skew::ServiceClockSkewInterceptor{}.modify_before_deserialization(
      api::BeforeDeserializationMut(ctx), hook_kit::components(std::nullopt), bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "a time source is required (service clock skew)");
  EXPECT_EQ(skew::skew_from_seconds(0.0000000025).count(), 2);  // tie to even
  EXPECT_EQ(skew::skew_from_seconds(0.0000000035).count(), 4);
  EXPECT_EQ(skew::skew_from_seconds(-1).count(), 0);
  EXPECT_EQ(skew::skew_from_seconds(std::nan("")).count(), 0);
}

// Nanoseconds to the nearest, ties to even, whatever rounding mode other
// code left set. Each product with 10^9 is exact, so the mode reaches only
// the rounding to nanoseconds.
TEST(ServiceClockSkew, RoundsTiesToEvenInEveryRoundingMode) {
  namespace skew = ozm_runtime::service_clock_skew;
  // Binary fractions, so the seconds are exact. The first two are ties, one going down to an even
  // number and one up; the last two lie a quarter away from a whole number, where a directed mode
  // could pick the wrong side.
  struct Case {
    double seconds;
    std::int64_t ns;
  } cases[] = {
      {0x1p-10, 976'562},    // 976562.5
      {0x3p-10, 2'929'688},  // 2929687.5
      {0x1p-11, 488'281},    // 488281.25
      {0x3p-11, 1'464'844},  // 1464843.75
  };
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(std::fesetround(mode), 0);
    std::vector<std::int64_t> got;
    // Results are only collected here; comparing and printing them happens after the default mode
    // is back, so the changed mode touches nothing but the function under test.
    for (const auto& c : cases) got.push_back(skew::skew_from_seconds(c.seconds).count());
    std::fesetround(FE_TONEAREST);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      EXPECT_EQ(got[i], cases[i].ns)
          << "mode " << mode << ", " << std::hexfloat << cases[i].seconds;
  }
}

// Python's uuid module parses the ids independently of the code under test. Comparing str(u) with
// the input demands the canonical lower-case form with hyphens. Exit code 3 means that some other
// number of lines than 10000 arrived, and a failed assert ends the script with code 1.
TEST(InvocationId, CheckedByAnIndependentParser) {
  auto gen = ozm_runtime::invocation_id::invocation_id_generator_new();
  std::string ids;
  for (int i = 0; i < 10000; ++i)
    ids += ozm_runtime::invocation_id::generate_invocation_id(gen).value + "\n";
  const char* check =
      "import sys, uuid\n"
      "n = 0\n"
      "for line in sys.stdin:\n"
      "    s = line.strip(); u = uuid.UUID(s)\n"
      "    assert str(u) == s and u.version == 4 and u.variant == uuid.RFC_4122, s\n"
      "    n += 1\n"
      "sys.exit(0 if n == 10000 else 3)";
  auto r = testsupport::run({.argv = {"python3", "-c", check}, .input = ids, .show_err = true});
  ASSERT_TRUE(r.status) << r.describe();
  EXPECT_TRUE(r.exited(0)) << r.describe();
}
