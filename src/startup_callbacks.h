// What start-up hands the framework to run later: the set-up callback, the
// sign-in event's listener, and the services those call that other parts of
// the program supply.
//
//   builder.setup([=](framework::App& app) {
//     return vorn::setup_credentials_listener(app, locale, updates, services);
//   });
//
// The panic path itself is in panic.h.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "commands/records.h"  // SetCredentialsEventPayload
#include "framework/app.h"

namespace vorn {

using commands::kSetCredentialsEvent;
using commands::SetCredentialsEventPayload;

// What start-up builds once from the other parts of the program and wires
// into the framework; a part left empty does nothing.
struct StartupServices {
  std::function<void(framework::App&, const framework::TrayEvent&)> on_tray_event;
  std::function<void(framework::App&, framework::WindowEvent&)> on_main_window_event;
  std::function<std::optional<framework::TraySpec>()> build_tray_menu;
  // Starts without waiting.
  std::function<void(framework::App&)> check_webview_version;
  // The 10-second connectivity check on the async runtime.
  std::function<void(framework::App&)> start_internet_check;
  // Runs the signed update check and install flow to completion, blocking
  // the calling thread (never a runtime worker).
  std::function<void(framework::App&, const SetCredentialsEventPayload&)> check_and_install_update;
};
// The set-up callback: subscribes to "set-credentials-event" when updates
// were enabled at start-up, creates the main window, then starts the checks.
std::expected<void, std::string> setup_credentials_listener(framework::App& app,
                                                            const std::string& ui_locale,
                                                            bool enable_updates_at_start,
                                                            const StartupServices& services);

// For each sign-in event: a detached thread runs `update`.
void main_thread_spawn_closure(
    framework::App& app, const std::optional<std::string>& payload,
    const std::function<void(framework::App&, const SetCredentialsEventPayload&)>& update);

}  // namespace vorn
