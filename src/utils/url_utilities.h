// From a monitor URL to the service's management addresses, URLs fit for
// the log, and the orderly ways out of the process.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/url.h"

namespace framework {
class AppHandle;
}

namespace vorn {

struct MonitorHostParts {
  std::string name;
  std::string region;
  std::string stage;  // "prod", a development stage, "localhost" or "unknown"
  bool operator==(const MonitorHostParts&) const = default;
};

bool is_localhost_url(const Url& url);
MonitorHostParts parse_monitor_host(std::string_view host);
// MORVANE_ENDPOINT serves a localhost monitor.
std::expected<Url, std::string> management_endpoint(const Url& monitor_url);
// MORVANE_ENDPOINT and MORVANE_MONITOR_ID serve a localhost monitor.
std::expected<Url, std::string> monitor_session_url(const Url& monitor_url);
// Each pair of the query as "<name>=xxxx": values never reach the log.
std::vector<std::string> redact_query_values(const std::optional<std::string>& query);
// The script that makes the page replace its location with `url`, so the
// page left stays out of the history: `window.location.replace("<url>");`.
// The literal is ASCII with every quote and backslash escaped, so no
// character of the URL can end it or the statement.
std::string location_replace_script(std::string_view url);

// Shut telemetry down (waiting for its sender), then end the process.
[[noreturn]] void exit_app(framework::AppHandle& app, int status);
[[noreturn]] void restart_app(framework::AppHandle& app);
// The same without this start's arguments: no sign-in subcommand.
[[noreturn]] void restart_app_without_arguments(framework::AppHandle& app);
// restart_app on a plain thread of its own, for a caller on a runtime
// worker, which cannot wait for the telemetry sender; returns at once.
void restart_app_from_task(framework::AppHandle& app);
[[noreturn]] void exit_process(int status);
// For when another instance takes over: no wait for telemetry.
[[noreturn]] void exit_app_without_telemetry(framework::AppHandle& app, int status);

}  // namespace vorn
