// The operation timeout and the attempt timeout: which one is in effect, and
// the race of a piece of work against it.
//
//   auto cfg = maybe_timeout_config_new(rc, bag, TimeoutKind::OperationAttempt);
//   auto r = co_await maybe_timeout_wrap(attempt_step(...), cfg);
//   // a lost race: TimeoutError whose source reads
//   // "operation attempt timeout (single attempt) occurred after 3.1s"
//
// A timeout needs both a duration and a sleep; without a sleep the work runs
// unbounded. The timer is asked for when the work is wrapped, and work that
// is ready when the timer fires still wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "ozm_tolvek_async/race.h"
#include "ozm_tolvek_runtime_api/orchestrator_error.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_tolvek_runtime::client::orchestrator {

using ozm_tolvek_types::DebugWriter;

enum class TimeoutKind : std::uint8_t { Operation = 0, OperationAttempt = 1 };
void debug_fmt(DebugWriter& w, TimeoutKind k);

struct MaybeTimeoutConfig {
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep_impl;
  std::optional<std::chrono::nanoseconds> timeout;
  TimeoutKind timeout_kind = TimeoutKind::Operation;

  // MaybeTimeoutConfig { sleep_impl: .., timeout: .., timeout_kind: .. }
  void debug(DebugWriter& w) const;
};

class MaybeTimeoutError final : public ozm_tolvek_types::Error {
 public:
  MaybeTimeoutError(TimeoutKind kind, std::chrono::nanoseconds duration)
      : kind_(kind), duration_(duration) {}
  TimeoutKind kind() const { return kind_; }
  std::chrono::nanoseconds duration() const { return duration_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  TimeoutKind kind_;
  std::chrono::nanoseconds duration_;
};

MaybeTimeoutConfig maybe_timeout_config_new(const ozm_tolvek_runtime_api::RuntimeComponents& rc,
                                            const ozm_tolvek_types::ConfigBag& bag,
                                            TimeoutKind kind);

template <typename T>
using Timed = std::expected<T, ozm_tolvek_runtime_api::OperationSdkError>;

// The work alone, or raced against a sleep of the configured length; a lost
// race gives TimeoutError with a MaybeTimeoutError source.
template <typename T>
boost::asio::awaitable<Timed<T>> maybe_timeout_wrap(boost::asio::awaitable<Timed<T>> work,
                                                    MaybeTimeoutConfig config) {
  if (!config.sleep_impl || !config.timeout) co_return co_await std::move(work);
  const auto kind = config.timeout_kind;
  const auto duration = *config.timeout;
  auto timer = config.sleep_impl->sleep_unless_cancelled(duration);
  config.sleep_impl.reset();
  auto race = ozm_tolvek_async::race(std::move(work), std::move(timer));
  auto raced = co_await std::move(race);
  if (raced) co_return std::move(*raced);
  co_return std::unexpected(ozm_tolvek_runtime_api::OperationSdkError::timeout_error(
      ozm_tolvek_types::BoxError(MaybeTimeoutError(kind, duration))));
}

}  // namespace ozm_tolvek_runtime::client::orchestrator
