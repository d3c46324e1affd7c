// The process-wide telemetry state. Every operation runs on the guard that
// `lock_telemetry` returns; take the lock, call one operation, let it go:
//
//   { auto t = vorn::lock_telemetry(); vorn::send_app_start_event(*t); }
//
// Events recorded before `configure_telemetry` are buffered; after it they
// are sent when telemetry is enabled and started, else dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vorn {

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
  std::string metadata;
  std::string details;
};

struct AppMonitor {
  std::string id;
  std::string version = "1.0.0";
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
  bool enabled = false;
  bool started = false;
  bool buffering = true;
};

class TelemetryGuard {
 public:
  TelemetryGuard(std::unique_lock<std::mutex> lock, Telemetry& t) : lock_(std::move(lock)), t_(&t) {}
  Telemetry& operator*() const { return *t_; }
  Telemetry* operator->() const { return t_; }

 private:
  std::unique_lock<std::mutex> lock_;
  Telemetry* t_;
};

TelemetryGuard lock_telemetry();
Telemetry new_telemetry();

// A random version-4 UUID, lower-case 8-4-4-4-12.
std::string new_uuid_v4();

std::string telemetry_endpoint(const std::optional<std::string>& region);
void set_telemetry_region(Telemetry& t, const std::string& region);
void set_telemetry_monitor_id(Telemetry& t, const std::string& monitor_id);
void set_telemetry_morvane_version(Telemetry& t, const std::string& version);
std::string telemetry_user_type(const Telemetry& t);
void set_telemetry_enabled(Telemetry& t, bool enabled);
void configure_telemetry(Telemetry& t, const std::string& app_version, const std::string& user_id,
                         bool enabled);

void record_event(Telemetry& t, const std::string& event_type, std::string details);
void send_error_event(Telemetry& t, ErrorEvent event);
void send_app_start_event(Telemetry& t);
void send_app_login_event(Telemetry& t);
void send_buffered_events(Telemetry& t);

// Ends sending: events recorded afterwards are not sent.
void shutdown_telemetry(Telemetry& t);

}  // namespace vorn
