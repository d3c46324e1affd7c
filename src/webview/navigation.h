// Keeps the main window's webview on pages the program trusts, and the
// application-wide close handling.
//
//   builder.on_navigation(vorn::ui::on_navigation);        // false cancels
//   builder.on_window_event(vorn::ui::on_main_window_event);
#pragma once

#include <string>

#include "framework/app.h"

namespace vorn::ui {

// Allows a trusted address; otherwise logs "Attempted to navigate to invalid
// domain: <url>" and cancels. Text that is no URL is cancelled the same way.
bool allow_navigation(const std::string& url);

// The framework's navigation handler: only the main window is guarded.
bool on_navigation(framework::App& app, const std::string& label, const std::string& url);

// A close request of any window hides that window and cancels the close;
// the main window's, where no tray is shown, asks the quit question instead.
void on_main_window_event(framework::App& app, framework::WindowEvent& event);

// Un-minimises, shows and focuses the main window; any failure is fatal.
void bring_main_window_to_front(framework::App& app);

}  // namespace vorn::ui
