/*
 * Decides whether a request to a destination goes through a proxy, and through which. The
 * environment and an explicit `ProxyConfig` are both turned into the same plain-text
 * `MatcherSettings`, which `ProxyMatcher::build` parses into at most one proxy per scheme and a
 * list of exceptions. `intercept` then picks the proxy by the destination's scheme and drops it
 * when `bypass` finds the host exempt. Credentials given apart from the URL are percent-encoded
 * into it and decoded again by `ProxyUrl::parse`, so one parser serves both sources.
 */
#include "ozm_tolvek_http_client/client/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "client/base64.h"
#include "ozm_tolvek_runtime_api/http/http_error.h"
#include "ozm_tolvek_types/event.h"
#include "platform/ascii.h"

namespace ozm_tolvek_http_client::client::proxy {

namespace ev = ozm_tolvek_types;

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::strchr(" \t\r\n", s.front())) s.remove_prefix(1);
  while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.remove_suffix(1);
  return s;
}

// Bytes in network order. An IPv4 address fills the first four and leaves the rest zero, so `v6`
// must be checked before two addresses are compared.
struct Ip {
  std::array<std::uint8_t, 16> bytes{};
  bool v6 = false;
};

std::optional<Ip> parse_ip(std::string_view text) {
  // 45 characters is the longest text of an IPv6 address, one with a dotted IPv4 tail. The copy
  // below gives `inet_pton` the terminating zero that a view lacks.
  if (text.empty() || text.size() > 45) return std::nullopt;
  std::string s(text);
  Ip ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
    ip.v6 = true;
    return ip;
  }
  return std::nullopt;
}

bool in_range(const Ip& ip, const std::array<std::uint8_t, 16>& net, unsigned prefix) {
  for (unsigned bit = 0; bit < prefix; ++bit) {
    const unsigned byte = bit / 8, mask = 0x80u >> (bit % 8);
    if ((ip.bytes[byte] & mask) != (net[byte] & mask)) return false;
  }
  return true;
}

// Loopback and link-local destinations, and `localhost`: the machine itself
// or its link, never a proxy's business.
bool always_direct(std::string_view host, const std::optional<Ip>& ip) {
  if (ip) {
    if (!ip->v6) return ip->bytes[0] == 127 || (ip->bytes[0] == 169 && ip->bytes[1] == 254);
    static const std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                       0, 0, 0, 0, 0, 0, 0, 1};
    if (ip->bytes == loopback) return true;
    // fe80::/10: the mask keeps the top two bits of the second byte, so fe80 through febf match.
    if (ip->bytes[0] == 0xfe && (ip->bytes[1] & 0xc0) == 0x80) return true;
    // An IPv4 address written as IPv6 (::ffff:a.b.c.d) is judged as IPv4.
    static const std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mapped.begin(), mapped.end(), ip->bytes.begin())) {
      Ip v4;
      std::copy(ip->bytes.begin() + 12, ip->bytes.end(), v4.bytes.begin());
      return always_direct({}, v4);
    }
    return false;
  }
  // "localhost." is the same name written as fully qualified.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return platform::ascii_iequals(host, "localhost") ||
         platform::ascii_iends_with(host, ".localhost");
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string percent_encode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, so a byte from 0x80 up gives a table index of 8 to 15 and not a negative
  // one. '@' (0x40) becomes "%40".
  for (unsigned char c : s) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = platform::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text: "%40" at the very end still decodes to 4 * 16 + 0 =
    // 64, '@', while a trailing "%4" is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Views into the authority that was split, which must outlive them. `port` is unset without a
// colon, but set and empty for "host:", which `parse_port` then refuses.
struct HostPort {
  std::string_view host;  // brackets removed
  std::optional<std::string_view> port;
  bool bracketed = false;
};

// `authority` without its user information.
std::optional<HostPort> split_host_port(std::string_view authority) {
  HostPort hp;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // In "[::1]:8080" the bracket closes at 4, so the host is the 3 characters "::1" and the rest
    // is ":8080".
    hp.host = authority.substr(1, close - 1);
    hp.bracketed = true;
    auto rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      hp.port = rest.substr(1);
    }
    return hp;
  }
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    if (authority.find(':') != colon) return std::nullopt;  // unbracketed IPv6
    hp.host = authority.substr(0, colon);
    hp.port = authority.substr(colon + 1);
  } else {
    hp.host = authority;
  }
  return hp;
}

std::optional<std::uint16_t> parse_port(std::string_view s) {
  // Five digits at most keep `v` within 99999, so the sum cannot overflow before the range check.
  // Port 0 is refused.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

// Brackets must hold an IPv6 address. Any other host may use the characters a URI allows in a
// registered name, so spaces, slashes and '@' are refused; percent escapes are not decoded.
bool valid_host(std::string_view host, bool bracketed) {
  if (host.empty()) return false;
  if (bracketed) return parse_ip(host) && parse_ip(host)->v6;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (!(unreserved(u) || u == '%' || u == '!' || u == '$' || u == '&' || u == '\'' || u == '(' ||
          u == ')' || u == '*' || u == '+' || u == ',' || u == ';' || u == '='))
      return false;
  }
  return true;
}

// Names the variable but not its value, which may hold credentials.
void warn_dropped(std::string_view variable) {
  ev::event(ev::Level::Warn, kTarget, [&] {
    return std::string(variable) +
           " holds a proxy URL that is not an http or https URL; it is not used";
  });
}

std::optional<Intercept> parse_setting(const std::string& text, std::string_view variable) {
  // Empty stands for not set and passes without a warning; other text that does not parse is
  // warned about and then treated as not set.
  if (text.empty()) return std::nullopt;
  auto url = ProxyUrl::parse(text);
  if (!url) warn_dropped(variable);
  return url;
}

}  // namespace

// The kind says which destinations use the proxy, not which scheme the proxy itself speaks: an
// https proxy URL is fine here.
ProxyConfig ProxyConfig::http(Uri uri, std::optional<ProxyAuth> auth,
                              std::optional<std::string> no_proxy) {
  ProxyConfig c(Kind::Http);
  c.uri_ = std::move(uri);
  c.auth_ = std::move(auth);
  c.no_proxy_ = std::move(no_proxy);
  return c;
}
ProxyConfig ProxyConfig::https(Uri uri, std::optional<ProxyAuth> auth,
                               std::optional<std::string> no_proxy) {
  // Filled by `http`, so the kinds differ in `kind_` alone.
  ProxyConfig c = http(std::move(uri), std::move(auth), std::move(no_proxy));
  c.kind_ = Kind::Https;
  return c;
}
ProxyConfig ProxyConfig::all(Uri uri, std::optional<ProxyAuth> auth,
                             std::optional<std::string> no_proxy) {
  ProxyConfig c = http(std::move(uri), std::move(auth), std::move(no_proxy));
  c.kind_ = Kind::All;
  return c;
}

void ProxyConfig::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::FromEnvironment:
      w.raw("FromEnvironment");
      return;
    case Kind::Disabled:
      w.raw("Disabled");
      return;
    case Kind::Http:
    case Kind::Https:
    case Kind::All: {
      // The URI as given may hold credentials: only its scheme and host show.
      std::string shown(uri_->scheme().value_or(""));
      shown += "://";
      // Cutting at the last '@' turns "user:pw@proxy:3128" into "proxy:3128". Path and query are
      // left out as well.
      auto authority = uri_->authority().value_or("");
      if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
      shown += authority;
      const char* name = kind_ == Kind::Http ? "Http" : kind_ == Kind::Https ? "Https" : "All";
      auto r = w.record(name);
      r.field("uri", shown);
      if (auth_)
        r.field("auth", *auth_);
      else
        r.field_raw("auth", "None");
      if (no_proxy_)
        r.field("no_proxy", *no_proxy_);
      else
        r.field_raw("no_proxy", "None");
      r.finish();
      return;
    }
  }
}

std::optional<ProxyUrl> ProxyUrl::parse(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  ProxyUrl u;
  std::string_view rest = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    auto scheme = text.substr(0, sep);
    // Schemes other than http and https, such as socks5, make the whole setting unusable instead
    // of being taken for http.
    if (platform::ascii_iequals(scheme, "https"))
      u.https_ = true;
    else if (!platform::ascii_iequals(scheme, "http"))
      return std::nullopt;
    rest = text.substr(sep + 3);
  }
  // A bare "host:port" is an http proxy.
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos) {
    auto tail = rest.substr(end);
    if (tail != "/" && !tail.empty()) return std::nullopt;
  }
  std::optional<std::string_view> userinfo;
  // The last '@' splits, so a password with a raw '@' stays whole: "user:p@ss@proxy" gives
  // "user:p@ss" and "proxy".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  auto hp = split_host_port(authority);
  if (!hp || !valid_host(hp->host, hp->bracketed)) return std::nullopt;
  u.port_ = u.https_ ? 443 : 80;
  if (hp->port) {
    auto p = parse_port(*hp->port);
    if (!p) return std::nullopt;
    u.port_ = *p;
  }
  u.host_ = std::string(hp->host);
  u.uri_ = u.https_ ? "https://" : "http://";
  u.uri_ += hp->bracketed ? "[" + u.host_ + "]" : u.host_;
  u.uri_ += ":" + std::to_string(u.port_);
  if (userinfo) {
    // The first colon splits, so a password may contain more of them. Decoding comes after the
    // split, or a user name's "%3A" would be taken for the separator. A user without a password is
    // encoded as "user:".
    auto colon = userinfo->find(':');
    std::string user = percent_decode(userinfo->substr(0, colon));
    std::string password =
        colon == std::string_view::npos ? "" : percent_decode(userinfo->substr(colon + 1));
    u.basic_ = "Basic " + detail::base64_encode(user + ":" + password);
  }
  return u;
}

// Shows only whether credentials exist, not their value.
void ProxyUrl::debug(DebugWriter& w) const {
  w.record("Intercept")
      .field("uri", uri_)
      .field_raw("auth", basic_ ? "Some(Sensitive)" : "None")
      .finish();
}

std::vector<NoProxyEntry> parse_no_proxy(std::string_view text) {
  std::vector<NoProxyEntry> out;
  while (true) {
    auto comma = text.find(',');
    auto entry = trim(text.substr(0, comma));
    if (!entry.empty()) {
      NoProxyEntry e;
      auto slash = entry.find('/');
      std::optional<Ip> ip;
      std::optional<unsigned> prefix;
      if (slash != std::string_view::npos) {
        ip = parse_ip(entry.substr(0, slash));
        auto bits = entry.substr(slash + 1);
        // At most three digits, so `atoi` sees no sign and nothing above 999; the family's own
        // limit is checked next.
        if (ip && !bits.empty() && bits.size() <= 3 &&
            bits.find_first_not_of("0123456789") == std::string_view::npos) {
          unsigned v = static_cast<unsigned>(std::atoi(std::string(bits).c_str()));
          if (v <= (ip->v6 ? 128u : 32u)) prefix = v;
        }
      } else {
        ip = parse_ip(entry);
      }
      // An address with a slash counts only with a valid prefix. Whatever is neither an address
      // nor a range is kept as a domain, with no warning.
      if (ip && (slash == std::string_view::npos || prefix)) {
        e.kind = prefix ? NoProxyEntry::Kind::Range : NoProxyEntry::Kind::Address;
        e.address = ip->bytes;
        e.v6 = ip->v6;
        // A single address gets its full length as prefix, so `bypass` can test both kinds with
        // `in_range`.
        e.prefix = prefix.value_or(ip->v6 ? 128 : 32);
      } else {
        e.kind = NoProxyEntry::Kind::Domain;
        e.domain = std::string(entry);
      }
      out.push_back(std::move(e));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

namespace {

// The first of the two names that is set; non-UTF-8 counts as unset.
std::pair<std::string, std::string_view> first_set(std::string_view upper,
                                                   std::string_view lower_name) {
  // The upper-case name wins. One that is set but empty still counts as set, so the lower-case one
  // is not consulted.
  for (std::string_view name : {upper, lower_name}) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) continue;
    if (ozm_tolvek_runtime_api::check_utf8(v)) continue;
    // The value is copied out of the environment; the name stays a view, which holds because the
    // callers pass string literals.
    return {v, name};
  }
  return {"", upper};
}

}  // namespace

MatcherSettings settings_from_environment() {
  MatcherSettings s;
  // Under CGI a request's own Proxy header shows up as HTTP_PROXY, so `build` ignores every proxy
  // setting when this is true.
  s.is_cgi = std::getenv("REQUEST_METHOD") != nullptr;
  std::tie(s.all, s.all_from) = first_set("ALL_PROXY", "all_proxy");
  std::tie(s.http, s.http_from) = first_set("HTTP_PROXY", "http_proxy");
  std::tie(s.https, s.https_from) = first_set("HTTPS_PROXY", "https_proxy");
  s.no = first_set("NO_PROXY", "no_proxy").first;
  return s;
}

ProxyMatcher ProxyMatcher::build(const MatcherSettings& s) {
  ProxyMatcher m;
  if (s.is_cgi) return m;
  auto all = parse_setting(s.all, s.all_from);
  m.http_ = parse_setting(s.http, s.http_from);
  // ALL_PROXY fills in per scheme, also where the scheme's own setting was dropped as unusable.
  if (!m.http_) m.http_ = all;
  m.https_ = parse_setting(s.https, s.https_from);
  if (!m.https_) m.https_ = all;
  m.no_proxy_ = parse_no_proxy(s.no);
  return m;
}

// Expects the host without brackets, as `uri_host` returns it; otherwise an IPv6 address would be
// taken for a name.
bool ProxyMatcher::bypass(std::string_view host) const {
  auto ip = parse_ip(host);
  if (always_direct(host, ip)) return true;
  for (const auto& e : no_proxy_) {
    if (ip) {
      // An address is held only against addresses and ranges of its own family: `in_range` does
      // not look at `v6`, and would compare IPv4 bytes with the start of an IPv6 network.
      if (e.kind == NoProxyEntry::Kind::Domain || e.v6 != ip->v6) continue;
      if (in_range(*ip, e.address, e.prefix)) return true;
      continue;
    }
    if (e.kind != NoProxyEntry::Kind::Domain) continue;
    std::string_view d = e.domain;
    if (d == "*" || platform::ascii_iequals(d, host)) return true;
    // ".example.com" covers "example.com" itself as well as the names below it.
    if (d.starts_with('.') && platform::ascii_iequals(d.substr(1), host)) return true;
    // A suffix must start at a label: "example.com" covers "api.example.com" but not
    // "badexample.com", where the character before the suffix is 'd'. Equal names have returned
    // already, so the host is longer than `d` here and the index cannot wrap.
    if (platform::ascii_iends_with(host, d) &&
        (d.starts_with('.') || host[host.size() - d.size() - 1] == '.'))
      return true;
  }
  return false;
}

std::optional<Intercept> ProxyMatcher::intercept(const Uri& destination) const {
  // The scheme's proxy first: with none (the usual case) the host is not
  // even looked at.
  auto scheme = destination.scheme();
  if (!scheme) return std::nullopt;
  // Points at the member, so nothing is copied until the proxy is known to apply.
  const std::optional<Intercept>* via = nullptr;
  if (platform::ascii_iequals(*scheme, "http"))
    via = &http_;
  else if (platform::ascii_iequals(*scheme, "https"))
    via = &https_;
  else
    return std::nullopt;
  if (!*via) return std::nullopt;
  auto host = uri_host(destination);
  // A destination whose host cannot be read goes direct.
  if (!host || host->empty() || bypass(*host)) return std::nullopt;
  return **via;
}

void ProxyMatcher::debug(DebugWriter& w) const {
  auto opt = [](const std::optional<Intercept>& i) {
    return i ? ev::to_debug(*i) : std::string("None");
  };
  w.record("ProxyMatcher")
      .field_raw("http", opt(http_))
      .field_raw("https", opt(https_))
      .field("no_proxy_entries", no_proxy_.size())
      .finish();
}

ProxyMatcher proxy_config_into_matcher(const ProxyConfig& config) {
  MatcherSettings s;
  switch (config.kind()) {
    case ProxyConfig::Kind::FromEnvironment:
      s = settings_from_environment();
      break;
    case ProxyConfig::Kind::Disabled:
      // With the settings left empty, `build` makes a matcher without proxies, and `intercept`
      // returns none for every destination.
      break;
    case ProxyConfig::Kind::Http:
    case ProxyConfig::Kind::Https:
    case ProxyConfig::Kind::All: {
      std::string url = proxy_url_with_credentials(*config.uri(), config.auth());
      if (config.kind() == ProxyConfig::Kind::Http) {
        s.http = std::move(url);
        // Takes the place of a variable's name in the warning of `warn_dropped`.
        s.http_from = "the http proxy setting";
      } else if (config.kind() == ProxyConfig::Kind::Https) {
        s.https = std::move(url);
        s.https_from = "the https proxy setting";
      } else {
        // `build` uses this one for both schemes.
        s.all = std::move(url);
        s.all_from = "the proxy setting";
      }
      if (config.no_proxy()) s.no = *config.no_proxy();
      break;
    }
  }
  return ProxyMatcher::build(s);
}

std::string proxy_url_with_credentials(const Uri& uri, const std::optional<ProxyAuth>& auth) {
  const std::string& text = uri.as_string();
  if (!auth) return text;
  auto sep = text.find("://");
  if (sep == std::string::npos) return text;
  std::string_view rest = std::string_view(text).substr(sep + 3);
  // Credentials already in the URL win over `auth`.
  if (rest.find('@') != std::string_view::npos) return text;
  return text.substr(0, sep + 3) + percent_encode(auth->user) + ":" +
         percent_encode(auth->password) + "@" + std::string(rest);
}

// "user@[::1]:443" gives "::1". The port is split off but not checked, and an authority that does
// not split gives none.
std::optional<std::string_view> uri_host(const Uri& uri) {
  auto authority = uri.authority();
  if (!authority) return std::nullopt;
  std::string_view a = *authority;
  if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  auto hp = split_host_port(a);
  if (!hp) return std::nullopt;
  return hp->host;
}

}  // namespace ozm_tolvek_http_client::client::proxy
