// `validate_studio`: whether a typed URL belongs to a monitor the service
// knows, by asking the service for the monitor's login information.
//
//   ValidateStudio input{.url = typed};   // named: the coroutine rule
//   bool known = *co_await vorn::commands::validate_studio(std::move(input));
//
// true: the service answered 200 with a `redirectUrl`; false: 200 without
// one; errors: "Invalid Morvane Cloud URL" (not a URL, or no answer) and
// "Error connecting to Morvane Cloud. Please try again later." (an answer
// that cannot be read, or another status). A "localhost" monitor is true
// without a request.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "commands/records.h"
#include "platform/async_runtime.h"

namespace vorn::commands {

inline constexpr std::string_view kConnectionErrorText =
    "Error connecting to Morvane Cloud. Please try again later.";
// Both the connection and the whole exchange: a silent server cannot hold
// the page's call for ever.
inline constexpr std::chrono::milliseconds kValidateTimeout = std::chrono::seconds(30);

platform::Task<std::expected<bool, std::string>> validate_studio(
    ValidateStudio input, std::chrono::milliseconds timeout = kValidateTimeout);

}  // namespace vorn::commands
