/*
 * Turns text into a normalised URL and refuses text whose host two readers could see differently.
 * Url::parse first finds the host and port in the raw text, normalises the host of a special
 * scheme and writes it back, and only then hands the text to Boost.URL. For special schemes it
 * then drops a default port and fills in an empty path. Last, it prints the URL from its parts and
 * parses that print again, and the two results must agree. The setters work on a parsed URL and do
 * not repeat these final comparisons.
 */
#include "utils/url.h"

#include <idn2.h>

#include <algorithm>

#include <boost/url/parse.hpp>

#include "platform/shared_library.h"
#include "platform/ascii.h"

namespace vorn {
namespace {

// Only names outside ASCII need it, so it is opened when the first one comes.
struct LibIdn2 {
  decltype(&::idn2_to_ascii_8z) to_ascii_8z;
  decltype(&::idn2_free) free;
};

// The load runs once and its result is kept, a failure too, so a library that could not be opened
// is not tried again. The object is never freed, so it can still be used while the process ends.
const std::expected<LibIdn2, std::string>& libidn2() {
  static const auto& lib = *new std::expected<LibIdn2, std::string>(
      platform::load_library<LibIdn2>("libidn2.so.0", [](platform::SymbolBinder& bind, LibIdn2& f) {
        bind(f.to_ascii_8z, "idn2_to_ascii_8z");
        bind(f.free, "idn2_free");
      }));
  return lib;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// '%' is on the list, so a percent-encoded host is refused, not decoded.
bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
         c == '%';
}

bool control_char(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Where the host and the port sit in an absolute "scheme://authority..." text.
struct AuthoritySpan {
  size_t host_start = 0;
  size_t host_len = 0;
  std::optional<std::string_view> port;  // the text after the host's ':'
};

std::optional<AuthoritySpan> authority_span(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  size_t start = sep + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  std::string_view rest = authority.substr(host_start);
  AuthoritySpan span{start + host_start, rest.size(), std::nullopt};
  size_t colon = std::string_view::npos;
  // Colons inside brackets belong to the IPv6 address, so only one right after the ']' starts a
  // port.
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
      colon = close + 1;
  } else {
    colon = rest.find(':');
  }
  if (colon != std::string_view::npos) {
    span.host_len = colon;
    span.port = rest.substr(colon + 1);
  }
  return span;
}

// The text of a URL made from its parts alone, so that nothing the parts do
// not show can hide in it.
std::string rebuild(const boost::urls::url_view& u) {
  std::string out = std::string(u.scheme()) + ":";
  if (u.has_authority()) {
    out += "//";
    if (u.has_userinfo()) out += std::string(u.encoded_userinfo()) + "@";
    out += std::string(u.encoded_host_and_port());
  }
  out += std::string(u.encoded_path());
  // A query or fragment that is present but empty keeps its sign, since "/a?" and "/a" are
  // different URLs.
  if (u.has_query()) out += "?" + std::string(u.encoded_query());
  if (u.has_fragment()) out += "#" + std::string(u.encoded_fragment());
  return out;
}

}  // namespace

std::expected<std::string, std::string> normalise_host(std::string_view host) {
  if (host.empty()) return std::unexpected("empty host");
  // The name conversion reads a C string: a NUL would cut the host short.
  if (std::any_of(host.begin(), host.end(), [](unsigned char c) { return control_char(c); }))
    return std::unexpected("invalid domain character");
  bool ascii = std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; });
  std::string out;
  if (ascii) {
    out = platform::ascii_lowered(host);
  } else {
    const auto& idn = libidn2();
    if (!idn) return std::unexpected(idn.error());
    std::string input(host);
    char* converted = nullptr;
    // The flags ask for NFC normalisation of the input and keep letters such as the German sharp
    // s, which transitional processing would turn into "ss". The library allocates the result, so
    // its own free function has to release it.
    int rc = idn->to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return std::unexpected("invalid international domain name");
    out = platform::ascii_lowered(converted);
    idn->free(converted);
  }
  if (out.front() == '[') return out;  // an IPv6 literal, checked by the parser
  // Checked on the converted name, because the conversion can map a full-width sign to its ASCII
  // form.
  for (unsigned char c : out)
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  return out;
}

std::expected<Url, std::string> Url::parse(std::string_view input) {
  // Blanks around a pasted link are dropped; a control character anywhere
  // else could make two readers see two different URLs, so it is refused.
  while (!input.empty() && input.front() == ' ') input.remove_prefix(1);
  while (!input.empty() && input.back() == ' ') input.remove_suffix(1);
  if (std::any_of(input.begin(), input.end(), [](unsigned char c) { return control_char(c); }))
    return std::unexpected("invalid control character");

  std::string text(input);
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    return std::unexpected("relative URL without a base");
  std::string scheme = platform::ascii_lowered(text.substr(0, colon));
  bool is_special = special(scheme);

  auto span = authority_span(text);
  if (span && span->port &&
      !std::all_of(span->port->begin(), span->port->end(),
                   [](unsigned char c) { return c >= '0' && c <= '9'; }))
    return std::unexpected("invalid port number");
  std::string checked_host;
  if (is_special) {
    // A special scheme needs its "//" here, so "http:example.com" is refused and not repaired.
    if (!span) return std::unexpected("empty host");
    std::string_view raw_host = std::string_view(text).substr(span->host_start, span->host_len);
    if (raw_host.empty() && scheme != "file") return std::unexpected("empty host");
    if (!raw_host.empty()) {
      auto host = normalise_host(raw_host);
      if (!host) return std::unexpected(host.error());
      checked_host = *host;
      // The new host may differ in length, so span and the views into text are stale from here on.
      text.replace(span->host_start, span->host_len, *host);
    }
  }

  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::unexpected("relative URL without a base");
  // The parser ends an IP literal's host at its ']' and takes what follows
  // for the path, where a reader of the text takes it for more authority.
  if (parsed->has_authority() && !parsed->encoded_path().empty() &&
      parsed->encoded_path().front() != '/')
    return std::unexpected("invalid IPv6 address");
  // The parse result only views text; this copy owns its characters and can be edited.
  boost::urls::url u(*parsed);
  u.set_scheme(scheme);
  if (is_special) {
    if (u.has_port()) {
      if (u.port().empty()) {
        u.remove_port();
      } else {
        unsigned long n = 0;
        for (char c : u.port()) {
          n = n * 10 + static_cast<unsigned long>(c - '0');
          // Testing after each digit stops the loop long before n could overflow. Leading zeros do
          // not matter: "0443" with https gives 443 and is dropped as the default.
          if (n > 65535) return std::unexpected("invalid port number");
        }
        if (default_port(scheme) == n) u.remove_port();
      }
    }
    if (u.encoded_path().empty()) {
      // Setting the path on a URL with an authority works on the text, as
      // boost would otherwise guard it with "/.".
      std::string rebuilt =
          std::string(u.scheme()) + "://" + std::string(u.encoded_authority()) + "/";
      if (u.has_query()) rebuilt += "?" + std::string(u.encoded_query());
      if (u.has_fragment()) rebuilt += "#" + std::string(u.encoded_fragment());
      u = boost::urls::url(rebuilt);
    }
  }

  // Callers get the text of the parts, and the host in it is the one that
  // was checked.
  std::string printed = rebuild(u);
  auto again = boost::urls::parse_uri(printed);
  if (!again) return std::unexpected("relative URL without a base");
  Url out{boost::urls::url(*again)};
  Url parts{std::move(u)};
  if (out.host() != parts.host() || out.port() != parts.port() || out.path() != parts.path() ||
      out.query() != parts.query() || out.fragment() != parts.fragment() ||
      out.raw().encoded_userinfo() != parts.raw().encoded_userinfo())
    return std::unexpected("relative URL without a base");
  if (is_special && out.host() != checked_host) return std::unexpected("invalid domain character");
  return out;
}

bool Url::has_host() const {
  return url_.has_authority() && !url_.encoded_host().empty();
}

std::string Url::host() const {
  if (!url_.has_authority()) return {};
  // For "[::1]:8080" this cuts 5 of the 10 characters, the port and its ':', and leaves "[::1]".
  return std::string(url_.encoded_host_and_port().substr(
      0, url_.encoded_host_and_port().size() - (url_.has_port() ? url_.port().size() + 1 : 0)));
}

std::optional<std::uint16_t> Url::port() const {
  if (!url_.has_port() || url_.port().empty()) return std::nullopt;
  return url_.port_number();
}

std::optional<std::uint16_t> Url::port_or_known_default() const {
  if (auto p = port()) return p;
  return default_port(url_.scheme());
}

std::optional<std::string> Url::query() const {
  // No '?' at all gives nullopt, while a bare '?' gives an empty text.
  if (!url_.has_query()) return std::nullopt;
  return std::string(url_.encoded_query());
}

std::optional<std::string> Url::fragment() const {
  if (!url_.has_fragment()) return std::nullopt;
  return std::string(url_.encoded_fragment());
}

bool Url::is_special() const {
  return special(url_.scheme());
}

std::expected<void, std::string> Url::set_host(std::string_view host) {
  if (host.empty()) return std::unexpected("empty host");
  std::expected<std::string, std::string> normal = std::string(host);
  // Other schemes keep the host as the caller wrote it, without lower-casing or IDNA.
  if (is_special()) normal = normalise_host(host);
  if (!normal) return std::unexpected(normal.error());
  if (normal->front() == '[') {
    // The address parser wants no brackets, so "[::1]" goes in as "::1".
    auto r =
        boost::urls::parse_ipv6_address(std::string_view(*normal).substr(1, normal->size() - 2));
    if (!r) return std::unexpected("invalid IPv6 address");
    url_.set_host_ipv6(*r);
    return {};
  }
  url_.set_encoded_host(*normal);
  return {};
}

// Takes plain text: Boost encodes what needs it, '%' included, while path() returns encoded text.
// Passing "/a%20b" back in would give "/a%2520b".
void Url::set_path(std::string_view path) {
  if (is_special() && path.empty()) path = "/";
  url_.set_path(path);
}

// An empty text leaves a bare '?', while nullopt removes the query and its sign.
void Url::set_query(std::optional<std::string_view> query) {
  if (query)
    url_.set_query(*query);
  else
    url_.remove_query();
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (fragment)
    url_.set_fragment(*fragment);
  else
    url_.remove_fragment();
}

}  // namespace vorn
