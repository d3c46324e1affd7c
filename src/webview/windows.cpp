#include "webview/windows.h"

#include "panic.h"
#include "webview/menu.h"
#include "webview/webview_checks.h"

namespace vorn::ui {

std::expected<framework::Window, std::string> create_main_window(framework::App& app, std::string_view locale) {
  framework::WindowSpec spec;
  spec.config.label = std::string(kMainWindowLabel);
  spec.config.url = "/?lng=" + std::string(locale);
  spec.config.title = std::string(kInitialMainTitle);
  spec.config.center = true;
  spec.config.width = kMainWidth;
  spec.config.height = kMainHeight;
  spec.menu = build_menu_bar();
  auto window = app.create_window(spec);
  if (!window) return std::unexpected(window.error());
  if (auto r = window->set_min_size(kMainMinWidth, kMainMinHeight); !r) return std::unexpected(r.error());
  window->on_menu_event(on_menu_event);
  if (auto r = register_context_menu_filter(app); !r) panic(r.error());
  if (auto r = disable_browser_accelerator_keys(app); !r) panic(r.error());
  return window;
}

}  // namespace vorn::ui
