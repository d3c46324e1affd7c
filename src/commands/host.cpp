/*
 * Carries out what the command bodies ask for on the framework's application. Calls that need the
 * window itself go through main_window, which looks it up by label at that moment and panics when
 * it is gone; events and dialogs only pass the label on. Title, tray and menu work is handed to
 * the WindowServices found in the application's state, if there is one.
 */
#include "commands/host.h"

#include "app_info.h"
#include "commands/records.h"
#include "framework/app.h"
#include "panic.h"
#include "protocol.h"
#include "utils/url_utilities.h"

namespace vorn::commands {
namespace {

// The handle is fetched anew for each call and not kept, so a window that has closed since is
// noticed here. Where a missing window is an ordinary case, ask has_main_window first.
framework::Window main_window(framework::App& app) {
  auto w = app.window(std::string(kMainWindowLabel));
  if (!w) panic("called `Option::unwrap()` on a `None` value: no main window");
  return *w;
}

// A window call of the host that fails ends the program with this text.
constexpr std::string_view kWindowCallFailed = "called `Result::unwrap()` on an `Err` value";

class FrameworkHost : public CommandHost {
 public:
  // The services are looked up once, here: a host made before start-up manages them keeps doing
  // nothing for the two title and menu calls.
  explicit FrameworkHost(framework::App& app)
      : app_(app), services_(app.find_state<WindowServices>()) {}

  std::string main_window_url() override { return main_window(app_).url(); }

  void minimize_main_window() override {
    panic_if_error(main_window(app_).minimize(), kWindowCallFailed);
  }

  void bring_main_window_to_front() override {
    auto w = main_window(app_);
    panic_if_error(w.unminimize(), kWindowCallFailed);
    panic_if_error(w.show(), kWindowCallFailed);
    panic_if_error(w.set_focus(), kWindowCallFailed);
  }

  void update_connection_ui(const AggregateConfig& config) override {
    // Two things may be missing: the services as a whole, or just this function. Calling an empty
    // std::function would throw.
    if (services_ && services_->update_connection_ui) services_->update_connection_ui(app_, config);
  }

  void refresh_ui_after_locale_change(const AggregateConfig& config) override {
    if (services_ && services_->refresh_ui_after_locale_change)
      services_->refresh_ui_after_locale_change(app_, config);
  }

  std::expected<void, std::string> emit_to_all(const std::string& event,
                                               const nlohmann::ordered_json& payload) override {
    return app_.emit(event, payload);
  }

  std::expected<void, std::string> emit_to_main(const std::string& event,
                                                const nlohmann::ordered_json& payload) override {
    return app_.emit_to(std::string(kMainWindowLabel), event, payload);
  }

  void trigger(const std::string& event, const std::string& payload) override {
    app_.emit_native(event, payload);
  }

  std::expected<void, std::string> eval_in_main_window(const std::string& script) override {
    return main_window(app_).eval(script);
  }

  void grant_main_window_access(const std::string& host,
                                const std::optional<std::string>& scheme) override {
    app_.add_remote_access({host, scheme, {std::string(kMainWindowLabel)}, true});
  }

  std::shared_ptr<protocol::ServingApp> serving_app() override {
    return protocol::serving_app(app_);
  }

  bool has_main_window() override { return app_.window(std::string(kMainWindowLabel)).has_value(); }

  bool ask_dialog(const std::string& title, const std::string& text) override {
    // Waits on the calling thread for the answer, which is why submit_job_bundle runs it through
    // run_blocking.
    return app_.ask_dialog(std::string(kMainWindowLabel), title, text).get();
  }

  void message_dialog(const std::string& title, const std::string& text) override {
    // Deferred: dropping it does not wait.
    (void)app_.message_dialog(std::string(kMainWindowLabel), title, text);
  }

  void exit_app(int status) override { vorn::exit_app(app_, status); }

 private:
  // Held by reference: the application must outlive this host and the async runs that share it.
  framework::App& app_;
  std::shared_ptr<WindowServices> services_;
};

}  // namespace

std::shared_ptr<CommandHost> framework_host(framework::App& app) {
  return std::make_shared<FrameworkHost>(app);
}

}  // namespace vorn::commands
