// Quitting asks first; switching profile restarts without automatic sign-in.
//
//   vorn::ui::confirm_quit(app);     // returns at once; Yes ends the process with 0
//   vorn::ui::switch_profile(app);   // does not return
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"

namespace vorn::ui {

struct QuitTexts {
  std::string title;
  std::string message;
};
QuitTexts quit_texts(std::string_view locale);

// Focuses the main window, then asks on a thread of its own.
void confirm_quit(framework::App& app);

// Clears autoLoginToRecentProfile, writes settings.json (a failure is
// reported and the restart goes on) and restarts, holding the configuration's
// write lock to the end.
[[noreturn]] void switch_profile(framework::App& app);

}  // namespace vorn::ui
