// The process-wide telemetry state. Every operation runs on the guard that
// `lock_telemetry` returns; take the lock, call one operation, let it go:
//
//   { auto t = vorn::lock_telemetry(); vorn::start_telemetry(*t); }      // first thing
//   { auto t = vorn::lock_telemetry(); vorn::send_app_start_event(*t); }
//   { auto t = vorn::lock_telemetry(); vorn::shutdown_telemetry(*t); }   // on the way out
//
// Events recorded before `configure_telemetry` are buffered; after it they
// are sent when telemetry is enabled and started, else dropped. One sender
// task on the async runtime posts them one per request, in order, to the
// endpoint of the current region (in a test build MORVANE_TEST_TELEMETRY_ENDPOINT,
// when set, replaces it: test_hooks.h). Recording never waits for the network.
//
// The panic path uses `try_lock_telemetry_for`: it never waits on a lock
// its own thread holds, nor longer than it is told.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
template <typename T>
class JoinHandle;
}  // namespace platform

namespace vorn {

// The bound of one POST, connection included, on every path: an event
// recorded before the run knows whether it goes on to the window (the
// first start's warnings) keeps it when the run does.
inline constexpr std::chrono::milliseconds kWindowPostTimeout{5000};
// On the command-line paths (`get-credentials` and the rest), whose callers
// wait for the process to end before each of their requests, the exit waits
// no longer than this for telemetry in all: a POST still in flight then is
// cut, and what is queued behind it gets no time of its own
// (`use_command_line_post_bounds`). A run that goes on to the window waits
// for every queued event (`use_window_post_bounds`, also the default).
inline constexpr std::chrono::milliseconds kCommandLineExitWait{200};

struct TelemetrySenderState;

struct Metadata {
  std::string service = "yvb";
  std::string stage = "prod";
  std::string os;
  std::string os_version;
  std::string webview_version = "None";
  std::string yvb_version = "0.0.0";
  std::string version = "1.0.0";
  std::string user_type = "customers";
  std::string monitor_id;
  std::string morvane_version;
};

struct Event {
  std::string name;
  std::string id;
  std::uint64_t timestamp = 0;
  std::string metadata;  // JSON text of Metadata
  std::string details;   // JSON text, by event type
};

struct AppMonitor {
  std::string id;
  std::string version = "1.0.0";
};

struct UserDetails {
  std::string user_id;
  std::string session_id;
};

// The body of one POST.
struct Payload {
  std::string batch_id;
  AppMonitor app_monitor_details;
  UserDetails user_details;
  std::vector<Event> rum_events;
};

struct TelemetryMessage {
  std::string user_id;
  std::string endpoint;
  std::string session_id;
  std::string app_monitor_id;
  std::string app_monitor_version;
  Event event;
  bool shutdown = false;
};

// What the caller of `send_error_event` passes; `type` defaults to "error".
struct ErrorEvent {
  std::string message;
  std::optional<std::string> type;
};

struct Telemetry {
  // Hands a message to the sender task; false when the channel is closed.
  std::function<bool(TelemetryMessage)> sender;
  std::deque<TelemetryMessage> buffer;
  std::string user_id = "00000000-0000-0000-0000-000000000000";
  std::string endpoint;
  std::string session_id;
  AppMonitor app_monitor;
  Metadata metadata;
  // The sender task; stays after shutdown.
  std::shared_ptr<platform::JoinHandle<void>> sender_task;
  bool enabled = false;
  bool started = false;
  bool buffering = true;
  // The bound of one POST, connection included (see kWindowPostTimeout).
  std::chrono::milliseconds post_timeout = kWindowPostTimeout;
  // The exit's whole wait, when it is bounded as a whole (the command line).
  std::optional<std::chrono::milliseconds> exit_wait;
  // What the sender task reads of the bounds above and how far it got; made
  // with the task.
  std::shared_ptr<TelemetrySenderState> sender_state;
  // Messages wait in `held_back`, and no sender starts, until
  // `release_telemetry_sends`.
  bool held = false;
  std::deque<TelemetryMessage> held_back;
};

class TelemetryGuard {
 public:
  TelemetryGuard(std::unique_lock<std::timed_mutex> lock, Telemetry& t);
  TelemetryGuard(TelemetryGuard&& other) noexcept;
  TelemetryGuard& operator=(TelemetryGuard&&) = delete;
  ~TelemetryGuard();
  Telemetry& operator*() const { return *t_; }
  Telemetry* operator->() const { return t_; }

 private:
  std::unique_lock<std::timed_mutex> lock_;
  Telemetry* t_;
};

TelemetryGuard lock_telemetry();
// nullopt when this thread already holds the lock, or it is not free in time.
std::optional<TelemetryGuard> try_lock_telemetry_for(std::chrono::milliseconds timeout);
bool telemetry_locked_by_this_thread();
Telemetry new_telemetry();

// A random version-4 UUID, lower-case 8-4-4-4-12.
std::string new_uuid_v4();

std::string telemetry_endpoint(const std::optional<std::string>& region);
// A region that is not a plain region name leaves the endpoint as it is.
void set_telemetry_region(Telemetry& t, const std::string& region);
void set_telemetry_monitor_id(Telemetry& t, const std::string& monitor_id);
void set_telemetry_morvane_version(Telemetry& t, const std::string& version);
std::string telemetry_user_type(const Telemetry& t);
void set_telemetry_enabled(Telemetry& t, bool enabled);
// From here on the exit's whole wait for the queue is kCommandLineExitWait;
// a POST in flight at its end is cut and logged as failed.
void use_command_line_post_bounds(Telemetry& t);
// From here on the exit waits for every queued event, each within its
// POST's bound; a POST already in flight keeps going under that bound.
void use_window_post_bounds(Telemetry& t);
void configure_telemetry(Telemetry& t, const std::string& app_version, const std::string& user_id,
                         bool enabled);
// Until the run knows whether it goes on to the window, what is to be sent
// waits and no sender task starts: the start's runtime, of the calling
// thread, is never left with one that the window's threaded runtime would
// have to take over. Released by `release_telemetry_sends` (the window) or
// by `shutdown_telemetry` (the exit), which sends it as ever.
void hold_telemetry_sends(Telemetry& t);
void release_telemetry_sends(Telemetry& t);

// Whole seconds since the Unix epoch; a clock that reads earlier is fatal.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

void record_event(Telemetry& t, const std::string& event_type, std::string details);
void send_error_event(Telemetry& t, ErrorEvent event);
void send_app_start_event(Telemetry& t);
void send_app_login_event(Telemetry& t);
void send_buffered_events(Telemetry& t);

// Sets the user type from USER_TYPE; the sender task starts with the first
// message handed to it (a run that records nothing starts no thread). Nothing
// when already started.
void start_telemetry(Telemetry& t);
// Ends sending: what was held is released, the task posts what was queued
// before, then ends, and this waits for it (plain threads only: a runtime
// worker cannot wait). Every
// POST ends within `post_timeout`, so a hanging endpoint holds up the exit
// only that long per event (on the command-line paths `exit_wait` in all);
// an event whose POST failed, timed out or was cut is logged and dropped. A task that
// finishes no POST within a bound (a runtime that cannot run it) is given up
// on. Events recorded afterwards are not sent.
void shutdown_telemetry(Telemetry& t);

// Wire forms: compact JSON, keys in declaration order, invalid UTF-8 replaced.
std::string metadata_json(const Metadata& m);
std::string payload_json(const Payload& p);
Payload make_payload(const TelemetryMessage& m);
// The log form: `Payload { batch_id: "...", ... }`.
std::string debug_string(const Payload& p);

}  // namespace vorn
