// Start-up from the point where this process goes on towards the window:
// the single-instance check, the log file, the start event, and the
// framework with its managed state, handlers and event loop.
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <fmt/ranges.h>

#include "app_context.h"
#include "commands/host.h"
#include "commands/invoke.h"
#include "framework/app.h"
#include "framework/backend.h"
#include "framework/headless.h"
#include "internet_connection.h"
#include "logging.h"
#include "managed_state.h"
#include "panic.h"
#include "platform/async_runtime.h"
#include "sdk_credentials.h"
#include "startup.h"
#include "startup_callbacks.h"
#include "telemetry.h"
#include "test_hooks.h"
#include "updater.h"
#include "utils/url_utilities.h"
#include "webview/connection_ui.h"
#include "webview/navigation.h"
#include "webview/tray.h"
#include "webview/webview_checks.h"

namespace vorn {
namespace {

constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

std::unique_ptr<framework::Backend> window_backend() {
  if (test_hooks::headless_window()) return framework::make_headless_backend();
  auto gui = framework::load_gui_backend();
  if (!gui)
    panic(
        "Could not load the window module libmorvane-gui.so, which needs GTK 3 and WebKitGTK "
        "4.1: " +
        gui.error());
  return std::move(*gui);
}

// The program's parts wired together once, here and nowhere else.
StartupServices startup_services() {
  StartupServices services;
  services.on_tray_event = ui::on_tray_event;
  services.on_main_window_event = ui::on_main_window_event;
  services.build_tray_menu = []() -> std::optional<framework::TraySpec> {
    return ui::build_tray_menu();
  };
  services.check_webview_version = ui::check_webview_version;
  services.start_internet_check = [](framework::App& app) {
    start_internet_check(app, commands::framework_host(app));
  };
  services.check_and_install_update = [](framework::App& app,
                                         const SetCredentialsEventPayload& payload) {
    run_update_check(app, payload);
  };
  return services;
}

}  // namespace

void continue_to_window(StartState state) {
  RuntimeConfig& runtime = state.config.runtime;

  // The bundled job-service client, and the system's CA bundle.
  runtime.morvaneCliConfig.exist = true;
  runtime.morvaneCliConfig.version = "bundled";
  {
    auto t = lock_telemetry();
    set_telemetry_morvane_version(*t, "bundled");
  }
  std::error_code ec;
  runtime.caCertsExist = std::filesystem::exists(kSystemCaBundle, ec);

  // One process per auto-login profile.
  if (runtime.autologinProfileName) {
    log::info("vorn", "Attempting to see if existing instance is running..");
    if (protocol::IPCProtocolHandler::send_bring_to_foreground(
            *runtime.autologinProfileName, runtime.startUrl, runtime.shouldMinimizeAfterLogin)) {
      log::info("vorn",
                "Existing process has been sent to foreground. This instance of Morvane Cloud "
                "monitor will now close");
      exit_process(0);
    }
  }

  // This run's log file, with everything queued so far.
  if (state.logger) flush_queue_logger(*state.logger);
  if (auto hooks = test_hooks::active(); !hooks.empty())
    log::warn("vorn", "Test hooks set: {}", fmt::join(hooks, ", "));

  // The window's runtime, threaded; the start's is retired, a blocking job
  // still running there ending on its own thread. Then what telemetry held
  // and the start event, once this instance knows it carries on: from here
  // on no command-line caller waits for this process's end.
  platform::use_threaded_runtime();
  {
    auto t = lock_telemetry();
    use_window_post_bounds(*t);
    release_telemetry_sends(*t);
    send_app_start_event(*t);
  }

  // The default browser counts as an ordinary one on this platform.
  runtime.isSnapDefaultBrowser = false;

  // The framework's builder with handlers, tray and managed state.
  StartupServices services = startup_services();
  framework::Builder builder;
  builder.on_navigation(ui::on_navigation);
  builder.on_tray_event(services.on_tray_event);
  builder.on_window_event(services.on_main_window_event);
  builder.invoke_handler(test_hooks::with_test_commands(commands::invoke_handler));
  if (auto tray = services.build_tray_menu()) builder.tray(std::move(*tray));
  builder.manage(std::make_shared<commands::WindowServices>(ui::window_services()));

  auto config = std::make_shared<ConfigState>();
  config->value = std::move(state.config);
  auto handler = std::make_shared<HandlerState>();
  handler->value = std::move(state.handler);
  auto credentials = std::make_shared<LocalCredentialsState>(platform::runtime().executor());
  credentials->build_default_chain = sdk_default_chain_builder();
  builder.manage(config).manage(handler).manage(credentials);

  std::string locale = state.ui_locale;
  bool updates = state.enable_updates_at_start;
  builder.setup([locale, updates, services](framework::App& app) {
    return setup_credentials_listener(app, locale, updates, services);
  });

  // Secondary windows, tray, then the set-up callback.
  auto app = builder.build(build_app_context(), window_backend());
  if (!app) panic(app.error());

  // The event loop owns the main thread from here on.
  int status = (*app)->run();
  exit_process(status);
}

}  // namespace vorn
