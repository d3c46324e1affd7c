// What the command bodies need of the running application: the main
// window, the connection titles, events, dialogs, command access for remote
// pages, the served profile's window work, and the way out. The real one
// works on the framework's application; tests give a fake that records the
// calls.
//
//   auto host = vorn::commands::framework_host(app);
//   host->update_connection_ui(config);           // under the configuration lock
//   host->grant_main_window_access("studio.us-west-2.example.com", "https");
//
// The titles, tray and menu work comes from the windows part of the program
// as a `WindowServices` that start-up manages in the application; without
// one, those calls do nothing.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"

namespace framework {
class App;
}
namespace vorn::protocol {
class ServingApp;
}

namespace vorn::commands {

class CommandHost {
 public:
  virtual ~CommandHost() = default;

  // The address the main window shows. No main window: the panic path.
  virtual std::string main_window_url() = 0;
  // No main window, or a refused operation: the panic path.
  virtual void minimize_main_window() = 0;
  // Un-minimise, show and focus, in this order.
  virtual void bring_main_window_to_front() = 0;

  // Called with the configuration lock held; must take no lock of it.
  virtual void update_connection_ui(const AggregateConfig& config) = 0;
  virtual void refresh_ui_after_locale_change(const AggregateConfig& config) = 0;

  // To the pages of every window.
  virtual std::expected<void, std::string> emit_to_all(const std::string& event,
                                                       const nlohmann::ordered_json& payload) = 0;
  // To the pages of the main window only.
  virtual std::expected<void, std::string> emit_to_main(const std::string& event,
                                                        const nlohmann::ordered_json& payload) = 0;
  // To the program's own listeners only, with the payload as JSON text.
  virtual void trigger(const std::string& event, const std::string& payload) = 0;

  // Runs a script in the main window's page and waits until the window took
  // it; never call it holding a lock the main thread may want. No main
  // window: the panic path.
  virtual std::expected<void, std::string> eval_in_main_window(const std::string& script) = 0;
  // Lets pages served from `host` (with `scheme` only, when given) and shown
  // in the main window call the program's commands and the framework's own
  // interface.
  virtual void grant_main_window_access(const std::string& host,
                                        const std::optional<std::string>& scheme) = 0;
  // What the IPC listener of a served profile works on.
  virtual std::shared_ptr<protocol::ServingApp> serving_app() = 0;

  virtual bool has_main_window() = 0;
  // A yes/no question over the main window; blocks until answered, so call
  // it off the runtime's workers.
  virtual bool ask_dialog(const std::string& title, const std::string& text) = 0;
  // A message with an OK button over the main window; does not wait.
  virtual void message_dialog(const std::string& title, const std::string& text) = 0;

  // Shuts telemetry down and ends the process; returns only in tests.
  virtual void exit_app(int status) = 0;
};

// The title, tray and menu operations the windows part provides.
struct WindowServices {
  std::function<void(framework::App&, const AggregateConfig&)> update_connection_ui;
  std::function<void(framework::App&, const AggregateConfig&)> refresh_ui_after_locale_change;
};

std::shared_ptr<CommandHost> framework_host(framework::App& app);

}  // namespace vorn::commands
