// The tray: its menu (Show/Hide, Switch Profile, Quit) and its events.
//
//   builder.tray(vorn::ui::build_tray_menu());
//   builder.on_tray_event(vorn::ui::on_tray_event);
#pragma once

#include <string_view>

#include "framework/app.h"

namespace vorn::ui {

// The tray's icons by name; the tray gets their files (`icon_file`).
inline constexpr std::string_view kDisconnectedIcon = "icons/disconnected.png";
inline constexpr std::string_view kConnectedIcon = "icons/connected.png";

// The disconnected icon's file, the items in the locale's texts, and the
// tooltip "disconnected.value".
framework::TraySpec build_tray_menu(std::string_view locale);
framework::TraySpec build_tray_menu();  // in the current locale

// "hide" toggles the main window; a double click shows, un-minimises and
// focuses it; a single click does nothing.
void on_tray_event(framework::App& app, const framework::TrayEvent& event);

}  // namespace vorn::ui
