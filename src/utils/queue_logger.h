// The process's one log sink. Lines are held in memory until the start-up
// sequence knows this instance carries on (or an error-level line arrives),
// then written to the per-start log file, one line at a time, unbuffered.
//
//   auto logger = std::make_shared<vorn::QueueLogger>(dir / "2025-03-04T09-05-07.log");
//   logger->log(Level::Info, "...");   // queued
//   flush_queue_logger(*logger);       // file created, queue drained
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn {

enum class LogLevel { Trace, Debug, Info, Warn, Error };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view log_level_name(LogLevel level);

// UTC time as "2025-03-04 09:05:07.123 UTC": no fraction when the sub-second
// part is zero, else 3, 6 or 9 digits, the fewest that show it exactly.
std::string format_log_time(std::chrono::system_clock::time_point t);

// The calling thread's process-unique number, starting at 1 with the first
// thread that asks.
unsigned long current_thread_number();

// The text with CR, LF and every other control character (C0 and DEL) as
// \r, \n and \xHH: what a log line holds of any message, so that no text,
// outside input least of all, can start a line of its own. Inline, so that
// readers of outside input escape it without the sink.
inline std::string escape_control_characters(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7f) {
      const char escaped[] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xf]};
      out.append(escaped, sizeof escaped);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "<time> -> ThreadId(<n>) <LEVEL>:<target> -- <message>" (no line end), the
// message's control characters escaped: a message always fills one line.
std::string format_log_line(std::chrono::system_clock::time_point t, unsigned long thread,
                            LogLevel level, std::string_view target, std::string_view message);

class QueueLogger {
 public:
  explicit QueueLogger(std::filesystem::path path);
  ~QueueLogger();
  QueueLogger(const QueueLogger&) = delete;
  QueueLogger& operator=(const QueueLogger&) = delete;

  static bool enabled(LogLevel level) { return level >= LogLevel::Info; }

  // Formats and writes (or queues) one record.
  void log(LogLevel level, std::string_view target, std::string_view message);
  // Writes (or queues) one formatted line; an error line opens the file.
  void log_line(LogLevel level, std::string line);
  // Takes and releases the lock: lines are never buffered here.
  void flush();

  const std::filesystem::path& path() const { return path_; }
  bool file_open() const;

  friend void flush_queue_logger(QueueLogger& logger);

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;
  std::deque<std::string> queue_;
  const std::filesystem::path path_;
};

// Opens the log file (appending: a second start in the same second loses
// nothing) and drains the queue into it; later lines go straight to the file.
void flush_queue_logger(QueueLogger& logger);

}  // namespace vorn
