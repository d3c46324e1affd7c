// Logging and the uniform error reports of the application.
//
//   vorn::log::info("vorn::commands", "Launching {}", url);
//   auto text = vorn::report_error(write_settings(cfg), "Error writing config file after deleting profile.");
//   if (!text) return text.error();   // the failure's own text, already logged and sent
//
// Log records go to the one installed QueueLogger (see utils/queue_logger.h);
// before `init_logging` they are dropped. Debug and trace records cost no
// formatting.
#pragma once

#include <concepts>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "utils/queue_logger.h"

namespace vorn {

struct LoggingInit {
  std::filesystem::path path;
  std::shared_ptr<QueueLogger> logger;
};

// Creates `logs` in the application data folder, names the file by the UTC
// start second, installs the logger and queues "Logging Initialized - <name>".
LoggingInit init_logging();

// Makes `logger` the process's logger (nullptr: records are dropped).
void install_logger(std::shared_ptr<QueueLogger> logger);
std::shared_ptr<QueueLogger> installed_logger();

namespace log {

void write(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void at(LogLevel level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!QueueLogger::enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(LogLevel::Error, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(LogLevel::Warn, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(LogLevel::Info, target, f, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  at(LogLevel::Debug, target, f, std::forward<Args>(args)...);
}

// Outside text as a log line holds it: CR, LF and the other control
// characters become \r, \n and \xHH (escape_control_characters, which the
// sink applies to every message too), so no input can start a line of its own.
std::string outside(std::string_view text);
// A link or URL as typed, for the log: scheme, "://", host and path, then
// each query name with "xxxx" for its value (the query may carry a sign-in
// code); no user information and no fragment. Control characters are escaped.
std::string masked_link(std::string_view text);

}  // namespace log

// The display text of an error value: the text itself, an error code's
// message, a `.message()` member, or an ADL `to_string(e)`.
inline std::string error_text(const std::string& e) {
  return e;
}
inline std::string error_text(std::string_view e) {
  return std::string(e);
}
inline std::string error_text(const char* e) {
  return e;
}
inline std::string error_text(const std::error_code& e) {
  return e.message();
}
template <typename E>
requires requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
} &&(!std::same_as<E, std::error_code>)std::string error_text(const E& e) {
  return e.message();
}
template <typename E>
requires requires(const E& e) {
  { to_string(e) } -> std::convertible_to<std::string>;
}
std::string error_text(const E& e) {
  return to_string(e);
}

namespace detail {
// Logs "<context> - <error>" under vorn::logging and sends the telemetry
// error event (type unset for errors, "warn" for warnings).
void report(LogLevel level, std::string_view context, const std::string& error);
}  // namespace detail

// On failure: logs at error level, sends a telemetry error event and hands
// back the error's text (without the context).
template <typename T, typename E>
std::expected<T, std::string> report_error(std::expected<T, E> result, std::string_view context) {
  if (result) {
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*result);
  }
  std::string text = error_text(result.error());
  detail::report(LogLevel::Error, context, text);
  return std::unexpected(std::move(text));
}

// On failure: logs at warning level, sends a telemetry "warn" event and hands
// back the default value of T.
template <typename T, typename E>
T report_warning_or_default(std::expected<T, E> result, std::string_view context) {
  if (result) return std::move(*result);
  detail::report(LogLevel::Warn, context, error_text(result.error()));
  return T{};
}

}  // namespace vorn
