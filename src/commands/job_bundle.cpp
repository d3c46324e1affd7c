/*
 * Starts the client's submitter, first installing its packages when this version's data directory
 * lacks them. submit_job_bundle asks the user, install_once does the work under the installation
 * lock, and a failed install or start is both shown and returned. Questions and lock waits go
 * through run_blocking, so they do not hold up the async runtime's workers.
 */
#include "commands/job_bundle.h"

#include <cstdio>

#include "localization.h"
#include "platform/process.h"
#include "pyside_installer.h"
#include "telemetry.h"

namespace vorn::commands {
namespace {

class HostSubmitUi : public SubmitUi {
 public:
  explicit HostSubmitUi(std::shared_ptr<CommandHost> host) : host_(std::move(host)) {}
  bool has_main_window() override { return host_->has_main_window(); }
  bool ask(const std::string& title, const std::string& text) override {
    return host_->ask_dialog(title, text);
  }
  void show_message(const std::string& title, const std::string& text) override {
    host_->message_dialog(title, text);
  }

 private:
  // Shared ownership keeps the host alive while a question waits on a blocking thread.
  std::shared_ptr<CommandHost> host_;
};

// Installs unless another submission did while we waited for the lock.
platform::Task<pyside::Result<void>> install_once(const std::filesystem::path& dir) {
  // Taking the lock may mean waiting for another installation to finish, so it happens on a
  // blocking thread.
  auto job = [dir] { return pyside::lock_installation(dir); };
  auto locking = platform::run_blocking(std::move(job));
  auto lock = co_await std::move(locking);
  // There are two layers of failure: the outer one is the blocking job itself, the inner one is
  // the locking.
  if (!lock) co_return std::unexpected(pyside::InstallError{lock.error().text});
  if (!*lock) co_return std::unexpected(lock->error());
  // Looked at again under the lock: of two submissions that both found the packages missing, the
  // second finds them here and skips the install. `lock` is a local of this frame, so it is held
  // until install_pyside is done.
  if (pyside::is_pyside_installed(dir)) co_return pyside::Result<void>{};
  co_return co_await pyside::install_pyside(dir);
}

}  // namespace

std::shared_ptr<SubmitUi> host_submit_ui(std::shared_ptr<CommandHost> host) {
  return std::make_shared<HostSubmitUi>(std::move(host));
}

std::shared_ptr<SubmitUi> framework_submit_ui(framework::App& app) {
  return host_submit_ui(framework_host(app));
}

platform::Task<std::expected<void, std::string>> submit_job_bundle(std::shared_ptr<SubmitUi> ui) {
  auto dir = pyside::versioned_data_dir();
  if (!dir) co_return std::unexpected(dir.error().message());

  if (!pyside::is_pyside_installed(*dir)) {
    // The question and later messages sit over the main window, so without one the command stops
    // before asking.
    if (!ui->has_main_window())
      co_return std::unexpected(std::string("Unable to find main window"));
    std::string title = translate(current_locale(), "pyside-install.title");
    std::string text = translate(current_locale(), "pyside-install.message");
    auto job = [ui, title, text] { return ui->ask(title, text); };
    auto asking = platform::run_blocking(std::move(job));  // named: the coroutine rule
    auto yes = co_await std::move(asking);
    // A question that could not be asked counts as a no: nothing is installed without a clear yes.
    if (!yes || !*yes)
      co_return std::unexpected(translate(current_locale(), "pyside-install.cancelled"));

    if (auto installed = co_await install_once(*dir); !installed) {
      std::string error = installed.error().message();
      std::string message =
          fill(translate(current_locale(), "pyside-install.failed"), {{"error", error}});
      {
        // The inner scope releases telemetry before the message is shown.
        auto t = lock_telemetry();
        send_error_event(*t, {error, "pyside_setup_failed"});
      }
      ui->show_message("Error", message);
      co_return std::unexpected(message);
    }
  }

  // Success means only that the submitter was started; its own exit is not waited for.
  auto started = platform::spawn_detached(pyside::client_program_path(*dir),
                                          {"bundle", "gui-submit", "--browse"});
  if (!started) {
    std::string message = "Failed to execute morvane command: " + started.error().message();
    ui->show_message("Error", message);
    co_return std::unexpected(message);
  }
  co_return std::expected<void, std::string>{};
}

platform::Task<void> submit_job_bundle_from_menu(std::shared_ptr<SubmitUi> ui) {
  auto r = co_await submit_job_bundle(std::move(ui));
  if (!r) std::fprintf(stderr, "Failed to submit job bundle: %s\n", r.error().c_str());
}

}  // namespace vorn::commands
