/*
 * Decides whether a URL belongs to the embedded interface or to a monitor page. is_url_trusted
 * parses the text and passes it to check_trusted_url, which accepts the interface's scheme or host
 * first and otherwise needs a monitor host, https and no port.
 */
#include "commands/trusted_url.h"

#include <boost/url/host_type.hpp>

#include "app_info.h"
#include "localization.h"
#include "platform/ascii.h"

namespace vorn::commands {
namespace {

bool valid_label(std::string_view label) {
  if (label.empty() || !platform::is_ascii_alnum(label.front()) ||
      !platform::is_ascii_alnum(label.back()))
    return false;
  for (std::size_t i = 0; i < label.size(); ++i) {
    char c = label[i];
    if (platform::is_ascii_alnum(c)) continue;
    // The first character is known to be a letter or digit, so a hyphen has i of at least 1 and
    // label[i - 1] exists. "a-b" passes; "a--b" fails at i = 2.
    if (c != '-' || label[i - 1] == '-') return false;
  }
  return true;
}

}  // namespace

bool is_monitor_host(std::string_view host) {
  std::string_view domain = kMonitorDomain;
  // The shortest match has a one-character label and a dot before the domain, hence the 2.
  if (host.size() < domain.size() + 2) return false;
  std::string_view tail = host.substr(host.size() - domain.size());
  if (!platform::ascii_iequals(tail, domain)) return false;
  std::string_view labels = host.substr(0, host.size() - domain.size());
  if (labels.back() != '.') return false;
  labels.remove_suffix(1);
  while (true) {
    std::size_t dot = labels.find('.');
    if (!valid_label(labels.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    labels.remove_prefix(dot + 1);
  }
}

std::expected<std::string, std::string> check_trusted_url(const Url& url) {
  std::string host;
  // An IP address leaves `host` empty, which the monitor rule then refuses.
  if (url.has_host() && url.raw().host_type() == boost::urls::host_type::name) host = url.host();
  if (platform::ascii_iequals(url.scheme(), kAssetScheme)) return host;
  if (platform::ascii_iequals(host, kAssetHost)) return host;
  if (!is_monitor_host(host)) return std::unexpected(std::string(kInvalidMonitorUrl));
  if (url.scheme() != "https") return std::unexpected(std::string(kInvalidMonitorUrl));
  if (url.port()) return std::unexpected(std::string(kInvalidMonitorUrl));
  return host;
}

std::expected<void, std::string> is_url_trusted(const IsURLTrusted& input) {
  auto url = Url::parse(input.url);
  if (!url) return std::unexpected(translate(current_locale(), "error.invalid-url"));
  if (auto r = check_trusted_url(*url); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace vorn::commands
