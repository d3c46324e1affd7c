#include "telemetry.h"

#include <sys/random.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app_info.h"
#include "logging.h"

namespace vorn {
namespace {

constexpr const char* kAppMonitorId = "5b0c43a2-6f1e-4d7a-9c1b-2e8f4a7d3c60";
constexpr const char* kTarget = "vorn::telemetry";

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
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string new_uuid_v4() {
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

Telemetry new_telemetry() {
  Telemetry t;
  t.endpoint = telemetry_endpoint(std::nullopt);
  t.session_id = new_uuid_v4();
  t.app_monitor.id = kAppMonitorId;
  struct utsname u {};
  if (uname(&u) == 0) {
    t.metadata.os = u.sysname;
    t.metadata.os_version = u.release;
  }
  return t;
}

TelemetryGuard lock_telemetry() {
  static std::mutex mutex;
  static Telemetry telemetry = new_telemetry();
  return TelemetryGuard(std::unique_lock(mutex), telemetry);
}

std::string telemetry_endpoint(const std::optional<std::string>& region) {
  return fmt::format("https://{}.{}.{}.{}/2023-10-12/telemetry", kManagementLabel, kManagementHostPrefix,
                     region.value_or("us-west-2"), kCloudDomain);
}

void set_telemetry_region(Telemetry& t, const std::string& region) { t.endpoint = telemetry_endpoint(region); }
void set_telemetry_monitor_id(Telemetry& t, const std::string& id) { t.metadata.monitor_id = id; }
void set_telemetry_morvane_version(Telemetry& t, const std::string& v) { t.metadata.morvane_version = v; }
std::string telemetry_user_type(const Telemetry& t) { return t.metadata.user_type; }
void set_telemetry_enabled(Telemetry& t, bool enabled) { t.enabled = enabled; }

void configure_telemetry(Telemetry& t, const std::string& app_version, const std::string& user_id, bool enabled) {
  t.metadata.yvb_version = app_version;
  t.user_id = user_id;
  t.enabled = enabled;
  t.buffering = false;
  if (t.enabled && t.started)
    send_buffered_events(t);
  else
    t.buffer.clear();
}

void record_event(Telemetry& t, const std::string& event_type, std::string details) {
  Event e;
  e.name = event_type;
  e.id = new_uuid_v4();
  auto since = std::chrono::system_clock::now().time_since_epoch();
  e.timestamp = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  e.metadata = metadata_json(t.metadata);
  e.details = std::move(details);
  TelemetryMessage m{t.user_id, t.endpoint, t.session_id, t.app_monitor.id, t.app_monitor.version,
                     std::move(e), false};
  if (t.buffering) {
    t.buffer.push_back(std::move(m));
  } else if (t.enabled && t.started) {
    if (!t.sender || !t.sender(std::move(m)))
      log::error(kTarget, "Telemetry - Error sending event to receiver. error:sending on a closed channel");
  }
}

void send_error_event(Telemetry& t, ErrorEvent event) {
  nlohmann::ordered_json j;
  j["type"] = event.type.value_or("error");
  j["message"] = std::move(event.message);
  j["version"] = "1.0.0";
  record_event(t, "com.zentari.rum.js_error_event",
               j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void send_app_start_event(Telemetry& t) { record_event(t, "com.zentari.rum.app_start_event", "{}"); }
void send_app_login_event(Telemetry& t) { record_event(t, "com.zentari.rum.app_login_event", "{}"); }

void send_buffered_events(Telemetry& t) {
  while (!t.buffer.empty()) {
    TelemetryMessage m = std::move(t.buffer.front());
    t.buffer.pop_front();
    if (!t.sender || !t.sender(std::move(m)))
      log::error(kTarget, "Telemetry - Error sending buffered event to receiver. error:sending on a closed channel");
  }
}

void shutdown_telemetry(Telemetry& t) { t.started = false; }

}  // namespace vorn
