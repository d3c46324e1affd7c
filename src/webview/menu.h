// The main window's menu bar (File, Edit, Help) and what its items do.
//
//   desc.menu = vorn::ui::build_menu_bar();                 // texts in the current locale
//   window.on_menu_event(vorn::ui::on_menu_event);
//   builder.manage(std::make_shared<vorn::ui::JobBundleSubmitter>(fn));  // another task, in tests
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "platform/async_runtime.h"

namespace vorn::ui {

// Events to the main window's page, without data.
inline constexpr std::string_view kSettingsPageEvent = "qvlt-settings-page";
inline constexpr std::string_view kGotoPageEvent = "goto_page";
inline constexpr std::string_view kCopyLinkEvent = "copy_link_to_page";

// The two items that follow the connection state.
inline constexpr std::string_view kCopyLinkItem = "copy_link_to_page";
inline constexpr std::string_view kGotoPageItem = "goto_page";

// Menus and items in order; a key the locale lacks shows "<locale>.<key>".
framework::MenuBarSpec build_menu_bar(std::string_view locale);
framework::MenuBarSpec build_menu_bar();  // in the current locale

// True for the identifier of an item of the menu bar.
bool is_menu_bar_item(std::string_view id);

// The task "Submit Job Bundle" starts, detached, once per selection: the
// job-bundle submission, unless the application manages one of these with
// another task in it.
struct JobBundleSubmitter {
  std::function<platform::Task<void>(framework::App&)> submit;
};

void on_menu_event(framework::App& app, const std::string& id);

}  // namespace vorn::ui
