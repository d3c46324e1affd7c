/*
 * Decides whether the main window may load an address, turns close requests into hiding or the
 * quit question, and raises the main window. Windows are looked up by label at each call, and one
 * that is missing is fatal.
 */
#include "webview/navigation.h"

#include "commands/trusted_url.h"
#include "logging.h"
#include "panic.h"
#include "utils/url.h"
#include "webview/quit.h"
#include "webview/windows.h"

namespace vorn::ui {
bool allow_navigation(const std::string& url) {
  auto parsed = Url::parse(url);
  // The parse result is tested first, so the trust check sees only a parsed address.
  if (parsed && commands::check_trusted_url(*parsed)) return true;
  log::error("vorn::ui", "Attempted to navigate to invalid domain: {}", url);
  return false;
}

bool on_navigation(framework::App&, const std::string& label, const std::string& url) {
  if (label != kMainWindowLabel) return true;
  return allow_navigation(url);
}

void on_main_window_event(framework::App& app, framework::WindowEvent& event) {
  if (event.kind != framework::WindowEventKind::CloseRequested) return;
  auto window = app.window(event.label);
  if (!window) panic("close requested for a window that is gone: " + event.label);
  // Cancelled before either way out, so the window stays open if the quit question is answered
  // with No.
  event.prevent_close();
  // Hidden with no tray shown, the main window could never come back and
  // the process would live on unreachable: ask the quit question instead.
  if (event.label == kMainWindowLabel && !app.tray_shown()) return confirm_quit(app);
  panic_if_error(window->hide(), "failed to hide window " + event.label);
}

void bring_main_window_to_front(framework::App& app) {
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) panic("no main window");
  // Focus comes last, once the window is restored and visible.
  panic_if_error(window->unminimize(), "failed to un-minimise the main window");
  panic_if_error(window->show(), "failed to show the main window");
  panic_if_error(window->set_focus(), "failed to focus the main window");
}

}  // namespace vorn::ui
