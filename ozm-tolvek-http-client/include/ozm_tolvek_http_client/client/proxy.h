// Which destinations go through a proxy, and with what authorization.
//
//   ProxyMatcher m = proxy_config_into_matcher(ProxyConfig::from_environment());
//   if (auto via = m.intercept(request.uri)) {      // nullopt: connect directly
//     connect_to(via->host(), via->port());          // CONNECT for https destinations
//     if (auto basic = via->basic_auth()) add("proxy-authorization", *basic);
//   }
//
// Rules beyond the usual environment ones, because requests here can carry
// secrets: loopback, `localhost` and link-local destinations never go through
// a proxy (the container and instance-metadata credentials are fetched from
// such addresses, and their tokens must not reach a proxy in the clear); a
// proxy URL of another scheme than http or https counts as unset; NO_PROXY
// entries match without regard to ASCII case; credentials are kept
// percent-encoded in the proxy URL and decoded only for the Basic value.
// No Debug form shows a proxy password.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_http_client::client::proxy {

using ozm_tolvek_runtime_api::Uri;
using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kTarget = "ozm_tolvek_http_client::client::proxy";

struct ProxyAuth {
  std::string user;
  std::string password;
  void debug(DebugWriter& w) const {
    w.record("ProxyAuth").field("user", user).field_raw("password", "** redacted **").finish();
  }
};

// The proxy choice a connector is built with.
class ProxyConfig {
 public:
  enum class Kind { FromEnvironment, Http, Https, All, Disabled };
  static ProxyConfig from_environment() { return ProxyConfig(Kind::FromEnvironment); }
  static ProxyConfig disabled() { return ProxyConfig(Kind::Disabled); }
  // One proxy for `http` destinations, `https` ones, or both.
  static ProxyConfig http(Uri uri, std::optional<ProxyAuth> auth = std::nullopt,
                          std::optional<std::string> no_proxy = std::nullopt);
  static ProxyConfig https(Uri uri, std::optional<ProxyAuth> auth = std::nullopt,
                           std::optional<std::string> no_proxy = std::nullopt);
  static ProxyConfig all(Uri uri, std::optional<ProxyAuth> auth = std::nullopt,
                         std::optional<std::string> no_proxy = std::nullopt);

  Kind kind() const { return kind_; }
  const Uri* uri() const { return uri_ ? &*uri_ : nullptr; }
  const std::optional<ProxyAuth>& auth() const { return auth_; }
  const std::optional<std::string>& no_proxy() const { return no_proxy_; }
  void debug(DebugWriter& w) const;

 private:
  explicit ProxyConfig(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<Uri> uri_;
  std::optional<ProxyAuth> auth_;
  std::optional<std::string> no_proxy_;
};

// A parsed proxy URL: scheme http or https, host, port (default 80 or 443)
// and the credentials it carried, percent-decoded.
class ProxyUrl {
 public:
  // Nullopt for an empty text, another scheme, or a URL that does not parse.
  static std::optional<ProxyUrl> parse(std::string_view text);
  bool is_https() const { return https_; }
  // Without brackets for an IPv6 literal.
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // "http://host:port", without credentials.
  const std::string& uri() const { return uri_; }
  // "Basic <base64 of user:password>" when the URL held credentials.
  const std::optional<std::string>& basic_auth() const { return basic_; }
  // Intercept { uri: "http://proxy:3128", auth: Some(Sensitive) }
  void debug(DebugWriter& w) const;

 private:
  bool https_ = false;
  std::string host_;
  std::uint16_t port_ = 0;
  std::string uri_;
  std::optional<std::string> basic_;
};
using Intercept = ProxyUrl;

// One NO_PROXY entry.
struct NoProxyEntry {
  enum class Kind { Address, Range, Domain } kind = Kind::Domain;
  std::array<std::uint8_t, 16> address{};  // IPv4 in the first 4 bytes
  bool v6 = false;
  unsigned prefix = 0;  // bits, for ranges
  std::string domain;   // as written
};

// The NO_PROXY list: split at ",", entries trimmed, empty ones skipped.
std::vector<NoProxyEntry> parse_no_proxy(std::string_view text);

struct MatcherSettings {
  std::string all, http, https, no;
  bool is_cgi = false;
  // The environment variables each text came from, for warnings.
  std::string_view all_from = "ALL_PROXY", http_from = "HTTP_PROXY", https_from = "HTTPS_PROXY";
};

// The settings of the process environment: upper-case name first, a set
// variable ends the search even when empty, non-UTF-8 values count as unset.
MatcherSettings settings_from_environment();

class ProxyMatcher {
 public:
  // A proxy text that does not parse or has another scheme is dropped with
  // one WARN naming its variable.
  static ProxyMatcher build(const MatcherSettings& settings);
  // The proxy for this destination, or nullopt to connect directly.
  std::optional<Intercept> intercept(const Uri& destination) const;
  bool intercepts_nothing() const { return !http_ && !https_; }
  void debug(DebugWriter& w) const;

 private:
  bool bypass(std::string_view host) const;
  std::optional<Intercept> http_, https_;
  std::vector<NoProxyEntry> no_proxy_;
};

ProxyMatcher proxy_config_into_matcher(const ProxyConfig& config);

// The proxy URL with the credentials in its authority, percent-encoded.
// Credentials already in the URL win; a text without "://" is returned as it
// is.
std::string proxy_url_with_credentials(const Uri& uri, const std::optional<ProxyAuth>& auth);

// The host of a URI's authority: user information and port dropped,
// brackets of an IPv6 literal removed. Nullopt without an authority.
std::optional<std::string_view> uri_host(const Uri& uri);

}  // namespace ozm_tolvek_http_client::client::proxy
