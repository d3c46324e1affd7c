// The main window.
//
//   auto main = vorn::ui::create_main_window(app, "pt-BR");   // opens /?lng=pt-BR
//   if (!main) return report(main.error());
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "app_info.h"  // kMainWindowLabel
#include "framework/app.h"

namespace vorn::ui {

// Until the connection state gives the translated one.
inline constexpr std::string_view kInitialMainTitle = "OZM Morvane Cloud monitor - Disconnected";
inline constexpr int kMainWidth = 1280, kMainHeight = 1024;
inline constexpr int kMainMinWidth = 1024, kMainMinHeight = 768;

// Centred at 1280 x 1024, no smaller than 1024 x 768, at the embedded
// interface's start page for `locale`.
std::expected<framework::Window, std::string> create_main_window(framework::App& app,
                                                                 std::string_view locale);

}  // namespace vorn::ui
