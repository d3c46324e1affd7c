/*
 * Builds the tray's menu and turns its events into actions on the main window. The item
 * identifiers set in build_tray_menu are the ones on_tray_event compares, so the two must change
 * together. Quitting and switching profile go through the same functions as the menu bar.
 */
#include "webview/tray.h"

#include "app_info.h"
#include "localization.h"
#include "panic.h"
#include "resources.h"
#include "webview/quit.h"

namespace vorn::ui {
framework::TraySpec build_tray_menu(std::string_view locale) {
  framework::TraySpec tray;
  tray.icon = icon_file(kDisconnectedIcon);
  tray.tooltip = translate(locale, "disconnected.value");
  tray.items = {
      {"hide", translate(locale, "show-hide"), true, {}},
      {"switch_profile", translate(locale, "switch-profile"), true, {}},
      {"", "", true, {}},
      {"quit", translate(locale, "quit.button"), true, {}},
  };
  return tray;
}

framework::TraySpec build_tray_menu() {
  return build_tray_menu(current_locale());
}

// The window is looked up before the kind of event is known, so even a single click is fatal
// without a main window.
void on_tray_event(framework::App& app, const framework::TrayEvent& event) {
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) panic("no main window");
  switch (event.kind) {
    case framework::TrayEventKind::MenuItem:
      if (event.item_id == "quit") return confirm_quit(app);
      if (event.item_id == "switch_profile") return switch_profile(app);
      if (event.item_id == "hide") {
        // The toggle goes by visibility alone, so a visible window behind others is hidden, not
        // raised.
        if (window->is_visible())
          return panic_if_error(window->hide(), "failed to hide the main window");
        panic_if_error(window->show(), "failed to show the main window");
        panic_if_error(window->set_focus(), "failed to focus the main window");
      }
      // Other identifiers are ignored here, whereas the menu bar's handler treats an unknown one
      // as a window label.
      return;
    case framework::TrayEventKind::DoubleClick:
      panic_if_error(window->show(), "failed to show the main window");
      panic_if_error(window->unminimize(), "failed to un-minimise the main window");
      panic_if_error(window->set_focus(), "failed to focus the main window");
      return;
    case framework::TrayEventKind::HostGone:
      // A window hidden into the tray could never be shown again.
      if (!window->is_visible()) {
        // The only step for a lost tray host: a visible window is left alone and does not take the
        // focus.
        panic_if_error(window->show(), "failed to show the main window");
        panic_if_error(window->set_focus(), "failed to focus the main window");
      }
      return;
    case framework::TrayEventKind::Click:
      return;
  }
}

}  // namespace vorn::ui
