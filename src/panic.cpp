#include "panic.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "framework/backtrace.h"
#include "logging.h"
#include "telemetry.h"
#include "utils/url_utilities.h"

namespace vorn {
namespace {

// How long the panic path waits for another thread's hold on the telemetry lock.
constexpr auto kTelemetryLockWait = std::chrono::seconds(5);

[[noreturn]] void die(const std::string* message, std::source_location where) {
  static std::atomic<bool> panicking{false};
  if (panicking.exchange(true)) {
    // A second panic (another thread, or inside the first): the first one
    // ends the process, once telemetry's shutdown, bounded per POST, is done.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::string text = panic_text(message, where, framework::backtrace_text(2));
  log::error("vorn", "{}", text);

  // A thread that holds the telemetry lock would wait for itself: its event
  // is skipped. Otherwise the event and the shutdown go on a thread of their
  // own (this one may drive the async runtime). The shutdown posts what was
  // queued before the event and the event itself, each POST within its own
  // bound, so a slow endpoint delays the end without losing the event.
  if (!telemetry_locked_by_this_thread()) {
    auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto done = std::make_shared<bool>(false);
    std::thread([state, done, text] {
      if (auto t = try_lock_telemetry_for(
              std::chrono::duration_cast<std::chrono::milliseconds>(kTelemetryLockWait))) {
        send_error_event(**t, ErrorEvent{.message = text, .type = "panic"});
        shutdown_telemetry(**t);
      }
      std::lock_guard lock(state->first);
      *done = true;
      state->second.notify_all();
    }).detach();
    std::unique_lock lock(state->first);
    state->second.wait(lock, [&] { return *done; });
  }
  std::fflush(nullptr);
  ::_exit(kPanicExitStatus);
}

}  // namespace

std::string panic_text(const std::string* message, std::source_location where,
                       const std::string& trace) {
  // The record: its message (or a marker for one that is not text) and
  // where the fault was raised.
  std::string shown =
      message != nullptr ? fmt::format("\"{}\"", *message) : std::string("<not text>");
  std::string raw = fmt::format("message: {}, file: {}, line: {}, column: {}", shown,
                                where.file_name(), where.line(), where.column());
  return "Panic: message:" +
         (message != nullptr ? *message : std::string("Non string panic message")) + " raw:" + raw +
         " trace:" + trace;
}

void panic(std::string_view message, std::source_location where) {
  std::string text(message);
  die(&text, where);
}

void panic_if_error(const std::expected<void, std::string>& result, std::string_view what,
                    std::source_location where) {
  if (!result) panic(std::string(what) + ": " + result.error(), where);
}

void install_panic_hook() {
  std::set_terminate([] {
    std::string what;
    bool is_text = false;
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = ex.what();
        is_text = true;
      } catch (const std::string& s) {
        what = s;
        is_text = true;
      } catch (const char* s) {
        what = s;
        is_text = true;
      } catch (...) {
      }
    } else {
      what = "terminate called without an active exception";
      is_text = true;
    }
    die(is_text ? &what : nullptr, std::source_location::current());
  });
}

}  // namespace vorn
