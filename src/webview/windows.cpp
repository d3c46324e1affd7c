/*
 * Builds the main window in a fixed order: the spec with size, start page and menu bar first, then
 * the minimum size, the menu handler and the engine filters, where a failed creation or minimum
 * size goes back to the caller as an error.
 */
#include "webview/windows.h"

#include "panic.h"
#include "webview/menu.h"
#include "webview/webview_checks.h"

namespace vorn::ui {

std::expected<framework::Window, std::string> create_main_window(framework::App& app,
                                                                 std::string_view locale) {
  framework::WindowSpec desc;
  desc.config.label = std::string(kMainWindowLabel);
  desc.config.url = "/?lng=" + std::string(locale);
  desc.config.title = std::string(kInitialMainTitle);
  desc.config.center = true;
  desc.config.width = kMainWidth;
  desc.config.height = kMainHeight;
  desc.menu = build_menu_bar();
  auto window = app.create_window(desc);
  if (!window) return std::unexpected(window.error());
  if (auto r = window->set_min_size(kMainMinWidth, kMainMinHeight); !r)
    return std::unexpected(r.error());
  window->on_menu_event(on_menu_event);
  // Both requests reach only windows that already exist, so they follow create_window; a refusal
  // ends in a panic instead of an error return.
  if (auto r = register_context_menu_filter(app); !r) panic(r.error());
  if (auto r = disable_browser_accelerator_keys(app); !r) panic(r.error());
  return window;
}

}  // namespace vorn::ui
