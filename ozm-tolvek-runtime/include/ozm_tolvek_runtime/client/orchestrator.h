// Running one SDK operation: plugins become its configuration and
// components, the input is serialized, attempts are made until the retry
// strategy stops them, and the outcome comes back.
//
//   auto plugins = RuntimePlugins{}.with_client_plugin(defaults).with_operation_plugin(op);
//   auto out = co_await invoke("STS", "AssumeRole", TypeErasedBox::make(input), plugins);
//   if (!out) report(error_with_sources(out.error()));    // SdkError by the phase reached
//
// Both entries are coroutines on the caller's executor; the SDK starts no
// threads. The operation timeout drops the whole operation, context and bag
// included (no completion hook runs); an attempt timeout is recorded as a
// failed attempt that the retry strategy judges.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <expected>
#include <memory>
#include <string_view>

#include "ozm_tolvek_runtime/client/orchestrator/timeouts.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"

namespace ozm_tolvek_runtime::client::orchestrator {

using ozm_tolvek_runtime_api::ConfigBag;
using ozm_tolvek_runtime_api::InterceptorContext;
using ozm_tolvek_runtime_api::OperationSdkError;
using ozm_tolvek_runtime_api::RuntimeComponents;
using ozm_tolvek_runtime_api::RuntimePlugins;

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::orchestrator";

// A body read for deserialization stops here: no operation of the program
// reads more than a few KiB, and a peer's endless body must not fill memory.
inline constexpr std::size_t kMaxResponseBody = 10 * 1024 * 1024;

enum class StopPoint { NoStop, BeforeTransmit };

// The context (holding the output, or at `BeforeTransmit` the signed
// request), or the operation's error.
boost::asio::awaitable<std::expected<InterceptorContext, OperationSdkError>> invoke_with_stop_point(
    std::string_view service_name, std::string_view operation_name,
    ozm_tolvek_runtime_api::Input input, const RuntimePlugins& plugins, StopPoint stop_point);

boost::asio::awaitable<std::expected<ozm_tolvek_runtime_api::Output, OperationSdkError>> invoke(
    std::string_view service_name, std::string_view operation_name,
    ozm_tolvek_runtime_api::Input input, const RuntimePlugins& plugins);

// The operation's components from its plugins; runs `read_before_execution`
// and records its failures in the context. Prepared plugins lend the
// components they keep.
ozm_tolvek_runtime_api::Result<std::shared_ptr<const RuntimeComponents>> apply_configuration(
    InterceptorContext& ctx, ConfigBag& bag, const RuntimePlugins& plugins);

// The source taken out of an operation error (a response error is boxed
// whole): how an attempt's timeout becomes the failure it records.
ozm_tolvek_types::BoxError box_orchestrator_error(OperationSdkError e);

}  // namespace ozm_tolvek_runtime::client::orchestrator
