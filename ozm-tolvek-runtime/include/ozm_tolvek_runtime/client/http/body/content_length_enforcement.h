// A GET response body that ends short of (or past) its Content-Length fails
// at its end instead of passing for a complete answer.
//
//   plugins.with_client_plugin(SharedRuntimePlugin::make<EnforceContentLengthRuntimePlugin>());
//   ...
//   auto all = co_await read_to_end(std::move(response.body));
//   // "Invalid Content-Length: Expected 10 bytes but 7 bytes were received"
//
// Only GET requests are checked. A missing header means no check; a header
// that does not read as one unsigned decimal number is logged and ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/runtime_plugin.h"
#include "ozm_tolvek_types/body.h"

namespace ozm_tolvek_runtime::client::http::body {

inline constexpr std::string_view kContentLengthTarget =
    "ozm_tolvek_runtime::client::http::body::content_length_enforcement";

// Set for the current operation when its request is a GET.
struct EnableContentLengthEnforcement {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("EnableContentLengthEnforcement"); }
};

class ContentLengthError final : public ozm_tolvek_types::Error {
 public:
  ContentLengthError(std::uint64_t expected, std::uint64_t received)
      : expected_(expected), received_(received) {}
  std::uint64_t expected() const { return expected_; }
  std::uint64_t received() const { return received_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  std::uint64_t expected_;
  std::uint64_t received_;
};

// Counts data frames; at the end of the inner body compares the count.
class ContentLengthEnforcingBody final : public ozm_tolvek_types::FrameBody {
 public:
  ContentLengthEnforcingBody(ozm_tolvek_types::SdkBody inner, std::uint64_t expected_length)
      : inner_(std::move(inner)), expected_length_(expected_length) {}
  ozm_tolvek_types::Poll<ozm_tolvek_types::BodyFrame> poll_frame(
      const ozm_tolvek_types::Waker& w) override;
  bool is_end_stream() const override { return inner_.is_end_stream(); }
  ozm_tolvek_types::SizeHint size_hint() const override { return inner_.size_hint(); }

 private:
  ozm_tolvek_types::SdkBody inner_;
  std::uint64_t expected_length_;
  std::uint64_t bytes_received_ = 0;
};

class EnforceContentLengthInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("EnforceContentLengthInterceptor");
  }
  std::string_view name() const override { return "EnforceContentLength"; }
  ozm_tolvek_runtime_api::HookResult read_before_transmit(
      ozm_tolvek_runtime_api::BeforeTransmitRef, const RC&,
      ozm_tolvek_types::ConfigBag&) const override;
  ozm_tolvek_runtime_api::HookResult modify_before_deserialization(
      ozm_tolvek_runtime_api::BeforeDeserializationMut, const RC&,
      ozm_tolvek_types::ConfigBag&) const override;
};

class EnforceContentLengthRuntimePlugin final : public ozm_tolvek_runtime_api::RuntimePlugin {
 public:
  EnforceContentLengthRuntimePlugin();
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.raw("EnforceContentLengthRuntimePlugin");
  }
  ozm_tolvek_runtime_api::Order order() const override {
    return ozm_tolvek_runtime_api::Order::Overrides;
  }
  // Lent: the same components for every operation.
  ozm_tolvek_runtime_api::ComponentsRef runtime_components(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&) const override {
    return builder_;
  }
  bool fixed() const override { return true; }

 private:
  ozm_tolvek_runtime_api::RuntimeComponentsBuilder builder_;
};

}  // namespace ozm_tolvek_runtime::client::http::body
