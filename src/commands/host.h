// What the command bodies need of the running application: the main
// window, the connection titles, events, and the way out. The real one works
// on the framework's application; tests give a fake that records the calls.
//
//   auto host = vorn::commands::framework_host(app);
//   host->update_connection_ui(config);           // under the configuration lock
//
// The windows part of the program supplies the titles, tray and menu work
// through `set_window_services`; until it does, those calls do nothing.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"

namespace framework {
class App;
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
  // To the program's own listeners only, with the payload as JSON text.
  virtual void trigger(const std::string& event, const std::string& payload) = 0;

  // Shuts telemetry down and ends the process; returns only in tests.
  virtual void exit_app(int status) = 0;
};

// The title, tray and menu operations the windows part provides.
struct WindowServices {
  std::function<void(framework::App&, const AggregateConfig&)> update_connection_ui;
  std::function<void(framework::App&, const AggregateConfig&)> refresh_ui_after_locale_change;
};
void set_window_services(WindowServices services);
WindowServices window_services();

std::shared_ptr<CommandHost> framework_host(framework::App& app);

}  // namespace vorn::commands
