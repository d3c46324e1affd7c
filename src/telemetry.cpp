#include "telemetry.h"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_info.h"
#include "logging.h"
#include "panic.h"
#include "platform/async_runtime.h"
#include "net/http_client.h"
#include "utils/validation.h"
#include "platform/os_info.h"
#include "platform/text.h"
#include "test_hooks.h"

#ifndef MORVANE_WEBKIT_VERSION
#define MORVANE_WEBKIT_VERSION "None"
#endif

namespace vorn {
namespace {

constexpr const char* kAppMonitorId = "5b0c43a2-6f1e-4d7a-9c1b-2e8f4a7d3c60";
constexpr const char* kTarget = "vorn::telemetry";
constexpr const char* kClosedSend = "sending on a closed channel";
// A post that did not get through is logged at error level, but the line
// does not open the log file by itself: a short command-line run
// (`--version`, `get-credentials`) on a machine that cannot reach the
// endpoint must still leave no log file. A run that goes on to the window
// writes the line with the rest when its file opens.
template <typename... Args>
void delivery_error(fmt::format_string<Args...> f, Args&&... args) {
  auto logger = installed_logger();
  if (!logger) return;
  std::string line =
      format_log_line(std::chrono::system_clock::now(), current_thread_number(), LogLevel::Error,
                      kTarget, fmt::format(f, std::forward<Args>(args)...));
  // Handed over as a queued line: only an error-kind hand-over opens the file.
  logger->log_line(LogLevel::Info, std::move(line));
}

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json event_object(const Event& e) {
  nlohmann::ordered_json j;
  j["type"] = e.name;
  j["id"] = e.id;
  j["timestamp"] = e.timestamp;
  j["metadata"] = e.metadata;
  j["details"] = e.details;
  return j;
}

std::string debug_string(const Event& e) {
  return fmt::format("Event {{ name: {}, id: {}, timestamp: {}, metadata: {}, details: {} }}",
                     platform::debug_quoted(e.name), platform::debug_quoted(e.id), e.timestamp,
                     platform::debug_quoted(e.metadata), platform::debug_quoted(e.details));
}

std::atomic<std::thread::id>& lock_owner() {
  static std::atomic<std::thread::id> owner;
  return owner;
}

std::timed_mutex& telemetry_mutex() {
  static std::timed_mutex m;
  return m;
}

Telemetry& telemetry_instance() {
  static Telemetry t = new_telemetry();
  return t;
}

// Some room beyond a POST's own bound for a busy machine to run the task.
constexpr std::chrono::milliseconds kSchedulingRoom{1000};

}  // namespace

// What the sender task shares with the exit; the task never takes the lock.
struct TelemetrySenderState {
  std::atomic<std::int64_t> post_timeout_ms;
  // Steady-clock nanoseconds at which a bounded exit stops waiting; 0: none.
  std::atomic<std::int64_t> drain_by_ns{0};
  std::atomic<std::int64_t> exit_wait_ms{0};
  std::atomic<std::uint64_t> posts_finished{0};
  // Told once when a bounded exit begins, so that a POST in flight learns it.
  std::shared_ptr<platform::Channel<bool>> exit_begun = platform::Channel<bool>::make();
};

namespace {

// Ends when a bounded exit's wait runs out; cancelled when the POST it races
// ends first.
platform::Task<void> exit_wait_over(std::shared_ptr<TelemetrySenderState> state) {
  TelemetrySenderState* st = state.get();  // a raw pointer: the coroutine rule
  for (;;) {
    if (std::int64_t by = st->drain_by_ns.load(); by != 0) {
      auto left = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(by)) -
                  std::chrono::steady_clock::now();
      if (left > std::chrono::nanoseconds::zero()) co_await platform::sleep_for(left);
      co_return;
    }
    if (!co_await st->exit_begun->receive()) co_return;  // cancelled: the POST ended
  }
}

platform::Task<void> run_telemetry_sender(std::shared_ptr<platform::Channel<TelemetryMessage>> rx,
                                          std::shared_ptr<TelemetrySenderState> state) {
  log::info(kTarget, "Telemetry - started task thread");
  // Made with the first POST: a run that posts nothing never sets up TLS.
  std::optional<net::HttpClient> client;
  for (;;) {
    auto next = co_await rx->receive();
    if (!next) {
      log::error(kTarget,
                 "Telemetry - Receiver encountered error while receiving payload. error:{}",
                 to_string(next.error()));
      break;  // nothing can arrive any more
    }
    TelemetryMessage m = std::move(*next);
    if (m.shutdown) break;
    Payload p = make_payload(m);
    if (QueueLogger::enabled(LogLevel::Trace))
      log::at(LogLevel::Trace, kTarget, "Sending telemetry event. {}", debug_string(p));
    if (!client) client.emplace();
    net::HttpRequest req;
    req.method = "POST";
    req.url = m.endpoint;
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = payload_json(p);
    // Each POST is bounded, so the exit, which waits for the queue, is too;
    // a bounded exit cuts the one in flight.
    req.timeout = std::chrono::milliseconds(state->post_timeout_ms.load());
    auto sending = platform::first_of(client->send(std::move(req)), exit_wait_over(state));
    auto sent = co_await std::move(sending);
    state->posts_finished.fetch_add(1);
    std::optional<net::HttpResult> cut;
    if (sent.index() == 1) {
      net::HttpError error{net::HttpError::Kind::Timeout,
                           fmt::format("no answer before the exit's wait of {} ms ran out",
                                       state->exit_wait_ms.load())};
      cut.emplace(std::unexpected(std::move(error)));
    }
    const net::HttpResult& r = cut ? *cut : std::get<0>(sent);
    // Any status counts as delivered; only a failed exchange is logged.
    if (!r)
      delivery_error(
          "Telemetry - RUM post call received error response. url:{} payload:{} error:{}",
          m.endpoint, debug_string(p), r.error().message());
  }
  rx->close();
}

// Hands `m` to the sender task, which starts with the first message: a run
// that records no event, such as a credential_process call, starts no task
// and no HTTP client.
bool hand_over(Telemetry& t, TelemetryMessage m) {
  if (t.held) {
    if (!t.started) return false;
    t.held_back.push_back(std::move(m));
    return true;
  }
  if (!t.sender) {
    if (!t.started) return false;
    auto channel = platform::Channel<TelemetryMessage>::make();
    t.sender_state = std::make_shared<TelemetrySenderState>();
    t.sender_state->post_timeout_ms.store(t.post_timeout.count());
    t.sender_task = std::make_shared<platform::JoinHandle<void>>(
        platform::runtime().spawn(run_telemetry_sender(channel, t.sender_state)));
    t.sender = [channel](TelemetryMessage m) { return channel->send(std::move(m)); };
  }
  return t.sender(std::move(m));
}

}  // namespace

TelemetryGuard::TelemetryGuard(std::unique_lock<std::timed_mutex> lock, Telemetry& t)
    : lock_(std::move(lock)), t_(&t) {
  lock_owner().store(std::this_thread::get_id());
}

TelemetryGuard::TelemetryGuard(TelemetryGuard&& other) noexcept
    : lock_(std::move(other.lock_)), t_(other.t_) {
  other.t_ = nullptr;
}

TelemetryGuard::~TelemetryGuard() {
  if (t_ != nullptr && lock_.owns_lock()) lock_owner().store(std::thread::id());
}

Telemetry new_telemetry() {
  Telemetry t;
  t.endpoint = telemetry_endpoint(std::nullopt);
  t.session_id = new_uuid_v4();
  t.app_monitor.id = kAppMonitorId;
  auto os = platform::os_info();
  t.metadata.os = os.name;
  t.metadata.os_version = os.version;
  t.metadata.webview_version = MORVANE_WEBKIT_VERSION;
  return t;
}

TelemetryGuard lock_telemetry() {
  Telemetry& t = telemetry_instance();
  return TelemetryGuard(std::unique_lock(telemetry_mutex()), t);
}

std::optional<TelemetryGuard> try_lock_telemetry_for(std::chrono::milliseconds timeout) {
  Telemetry& t = telemetry_instance();
  if (lock_owner().load() == std::this_thread::get_id()) return std::nullopt;
  std::unique_lock lock(telemetry_mutex(), std::defer_lock);
  if (!lock.try_lock_for(timeout)) return std::nullopt;
  return TelemetryGuard(std::move(lock), t);
}

bool telemetry_locked_by_this_thread() {
  return lock_owner().load() == std::this_thread::get_id();
}

std::string telemetry_endpoint(const std::optional<std::string>& region) {
  if (auto test = test_hooks::telemetry_endpoint()) return std::move(*test);
  return fmt::format("https://{}.{}.{}.{}/2023-10-12/telemetry", kManagementLabel,
                     kManagementHostPrefix, region.value_or("us-west-2"), kCloudDomain);
}

void set_telemetry_region(Telemetry& t, const std::string& region) {
  // The region becomes a label of the host name: nothing else may get in.
  if (!is_valid_region(region)) {
    log::warn(kTarget, "Telemetry - region is not valid, endpoint unchanged. region:{}", region);
    return;
  }
  t.endpoint = telemetry_endpoint(region);
}
void set_telemetry_monitor_id(Telemetry& t, const std::string& id) {
  t.metadata.monitor_id = id;
}
void set_telemetry_morvane_version(Telemetry& t, const std::string& v) {
  t.metadata.morvane_version = v;
}
std::string telemetry_user_type(const Telemetry& t) {
  return t.metadata.user_type;
}
void set_telemetry_enabled(Telemetry& t, bool enabled) {
  t.enabled = enabled;
}

void configure_telemetry(Telemetry& t, const std::string& app_version, const std::string& user_id,
                         bool enabled) {
  t.metadata.yvb_version = app_version;
  t.user_id = user_id;
  t.enabled = enabled;
  t.buffering = false;
  if (t.enabled && t.started)
    send_buffered_events(t);
  else
    t.buffer.clear();
}

std::string metadata_json(const Metadata& m) {
  nlohmann::ordered_json j;
  j["service"] = m.service;
  j["stage"] = m.stage;
  j["os"] = m.os;
  j["osVersion"] = m.os_version;
  j["webviewVersion"] = m.webview_version;
  j["yvbVersion"] = m.yvb_version;
  j["version"] = m.version;
  j["userType"] = m.user_type;
  j["monitorId"] = m.monitor_id;
  j["morvaneVersion"] = m.morvane_version;
  return dump(j);
}

std::string payload_json(const Payload& p) {
  nlohmann::ordered_json j;
  j["BatchId"] = p.batch_id;
  j["AppMonitorDetails"] = nlohmann::ordered_json{{"id", p.app_monitor_details.id},
                                                  {"version", p.app_monitor_details.version}};
  j["UserDetails"] = nlohmann::ordered_json{{"userId", p.user_details.user_id},
                                            {"sessionId", p.user_details.session_id}};
  auto events = nlohmann::ordered_json::array();
  for (const Event& e : p.rum_events) events.push_back(event_object(e));
  j["RumEvents"] = std::move(events);
  return dump(j);
}

Payload make_payload(const TelemetryMessage& m) {
  return Payload{new_uuid_v4(),
                 AppMonitor{m.app_monitor_id, m.app_monitor_version},
                 UserDetails{m.user_id, m.session_id},
                 {m.event}};
}

std::string debug_string(const Payload& p) {
  std::string events;
  for (const Event& e : p.rum_events) events += (events.empty() ? "" : ", ") + debug_string(e);
  return fmt::format(
      "Payload {{ batch_id: {}, app_monitor_details: AppMonitor {{ id: {}, version: {} }}, "
      "user_details: "
      "UserDetails {{ user_id: {}, session_id: {} }}, rum_events: [{}] }}",
      platform::debug_quoted(p.batch_id), platform::debug_quoted(p.app_monitor_details.id),
      platform::debug_quoted(p.app_monitor_details.version),
      platform::debug_quoted(p.user_details.user_id),
      platform::debug_quoted(p.user_details.session_id), events);
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  auto since = now.time_since_epoch();
  if (since.count() < 0) panic("Failed to get time elapsed since UNIX_EPOCH");
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

void record_event(Telemetry& t, const std::string& event_type, std::string details) {
  Event e;
  e.name = event_type;
  e.id = new_uuid_v4();
  e.timestamp = unix_seconds(std::chrono::system_clock::now());
  e.metadata = metadata_json(t.metadata);
  e.details = std::move(details);
  TelemetryMessage m{
      t.user_id,    t.endpoint, t.session_id, t.app_monitor.id, t.app_monitor.version,
      std::move(e), false};
  if (t.buffering) {
    t.buffer.push_back(std::move(m));
  } else if (t.enabled && t.started) {
    if (!hand_over(t, std::move(m)))
      log::error(kTarget, "Telemetry - Error sending event to receiver. error:{}", kClosedSend);
  }
}

void send_error_event(Telemetry& t, ErrorEvent event) {
  nlohmann::ordered_json j;
  j["type"] = event.type.value_or("error");
  j["message"] = std::move(event.message);
  j["version"] = "1.0.0";
  record_event(t, "com.zentari.rum.js_error_event", dump(j));
}

void send_app_start_event(Telemetry& t) {
  record_event(t, "com.zentari.rum.app_start_event", "{}");
}
void send_app_login_event(Telemetry& t) {
  record_event(t, "com.zentari.rum.app_login_event", "{}");
}

void send_buffered_events(Telemetry& t) {
  while (!t.buffer.empty()) {
    TelemetryMessage m = std::move(t.buffer.front());
    t.buffer.pop_front();
    if (!hand_over(t, std::move(m)))
      log::error(kTarget, "Telemetry - Error sending buffered event to receiver. error:{}",
                 kClosedSend);
  }
}

void start_telemetry(Telemetry& t) {
  if (t.started) return;
  const char* user_type = std::getenv("USER_TYPE");
  t.metadata.user_type =
      user_type != nullptr && platform::is_utf8(user_type) ? user_type : "customers";
  t.sender = nullptr;  // the task starts with the first message
  t.started = true;
  send_buffered_events(t);
}

void hold_telemetry_sends(Telemetry& t) {
  t.held = true;
}

void release_telemetry_sends(Telemetry& t) {
  if (!t.held) return;
  t.held = false;
  while (!t.held_back.empty()) {
    TelemetryMessage m = std::move(t.held_back.front());
    t.held_back.pop_front();
    if (!hand_over(t, std::move(m)))
      log::error(kTarget, "Telemetry - Error sending event to receiver. error:{}", kClosedSend);
  }
}

void shutdown_telemetry(Telemetry& t) {
  if (!t.started) return;
  release_telemetry_sends(t);
  t.started = false;
  TelemetryMessage m{t.user_id, t.endpoint, t.session_id, t.app_monitor.id, t.app_monitor.version,
                     Event{},   true};
  // No task was started when nothing was ever sent: nothing to end.
  if (t.sender && !t.sender(std::move(m)))
    log::error(kTarget, "Telemetry - Error sending shutdown event to receiver. error:{}",
               kClosedSend);
  if (t.sender_state && t.exit_wait) {
    auto by = std::chrono::steady_clock::now() + *t.exit_wait;
    t.sender_state->exit_wait_ms.store(t.exit_wait->count());
    t.sender_state->drain_by_ns.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(by.time_since_epoch()).count());
    t.sender_state->exit_begun->send(true);
  }
  log::info(kTarget, "Telemetry - waiting on task thread to complete");
  if (!t.sender_task) {
    log::info(kTarget, "Telemetry - task thread is complete");
    return;
  }
  // Each POST ends within its bound, and a bounded exit cuts them all at
  // its end; a task that finishes none in that time is not running at all,
  // and the exit goes on without it.
  std::uint64_t finished = t.sender_state ? t.sender_state->posts_finished.load() : 0;
  const auto step = t.exit_wait.value_or(t.post_timeout);
  for (;;) {
    auto ended = t.sender_task->wait_for(step + kSchedulingRoom);
    if (ended) {
      if (*ended)
        log::info(kTarget, "Telemetry - task thread is complete");
      else
        log::error(kTarget, "Telemetry - task thread completed with error. {}",
                   ended->error().message());
      return;
    }
    std::uint64_t now = t.sender_state ? t.sender_state->posts_finished.load() : 0;
    if (now == finished) {
      log::error(kTarget, "Telemetry - task thread completed with error. {}",
                 "no post finished in time");
      return;
    }
    finished = now;
  }
}

void use_command_line_post_bounds(Telemetry& t) {
  t.exit_wait = kCommandLineExitWait;
}

void use_window_post_bounds(Telemetry& t) {
  t.exit_wait.reset();
}

}  // namespace vorn
