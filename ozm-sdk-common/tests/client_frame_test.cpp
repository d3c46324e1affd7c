// The client and operation frame that every service client shares, on a
// client of its own whose resolver always answers one URL.
#include <gtest/gtest.h>

#include <array>

#include "ozm_sdk_common/client.h"
#include "ozm_sdk_common/operation.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"

namespace ozm_sdk_common {
namespace {

namespace ec = ozm_types::endpoint_config;
using namespace std::chrono_literals;
using ozm_tolvek_types::TimeoutConfig;
using ozm_tolvek_types::TimeoutSetting;

// Serves as the resolver function in kConstants, so a client built from those constants gets an
// endpoint without any rule evaluation. No test here sends a request; the loopback address is just
// a well-formed URL.
api::SharedEndpointResolver fixed_resolver() {
  return api::SharedEndpointResolver::make<
      ozm_tolvek_runtime::client::orchestrator::endpoints::StaticUriEndpointResolver>(
      "http://127.0.0.1:9");
}

// Operations that go unsigned. The AuthOptions test relies on exactly this spelling: "Fetch" is
// found in the list, "fetch" is not.
constexpr std::array<std::string_view, 1> kNoAuth{"Fetch"};
// The spellings differ so that a mix-up shows. "Frame Test" is the id the config source is asked
// with, "frametest" appears in the API metadata and begins the retry partition name, and "frame"
// is the signing name.
const ClientConstants kConstants{"Frame Test",
                                 "frametest",
                                 "0.1.0",
                                 "frame",
                                 "frame_test::config::Config",
                                 "frametest",
                                 "FrameTestService",
                                 "frame-test",
                                 "frame_test::config::ConfigOverrideRuntimePlugin",
                                 kNoAuth,
                                 fixed_resolver};

// Answers one fixed value for every key, and counts the calls.
class FixedSource final : public ozm_types::ServiceConfigSource {
 public:
  explicit FixedSource(std::optional<std::string> v) : v_(std::move(v)) {}
  void debug(DebugWriter& w) const override { w.raw("FixedSource"); }
  std::optional<std::string> load_config(const ozm_types::ServiceConfigKey& key) const override {
    ++calls;
    // Copies the id into a string of its own, since the test reads it after the build that
    // supplied the key is over.
    last_service = std::string(key.service_id);
    return v_;
  }
  // Mutable because load_config is const in the interface, yet the tests need to see whether and
  // how often it ran.
  mutable int calls = 0;
  mutable std::string last_service;

 private:
  // Nothing here means a source that was asked and had no answer, which is a different case from
  // having no source at all.
  std::optional<std::string> v_;
};

TEST(RetryAfter, ParsesMillisecondsAndRefusesEverythingElse) {
  struct Case {
    std::string_view text;
    std::optional<std::chrono::nanoseconds> want;
  };
  // The number is a count of milliseconds in an unsigned 64-bit range, with an optional single
  // plus sign. 18446744073709551615 is the largest such value, so it parses and is then capped,
  // while one more no longer parses and gives nothing. 9223372036854 is the largest whole count of
  // milliseconds that 64-bit nanoseconds can hold, so it comes through exactly and not capped.
  const Case cases[] = {
      {"1500", 1s + 500'000'000ns},
      {"+20", 20ms},
      {"0", 0ns},
      // Beyond what nanoseconds count: held at the longest delay.
      {"18446744073709551615", std::chrono::nanoseconds::max()},
      {"9223372036854", 9223372036s + 854ms},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-5", std::nullopt},
      {" 5", std::nullopt},
      {"5ms", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"++5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.text), c.want) << c.text;
}

TEST(ErrorCodeClassifier, ThrottlingBeforeTransientAndExactCodesOnly) {
  using K = ozm_tolvek_types::ErrorKind;
  // An empty kind stands for a code that asks for no retry; an empty code stands for an error that
  // carried none.
  struct Case {
    std::optional<std::string_view> code;
    std::optional<K> kind;
  };
  const Case cases[] = {
      {"SlowDown", K::ThrottlingError},        {"QDNThrottledException", K::ThrottlingError},
      {"Throttling", K::ThrottlingError},      {"RequestTimeoutException", K::TransientError},
      {"RequestTimeout", K::TransientError},   {"requesttimeout", std::nullopt},
      {"InvalidGrantException", std::nullopt}, {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    // The two-second delay is handed in for each row. A matching code has to carry it into the
    // retry action, while an unknown code such as "requesttimeout", which differs only in case,
    // must give plain no-action and drop the delay.
    auto a = classify_error_code(c.code, 2s);
    if (!c.kind) {
      EXPECT_EQ(a, api::RetryAction::no_action_indicated()) << c.code.value_or("(none)");
    } else {
      EXPECT_EQ(a, api::RetryAction::retryable_error(*c.kind, 2s)) << *c.code;
    }
  }
  // The sizes pin both lists: adding or removing a code changes which errors are retried, so it
  // has to be done here as well.
  EXPECT_EQ(throttling_error_codes().size(), 14u);
  EXPECT_EQ(transient_error_codes().size(), 2u);
}

TEST(ConfigBuilder, MissingSettingsBecomeUnsetMarkersOrNothing) {
  auto sdk = ozm_types::SdkConfigBuilder{}.build();
  // Two steps: from_sdk_config copies what the shared configuration holds into a builder, and
  // build adds what follows from the service constants. An empty SdkConfig therefore shows what
  // the constants alone produce.
  Config c = ConfigBuilder::from_sdk_config(sdk, kConstants).build(kConstants);
  const auto& l = c.config.layer();
  EXPECT_EQ(l.name(), "frame_test::config::Config");
  EXPECT_EQ(c.cloneable.layer().name(), "");
  // An unset marker is an entry without a value.
  ASSERT_NE(l.entry<ozm_types::Region>(), nullptr);
  // entry() finds the marker while load() sees no value. The pair of checks tells "explicitly
  // unset" from "never stored", which load() alone cannot do.
  EXPECT_EQ(l.load<ozm_types::Region>(), nullptr);
  EXPECT_NE(l.entry<ec::UseFips>(), nullptr);
  EXPECT_NE(l.entry<ec::UseDualStack>(), nullptr);
  EXPECT_NE(l.entry<ec::EndpointUrl>(), nullptr);
  EXPECT_EQ(l.load<ec::EndpointUrl>(), nullptr);
  EXPECT_NE(l.entry<api::AuthSchemePreference>(), nullptr);
  EXPECT_NE(l.entry<ozm_types::AppName>(), nullptr);
  // These settings leave no entry at all. The difference matters in a layered bag: an unset marker
  // hides a value in an older layer, whereas an absent entry lets the older value through.
  EXPECT_EQ(l.entry<ozm_types::RetryConfig>(), nullptr);
  EXPECT_EQ(l.entry<TimeoutConfig>(), nullptr);
  EXPECT_EQ(l.entry<ozm_types::StalledStreamProtectionConfig>(), nullptr);
  // The signing region is derived from the region, so without a region there is none.
  EXPECT_EQ(l.entry<ozm_runtime::auth::sigv4::SigningRegion>(), nullptr);
  // A time source is there although the SDK configuration named none; the components checked next
  // stay empty until someone supplies them.
  EXPECT_TRUE(c.runtime_components.time_source().has_value());
  EXPECT_FALSE(c.runtime_components.sleep_impl().has_value());
  EXPECT_FALSE(c.runtime_components.http_client().has_value());
  EXPECT_FALSE(c.runtime_components.identity_cache().has_value());
  EXPECT_FALSE(c.runtime_components.identity_resolvers().has_value());
  EXPECT_EQ(c.runtime_components.builder_name(), "service config");
  // Without a region the partition name is the bare service name, with no trailing dash.
  EXPECT_EQ(retry_partition_name(c.config, kConstants), "frametest");
  const auto* api_meta = l.load<ozm_runtime::user_agent::ApiMetadata>();
  ASSERT_NE(api_meta, nullptr);
  EXPECT_EQ(api_meta->service_id, "frametest");
  // The signing name comes from the constants, so it is present even when the SDK configuration is
  // empty.
  EXPECT_EQ(l.load<ozm_runtime::auth::sigv4::SigningName>()->inner, "frame");
}

TEST(ConfigBuilder, RegionGivesTheSigningRegionAndThePartitionName) {
  auto sdk = ozm_types::SdkConfigBuilder{}.region(ozm_types::Region("eu-west-1")).build();
  Config c = ConfigBuilder::from_sdk_config(sdk, kConstants).build(kConstants);
  EXPECT_EQ(c.config->load<ozm_types::Region>()->as_str(), "eu-west-1");
  // One region setting feeds two entries: Region itself and the signing region, which must agree.
  EXPECT_EQ(c.config->load<ozm_runtime::auth::sigv4::SigningRegion>()->inner, "eu-west-1");
  // The cloneable layer has to hold the derived entry too, not just the frozen config.
  EXPECT_EQ(c.cloneable.load<ozm_runtime::auth::sigv4::SigningRegion>()->inner, "eu-west-1");
  // Service name, dash, region: "frametest" and "eu-west-1" give "frametest-eu-west-1", so clients
  // of different regions get different partition names.
  EXPECT_EQ(retry_partition_name(c.config, kConstants), "frametest-eu-west-1");
}

// The origin decides who is asked. A URL set in code is final, and so is its absence; with an
// environment origin or none, the service's own source is asked first and the SDK URL is the
// fallback.
TEST(ConfigBuilder, EndpointUrlPrecedence) {
  struct Case {
    const char* name;
    std::optional<ozm_types::Origin> origin;
    std::optional<std::string> sdk_url;
    // The outer optional says whether a source is registered, the inner one what it answers. A
    // source with no answer must still be called once, so the two need separate rows.
    std::optional<std::optional<std::string>> loader;  // none: no loader
    std::optional<std::string> want;
    int loader_calls;
  };
  const Case cases[] = {
      {"code wins over the loader", ozm_types::Origin::programmatic(ozm_types::OriginKind::Shared),
       "https://code.test", std::optional<std::string>("https://env.test"), "https://code.test", 0},
      {"code without a URL stores the marker",
       ozm_types::Origin::programmatic(ozm_types::OriginKind::Service), std::nullopt,
       std::optional<std::string>("https://env.test"), std::nullopt, 0},
      {"the loader wins without an origin", std::nullopt, "https://sdk.test",
       std::optional<std::string>("https://env.test"), "https://env.test", 1},
      {"an environment origin asks the loader",
       ozm_types::Origin::environment_variable(ozm_types::OriginKind::Shared), "https://sdk.test",
       std::optional<std::string>("https://env.test"), "https://env.test", 1},
      {"the loader has nothing", std::nullopt, "https://sdk.test",
       std::optional<std::string>(std::nullopt), "https://sdk.test", 1},
      {"neither", std::nullopt, std::nullopt, std::optional<std::string>(std::nullopt),
       std::nullopt, 1},
      {"no loader, no URL", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0},
      {"no loader", std::nullopt, "https://sdk.test", std::nullopt, "https://sdk.test", 0},
  };
  for (const auto& c : cases) {
    ozm_types::SdkConfigBuilder b;
    if (c.origin) b.origin("endpoint_url", *c.origin);
    b.set_endpoint_url(c.sdk_url);
    // Declared outside the branch and shared with the builder, so the call count can be read after
    // the configuration is built.
    std::shared_ptr<FixedSource> source;
    if (c.loader) {
      source = std::make_shared<FixedSource>(*c.loader);
      b.service_config(source);
    }
    auto sdk = b.build();
    Config conf = ConfigBuilder::from_sdk_config(sdk, kConstants).build(kConstants);
    const auto* got = conf.config->load<ec::EndpointUrl>();
    // An entry exists in all rows, even those that want no URL: there it is the unset marker, and
    // load() returns null.
    EXPECT_NE(conf.config->entry<ec::EndpointUrl>(), nullptr) << c.name;
    EXPECT_EQ(got ? std::optional(got->url) : std::nullopt, c.want) << c.name;
    if (source) {
      EXPECT_EQ(source->calls, c.loader_calls) << c.name;
      // last_service is written by a call, so it says something only in rows where the source was
      // asked.
      if (source->calls) {
        EXPECT_EQ(source->last_service, "Frame Test");
      }
    }
  }
}

TEST(ConfigBuilder, TimeoutMergeTakesStoredValuesForUnsetOnes) {
  ConfigBuilder b;
  // Merging nothing stores nothing; the builder does not create an empty TimeoutConfig.
  b.merge_timeout_config(std::nullopt);
  EXPECT_EQ(b.layer().load<TimeoutConfig>(), nullptr);
  b.merge_timeout_config(TimeoutConfig{TimeoutSetting::set(3s), TimeoutSetting::set(5s),
                                       TimeoutSetting::disabled(), TimeoutSetting::unset()});
  // The newer config wins field by field, and "disabled" counts as a value, not as a gap. The
  // first field goes from 3s to disabled, the second is unset and keeps 5s, the third keeps
  // disabled, and the fourth goes from unset to 7s.
  b.merge_timeout_config(TimeoutConfig{TimeoutSetting::disabled(), TimeoutSetting::unset(),
                                       TimeoutSetting::unset(), TimeoutSetting::set(7s)});
  const auto* t = b.layer().load<TimeoutConfig>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(*t, (TimeoutConfig{TimeoutSetting::disabled(), TimeoutSetting::set(5s),
                               TimeoutSetting::disabled(), TimeoutSetting::set(7s)}));
}

TEST(AuthOptions, OperationsOfTheListAreUnsignedAndNamesAreCaseSensitive) {
  AuthDowncastParams r{DefaultAuthSchemeResolver(kNoAuth)};
  // Real components of a client: the resolver reads neither them nor the bag.
  Client client = client_new(
      ozm_types::SdkConfigBuilder{}.behavior_version(ozm_types::BehaviorVersion::latest()).build(),
      kConstants);
  api::ConfigBag bag;
  // Applying the client plugins fills the bag and returns a components builder; build() can fail,
  // hence the check before *rc is used below.
  auto rc = client.runtime_plugins().apply_client_configuration(bag).build();
  ASSERT_TRUE(rc);
  // Turns either outcome into a list of strings, so a row can compare scheme ids and errors the
  // same way. A failure becomes one element that starts with "error: ".
  auto ids = [&](const api::AuthSchemeOptionResolverParams& p) -> std::vector<std::string> {
    auto pending = r.resolve_auth_scheme_options_v2(p, bag, *rc);
    // Nothing here drives asynchronous work, so the answer has to be ready before it is taken.
    EXPECT_TRUE(pending.is_ready());
    auto got = pending.take();
    std::vector<std::string> out;
    if (!got) {
      out.push_back("error: " + got.error().to_string());
      return out;
    }
    for (const auto& o : *got) out.emplace_back(o.scheme_id.as_str());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids(api::AuthSchemeOptionResolverParams::make(AuthParams{"Fetch"})), V{"noAuth"});
  EXPECT_EQ(ids(api::AuthSchemeOptionResolverParams::make(AuthParams{"fetch"})), V{"sigv4"});
  EXPECT_EQ(ids(api::AuthSchemeOptionResolverParams::make(AuthParams{"Other"})), V{"sigv4"});
  // A plain string is not AuthParams even though it spells the operation's name. The resolver must
  // report that instead of choosing a scheme by guesswork.
  EXPECT_EQ(ids(api::AuthSchemeOptionResolverParams::make(std::string("Fetch"))),
            V{"error: params of expected type was not present"});
  std::string d = ozm_tolvek_types::to_debug(r);
  EXPECT_TRUE(d.starts_with("DowncastParams(DefaultAuthSchemeResolver { service_defaults: ")) << d;
  EXPECT_NE(d.find("operation_overrides: "), std::string::npos) << d;
}

TEST(ClientPlugins, OverridePluginsOfOrderDefaultsGoBeforeTheOperationAndTheOverrideAfter) {
  auto sdk = ozm_types::SdkConfigBuilder{}
                 .behavior_version(ozm_types::BehaviorVersion::latest())
                 .region(ozm_types::Region("eu-west-1"))
                 .build();
  Client client = client_new(sdk, kConstants);
  // Plays the part of a per-operation override: a new region plus two plugins of its own.
  ConfigBuilder over;
  over.layer().store_put(ozm_types::Region("ap-south-9"));
  // Each plugin carries a named layer, because the name is what identifies it in the sorted list
  // later. Order::Defaults places it ahead of the operation's plugin.
  auto mk = [](const char* name) {
    ozm_tolvek_types::Layer l(name);
    return api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                        .with_config(ozm_tolvek_types::freeze(std::move(l)))
                                        .with_order(api::Order::Defaults));
  };
  over.runtime_plugins().push_back(mk("first"));
  over.runtime_plugins().push_back(mk("second"));
  // No order is given here, so this plugin keeps the default one and sorts after those marked
  // Defaults.
  api::SharedRuntimePlugin op(api::StaticRuntimePlugin{}.with_config(
      ozm_tolvek_types::freeze(ozm_tolvek_types::Layer("the operation"))));
  auto plugins = operation_runtime_plugins(client.runtime_plugins(), client, op, std::move(over));
  const auto& ops = plugins.operation_plugins();
  // Two plugins of the override, the operation's own, and one that carries the override's
  // settings.
  ASSERT_EQ(ops.size(), 4u);
  auto layer_name = [](const api::SharedRuntimePlugin& p) {
    return std::string(p.config()->layer().name());
  };
  // Plugins of equal order keep the order in which they were pushed, so "first" stays ahead of
  // "second".
  EXPECT_EQ(layer_name(ops[0]), "first");
  EXPECT_EQ(layer_name(ops[1]), "second");
  EXPECT_EQ(layer_name(ops[2]), "the operation");
  // The override's settings come last so that their layer is the newest and its values win over
  // the operation's and the client's.
  EXPECT_EQ(layer_name(ops[3]), "frame_test::config::ConfigOverrideRuntimePlugin");
  // The override's region signs; the client's partition stays.
  api::ConfigBag bag;
  (void)plugins.apply_client_configuration(bag);
  (void)plugins.apply_operation_configuration(bag);
  EXPECT_EQ(bag.load<ozm_runtime::auth::sigv4::SigningRegion>()->inner, "ap-south-9");
  // The partition name is read from the client's config and not from the bag, so overriding the
  // region for one call does not move that call to another partition.
  EXPECT_EQ(retry_partition_name(client.config().config, kConstants), "frametest-eu-west-1");
  // Pins the size of the client's plugin list; adding a plugin in client_new or taking one away
  // changes this number.
  EXPECT_EQ(client.runtime_plugins().client_plugins().size(), 12u);
}

// Adds no fields, but is a type of its own: the interceptor stores exactly this type, and the
// downcast further down asks for it.
struct FrameParams : EndpointFields {};
struct FrameInput {
  void debug(DebugWriter& w) const { w.raw("FrameInput"); }
};
// Two of these are checked below: the fifth is the name the interceptor reports, and the last is
// the error text for an input of the wrong type.
const OperationConstants kFetch{"Frame Test",
                                "Fetch",
                                "frame_test::operation::fetch",
                                "Frame Test.Fetch",
                                "FetchEndpointParamsInterceptor",
                                "failed to downcast to FetchInput"};

TEST(EndpointParamsInterceptor, NewestLayerDecidesAndUnsetCountsAsAbsent) {
  EndpointParamsInterceptor<FrameInput, FrameParams> i(kFetch);
  EXPECT_EQ(i.name(), "FetchEndpointParamsInterceptor");
  api::ConfigBag bag;
  // Pushed first, so its values are the ones the second layer may replace or hide.
  ozm_tolvek_types::Layer older("older");
  older.store_put(ec::UseFips{true});
  older.store_put(ozm_types::Region("eu-west-1"));
  older.store_put(ec::EndpointUrl{"https://old.test"});
  bag.push_layer(std::move(older));
  ozm_tolvek_types::Layer newer("newer");
  // The marker hides the older layer's true, and the interceptor then reads the flag as false. The
  // endpoint URL is hidden in the same way, while the region is not mentioned in the newer layer
  // and comes through from the older one.
  newer.unset<ec::UseFips>();
  newer.store_put(ec::UseDualStack{true});
  newer.unset<ec::EndpointUrl>();
  bag.push_layer(std::move(newer));

  api::InterceptorContext ctx(ozm_tolvek_types::TypeErasedBox::make(FrameInput{}));
  // The interceptor reads the settings out of the bag and puts its result back into the same bag,
  // which is why the parameters are loaded from there.
  ASSERT_TRUE(i.read_before_execution(api::BeforeSerializationRef(ctx), bag));
  const auto* params = bag.load<ozm_tolvek_types::EndpointResolverParams>();
  ASSERT_NE(params, nullptr);
  const auto* p = params->inner.downcast_ref<FrameParams>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->region, "eu-west-1");
  EXPECT_FALSE(p->use_fips);
  EXPECT_TRUE(p->use_dual_stack);
  EXPECT_EQ(p->endpoint, std::nullopt);

  // The input's type is checked at run time. A mismatch comes back as an error value, with the
  // text taken from the operation's constants.
  api::InterceptorContext wrong(ozm_tolvek_types::TypeErasedBox::make(std::string("other")));
  auto r = i.read_before_execution(api::BeforeSerializationRef(wrong), bag);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to downcast to FetchInput");
}

}  // namespace
}  // namespace ozm_sdk_common
