/*
 * Prepares the inputs of signing: it splits the URI into parts, bundles it with method, headers
 * and body, and builds the parameters from a builder. URIs go first through a strict hand-written
 * scan and, if that declines, through Boost.URL, whose verdict is final. The debug functions
 * render these inputs for tracing, and body bytes are left out of that text unless an environment
 * variable asks for them.
 */
#include "ozm_sigv4/signable_request.h"

#include <array>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "platform/ascii.h"
#include "uri_internal.h"

namespace ozm_sigv4 {

namespace {

std::string_view sv(boost::core::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

std::string debug_signable_body(const SignableBody& body) {
  struct Visitor {
    std::string operator()(const SignableBody::Bytes& b) const {
      // Read each time: the variable may be switched while the program runs.
      const char* log_body = std::getenv("LOG_SIGNABLE_BODY");
      if (log_body && platform::ascii_iequals(log_body, "true")) {
        std::string out = "Bytes([";
        for (std::size_t i = 0; i < b.data.size(); ++i)
          out += fmt::format("{}{}", i ? ", " : "",
                             static_cast<unsigned>(static_cast<unsigned char>(b.data[i])));
        return out + "])";
      }
      return fmt::format(
          "Bytes(\"** REDACTED **. To print {} bytes of raw data, set environment variable "
          "`LOG_SIGNABLE_BODY=true`\")",
          b.data.size());
    }
    std::string operator()(const SignableBody::UnsignedPayload&) const { return "UnsignedPayload"; }
    std::string operator()(const SignableBody::Precomputed& p) const {
      return fmt::format("Precomputed(\"{}\")", p.hash);
    }
    std::string operator()(const SignableBody::StreamingUnsignedPayloadTrailer&) const {
      return "StreamingUnsignedPayloadTrailer";
    }
  };
  return std::visit(Visitor{}, body.value());
}

namespace detail {

namespace {

// Separate bits, so that one table entry can put a character in several classes at once.
enum CharClass : unsigned char {
  kSchemeChar = 1,  // ALPHA DIGIT + - .
  kNameChar = 2,    // unreserved and sub-delims: a registered name
  kPathChar = 4,    // a name's characters, ':' and '@': a path segment
  kQueryChar = 8,   // a segment's characters, '/' and '?': a query or fragment
  kDigit = 16,
};

// Built at compile time, one entry per byte value. Characters not added stay 0 and belong to no
// class, among them '%', '#', the space and bytes above 127.
constexpr auto kClasses = [] {
  std::array<unsigned char, 256> t{};
  auto add = [&](std::string_view chars, unsigned char c) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] |= c;
  };
  constexpr std::string_view alpha = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  constexpr std::string_view digits = "0123456789";
  const unsigned char name = kNameChar | kPathChar | kQueryChar;
  add(alpha, kSchemeChar | name);
  add(digits, kSchemeChar | name | kDigit);
  add("+-.", kSchemeChar);
  // '-' and '.' also appear in the line above; the bits are combined with OR, so they end up in
  // both sets.
  add("-._~!$&'()*+,;=", name);
  add(":@", kPathChar | kQueryChar);
  add("/?", kQueryChar);
  return t;
}();

bool is(char c, CharClass k) {
  // The cast matters: a negative char would index outside the table.
  return (kClasses[static_cast<unsigned char>(c)] & k) != 0;
}

// Characters of class `k` and escapes from `i`; stops at the first other
// character, or gives npos at a broken escape.
std::size_t scan(std::string_view s, std::size_t i, CharClass k) {
  while (i < s.size()) {
    if (is(s[i], k)) {
      ++i;
    } else if (s[i] == '%') {
      // Both hex digits must lie inside the text: "%2F" passes, while "%2" at the end is broken.
      if (i + 2 >= s.size() || !platform::is_ascii_hex_digit(s[i + 1]) ||
          !platform::is_ascii_hex_digit(s[i + 2]))
        return std::string_view::npos;
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

}  // namespace

bool parse_plain_uri(std::string_view uri, ParsedUri& out) {
  std::size_t i = 0;
  // A scheme starts with a letter.
  if (uri.empty() || !platform::is_ascii_alpha(uri[0])) return false;
  while (i < uri.size() && is(uri[i], kSchemeChar)) ++i;
  if (uri.substr(i, 3) != "://") return false;
  const std::size_t scheme_end = i;
  const std::size_t host_at = i + 3;
  i = host_at;
  while (i < uri.size() && is(uri[i], kNameChar)) ++i;
  const std::size_t host_end = i;
  // An empty host is declined, and so is a bracketed IPv6 address, because '[' is not a name
  // character.
  if (host_end == host_at) return false;
  std::size_t port_at = std::string_view::npos;
  if (i < uri.size() && uri[i] == ':') {
    // The digits are optional, so "h:" gives a port that is present but empty.
    port_at = ++i;
    while (i < uri.size() && is(uri[i], kDigit)) ++i;
  }
  const std::size_t authority_end = i;
  // User information stops here, as '@' is neither a name character nor a digit, and so does an
  // escape in the host.
  if (i < uri.size() && uri[i] != '/' && uri[i] != '?' && uri[i] != '#') return false;
  const std::size_t path_at = i;
  // Each turn takes one slash and the segment after it. '/' is not a path character, so scan stops
  // at the next slash, and empty segments pass.
  while (i < uri.size() && uri[i] == '/') {
    i = scan(uri, i + 1, kPathChar);
    if (i == std::string_view::npos) return false;
  }
  const std::size_t path_end = i;
  std::size_t query_at = std::string_view::npos;
  if (i < uri.size() && uri[i] == '?') {
    query_at = i + 1;
    i = scan(uri, query_at, kQueryChar);
    if (i == std::string_view::npos) return false;
  }
  const std::size_t query_end = i;
  if (i < uri.size() && uri[i] == '#') {
    i = scan(uri, i + 1, kQueryChar);
    if (i == std::string_view::npos) return false;
  }
  // A leftover character, such as a space, means the text is not plain.
  if (i != uri.size()) return false;

  out = ParsedUri{};
  out.text = uri;
  out.scheme = uri.substr(0, scheme_end);
  out.authority = uri.substr(host_at, authority_end - host_at);
  out.host = uri.substr(host_at, host_end - host_at);
  if (port_at != std::string_view::npos) out.port = uri.substr(port_at, authority_end - port_at);
  out.path = uri.substr(path_at, path_end - path_at);
  if (query_at != std::string_view::npos) out.query = uri.substr(query_at, query_end - query_at);
  return true;
}

// Accepts relative references too, such as "/a?x=1", which leave scheme, authority and host at
// their defaults. A failure returns Boost's message.
std::expected<ParsedUri, std::string> parse_uri(std::string_view uri) {
  auto parsed = boost::urls::parse_uri_reference(boost::core::string_view(uri.data(), uri.size()));
  if (!parsed) return std::unexpected(parsed.error().message());
  const auto& u = *parsed;
  ParsedUri p;
  p.text = uri;
  if (u.has_scheme()) p.scheme = sv(u.scheme());
  if (u.has_authority()) {
    p.authority = sv(u.encoded_authority());
    // Unlike the authority, this part leaves out user information.
    p.host = sv(u.encoded_host_and_port());
    if (u.has_port()) {
      p.port = sv(u.port());
      // Drops the port and its colon: "h.io:81" has 7 characters, less 2 for the port and 1 for
      // the colon leaves "h.io".
      p.host = p.host.substr(0, p.host.size() - p.port->size() - 1);
    }
  }
  p.path = sv(u.encoded_path());
  if (u.has_query()) p.query = sv(u.encoded_query());
  return p;
}

}  // namespace detail

// Fails only when both parsers decline the URI; headers and body are taken over without being
// checked here.
std::expected<SignableRequest, SigningError> signable_request_new(std::string_view method,
                                                                  std::string_view uri,
                                                                  std::vector<HeaderPair> headers,
                                                                  SignableBody body) {
  // Request URIs nearly always have the plain shape, which one scan settles.
  ParsedUri p;
  if (!detail::parse_plain_uri(uri, p)) {
    auto parsed = detail::parse_uri(uri);
    if (!parsed)
      return std::unexpected(SigningError(
          CanonicalRequestError(CanonicalRequestError::Kind::InvalidUri, parsed.error())));
    p = *parsed;
  }
  return SignableRequest{method, p, std::move(headers), std::move(body)};
}

std::string debug_string(const SignableRequest& r) {
  std::string headers = "[";
  for (std::size_t i = 0; i < r.headers.size(); ++i)
    headers +=
        fmt::format("{}(\"{}\", \"{}\")", i ? ", " : "", r.headers[i].first, r.headers[i].second);
  headers += "]";
  return fmt::format("SignableRequest {{ method: \"{}\", uri: {}, headers: {}, body: {} }}",
                     r.method, r.uri.text, headers, debug_signable_body(r.body));
}

std::string debug_string(const SigningParams& p) {
  return fmt::format(
      "V4(SigningParams {{ identity: {}, region: \"{}\", name: \"{}\", time: {}, settings: {} }})",
      p.identity ? debug_string(*p.identity) : "None", p.region, p.name,
      ozm_tolvek_runtime_api::debug_instant(p.time), debug_string(p.settings));
}

// Reports the first absent field in this fixed order, so a caller missing several learns of them
// one at a time. Both build() overloads rely on it before they dereference the optionals.
std::optional<BuildError> SigningParamsBuilder::missing() const {
  if (!identity_) return BuildError{"identity is required"};
  if (!region_) return BuildError{"region is required"};
  if (!name_) return BuildError{"name is required"};
  if (!time_) return BuildError{"time is required"};
  if (!settings_) return BuildError{"settings are required"};
  return std::nullopt;
}

std::expected<SigningParams, BuildError> SigningParamsBuilder::build() const& {
  if (auto m = missing()) return std::unexpected(*m);
  return SigningParams{identity_, *region_, *name_, *time_, *settings_};
}

// Chosen for an expiring builder: the settings are moved out instead of copied, while the other
// fields are still copied.
std::expected<SigningParams, BuildError> SigningParamsBuilder::build() && {
  if (auto m = missing()) return std::unexpected(*m);
  return SigningParams{identity_, *region_, *name_, *time_, std::move(*settings_)};
}

}  // namespace ozm_sigv4
