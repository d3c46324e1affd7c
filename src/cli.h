// The command line: what a start was asked to do, and the answers that end
// the process before any window exists (help, version, usage errors,
// get-credentials, create-profile).
//
//   auto action = vorn::cli::handle_cli_matches(args);        // args without the program name
//   if (!std::holds_alternative<vorn::cli::Continue>(action))
//     vorn::cli::create_profile_from_cli(std::move(action), config);   // never returns
//
//   morvane-cloud-monitor --version | -v
//   morvane-cloud-monitor get-credentials -p <profile>
//   morvane-cloud-monitor login -p <profile> | logout -p <profile>
//   morvane-cloud-monitor handle-url --url <link>
//   morvane-cloud-monitor create-profile --profile <p> --monitor-id <id> --monitor-url <url>
//                                        [--enable-auto-login] [--set-as-morvane-default]
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.h"
#include "credentials.h"

namespace vorn::cli {

struct ExitWithMessage {
  std::string text;
  bool secret = false;  // printed only, never logged (the credentials record)
};
struct ExitWithError {
  std::string text;
};
struct StartMode {
  enum class Kind { Normal, Login, Logout, HandleUrl };
  Kind kind = Kind::Normal;
  std::string value;  // the profile name or the link text
};
struct Continue {
  StartMode mode;
};
struct CreateProfile {
  std::string profile;
  std::string monitor_id;
  std::string monitor_url;
  bool enable_auto_login = false;
  bool set_as_morvane_default = false;
};
using CliAction = std::variant<ExitWithMessage, ExitWithError, Continue, CreateProfile>;

CliAction handle_cli_matches(const std::vector<std::string>& args);
// The same through the full definition, whatever the arguments.
CliAction parse_command_line(const std::vector<std::string>& args);
// The profile of a plain `get-credentials -p|--profile <name>` that
// handle_cli_matches answers without building the definition; the answer is
// the one parse_command_line gives.
std::optional<std::string> plain_get_credentials_profile(const std::vector<std::string>& args);

// What --version prints.
std::string version_message();

// Answers from credentials_<profile>.json in `local_dir`; `now` decides
// expiry (equal to now is still valid).
CliAction get_credentials_command(const std::optional<std::filesystem::path>& local_dir,
                                  std::string_view profile, UtcTime now);

// The one line on the error stream when the printed record did not reach
// standard output: its caller would otherwise read success and no record.
// "Could not print the credentials: No space left on device (os error 28)"
std::string record_not_printed_message(int error);

// "Monitor URL must be in the format 'https://{monitorName}.{region}.<domain>'"
std::string monitor_format_message();
// "Invalid profile name \"x\": use 1 to 100 letters, digits, '-' or '_'"
std::string invalid_profile_message(std::string_view name);

// What acting on an ending action prints and the status it ends with.
struct Outcome {
  int status = 0;
  std::string out;  // standard output, without the final line feed
  std::string err;  // error stream, likewise
};
Outcome act_on(const CliAction& action, AggregateConfig& config);

// The text and a line feed on standard output or the error stream; a failed
// write is ignored.
void print_out(const std::string& text);
void print_err(const std::string& text);

// Prints the outcome, then ends the process through exit_process.
[[noreturn]] void create_profile_from_cli(CliAction action, AggregateConfig& config);

}  // namespace vorn::cli
