// The main window's title, the tray's tooltip and icon, and the two page
// items of the menu bar, following the connection state.
//
//   vorn::ui::update_connection_ui(app, config.runtime);   // under the configuration lock
//   vorn::ui::refresh_ui_after_locale_change(app, config.runtime);
//
// Neither takes the configuration lock nor waits for the UI thread: off it,
// the changes are posted there, in call order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/host.h"
#include "config.h"
#include "framework/app.h"

namespace vorn::ui {

struct ConnectionView {
  std::string title;
  std::string tooltip;
  std::string icon;
  bool page_items_enabled = false;
  bool operator==(const ConnectionView&) const = default;
};

// What a state shows in `locale`; none for Online, which changes nothing.
std::optional<ConnectionView> connection_view(const ConnectionState& state, bool profile_is_local,
                                              std::string_view locale);

void update_connection_ui(framework::App& app, const RuntimeConfig& runtime);

// Replaces the tray menu in the current locale, then re-applies the state.
// A failed replacement is logged and sent as a telemetry error; nothing else
// is re-translated then.
void refresh_ui_after_locale_change(framework::App& app, const RuntimeConfig& runtime);

// Only the menu bar's identifiers; another is a programming error. A failed
// update is logged.
void set_menu_item_enabled(framework::App& app, std::string_view id, bool enabled);

// What the command host calls for the titles, tray and menu.
commands::WindowServices window_services();

}  // namespace vorn::ui
