#include "utils/url.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>

#include <boost/url/parse.hpp>

#include "platform/shared_library.h"

namespace vorn {
namespace {

// Only names outside ASCII need it, so it is opened when the first one comes.
struct LibIdn2 {
  decltype(&::idn2_to_ascii_8z) to_ascii_8z;
  decltype(&::idn2_free) free;
};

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

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
         c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' ||
         c == '%';
}

// Where the host sits in an absolute "scheme://authority..." text.
std::optional<std::pair<size_t, size_t>> host_span(std::string_view text) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  size_t start = sep + 3;
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  std::string_view authority = text.substr(start, end - start);
  size_t at = authority.rfind('@');
  size_t host_start = at == std::string_view::npos ? 0 : at + 1;
  std::string_view rest = authority.substr(host_start);
  size_t host_len = rest.size();
  if (!rest.empty() && rest.front() != '[') {
    size_t colon = rest.rfind(':');
    if (colon != std::string_view::npos) host_len = colon;
  }
  return std::make_pair(start + host_start, host_len);
}

}  // namespace

std::expected<std::string, std::string> normalise_host(std::string_view host) {
  if (host.empty()) return std::unexpected("empty host");
  bool ascii = std::all_of(host.begin(), host.end(), [](unsigned char c) { return c < 0x80; });
  std::string out;
  if (ascii) {
    out = lower(host);
  } else {
    const auto& idn = libidn2();
    if (!idn) return std::unexpected(idn.error());
    std::string input(host);
    char* converted = nullptr;
    int rc = idn->to_ascii_8z(input.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) return std::unexpected("invalid international domain name");
    out = lower(converted);
    idn->free(converted);
  }
  if (out.front() == '[') return out;  // an IPv6 literal, checked by the parser
  for (unsigned char c : out)
    if (forbidden_domain_char(c)) return std::unexpected("invalid domain character");
  return out;
}

std::expected<Url, std::string> Url::parse(std::string_view input) {
  // Browsers drop leading and trailing blanks and control characters.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);

  std::string text(input);
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0)
    return std::unexpected("relative URL without a base");
  std::string scheme = lower(text.substr(0, colon));
  bool is_special = special(scheme);

  if (is_special) {
    auto span = host_span(text);
    if (!span) return std::unexpected("empty host");
    std::string_view raw_host = std::string_view(text).substr(span->first, span->second);
    if (raw_host.empty() && scheme != "file") return std::unexpected("empty host");
    if (!raw_host.empty()) {
      auto host = normalise_host(raw_host);
      if (!host) return std::unexpected(host.error());
      text.replace(span->first, span->second, *host);
    }
  }

  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) {
    if (is_special) {
      auto span = host_span(text);
      if (span && text.size() > span->first + span->second &&
          text[span->first + span->second] == ':')
        return std::unexpected("invalid port number");
    }
    return std::unexpected("relative URL without a base");
  }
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
  return Url(std::move(u));
}

bool Url::has_host() const {
  return url_.has_authority() && !url_.encoded_host().empty();
}

std::string Url::host() const {
  if (!url_.has_authority()) return {};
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
  if (is_special()) normal = normalise_host(host);
  if (!normal) return std::unexpected(normal.error());
  if (normal->front() == '[') {
    auto r =
        boost::urls::parse_ipv6_address(std::string_view(*normal).substr(1, normal->size() - 2));
    if (!r) return std::unexpected("invalid IPv6 address");
    url_.set_host_ipv6(*r);
    return {};
  }
  url_.set_encoded_host(*normal);
  return {};
}

void Url::set_path(std::string_view path) {
  if (is_special() && path.empty()) path = "/";
  url_.set_path(path);
}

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
