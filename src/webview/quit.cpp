#include "webview/quit.h"

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "app_info.h"
#include "localization.h"
#include "logging.h"
#include "managed_state.h"
#include "panic.h"
#include "utils/url_utilities.h"

namespace vorn::ui {

QuitTexts quit_texts(std::string_view locale) {
  return {translate(locale, "quit.title"),
          fill(translate(locale, "quit.message"), {{"short_name", std::string(kShortName)}})};
}

void confirm_quit(framework::App& app) {
  auto window = app.window(std::string(kMainWindowLabel));
  if (!window) panic("no main window");
  if (auto r = window->set_focus(); !r) panic("failed to focus the main window: " + r.error());
  QuitTexts texts = quit_texts(current_locale());
  // The answer is waited for here, off the UI thread; Yes ends the process.
  std::thread([&app, texts] {
    if (app.ask_dialog(std::string(kMainWindowLabel), texts.title, texts.message,
                       framework::DialogIcon::Information)
            .get())
      exit_app(app, 0);
  }).detach();
}

void switch_profile(framework::App& app) {
  auto config = app.state<ConfigState>();
  std::unique_lock lock(config->lock);
  config->value.disk.autoLoginToRecentProfile = false;
  (void)report_error(write_settings_file(config->value.disk, config->value.runtime.configFilePath),
                     "Error while writing config file during switch_profile operation");
  // A `login -p <name>` or deep-link start would sign straight back in: the
  // profile choice comes from a start without them.
  restart_app_without_arguments(app);
}

}  // namespace vorn::ui
