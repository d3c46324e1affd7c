/*
 * Builds the menu bar from one table and acts on the identifier of a selected item. The table
 * feeds both the builder and is_menu_bar_item, so what is shown and what counts as an item cannot
 * drift apart. A selection ends in a question, a restart, an event to the main window's page, a
 * detached task or another window being shown.
 */
#include "webview/menu.h"

#include "app_info.h"
#include "commands/job_bundle.h"
#include "localization.h"
#include "panic.h"
#include "webview/quit.h"

namespace vorn::ui {
namespace {

// The id is what on_menu_event compares, and the key finds the translated text. They can differ:
// "quit" is shown with the text of "quit.menu".
struct ItemDef {
  std::string_view id;
  std::string_view key;
};
struct MenuDef {
  std::string_view key;
  std::vector<ItemDef> items;
};

// Built on the first call and then shared. An item added here also needs a branch in
// on_menu_event, unless its id is the label of a window.
const std::vector<MenuDef>& menu_defs() {
  static const std::vector<MenuDef> defs = {
      {"file",
       {{"submit-job-bundle", "submit-job-bundle"},
        {"settings", "settings"},
        {"switch_profile", "switch-profile"},
        {"quit", "quit.menu"}}},
      {"edit", {{"copy_link_to_page", "copy-link-to-page"}, {"goto_page", "goto-page"}}},
      {"help", {{"changelog", "change-log"}, {"attributions", "legal-notice"}, {"about", "about"}}},
  };
  return defs;
}

platform::Task<void> submit_job_bundle(framework::App& app) {
  return commands::submit_job_bundle_from_menu(commands::framework_submit_ui(app));
}

framework::Window main_window(framework::App& app) {
  auto w = app.window(std::string(kMainWindowLabel));
  if (!w) panic("no main window");
  return *w;
}

}  // namespace

framework::MenuBarSpec build_menu_bar(std::string_view locale) {
  framework::MenuBarSpec bar;
  for (const auto& menu : menu_defs()) {
    framework::SubmenuSpec sub;
    sub.text = translate(locale, menu.key);
    for (const auto& item : menu.items)
      sub.items.push_back({std::string(item.id), translate(locale, item.key), true, {}});
    bar.submenus.push_back(std::move(sub));
  }
  return bar;
}

framework::MenuBarSpec build_menu_bar() {
  return build_menu_bar(current_locale());
}

bool is_menu_bar_item(std::string_view id) {
  for (const auto& menu : menu_defs())
    for (const auto& item : menu.items)
      if (item.id == id) return true;
  return false;
}

// The page events are fire-and-forget: the result of emit is dropped, but a missing main window is
// fatal.
void on_menu_event(framework::App& app, const std::string& id) {
  if (id == "quit") return confirm_quit(app);
  if (id == "settings")
    return (void)main_window(app).emit(std::string(kSettingsPageEvent), nullptr);
  if (id == "goto_page") return (void)main_window(app).emit(std::string(kGotoPageEvent), nullptr);
  if (id == "copy_link_to_page")
    return (void)main_window(app).emit(std::string(kCopyLinkEvent), nullptr);
  if (id == "switch_profile") return switch_profile(app);
  if (id == "submit-job-bundle") {
    std::function<platform::Task<void>(framework::App&)> submit = submit_job_bundle;
    // A managed submitter with an empty function is passed over, since calling an empty
    // std::function throws.
    if (auto other = app.find_state<JobBundleSubmitter>(); other && other->submit)
      submit = other->submit;
    // The wrapper keeps `submit` (and what it captured) alive while the task runs.
    (void)platform::runtime().spawn([submit, &app] { return submit(app); });
    return;
  }
  // What remains must be a window's label: "changelog", "attributions" and "about" each show the
  // window of that name. An identifier without a window ends in a panic.
  auto window = app.window(id);
  if (!window) panic("no window labelled " + id);
  if (auto r = window->show(); !r) panic("failed to show window " + id + ": " + r.error());
}

}  // namespace vorn::ui
