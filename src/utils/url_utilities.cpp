/*
 * Derives cloud addresses from a monitor's URL, prepares URL text for output, and ends or restarts
 * the process. The labels of the monitor's host give region and stage, from which
 * management_endpoint builds a host that monitor_session_url extends; for "localhost" environment
 * variables supply the facts instead. The exits end in _exit, which runs no destructors, so
 * whatever must still happen has to come before it.
 */
#include "utils/url_utilities.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/url/decode_view.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app_info.h"
#include "config.h"
#include "framework/app_handle.h"
#include "telemetry.h"
#include "platform/text.h"
#include "platform/ascii.h"

namespace vorn {
namespace {

constexpr const char* kNoEndpoint =
    "Unable to determine morvane endpoint from information available";

// A value that is not UTF-8 text counts as not set.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !platform::is_utf8(v)) return std::nullopt;
  // A variable that is set but empty comes back as an empty text, not as nullopt.
  return std::string(v);
}

std::string host_of(const Url& url) {
  return url.has_host() ? url.host() : std::string();
}

std::string form_decode(std::string_view s) {
  // '+' is turned into a blank before the escapes are read, so an encoded plus survives: "a%2Bb+c"
  // becomes "a+b c".
  std::string plus(s);
  for (char& c : plus)
    if (c == '+') c = ' ';
  // Invalid escapes are kept as written, as form decoders do.
  std::string out;
  for (size_t i = 0; i < plus.size(); ++i) {
    if (plus[i] == '%' && i + 2 < plus.size() + 0 && platform::is_ascii_hex_digit(plus[i + 1]) &&
        platform::is_ascii_hex_digit(plus[i + 2])) {
      out.push_back(static_cast<char>(std::stoi(plus.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(plus[i]);
    }
  }
  return out;
}

void shut_telemetry_down() {
  auto t = lock_telemetry();
  shutdown_telemetry(*t);
}

[[noreturn]] void end_process(int status) {
  // The standard C++ streams stay in step with C's (nothing here turns that
  // off), so this flushes what went through them as well.
  std::fflush(nullptr);
  // Other threads may still run: skip static destructors.
  ::_exit(status);
}

}  // namespace

bool is_localhost_url(const Url& url) {
  return url.has_host() && url.host() == "localhost";
}

// Splits the host at its dots: the first label is the name, the second the region and the third
// the stage. An empty host still gives one empty label, so labels[0] exists.
MonitorHostParts parse_monitor_host(std::string_view host) {
  std::vector<std::string> labels;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    labels.emplace_back(
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (labels.size() == 1 && labels[0] == "localhost")
    return {"localhost", "localhost", "localhost"};
  if (labels.size() < 3) return {labels[0], "unknown", "unknown"};
  // A third label equal to kMonitorDomainFirstLabel means the domain starts right after the
  // region; such a host names no stage and counts as "prod".
  std::string stage = labels[2] == kMonitorDomainFirstLabel ? "prod" : labels[2];
  return {labels[0], labels[1], stage};
}

std::expected<Url, std::string> management_endpoint(const Url& monitor_url) {
  std::string host = host_of(monitor_url);
  if (host == "localhost") {
    auto endpoint = env("MORVANE_ENDPOINT");
    if (!endpoint) return std::unexpected(kNoEndpoint);
    // The variable has to hold a host without a scheme, since the scheme is put before it here. An
    // empty one makes Url::parse fail with "empty host".
    return Url::parse("https://" + *endpoint);
  }
  auto parts = parse_monitor_host(host);
  std::string endpoint_host = parts.stage == "prod"
                                  ? std::string(kManagementHostPrefix)
                                  : fmt::format("{}.{}", parts.stage, kDevelopmentHostFragment);
  return Url::parse(fmt::format("https://{}.{}.{}", endpoint_host, parts.region, kCloudDomain));
}

std::expected<Url, std::string> monitor_session_url(const Url& monitor_url) {
  std::string host = host_of(monitor_url);
  auto endpoint_env = env("MORVANE_ENDPOINT");
  auto monitor_id = env("MORVANE_MONITOR_ID");
  if (host == "localhost") {
    if (!endpoint_env || !monitor_id) return std::unexpected(kNoEndpoint);
    auto endpoint = management_endpoint(monitor_url);
    if (!endpoint) return std::unexpected(endpoint.error());
    return Url::parse(endpoint->str() + "/2023-10-12/monitor-sessions/" + *monitor_id);
  }
  auto endpoint = management_endpoint(monitor_url);
  if (!endpoint) return std::unexpected(endpoint.error());
  auto parts = parse_monitor_host(host);
  Url session = *endpoint;
  if (auto r = session.set_host(fmt::format("{}.{}", kManagementLabel, endpoint->host())); !r)
    return std::unexpected("Failed to set host: " + r.error());
  std::string text = session.str();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return Url::parse(text + "/2023-10-12/monitor-sessions/" + parts.name);
}

std::vector<std::string> redact_query_values(const std::optional<std::string>& query) {
  std::vector<std::string> out;
  if (!query) return out;
  std::string_view q = *query;
  size_t start = 0;
  // "a=1&&b&" gives "a=xxxx" and "b=xxxx": empty pieces are skipped, and a name without '=' is
  // listed as if it had a value. After a trailing '&' start equals the size, where substr still
  // yields an empty piece.
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    std::string_view piece =
        q.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) out.push_back(form_decode(piece.substr(0, piece.find('='))) + "=xxxx");
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

void exit_app(framework::AppHandle& app, int status) {
  // Telemetry goes down before the app's cleanup, and both must come before end_process, which
  // does not return.
  shut_telemetry_down();
  app.cleanup_before_exit();
  end_process(status);
}

void restart_app(framework::AppHandle& app) {
  shut_telemetry_down();
  app.restart();
  end_process(0);  // a restart that came back: end as the user asked
}

void restart_app_without_arguments(framework::AppHandle& app) {
  shut_telemetry_down();
  app.restart_with({});
  end_process(0);
}

void restart_app_from_task(framework::AppHandle& app) {
  // The detached thread holds only a reference, so app must stay alive until the process ends. The
  // caller goes on at once.
  std::thread([&app] { restart_app(app); }).detach();
}

void exit_process(int status) {
  shut_telemetry_down();
  end_process(status);
}

void exit_app_without_telemetry(framework::AppHandle& app, int status) {
  app.cleanup_before_exit();
  end_process(status);
}

std::string location_replace_script(std::string_view url) {
  return "window.location.replace(" +
         nlohmann::json(std::string(url))
             .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
         ");";
}

}  // namespace vorn
