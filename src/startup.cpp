#include "startup.h"

#include <utility>

#include <fmt/format.h>

#include "app_info.h"
#include "cli.h"
#include "commands/trusted_url.h"
#include "credentials.h"
#include "localization.h"
#include "log_folder.h"
#include "logging.h"
#include "morvane/config.h"
#include "panic.h"
#include "sdk_credentials.h"
#include "sdk_digests.h"
#include "telemetry.h"
#include "utils/url_utilities.h"
#include "utils/validation.h"
#include "platform/async_runtime.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace vorn {
namespace fs = std::filesystem;

namespace {

// The terminal gets the text as it is; the log gets it without line breaks
// or query values from the input.
[[noreturn]] void refuse(const std::string& text, std::string_view target,
                         const std::optional<std::string>& log_text = std::nullopt) {
  cli::print_err(text);
  log::error(target, "{}", log_text ? *log_text : log::outside(text));
  exit_process(1);
}

VORNConfig read_settings(const fs::path& path) {
  std::expected<std::optional<VORNConfig>, std::string> read = std::unexpected(std::string());
  if (auto text = platform::read_text_file(path); !text)
    read = std::unexpected(platform::io_error_text(text.error()));
  else if (auto parsed = read_settings_file(*text); !parsed)
    read = std::unexpected(parsed.error());
  else
    read = std::optional<VORNConfig>(std::move(*parsed));
  auto settings = report_warning_or_default(std::move(read), "Error reading settings.json");
  VORNConfig out = settings ? std::move(*settings) : default_settings();
  remember_settings_on_disk(path, out);
  return out;
}

void act_on_start_mode(const cli::StartMode& mode, StartState& state) {
  RuntimeConfig& runtime = state.config.runtime;
  const std::string& value = mode.value;
  switch (mode.kind) {
    case cli::StartMode::Kind::Normal:
      return;
    case cli::StartMode::Kind::Login:
      if (!is_valid_profile_name(value)) refuse(cli::invalid_profile_message(value), "vorn");
      if (!state.config.disk.profiles.contains(value)) {
        cli::print_out(
            fmt::format("{} is not known to Morvane Cloud monitor. Please login to Morvane Cloud "
                        "monitor and create this profile",
                        value));
        exit_process(1);
      }
      cli::print_out("Logging into " + value);
      runtime.autologinProfileName = value;
      runtime.shouldMinimizeAfterLogin = true;
      runtime.playStartAnimation = false;
      return;
    case cli::StartMode::Kind::Logout:
      if (!is_valid_profile_name(value)) refuse(cli::invalid_profile_message(value), "vorn");
      cli::print_out("Logging out of profile " + value);
      if (protocol::IPCProtocolHandler::send_logout(value)) {
        log::info("vorn",
                  "Another Morvane Cloud monitor instance is running for this profile and logout "
                  "has been "
                  "communicated");
        exit_process(0);
      }
      log::info("vorn", "Logging out of profile {}", value);
      remove_credentials_file(state.local_data_dir, value);
      exit_process(0);
    case cli::StartMode::Kind::HandleUrl: {
      // Only a launch link whose profile passes the name rule and whose URL
      // passes the trusted-URL rule gets here as a request.
      auto link = state.handler.parse_uri_string(value);
      auto* request = std::get_if<protocol::LaunchRequest>(&link);
      if (request == nullptr)
        refuse("Unknown URL command: " + value, "vorn::cli",
               "Unknown URL command: " + log::masked_link(value));
      // The serving instance could not be handed a longer one.
      if (!protocol::fits_ipc_message(protocol::BringToForeground{request->url, false}))
        refuse(fmt::format("The link is too long: at most {} bytes can be handed over",
                           protocol::kMaxIpcMessage),
               "vorn::cli");
      runtime.autologinProfileName = request->profile;
      runtime.startUrl = std::move(request->url);
      return;
    }
  }
}

}  // namespace

void run_startup(int argc, char** argv) {
  // The user type (USER_TYPE) is fixed; events are buffered until
  // telemetry is configured, and held until the run knows whether it goes
  // on to the window: a command-line run sends them as it exits, on this
  // thread while the exit waits for them, so a run that sends none (a
  // credential_process call) starts no thread; the window sends them on
  // the threaded runtime it makes.
  platform::use_calling_thread_runtime();
  {
    auto telemetry = lock_telemetry();
    start_telemetry(*telemetry);
    hold_telemetry_sends(*telemetry);
    // Until the run goes on to the window (continue_to_window), a caller may
    // be waiting for this process's end.
    use_command_line_post_bounds(*telemetry);
  }
  // From here on every fatal error is logged and reported.
  install_panic_hook();
  install_sdk_digests();
  install_sdk_runtime();
  // The framework's compiled-in context is built with the window
  // (continue_to_window): nothing here needs it.
  // Lines are queued in memory until this instance knows it carries on.
  LoggingInit logging = init_logging();
  // Before the first SDK call: its warnings into this log, its fatal stops
  // through the panic path.
  install_sdk_diagnostics();

  StartState state;
  state.logger = logging.logger;
  state.log_path = logging.path;

  // The local data folder (credentials) and the configuration folder.
  auto dir = config_dir();
  if (!dir) panic("Could not determine the configuration folder");
  auto local = ensure_local_data_dir();
  if (!local)
    panic(fmt::format("Could not create the local data folder: {}",
                      platform::io_error_text(local.error())));
  state.local_data_dir = *local;
  if (!dir->empty()) {
    std::error_code ec;
    fs::create_directories(*dir, ec);
    if (ec)
      panic(fmt::format("Could not create the configuration folder {}: {}", dir->string(),
                        platform::io_error_text(ec)));
  }

  // settings.json: refused or missing means defaults, written only by the
  // first change.
  fs::path settings_path = settings_file_path(*dir);
  log::info("vorn", "{}", config_path_message(settings_path));
  state.config.disk = read_settings(settings_path);
  const VORNConfig& disk = state.config.disk;
  RuntimeConfig& runtime = state.config.runtime;

  // Telemetry learns the version, the instance and whether it may send.
  {
    auto telemetry = lock_telemetry();
    configure_telemetry(*telemetry, std::string(kAppVersion), disk.appInstanceId,
                        disk.enableTelemetry);
  }

  // This run's state: its files, the sign-in to resume, the desktop base
  // address, the user type and the default cloud profile.
  runtime.configFilePath = settings_path;
  runtime.logFilePath = logging.path;
  if (disk.autoLoginToRecentProfile) runtime.autologinProfileName = disk.mostRecentProfile;
  if (auto base = Url::parse(commands::kDesktopBaseUrl)) runtime.desktopBaseUrl = std::move(*base);
  {
    auto telemetry = lock_telemetry();
    runtime.telemetryUserType = telemetry_user_type(*telemetry);
  }
  runtime.playStartAnimation = runtime.telemetryUserType == "customers";
  if (auto morvane = morvane::load_morvane_config())
    runtime.defaultMorvaneProfile = morvane::get_default_ozm_profile_name(*morvane);

  // Help, version, usage errors, get-credentials and create-profile end here.
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  cli::CliAction action = cli::handle_cli_matches(args);
  auto* next = std::get_if<cli::Continue>(&action);
  if (next == nullptr) cli::create_profile_from_cli(std::move(action), state.config);

  // Locale of the native texts.
  LocaleChoice locale = init_locale(disk.preferredLocale, platform::preferred_language(), "linux");
  state.config.disk.preferredLocale = locale.setting;
  runtime.defaultLocale = locale.default_locale;
  state.ui_locale = locale.setting == "default" ? locale.default_locale : locale.setting;
  state.enable_updates_at_start = disk.enableUpdates;

  // The scheme is recorded before registration is tried.
  state.registered_scheme = std::string(kUrlScheme);
  (void)report_error(state.handler.register_scheme(kUrlScheme),
                     "Error registering scheme handler: ");

  // login / logout / deep link.
  act_on_start_mode(next->mode, state);

  continue_to_window(std::move(state));
}

}  // namespace vorn
