/*
 * Turns the connection state into texts, an icon and a menu flag, then applies them on the UI
 * thread. The work has two halves: connection_view computes a plain value on the caller's thread,
 * and apply_now pushes that value into the window, tray and menu bar. Between them on_ui runs the
 * work at once or posts it, so what crosses over is a copy and never a reference into the
 * configuration. The application object is captured by reference and must outlive posted work.
 */
#include "webview/connection_ui.h"

#include "app_info.h"
#include "commands/host.h"
#include "localization.h"
#include "logging.h"
#include "panic.h"
#include "resources.h"
#include "telemetry.h"
#include "webview/menu.h"
#include "webview/tray.h"

namespace vorn::ui {
namespace {

// The framework waits for the UI thread when called off it; the callers may
// hold the configuration lock, which that thread's commands want.
void on_ui(framework::App& app, std::function<void()> work) {
  // On the UI thread the work has finished when this returns; off it, it may still be waiting, so
  // a closure must own whatever belongs to its caller.
  if (app.on_main_thread())
    work();
  else
    app.post(std::move(work));
}

// Runs on the UI thread. An unknown identifier or a missing main window is fatal, while a failed
// update is only logged.
void set_item_now(framework::App& app, const std::string& id, bool enabled) {
  if (!is_menu_bar_item(id)) panic("not an item of the menu bar: " + id);
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) panic("no main window");
  if (auto r = window->set_menu_item_enabled(id, enabled); !r)
    log::error("vorn::ui", "Failed to set menu item {} {}", id, r.error());
}

// Title, tooltip and icon failures are fatal, and the steps after a failure are not reached. The
// two menu items come last and merely log theirs.
void apply_now(framework::App& app, const ConnectionView& view) {
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) panic("no main window");
  panic_if_error(window->set_title(view.title), "failed to set the main window's title");
  panic_if_error(app.set_tray_tooltip(view.tooltip), "failed to set the tray tooltip");
  panic_if_error(app.set_tray_icon(icon_file(view.icon)), "failed to set the tray icon");
  set_item_now(app, std::string(kCopyLinkItem), view.page_items_enabled);
  set_item_now(app, std::string(kGotoPageItem), view.page_items_enabled);
}

}  // namespace

std::optional<ConnectionView> connection_view(const ConnectionState& state, bool profile_is_local,
                                              std::string_view locale) {
  const std::pair<std::string, std::string> long_name{"long_name", std::string(kLongName)};
  ConnectionView view;
  // The starting values are the disconnected icon and disabled page items; only Connected changes
  // them, so Offline differs from Disconnected in its texts alone.
  view.icon = std::string(kDisconnectedIcon);
  switch (state.kind) {
    case ConnectionState::Kind::Disconnected:
      view.title = fill(translate(locale, "disconnected.win-title"), {long_name});
      view.tooltip = translate(locale, "disconnected.value");
      break;
    case ConnectionState::Kind::Connected:
      view.tooltip =
          fill(translate(locale, "connected.connected-to"), {{"studio_name", state.profile}});
      // long_name first, so a monitor name holding "%{long_name}" stays as it is.
      view.title = fill(translate(locale, "connected.win-title"),
                        {long_name, {"studio_name", state.profile}});
      view.icon = std::string(kConnectedIcon);
      // A local profile keeps the two page items disabled even while connected.
      view.page_items_enabled = !profile_is_local;
      break;
    case ConnectionState::Kind::Offline:
      view.title = fill(translate(locale, "offline.win-title"), {long_name});
      view.tooltip = translate(locale, "offline.value");
      break;
    // No view means that the callers leave title, tooltip, icon and items as they are.
    case ConnectionState::Kind::Online:
      return std::nullopt;
  }
  return view;
}

void update_connection_ui(framework::App& app, const RuntimeConfig& runtime) {
  // Read here, while the caller may still hold the configuration lock; the closure below gets the
  // finished view and does not touch runtime.
  auto view = connection_view(runtime.connectionState, runtime.profileIsLocal, current_locale());
  if (!view) return;
  on_ui(app, [&app, v = *view] { apply_now(app, v); });
}

void refresh_ui_after_locale_change(framework::App& app, const RuntimeConfig& runtime) {
  log::info("vorn::ui", "Refreshing UI elements after locale change");
  // Only the items of this spec are used. Its icon and tooltip are those of the disconnected
  // state; the view supplies the real ones.
  framework::TraySpec tray = build_tray_menu();
  auto view = connection_view(runtime.connectionState, runtime.profileIsLocal, current_locale());
  // Menu and view travel in one closure, so no other posted work can come between them.
  on_ui(app, [&app, items = std::move(tray.items), view] {
    if (auto r = app.set_tray_menu(items); !r) {
      log::error("vorn::ui", "Failed to update tray menu after locale change: {}", r.error());
      auto t = lock_telemetry();
      send_error_event(*t, {r.error(), std::nullopt});
      return;
    }
    // Under Online there is no view: the tray menu changes language, but title and tooltip keep
    // their former texts.
    if (view) apply_now(app, *view);
  });
}

void set_menu_item_enabled(framework::App& app, std::string_view id, bool enabled) {
  // The identifier is copied because posted work may run after the caller's string is gone.
  on_ui(app, [&app, id = std::string(id), enabled] { set_item_now(app, id, enabled); });
}

// Adapts the functions above to callbacks that take the whole configuration; each passes on just
// the runtime part.
commands::WindowServices window_services() {
  commands::WindowServices services;
  services.update_connection_ui = [](framework::App& app, const AggregateConfig& c) {
    update_connection_ui(app, c.runtime);
  };
  services.refresh_ui_after_locale_change = [](framework::App& app, const AggregateConfig& c) {
    refresh_ui_after_locale_change(app, c.runtime);
  };
  return services;
}

}  // namespace vorn::ui
