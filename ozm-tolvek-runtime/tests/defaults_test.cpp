// The default plugins per behaviour version, and the texts of their
// validators.
#include <gtest/gtest.h>

#include "ozm_tolvek_runtime/client/defaults.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"

namespace {

namespace api = ozm_tolvek_runtime_api;
namespace d = ozm_tolvek_runtime::client::defaults;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::Layer;
using ozm_types::BehaviorVersion;
using V = BehaviorVersion::Version;

// Tells the plugins apart by the builder name of the components each one contributes, in the order
// of the list. A plugin's own type does not matter here.
std::vector<std::string> names(const std::vector<api::SharedRuntimePlugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins) {
    auto ref = p.runtime_components(api::empty_runtime_components());
    out.emplace_back(ref.get().builder_name());
  }
  return out;
}

// Checks both the list of plugins and what they leave behind once applied. The lists are compared
// as vectors, so the order counts as well as the names.
TEST(DefaultPlugins, SetsPerBehaviourVersion) {
  const std::vector<std::string> seven = {"default_identity_cache_plugin",
                                          "default_retry_config_plugin",
                                          "default_sleep_impl_plugin",
                                          "default_time_source_plugin",
                                          "default_timeout_config_plugin",
                                          "EnforceContentLength",
                                          "default_stalled_stream_protection_config_plugin"};
  // Copied from the seven so that the two lists differ only in the HTTP client, which comes first.
  auto eight = seven;
  eight.insert(eight.begin(), "default_http_client_plugin");
  struct Case {
    std::optional<BehaviorVersion> version;
    // Refers to `seven` or `eight` above, which must outlive the table.
    const std::vector<std::string>& expected;
    bool upload;
  };
  // Upload protection comes on with V2024_03_28 and the default HTTP client with V2025_01_17.
  // Giving no version yields the same set as V2025_01_17.
  const Case cases[] = {
      {BehaviorVersion(V::V2023_11_09), seven, false},
      {BehaviorVersion(V::V2024_03_28), seven, true},
      {BehaviorVersion(V::V2025_01_17), eight, true},
      {std::nullopt, eight, true},
  };
  for (const auto& c : cases) {
    auto plugins =
        d::default_plugins({.retry_partition_name = "svc", .behavior_version = c.version});
    EXPECT_EQ(names(plugins), c.expected);
    ConfigBag bag;
    api::RuntimePlugins all;
    for (auto& p : plugins) {
      // The call consumes `all`, so its result is kept in `next` before it is moved back.
      api::RuntimePlugins next = std::move(all).with_client_plugin(p);
      all = std::move(next);
    }
    // Applying the plugins fills `bag` with their configuration and returns the merged components,
    // so the loads below must come after it.
    auto components = all.apply_client_configuration(bag);
    const auto* s = bag.load<ozm_types::StalledStreamProtectionConfig>();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->upload_enabled, c.upload);
    EXPECT_TRUE(s->download_enabled);
    const auto* r = bag.load<ozm_types::RetryConfig>();
    ASSERT_TRUE(r);
    // One attempt means that nothing is retried unless a caller configures it.
    EXPECT_EQ(r->max_attempts, 1u);
    EXPECT_EQ(*bag.load<ozm_tolvek_types::TimeoutConfig>(),
              ozm_tolvek_types::TimeoutConfig::all_disabled());
    // The client is expected just where the longer list is, so the size of 8 stands for the
    // presence of its plugin.
    EXPECT_EQ(components.http_client().has_value(), c.expected.size() == 8);
  }
}

// Runs three validators through one table of builder, bag and expected text. Each complains when
// its config was removed, and when an active config lacks a component it depends on; a config that
// is switched off passes on the bare builder.
TEST(DefaultPlugins, ValidatorTexts) {
  using F = api::VoidResult (*)(const api::RuntimeComponentsBuilder&, const ConfigBag&);
  // Makes a bag with one layer that holds just this value, stored under the value's type.
  auto with = [](auto value) {
    ConfigBag bag;
    Layer l("test");
    l.store_put(value);
    bag.push_layer(std::move(l));
    return bag;
  };
  // Only the type of `tag` is used. The layer records an explicit removal, which is how a user's
  // config would take a default away.
  auto removed = [](auto tag) {
    ConfigBag bag;
    Layer l("test");
    l.unset<decltype(tag)>();
    bag.push_layer(std::move(l));
    return bag;
  };
  // `no_sleep` has no components at all, while `sleep_only` has a sleep but still no time source.
  // The case without a clock relies on that gap.
  api::RuntimeComponentsBuilder no_sleep("bare");
  api::RuntimeComponentsBuilder sleep_only("sleep");
  sleep_only.set_sleep_impl(ozm_tolvek_async::default_async_sleep());
  auto timed = ozm_tolvek_types::TimeoutConfig::all_disabled();
  // A single timeout of 5 s, with the rest disabled, is enough to make a sleep necessary.
  timed.operation_timeout = ozm_tolvek_types::TimeoutSetting::set(std::chrono::seconds(5));
  auto retries = ozm_types::RetryConfig::standard();
  struct Case {
    const char* name;
    F validator;
    const api::RuntimeComponentsBuilder& builder;
    ConfigBag bag;
    const char* error;  // empty: success
  };
  // For stalled streams the sleep is checked before the clock: the bare builder lacks both and
  // gets the text about the sleep, whereas `sleep_only` passes that check and gets the one about
  // the time source. For retries, `disabled()` needs no sleep because no second attempt ever has
  // to wait.
  Case cases[] = {
      {"retry removed", d::retry_config_validator, sleep_only, removed(ozm_types::RetryConfig{}),
       "The default retry config was removed, and no other config was put in its place."},
      {"retries without sleep", d::retry_config_validator, no_sleep, with(retries),
       "An async sleep implementation is required for retries to work. Please provide a "
       "`sleep_impl` on the config, or disable retries."},
      {"one attempt without sleep", d::retry_config_validator, no_sleep,
       with(ozm_types::RetryConfig::disabled()), ""},
      {"timeout removed", d::timeout_config_validator, sleep_only,
       removed(ozm_tolvek_types::TimeoutConfig{}),
       "The default timeout config was removed, and no other config was put in its place."},
      {"a timeout without sleep", d::timeout_config_validator, no_sleep, with(timed),
       "An async sleep implementation is required for timeouts to work. Please provide a "
       "`sleep_impl` on the config, or disable timeouts."},
      {"disabled timeouts without sleep", d::timeout_config_validator, no_sleep,
       with(ozm_tolvek_types::TimeoutConfig::all_disabled()), ""},
      {"stalled removed", d::stalled_stream_config_validator, sleep_only,
       removed(ozm_types::StalledStreamProtectionConfig{}),
       "The default stalled stream protection config was removed, and no other config was put "
       "in its place."},
      {"stalled without sleep", d::stalled_stream_config_validator, no_sleep,
       with(ozm_types::StalledStreamProtectionConfig::enabled()),
       "An async sleep implementation is required for stalled stream protection to work. Please "
       "provide a `sleep_impl` on the config, or disable stalled stream protection."},
      {"stalled without clock", d::stalled_stream_config_validator, sleep_only,
       with(ozm_types::StalledStreamProtectionConfig::enabled()),
       "A time source is required for stalled stream protection to work. Please provide a "
       "`time_source` on the config, or disable stalled stream protection."},
      {"stalled off", d::stalled_stream_config_validator, no_sleep,
       with(ozm_types::StalledStreamProtectionConfig::disabled()), ""},
  };
  for (auto& c : cases) {
    auto r = c.validator(c.builder, c.bag);
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << c.name;
      continue;
    }
    // Must be fatal, because the error is read on the next line and exists only in a failed
    // result.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().to_string(), c.error) << c.name;
  }
}

}  // namespace
