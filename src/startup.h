// The start of the program, up to the point where it goes on to the window.
//
//   int main(int argc, char** argv) { vorn::run_startup(argc, argv); }
//
// `run_startup` brings up the panic hook, logging, the settings, telemetry's
// configuration and the job service's default profile, handles the command
// line (which may end the process), picks the locale, registers the URL
// scheme and acts on login / logout / deep-link starts. What it built goes
// to `continue_to_window` as a `StartState`.
//
// The single-instance check of the window part offers the start to a running
// instance over the profile's local channel (protocol.h).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "protocol.h"
#include "utils/queue_logger.h"

namespace vorn {

inline constexpr std::string_view kUrlScheme = "morvane-cloud-monitor";

// Everything the first part of start-up produced, for the window part.
struct StartState {
  AggregateConfig config;
  std::shared_ptr<QueueLogger> logger;
  std::filesystem::path log_path;
  std::filesystem::path local_data_dir;
  // The locale the window and tray use ("en", "pt-BR", ...; never "default").
  std::string ui_locale;
  // enableUpdates as read at start: switching it on later adds no update check.
  bool enable_updates_at_start = true;
  // Created and its scheme registered before the start mode is acted on;
  // goes into the managed state.
  protocol::IPCProtocolHandler handler;
  // The scheme recorded in the protocol handler (registered or not).
  std::string registered_scheme;
};

[[noreturn]] void run_startup(int argc, char** argv);

// From the single-instance check on: the window, tray and event loop.
[[noreturn]] void continue_to_window(StartState state);

}  // namespace vorn
