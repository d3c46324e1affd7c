// Job-bundle submission: makes sure the client copy of this version has its
// PySide6 packages (asking the user first, installing through
// pyside_installer), then starts the client's submitter and returns.
//
//   auto ui = vorn::commands::host_submit_ui(host);            // or framework_submit_ui(app)
//   auto r = co_await vorn::commands::submit_job_bundle(ui);   // the page's command
//   if (!r) answer_error(r.error());
//   platform::runtime().spawn(vorn::commands::submit_job_bundle_from_menu(ui));   // the menu item
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "commands/host.h"
#include "platform/async_runtime.h"

namespace framework {
class App;
}

namespace vorn::commands {

// What submission shows the user.
class SubmitUi {
 public:
  virtual ~SubmitUi() = default;
  virtual bool has_main_window() = 0;
  // A yes/no question over the main window; blocks until answered.
  virtual bool ask(const std::string& title, const std::string& text) = 0;
  // A message with an OK button over the main window; does not wait.
  virtual void show_message(const std::string& title, const std::string& text) = 0;
};

// The main window's dialogs, through the command host.
std::shared_ptr<SubmitUi> host_submit_ui(std::shared_ptr<CommandHost> host);
std::shared_ptr<SubmitUi> framework_submit_ui(framework::App& app);

platform::Task<std::expected<void, std::string>> submit_job_bundle(std::shared_ptr<SubmitUi> ui);
// As above; a failure goes to the standard error stream.
platform::Task<void> submit_job_bundle_from_menu(std::shared_ptr<SubmitUi> ui);

}  // namespace vorn::commands
