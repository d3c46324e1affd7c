// get-credentials, which the cloud's tools run before every request: kept
// apart from the rest of the command line so that the executable holds only
// this path and loads the rest of the program when another one is taken.
#include "get_credentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app_info.h"
#include "cli.h"
#include "config.h"
#include "credentials.h"
#include "log_folder.h"
#include "morvane/config.h"
#include "ozm_credential_types/secret.h"
#include "platform/text.h"
#include "platform/wipe.h"
#include "utils/queue_logger.h"
#include "utils/validation.h"

namespace vorn {
namespace {

[[noreturn]] void print_and_end(std::FILE* stream, std::string& text, int status) {
  (void)platform::write_line(stream, text);
  platform::wipe(text);
  platform::wipe_vector_registers();
  ::_exit(status);
}

// The record, whose failed write ends the run as a failure.
[[noreturn]] void print_record_and_end(std::string& text) {
  const int error = platform::write_line(stdout, text);
  platform::wipe(text);
  platform::wipe_vector_registers();
  if (error != 0) {
    std::string line = cli::record_not_printed_message(error);
    (void)platform::write_line(stderr, line);
    ::_exit(1);
  }
  ::_exit(0);
}

// A refusal is logged as the whole start logs it: the lines that start
// keeps in memory, then the error line, which creates the start's log file.
// Only the log's own sink is used: none of the logger's users come along.
void log_refusal(const std::filesystem::path& log_dir, std::time_t started,
                 const std::filesystem::path& settings, std::string_view text) {
  std::string name = log_file_name(started);
  QueueLogger logger(log_dir.empty() ? std::filesystem::path() : log_dir / name);
  logger.log(LogLevel::Info, "vorn::logging", logging_initialized_message(name));
  logger.log(LogLevel::Info, "vorn", config_path_message(settings));
  logger.log(LogLevel::Error, "vorn", text);
}

}  // namespace

namespace cli {

std::string invalid_profile_message(std::string_view name) {
  return fmt::format("Invalid profile name \"{}\": use 1 to 100 letters, digits, '-' or '_'", name);
}

std::string record_not_printed_message(int error) {
  return "Could not print the credentials: " +
         platform::io_error_text(std::error_code(error, std::generic_category()));
}

std::string version_message() {
  return fmt::format("{} version {}", kProductName, kAppVersion);
}

std::optional<std::string> plain_get_credentials_profile(const std::vector<std::string>& args) {
  // Only the form the written credential_process line uses, with a value the
  // parser could not read as anything else; every other form goes to it.
  if (args.size() != 3 || args[0] != "get-credentials" ||
      (args[1] != "-p" && args[1] != "--profile"))
    return std::nullopt;
  const std::string& value = args[2];
  if (value.empty() || value.front() == '-') return std::nullopt;
  for (std::string_view name :
       {"help", "login", "logout", "get-credentials", "handle-url", "create-profile"})
    if (value == name) return std::nullopt;
  return value;
}

CliAction get_credentials_command(const std::optional<std::filesystem::path>& local_dir,
                                  std::string_view profile, UtcTime now) {
  if (!is_valid_profile_name(profile)) return ExitWithError{invalid_profile_message(profile)};
  ozm_credential_types::Secret text;
  if (local_dir)
    if (auto t = platform::read_text_file(credentials_file_path(*local_dir, profile)))
      text = ozm_credential_types::Secret(std::move(*t));
  auto record = read_credentials_record(text.expose_secret());
  if (!record) {
    // A refusal's text may quote the file.
    platform::wipe(record.error());
    return ExitWithError{
        fmt::format("Profile {} is unknown to {}. Please log in to this Profile using {}", profile,
                    kDescription, kDescription)};
  }
  if (record->Expiration < now)
    return ExitWithError{
        fmt::format("Profile {} credentials are expired. Please log in to this OZM Profile using "
                    "{} to refresh them and try "
                    "again.",
                    profile, kDescription)};
  return ExitWithMessage{credential_process_json(*record), true};
}

}  // namespace cli

void answer_plain_get_credentials(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool version = args.size() == 1 && (args[0] == "-v" || args[0] == "--version");
  auto profile = cli::plain_get_credentials_profile(args);
  if (!version && !profile) return;
  // The folders the whole start makes, in its order; each failure there is
  // reported, so it is left to the whole start.
  std::filesystem::path log_dir = ensure_log_folder();
  std::time_t started = std::time(nullptr);
  auto dir = config_dir();
  if (!dir) return;
  auto local = ensure_local_data_dir();
  if (!local) return;
  if (!dir->empty()) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return;
  }
  // A settings file that is missing or refused sends a warning event.
  auto text = platform::read_text_file(settings_file_path(*dir));
  if (!text || !read_settings_file(*text)) return;
  // Read as the whole start reads it; nothing on this path uses its answer.
  (void)morvane::load_morvane_config();
  // A version or a record logs no more than lines the whole start keeps in
  // memory and drops; no answer sends an event.
  if (version) {
    std::string text = cli::version_message();
    print_and_end(stdout, text, 0);
  }
  auto action = cli::get_credentials_command(*local, *profile, UtcTime::now());
  if (auto* error = std::get_if<cli::ExitWithError>(&action)) {
    log_refusal(log_dir, started, settings_file_path(*dir), error->text);
    print_and_end(stderr, error->text, 1);
  }
  auto* message = std::get_if<cli::ExitWithMessage>(&action);
  if (message == nullptr) return;
  // The process ends without unwinding: the printed record's copy goes now.
  print_record_and_end(message->text);
}

}  // namespace vorn
