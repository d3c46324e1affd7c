// The log's start and the reports that also go to telemetry, apart from the
// log itself so that code which only logs does not bring telemetry along.
#include <ctime>

#include "app_info.h"
#include "log_folder.h"
#include "logging.h"
#include "telemetry.h"

namespace vorn {

LoggingInit init_logging() {
  // The main thread takes number 1, whoever logs first.
  current_thread_number();
  std::filesystem::path dir = ensure_log_folder();
  std::string name = log_file_name(std::time(nullptr));
  // Without a data folder the lines stay in memory: start-up goes on.
  auto logger = std::make_shared<QueueLogger>(dir.empty() ? std::filesystem::path() : dir / name);
  install_logger(logger);
  log::info("vorn::logging", "{}", logging_initialized_message(name));
  return {logger->path(), logger};
}

namespace detail {
void report(LogLevel level, std::string_view context, const std::string& error) {
  std::string message = fmt::format("{} - {}", context, error);
  log::write(level, "vorn::logging", message);
  ErrorEvent event{.message = message, .type = std::nullopt};
  if (level == LogLevel::Warn) event.type = "warn";
  auto telemetry = lock_telemetry();
  send_error_event(*telemetry, std::move(event));
}
}  // namespace detail

}  // namespace vorn
