// Configuration-bag items that the orchestrator and its neighbours share.
//
//   bag.interceptor_state().store_put(RequestAttempts{2});   // the attempt in progress
//   layer.store_put(SensitiveOutput{});                      // the response carries secrets
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_runtime_api {

// The number of the attempt in progress, counted from 1.
struct RequestAttempts {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::uint32_t attempts = 0;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("RequestAttempts").field("attempts", attempts).finish();
  }
};

// SDK features an operation used, reported in the user agent. Appended to
// any layer; members keep their order.
enum class RuntimeFeature : std::uint8_t {
  Waiter,
  Paginator,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  RetryModeStandard,
  RetryModeAdaptive,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
};
inline void debug_fmt(ozm_tolvek_types::DebugWriter& w, RuntimeFeature f) {
  static constexpr const char* kNames[] = {"Waiter",
                                           "Paginator",
                                           "GzipRequestCompression",
                                           "ProtocolRpcV2Cbor",
                                           "RetryModeStandard",
                                           "RetryModeAdaptive",
                                           "FlexibleChecksumsReqCrc32",
                                           "FlexibleChecksumsReqCrc32c",
                                           "FlexibleChecksumsReqCrc64",
                                           "FlexibleChecksumsReqSha1",
                                           "FlexibleChecksumsReqSha256",
                                           "FlexibleChecksumsReqWhenSupported",
                                           "FlexibleChecksumsReqWhenRequired",
                                           "FlexibleChecksumsResWhenSupported",
                                           "FlexibleChecksumsResWhenRequired"};
  w.raw(kNames[static_cast<std::size_t>(f)]);
}

// Set by operations whose responses carry secrets: their bodies stay out of
// the log.
struct SensitiveOutput {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("SensitiveOutput"); }
};

// The operation's name and its service's name.
struct Metadata {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string operation;
  std::string service;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("Metadata").field("operation", operation).field("service", service).finish();
  }
};

}  // namespace ozm_tolvek_runtime_api

template <>
struct ozm_tolvek_types::StoreModeOf<ozm_tolvek_runtime_api::RuntimeFeature> {
  static constexpr StoreMode value = StoreMode::Append;
};
