/*
 * Formats log records and passes them to one file, holding them in memory until that file is
 * opened. A record goes through log, which formats it outside the lock, to log_line, which under
 * mutex_ either writes to fd_ or adds to queue_. flush_queue_logger opens the file, drains the
 * queue in order and only then publishes the descriptor, so older lines come before newer ones. It
 * takes the same mutex, so it must not be called with that lock held.
 */
#include "utils/queue_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>

#include <fmt/format.h>

namespace vorn {

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Trace:
      return "TRACE";
  }
  return "INFO";
}

std::string format_log_time(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ns_total = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns_total / 1'000'000'000;
  long long ns = ns_total % 1'000'000'000;
  // Times before 1970 leave a negative remainder, so one second is borrowed: -1 ns becomes second
  // -1 with 999,999,999 ns, shown as 23:59:59.999999999 on 1969-12-31.
  if (ns < 0) {
    ns += 1'000'000'000;
    --secs;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  // Every queued line carries one, whether or not it is ever written: the
  // digits are put down directly.
  auto put = [](char* p, long long v, int n) {
    // Fills from the right and pads with zeros, so 7 in two places gives 07. Digits beyond n are
    // lost and a negative value would give wrong characters, hence the year check below.
    for (int i = n - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
  };
  const int year = tm.tm_year + 1900;
  std::string out;
  if (year < 0 || year > 9999) {
    out = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
  } else {
    char buf[19];
    put(buf, year, 4);
    buf[4] = '-';
    put(buf + 5, tm.tm_mon + 1, 2);
    buf[7] = '-';
    put(buf + 8, tm.tm_mday, 2);
    buf[10] = ' ';
    put(buf + 11, tm.tm_hour, 2);
    buf[13] = ':';
    put(buf + 14, tm.tm_min, 2);
    buf[16] = ':';
    put(buf + 17, tm.tm_sec, 2);
    out.assign(buf, sizeof buf);
  }
  if (ns != 0) {
    // The fewest of 3, 6 or 9 digits that show the fraction exactly.
    const int digits = ns % 1'000'000 == 0 ? 3 : ns % 1'000 == 0 ? 6 : 9;
    char fraction[10];
    fraction[0] = '.';
    // Drops the zeros before printing: 123,456,000 ns needs six digits and is put down as 123456.
    put(fraction + 1, digits == 3 ? ns / 1'000'000 : digits == 6 ? ns / 1'000 : ns, digits);
    out.append(fraction, static_cast<std::size_t>(digits) + 1);
  }
  out += " UTC";
  return out;
}

unsigned long current_thread_number() {
  static std::atomic<unsigned long> next{1};
  // Runs once per thread, on its first call, so numbers follow the order of first use and not of
  // thread creation.
  thread_local unsigned long mine = next.fetch_add(1);
  return mine;
}

std::string format_log_line(std::chrono::system_clock::time_point t, unsigned long thread,
                            LogLevel level, std::string_view target, std::string_view message) {
  // Every line the sink writes is formatted here, by the executable's own
  // path and the program module alike.
  auto is_control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  // Declared outside the branch because message becomes a view into it and is still read by the
  // format call below.
  std::string escaped;
  if (std::any_of(message.begin(), message.end(), is_control)) {
    escaped = escape_control_characters(message);
    message = escaped;
  }
  return fmt::format("{} -> ThreadId({}) {}:{} -- {}", format_log_time(t), thread,
                     log_level_name(level), target, message);
}

namespace {

// Write errors are ignored: a lost log line is never reported anywhere.
void write_line(int fd, std::string_view line) {
  // Line and LF share one buffer, so they normally go out in a single write. The loop finishes
  // partial writes and retries after a signal.
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

QueueLogger::QueueLogger(std::filesystem::path path) : path_(std::move(path)) {}

// Does not drain the queue: lines still held when no flush has succeeded go with the object.
QueueLogger::~QueueLogger() {
  if (fd_ >= 0) ::close(fd_);
}

void QueueLogger::log(LogLevel level, std::string_view target, std::string_view message) {
  // Tested before formatting to spare the work; log_line tests again because it can be called
  // directly.
  if (!enabled(level)) return;
  log_line(level, format_log_line(std::chrono::system_clock::now(), current_thread_number(), level,
                                  target, message));
}

void QueueLogger::log_line(LogLevel level, std::string line) {
  if (!enabled(level)) return;
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) {
      write_line(fd_, line);
      return;
    }
    queue_.push_back(std::move(line));
    // The error line is already queued, so the flush writes it after the lines before it. The
    // block ends first to release the mutex, which is not recursive: flushing inside it would
    // deadlock.
    if (level != LogLevel::Error) return;
  }
  flush_queue_logger(*this);
}

// On return, a write or drain that held the lock has finished. Queued lines stay queued.
void QueueLogger::flush() {
  std::lock_guard lock(mutex_);
}

bool QueueLogger::file_open() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

void flush_queue_logger(QueueLogger& logger) {
  std::lock_guard lock(logger.mutex_);
  // Without a path there is no file to open, and the lines stay in memory.
  if (logger.path_.empty()) return;
  int fd = ::open(logger.path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;  // the lines stay queued; a later flush may succeed
  // A file left by an earlier start in the same second may be looser.
  (void)::fchmod(fd, 0600);
  while (!logger.queue_.empty()) {
    write_line(fd, logger.queue_.front());
    logger.queue_.pop_front();
  }
  // A repeated flush opens the path anew and replaces the old descriptor, which must be closed
  // here or it would leak.
  if (logger.fd_ >= 0) ::close(logger.fd_);
  logger.fd_ = fd;
}

}  // namespace vorn
