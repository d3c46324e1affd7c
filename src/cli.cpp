#include "cli.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <ostream>

// The parser's headers include <iostream>, whose static object builds the
// standard streams and the C++ locale at every load of the program module:
// a fifth of a millisecond on each start, most of which never parse a
// command line (a credential_process call, the window). The streams it may
// print to are declared here instead and built when the parser first runs.
#ifndef _GLIBCXX_IOSTREAM
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern ostream cout;
extern ostream cerr;
}  // namespace std
#endif
#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "app_info.h"
#include "commands/profiles.h"
#include "commands/trusted_url.h"
#include "logging.h"
#include "platform/wipe.h"
#include "utils/url_utilities.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn::cli {
namespace {

// The short help (-h) shows the about text, the long one (--help and the
// help subcommand) the long about text in its place.
constexpr std::string_view kAbout = "Interact with Morvane Cloud monitor from your desktop";
constexpr std::string_view kLongAbout =
    "Application for interacting with Morvane Cloud monitor from your desktop";
constexpr std::string_view kCreateFailed = "Could not create profile: ";

std::string without_final_line_end(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Outcome create_profile_outcome(const CreateProfile& c, AggregateConfig& config) {
  auto url = Url::parse(c.monitor_url);
  // The trusted-URL rule also lets the local interface through; a profile
  // needs a real monitor host.
  if (!url || !commands::check_trusted_url(*url) || !commands::is_monitor_host(url->host()))
    return Outcome{1, "", monitor_format_message()};
  MonitorHostParts parts = parse_monitor_host(url->host());
  MonitorConfig monitor{c.monitor_id, url->str(), parts.name};
  OZMProfile profile;
  profile.name = c.profile;
  profile.monitorId = c.monitor_id;
  profile.region = parts.region;
  auto r = commands::create_profile(profile, monitor, config.disk, c.enable_auto_login,
                                    c.set_as_morvane_default, config.runtime.configFilePath);
  // A settings.json failure comes with the prefix already.
  if (!r)
    return Outcome{
        1, "",
        r.error().starts_with(kCreateFailed) ? r.error() : std::string(kCreateFailed) + r.error()};
  return Outcome{0, fmt::format("Created profile {} for monitor URL: {}", c.profile, monitor.url),
                 ""};
}

}  // namespace

std::string monitor_format_message() {
  return fmt::format("Monitor URL must be in the format 'https://{{monitorName}}.{{region}}.{}'",
                     kMonitorDomain);
}

CliAction handle_cli_matches(const std::vector<std::string>& args) {
  // The tools run this before every request: the whole definition is not
  // built for it.
  if (auto profile = plain_get_credentials_profile(args)) {
    log::at(LogLevel::Trace, "vorn::cli", "Recevied args {}", fmt::join(args, " "));
    return get_credentials_command(local_data_dir(), *profile, UtcTime::now());
  }
  return parse_command_line(args);
}

CliAction parse_command_line(const std::vector<std::string>& args) {
  static const std::ios_base::Init streams;  // what <iostream> would have built at load
  CLI::App app{std::string(kAbout), "morvane-cloud-monitor"};
  app.set_help_flag("-h", "Print a short help message and exit");
  app.set_help_all_flag("--help", "Print this help message and exit");
  auto long_help = [&app] {
    app.description(std::string(kLongAbout));
    return without_final_line_end(app.help());
  };
  bool version = false;
  app.add_flag("-v,--version", version);
  app.require_subcommand(0, 1);

  std::string login_profile, logout_profile, credentials_profile, url;
  CreateProfile create;
  auto* login = app.add_subcommand("login");
  login->add_option("-p,--profile", login_profile)->required();
  auto* logout = app.add_subcommand("logout");
  logout->add_option("-p,--profile", logout_profile)->required();
  auto* get_credentials = app.add_subcommand("get-credentials");
  get_credentials->add_option("-p,--profile", credentials_profile)->required();
  auto* handle_url = app.add_subcommand("handle-url");
  handle_url->add_option("--url", url)->required();
  auto* create_profile = app.add_subcommand("create-profile");
  create_profile->add_option("--profile", create.profile)->required();
  // The interface lists only profiles with a monitor id: one without could be
  // neither shown nor deleted there.
  create_profile->add_option("--monitor-id", create.monitor_id)
      ->required()
      ->check(CLI::Validator(
          [](const std::string& id) { return id.empty() ? std::string("must not be empty") : ""; },
          ""));
  create_profile->add_option("--monitor-url", create.monitor_url)->required();
  create_profile->add_flag("--enable-auto-login", create.enable_auto_login);
  create_profile->add_flag("--set-as-morvane-default", create.set_as_morvane_default);
  // Listed with the others; answered before parsing, while no subcommand is
  // selected (a selected one would render its own help instead).
  app.add_subcommand("help")->add_option("subcommand");
  if (!args.empty() && args.front() == "help") {
    if (args.size() == 1) return ExitWithMessage{long_help()};
    if (args.size() == 2)
      for (auto* sub : app.get_subcommands({}))
        if (sub->get_name() == args[1]) return ExitWithMessage{without_final_line_end(sub->help())};
    return ExitWithError{
        fmt::format("failed to parse CLI arguments: unrecognized subcommand '{}'", args.back())};
  }

  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    auto parsed = app.get_subcommands();
    return ExitWithMessage{
        without_final_line_end(parsed.empty() ? app.help() : parsed.front()->help())};
  } catch (const CLI::CallForAllHelp&) {
    // Subcommands carry no description: their long help is their help.
    auto parsed = app.get_subcommands();
    return ExitWithMessage{parsed.empty() ? long_help()
                                          : without_final_line_end(parsed.front()->help())};
  } catch (const CLI::ParseError& e) {
    return ExitWithError{fmt::format("failed to parse CLI arguments: {}", e.what())};
  }
  log::at(LogLevel::Trace, "vorn::cli", "Recevied args {}", fmt::join(args, " "));

  if (version) return ExitWithMessage{version_message()};
  if (login->parsed()) return Continue{{StartMode::Kind::Login, login_profile}};
  if (logout->parsed()) return Continue{{StartMode::Kind::Logout, logout_profile}};
  if (handle_url->parsed()) return Continue{{StartMode::Kind::HandleUrl, url}};
  if (create_profile->parsed()) return create;
  if (get_credentials->parsed())
    return get_credentials_command(local_data_dir(), credentials_profile, UtcTime::now());
  return Continue{{StartMode::Kind::Normal, ""}};
}

Outcome act_on(const CliAction& action, AggregateConfig& config) {
  if (auto* m = std::get_if<ExitWithMessage>(&action)) {
    if (!m->secret) log::info("vorn", "{}", m->text);
    return Outcome{0, m->text, ""};
  }
  if (auto* e = std::get_if<ExitWithError>(&action)) {
    log::error("vorn", "{}", e->text);
    return Outcome{1, "", e->text};
  }
  if (auto* c = std::get_if<CreateProfile>(&action)) return create_profile_outcome(*c, config);
  return Outcome{0, "", ""};
}

void print_out(const std::string& text) {
  (void)platform::write_line(stdout, text);
}
void print_err(const std::string& text) {
  (void)platform::write_line(stderr, text);
}

void create_profile_from_cli(CliAction action, AggregateConfig& config) {
  Outcome o = act_on(action, config);
  auto* message = std::get_if<ExitWithMessage>(&action);
  int written = 0;
  if (!o.out.empty() || message != nullptr) written = platform::write_line(stdout, o.out);
  if (!o.err.empty()) (void)platform::write_line(stderr, o.err);
  // The process ends without unwinding: the printed record's copies go now.
  if (message != nullptr && message->secret) {
    platform::wipe(message->text);
    platform::wipe(o.out);
    platform::wipe_vector_registers();
    if (written != 0) {
      (void)platform::write_line(stderr, record_not_printed_message(written));
      o.status = 1;
    }
  }
  exit_process(o.status);
}

}  // namespace vorn::cli
