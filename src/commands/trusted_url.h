// Which web addresses the program trusts: its own embedded interface and
// monitor pages served over HTTPS under the service's monitor domain.
//
//   auto host = vorn::commands::check_trusted_url(url);   // host text, or "Invalid Morvane Cloud URL"
//   if (!host) refuse(host.error());
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "utils/url.h"

namespace vorn::commands {

// The custom URI scheme under which the framework serves the embedded local
// interface (WebKitGTK registers it as a secure, local scheme); the
// interface's origin is kAssetOrigin.
inline constexpr std::string_view kAssetScheme = "morvane-app";
inline constexpr std::string_view kAssetOrigin = "morvane-app://localhost";
// The host under which the framework would serve the same interface over
// http or https. It must never be a name a monitor or any outside server can
// have, nor plain "localhost" (which local servers own).
inline constexpr std::string_view kAssetHost = "morvane-app.localhost";
// The base URL of the local interface as the webview gets it.
inline constexpr std::string_view kDesktopBaseUrl = "morvane-app://localhost/";

inline constexpr std::string_view kInvalidMonitorUrl = "Invalid Morvane Cloud URL";

// On success the URL's host in lower case ("" when the host is an IP address
// or absent).
std::expected<std::string, std::string> check_trusted_url(const Url& url);

// The host rule alone: "<label>.<label>....<monitor domain>", labels of ASCII
// letters and digits joined by single hyphens, letter case ignored.
bool is_monitor_host(std::string_view host);

struct IsURLTrusted {
  std::string url;
};
// null (success), the translated "error.invalid-url" text for text that is
// not a URL, or "Invalid Morvane Cloud URL" for an untrusted one.
std::expected<void, std::string> is_url_trusted(const IsURLTrusted& input);

}  // namespace vorn::commands
