// The webview engine's checks and adjustments: the version check at start-up
// (WebKitGTK's runtime version against a minimum), the cut-down context menu
// and the filter that keeps the engine's own shortcuts out.
//
//   vorn::ui::check_webview_version(app);            // too old: a dialog, then the panic report
//   vorn::ui::register_context_menu_filter(app);     // every window that exists now
//   vorn::ui::disable_browser_accelerator_keys(app);
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "platform/async_runtime.h"

namespace vorn::ui {

inline constexpr std::string_view kMinimumWebviewVersion = "2.40.0";
inline constexpr std::string_view kOsType = "linux";

// Dotted numbers ("2.40.0"); none for anything else. Missing parts count as 0.
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);
// An unreadable version counts as too old.
bool webview_version_supported(std::string_view version, std::string_view minimum);

std::string unsupported_webview_message(std::string_view locale, std::string_view version,
                                        std::string_view minimum);
std::string unsupported_webview_report(std::string_view os, std::string_view version,
                                       std::string_view minimum, std::string_view app_version);

// On the main thread, once. Too old: starts `notify_unsupported_webview`
// and returns. No version at all: the panic path.
void check_webview_version(framework::App& app);
// Shows the message, waits for it to close, then ends through the panic report.
platform::Task<void> notify_unsupported_webview(framework::App& app, std::string os,
                                                std::string version, std::string minimum);

// The context menu keeps its first entry and, after it, only these names.
bool is_kept_context_menu_entry(std::string_view name);
// Indices to remove, highest first.
std::vector<std::size_t> filter_context_menu(const std::vector<std::string>& names);

// True for a key the engine or the window would act on as a browser: reload,
// find, print, save, zoom, history, inspectors, caret browsing, new windows.
// Editing and movement keys are never stopped; the page gets every key.
bool is_browser_shortcut(const framework::KeyPress& key);

// Each window that exists now; the first refused request is reported under
// "WebView Manager" and its text returned.
std::expected<void, std::string> register_context_menu_filter(framework::App& app);
std::expected<void, std::string> disable_browser_accelerator_keys(framework::App& app);

}  // namespace vorn::ui
