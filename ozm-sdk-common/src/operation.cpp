/*
 * Supports single operation calls: it works out whether and after what delay an error may be
 * retried, assembles the runtime plugins of a call, and draws random invocation numbers. For
 * retries, retry_after_from reads a delay from the response headers, and classify_error_code
 * attaches a given delay to the action it picks from the error code.
 */
#include "ozm_sdk_common/operation.h"

#include <array>
#include <mutex>
#include <random>

namespace ozm_sdk_common {

// Reads a count of milliseconds: "1500" gives 1 s plus 500,000,000 ns. One leading '+' is allowed;
// empty text, a lone "+", a second sign, a space or any other character that is not a digit gives
// nullopt.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests n * 10 + d against the 64-bit limit without computing it. 18446744073709551615 still
    // passes and is capped below, while 18446744073709551616 gives nullopt.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // A delay longer than nanoseconds can count (about 292 years) is held at
  // the longest one rather than wrapped around.
  constexpr std::uint64_t kMaxMillis =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count()) / 1'000'000;
  if (n > kMaxMillis) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(n / 1000) + std::chrono::nanoseconds((n % 1000) * 1'000'000);
}

std::optional<std::chrono::nanoseconds> retry_after_from(const api::Response* response) {
  if (!response) return std::nullopt;
  auto v = response->headers.get("x-ztr-retry-after");
  if (!v) return std::nullopt;
  return parse_retry_after(*v);
}

namespace {

constexpr std::array<std::string_view, 14> kThrottling{"Throttling",
                                                       "ThrottlingException",
                                                       "ThrottledException",
                                                       "RequestThrottledException",
                                                       "TooManyRequestsException",
                                                       "ProvisionedThroughputExceededException",
                                                       "TransactionInProgressException",
                                                       "RequestLimitExceeded",
                                                       "BandwidthLimitExceeded",
                                                       "LimitExceededException",
                                                       "RequestThrottled",
                                                       "SlowDown",
                                                       "PriorRequestNotComplete",
                                                       "QDNThrottledException"};
constexpr std::array<std::string_view, 2> kTransient{"RequestTimeout", "RequestTimeoutException"};

bool listed(std::span<const std::string_view> list, std::string_view code) {
  for (std::string_view c : list)
    if (c == code) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> throttling_error_codes() {
  return kThrottling;
}
std::span<const std::string_view> transient_error_codes() {
  return kTransient;
}

// The match is exact and case sensitive, so a code must arrive without a prefix or suffix. With no
// code, or one in neither list, the delay is dropped.
api::RetryAction classify_error_code(std::optional<std::string_view> code,
                                     std::optional<std::chrono::nanoseconds> delay) {
  if (!code) return api::RetryAction::no_action_indicated();
  if (listed(kThrottling, *code))
    return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::ThrottlingError, delay);
  if (listed(kTransient, *code))
    return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::TransientError, delay);
  return api::RetryAction::no_action_indicated();
}

// Plugins are added in a fixed order: the operation's own, then those registered on the override,
// then the override itself.
api::RuntimePlugins operation_runtime_plugins(api::RuntimePlugins plugins, const Client& client,
                                              api::SharedRuntimePlugin operation,
                                              std::optional<ConfigBuilder> override) {
  auto add = [&](api::SharedRuntimePlugin p) {
    // The call consumes plugins, so its result is put back before the next add can use it.
    api::RuntimePlugins next = std::move(plugins).with_operation_plugin(std::move(p));
    plugins = std::move(next);
  };
  add(std::move(operation));
  if (override) {
    // Has to run before the next add, which moves the override away.
    for (const auto& p : override->runtime_plugins()) add(p);
    add(api::SharedRuntimePlugin(
        ConfigOverrideRuntimePlugin(std::move(*override), client.constants(),
                                    client.config().config, client.config().runtime_components)));
  }
  return plugins;
}

// Gives a seven-digit number, both bounds included. It is random, so two calls can get the same
// one. The engine is shared by all callers and seeded once, on first use; the lock keeps
// concurrent draws from racing on its state.
std::uint64_t sdk_invocation_id() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> d(1'000'000, 9'999'999);
  std::lock_guard lock(m);
  return d(rng);
}

}  // namespace ozm_sdk_common
