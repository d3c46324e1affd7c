// The way out for states the program cannot continue from.
//
//   if (!window) vorn::panic("main window missing");
//
// Logs "Panic: message:<message> raw:<record> trace:<backtrace>" at error
// level under `vorn` (which opens the log file), records a telemetry error
// event of type "panic" with the same text, and ends the process with
// status 70 from whatever thread called it. The telemetry part gets a few
// seconds at most, so a panic inside a telemetry call still ends.
#pragma once

#include <expected>
#include <source_location>
#include <string>
#include <string_view>

namespace vorn {

inline constexpr int kPanicExitStatus = 70;

[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());
// A failed step the program cannot go on without: panics with
// "<what>: <error>".
void panic_if_error(const std::expected<void, std::string>& result, std::string_view what,
                    std::source_location where = std::source_location::current());
// Routes std::terminate (uncaught exceptions included) through the panic path.
void install_panic_hook();

// The logged text, for the parts that compose it: a text payload's message
// or "Non string panic message", then " raw:" and the record, then " trace:".
std::string panic_text(const std::string* message, std::source_location where,
                       const std::string& trace);

}  // namespace vorn
