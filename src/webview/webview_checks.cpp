/*
 * Checks the webview engine's version at start and removes browser behaviour from the windows. An
 * engine that is too old leads from check_webview_version to a detached task, which shows a dialog
 * and panics once it is closed. The two registration functions install filter_context_menu and
 * is_browser_shortcut on the windows that exist when they are called. Both filters decide from
 * their arguments alone and keep no state.
 */
#include "webview/webview_checks.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "app_info.h"
#include "localization.h"
#include "logging.h"
#include "panic.h"

namespace vorn::ui {
namespace {

constexpr std::string_view kTarget = "vorn::utils::webview_utilities";

// Stops at the first failure, which is reported and returned: windows before it keep their new
// setting, and those after it are not reached.
template <typename Apply>
std::expected<void, std::string> for_each_window(framework::App& app, Apply apply) {
  for (const auto& label : app.window_labels()) {
    auto window = app.window(label);
    if (!window) continue;  // gone since the list was taken
    if (auto r = apply(*window); !r)
      return report_error(std::expected<void, std::string>(std::unexpected(r.error())),
                          "WebView Manager");
  }
  return {};
}

}  // namespace

// "2.44.1" gives {2, 44, 1}. An empty piece or a character other than a digit refuses the whole
// text, so "", "2.", "2..1" and "2.44-rc" give none.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text) {
  std::vector<std::uint64_t> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Digits alone can still overflow: 18446744073709551616 is one more than 64 bits hold and
    // refuses the version instead of wrapping.
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Pieces compare as numbers from the left, so 2.9 is older than 2.10. If either text cannot be
// parsed, the answer is false.
bool webview_version_supported(std::string_view version, std::string_view minimum) {
  auto have = parse_version(version);
  auto need = parse_version(minimum);
  if (!have || !need) return false;
  std::size_t n = std::max(have->size(), need->size());
  // Padding with zeros makes "2.40" equal to "2.40.0"; without it the shorter vector would compare
  // as the smaller one.
  have->resize(n, 0);
  need->resize(n, 0);
  return *have >= *need;
}

std::string unsupported_webview_message(std::string_view locale, std::string_view version,
                                        std::string_view minimum) {
  return fill(
      translate(locale, "webview-unsupported"),
      {{"current_version", std::string(version)}, {"minimum_version", std::string(minimum)}});
}

std::string unsupported_webview_report(std::string_view os, std::string_view version,
                                       std::string_view minimum, std::string_view app_version) {
  return fmt::format(
      "Does not meet minimum webview version requirements. OS type: {}, WebView version: {}, "
      "Minimum WebView "
      "version: {}, Morvane Cloud monitor version: {}",
      os, version, minimum, app_version);
}

// An engine that reports no version is fatal at once. One that is too old is not: this returns
// while the dialog is still to come, so the start goes on until the task panics.
void check_webview_version(framework::App& app) {
  std::string version = app.webview_version();
  if (version.empty())
    panic("Please ensure WebKitGTK is installed: the webview engine reported no version");
  log::info(kTarget, "OS type: {}, YVB type: Application, WebView version: {}", kOsType, version);
  if (webview_version_supported(version, kMinimumWebviewVersion)) return;
  (void)platform::runtime().spawn(notify_unsupported_webview(app, std::string(kOsType), version,
                                                             std::string(kMinimumWebviewVersion)));
}

// The strings are taken by value so that the coroutine owns them, as the caller's locals may be
// gone before it resumes. The application is a reference and must outlive the task.
platform::Task<void> notify_unsupported_webview(framework::App& app, std::string os,
                                                std::string version, std::string minimum) {
  std::string message = unsupported_webview_message(current_locale(), version, minimum);
  // The dialog's wait goes to the blocking pool, not a worker.
  co_await platform::run_blocking([&app, &message] {
    app.message_dialog(std::string(kMainWindowLabel), std::string(kLongName), message).wait();
  });
  // Reached only after the dialog's wait ends. Unlike the dialog's text, this report is not
  // translated.
  panic(unsupported_webview_report(os, version, minimum, app.context().version));
}

bool is_kept_context_menu_entry(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kKept = {"back", "reload", "forward",
                                                            "inspectElement"};
  return std::find(kKept.begin(), kKept.end(), name) != kKept.end();
}

std::vector<std::size_t> filter_context_menu(const std::vector<std::string>& names) {
  std::vector<std::size_t> remove;
  // Runs from the last entry down to index 1, so entry 0 is never listed. Descending order lets a
  // caller remove by index without shifting the entries still to go: {"copy", "back", "cut",
  // "reload", "paste"} gives {4, 2}. Lists of none or one give an empty result.
  for (std::size_t i = names.size(); i-- > 1;)
    if (!is_kept_context_menu_entry(names[i])) remove.push_back(i);
  return remove;
}

// True marks a key as the browser's. The tests run from keys that count under any modifiers to
// exact combinations, and each early return relies on those before it. Letters are compared in
// lower case, also with Shift held.
bool is_browser_shortcut(const framework::KeyPress& key) {
  const std::string& k = key.key;
  bool plain = !key.control && !key.alt && !key.super;
  // Keys that act on the browser by themselves.
  static constexpr std::array<std::string_view, 12> kBare = {
      "F3",      "F5",      "F7",     "F11",    "F12",    "Back",
      "Forward", "Refresh", "Reload", "Search", "ZoomIn", "ZoomOut"};
  // Modifiers are not looked at yet, so Ctrl+F5 is caught here as well as F5.
  if (std::find(kBare.begin(), kBare.end(), k) != kBare.end()) return true;
  if (k.starts_with("XF86") &&
      (k == "XF86Back" || k == "XF86Forward" || k == "XF86Reload" || k == "XF86Refresh" ||
       k == "XF86Search" || k == "XF86ZoomIn" || k == "XF86ZoomOut"))
    return true;
  // Ordinary typing leaves here. Shift is not part of plain, so a capital letter passes too.
  if (plain) return false;
  // History and home page keys; Left without Alt still moves the cursor.
  if (key.alt && !key.control &&
      (k == "Left" || k == "Right" || k == "Home" || k == "KP_Left" || k == "KP_Right"))
    return true;
  // Leaves Ctrl+Alt combinations to the page, along with what Alt or Super alone did not match
  // above.
  if (!key.control || key.alt) return false;
  if (key.shift) {
    // Inspectors (the engine's and the toolkit's) and hard reload.
    static constexpr std::array<std::string_view, 6> kShifted = {"i", "j", "c", "d", "r", "g"};
    return std::find(kShifted.begin(), kShifted.end(), k) != kShifted.end();
  }
  // Reload, find, print, save, source, open, new window or tab, close and zoom, with the keypad's
  // own names for the zoom keys.
  static constexpr std::array<std::string_view, 17> kControl = {
      "r", "f",    "g",     "p",     "s", "u",      "o",           "n",   "t",
      "w", "plus", "equal", "minus", "0", "KP_Add", "KP_Subtract", "KP_0"};
  return std::find(kControl.begin(), kControl.end(), k) != kControl.end();
}

// A window created after this call has no filter until the function is called again.
std::expected<void, std::string> register_context_menu_filter(framework::App& app) {
  return for_each_window(app, [](const framework::Window& w) {
    return w.set_context_menu_filter(filter_context_menu);
  });
}

// Covers the present windows only, so it too belongs after their creation.
std::expected<void, std::string> disable_browser_accelerator_keys(framework::App& app) {
  return for_each_window(
      app, [](const framework::Window& w) { return w.set_key_filter(is_browser_shortcut); });
}

}  // namespace vorn::ui
