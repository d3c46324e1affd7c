/*
 * Turns sign-in events into update runs: set-up registers a listener, which parses each payload on
 * the delivering thread and leaves the blocking update to a thread of its own.
 */
#include "startup_callbacks.h"

#include <system_error>
#include <thread>

#include "logging.h"
#include "panic.h"
#include "webview/windows.h"

namespace vorn {

void main_thread_spawn_closure(
    framework::App& app, const std::optional<std::string>& payload,
    const std::function<void(framework::App&, const SetCredentialsEventPayload&)>& update) {
  if (!payload) panic("set-credentials-event without payload");
  auto parsed = commands::read_set_credentials_event_payload(*payload);
  if (!parsed) panic("set-credentials-event payload: " + parsed.error());
  try {
    // The thread outlives this call, so it owns copies of the callback and the payload; `app` is
    // held by reference and must outlast the update.
    std::thread([&app, update, p = std::move(*parsed)] {
      if (update) update(app, p);
    }).detach();
  } catch (const std::system_error&) {
    // Reached only when the thread cannot start; an exception from `update` is thrown on the other
    // thread and never arrives here.
    panic("failed to spawn thread");
  }
}

std::expected<void, std::string> setup_credentials_listener(framework::App& app,
                                                            const std::string& ui_locale,
                                                            bool enable_updates_at_start,
                                                            const StartupServices& services) {
  // Subscribed before the window exists, so an event raised during its creation already finds the
  // listener.
  if (enable_updates_at_start)
    app.listen_global(kSetCredentialsEvent, [&app, update = services.check_and_install_update](
                                                std::optional<std::string> payload) {
      main_thread_spawn_closure(app, payload, update);
    });
  auto main = ui::create_main_window(app, ui_locale);
  if (!main) {
    auto reported = report_error(std::expected<void, std::string>(std::unexpected(main.error())),
                                 "Error creating application main window");
    // Leaving here skips both checks below.
    return std::unexpected(reported.error());
  }
  if (services.check_webview_version) services.check_webview_version(app);
  if (services.start_internet_check) services.start_internet_check(app);
  return {};
}

}  // namespace vorn
