/*
 * Holds the process's one logger in an atomic shared pointer, so a write keeps the logger it
 * loaded alive even while another thread installs a different one.
 */
#include "logging.h"

#include <atomic>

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

}  // namespace vorn
