#include "logging.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>

#include "app_info.h"
#include "platform/known_folders.h"
#include "telemetry.h"

namespace vorn {
namespace {
std::atomic<std::shared_ptr<QueueLogger>>& slot() {
  static std::atomic<std::shared_ptr<QueueLogger>> s;
  return s;
}
}  // namespace

void install_logger(std::shared_ptr<QueueLogger> logger) {
  slot().store(std::move(logger));
}
std::shared_ptr<QueueLogger> installed_logger() {
  return slot().load();
}

namespace log {
void write(LogLevel level, std::string_view target, std::string_view message) {
  if (auto logger = installed_logger()) logger->log(level, target, message);
}

}  // namespace log

LoggingInit init_logging() {
  // The main thread takes number 1, whoever logs first.
  current_thread_number();
  std::filesystem::path dir;
  if (auto roaming = platform::roaming_app_data()) {
    dir = *roaming / std::string(kAppIdentifier) / "logs";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // Log lines name profiles, monitors and paths: for this user's eyes only.
    struct stat st {};
    if (!ec && ::stat(dir.c_str(), &st) == 0 && (st.st_mode & 07777) != 0700)
      ::chmod(dir.c_str(), 0700);
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char name[64];
  std::strftime(name, sizeof name, "%Y-%m-%dT%H-%M-%S.log", &tm);
  // Without a data folder the lines stay in memory: start-up goes on.
  auto logger = std::make_shared<QueueLogger>(dir.empty() ? std::filesystem::path() : dir / name);
  install_logger(logger);
  log::info("vorn::logging", "Logging Initialized - {}", name);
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
