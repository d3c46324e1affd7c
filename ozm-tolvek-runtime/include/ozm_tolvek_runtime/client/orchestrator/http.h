// The TRACE record of a response about to be deserialized.
//
//   log_response_body(response, bag);   // redacted when the bag holds SensitiveOutput,
//                                       // unless LOG_SENSITIVE_BODIES is "true" (any case)
//
// The response's Debug form shows the body's length only, so a response that
// may be shown also gets its body as text (invalid UTF-8 replaced).
#pragma once

#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_types/config_bag.h"

namespace ozm_tolvek_runtime::client::orchestrator::http {

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::orchestrator::http";
inline constexpr std::string_view kRedacted =
    "** REDACTED **. To print, set LOG_SENSITIVE_BODIES=true";

void log_response_body(const ozm_tolvek_runtime_api::Response& response,
                       const ozm_tolvek_types::ConfigBag& bag);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace ozm_tolvek_runtime::client::orchestrator::http
