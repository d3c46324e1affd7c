// Closing a connection after a transient failure, so the retry does not go
// out on the same broken connection.
//
//   builder.push_interceptor(SharedInterceptor(ConnectionPoisoningInterceptor{}));
//
// Before transmit the interceptor puts an empty `CaptureTolvekConnection` on
// the request; the connector installs a loader in it for the connection it
// used. After deserialization, an attempt classified as a plain transient
// error (no server-given delay) has that connection poisoned, unless the
// bag's `RetryConfig` says `ReuseAllConnections`. No step fails an operation.
#pragma once

#include <string_view>

#include "ozm_tolvek_runtime_api/interceptors.h"

namespace ozm_tolvek_runtime::client::http {

inline constexpr std::string_view kConnectionPoisoningTarget =
    "ozm_tolvek_runtime::client::http::connection_poisoning";

class ConnectionPoisoningInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("ConnectionPoisoningInterceptor");
  }
  std::string_view name() const override { return "ConnectionPoisoningInterceptor"; }
  ozm_tolvek_runtime_api::HookResult modify_before_transmit(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC&,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult read_after_deserialization(
      ozm_tolvek_runtime_api::AfterDeserializationRef ctx, const RC& rc,
      ozm_tolvek_types::ConfigBag& bag) const override;
};

}  // namespace ozm_tolvek_runtime::client::http
