// The way out for states the program cannot continue from.
//
//   if (!window) vorn::panic("main window missing");
//
// Logs the message at error level (which opens the log file), records a
// telemetry error event of type "panic", and ends the process with status 70
// from whatever thread called it.
#pragma once

#include <string_view>

namespace vorn {

inline constexpr int kPanicExitStatus = 70;

[[noreturn]] void panic(std::string_view message);
// Routes uncaught exceptions and std::terminate through `panic`.
void install_panic_hook();

}  // namespace vorn
