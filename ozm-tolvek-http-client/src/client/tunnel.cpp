/*
 * Builds the CONNECT request for a proxy, judges the proxy's answer from the bytes received so
 * far, and turns a failed answer into an error. The judging keeps no state between calls, so each
 * call needs the answer from its first byte, not just the newest piece. A failed answer carries a
 * reason and, when a status line could be read, its status and text; tunnel_failure picks the
 * error type from these. The error texts share one prefix, added by tunnel_error.
 */
#include "ozm_tolvek_http_client/client/tunnel.h"

#include <array>

namespace ozm_tolvek_http_client::client::tunnel {

namespace {
// Also the key by which tunnel_failure recognises this case, so the judging must return this very
// text.
constexpr std::string_view kHeadTooLong = "proxy response headers too long";
}  // namespace

std::expected<std::string, std::string> connect_request(
    const ozm_tolvek_runtime_api::Uri& destination, const std::optional<std::string>& basic_auth) {
  auto authority = destination.authority();
  if (!authority) return std::unexpected(std::string("missing destination host"));
  std::string_view a = *authority;
  // Userinfo is dropped: "u:pw@h:8443" becomes "h:8443", so the credentials stay out of the
  // request and their colon is not taken for the port's.
  if (auto at = a.rfind('@'); at != std::string_view::npos) a.remove_prefix(at + 1);
  // The host as written, brackets of an IPv6 literal included: the proxy
  // must see one address, not a host and a stray colon.
  std::string_view host = a, port;
  // For "[::1]:8443" the bracket closes at index 4, the colon is at 5 and the port starts at 6.
  // Anything but a colon after the bracket is refused.
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid destination"));
    host = a.substr(0, close + 1);
    if (close + 1 < a.size()) {
      if (a[close + 1] != ':') return std::unexpected(std::string("invalid destination"));
      port = a.substr(close + 2);
    }
  } else if (auto colon = a.rfind(':'); colon != std::string_view::npos) {
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
  }
  if (host.empty() || host == "[]") return std::unexpected(std::string("missing destination host"));
  // Both "h" and "h:" leave the port empty and become "h:443", whatever the destination's scheme.
  const std::string target = std::string(host) + ":" + (port.empty() ? "443" : std::string(port));
  std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  // The value goes in unchanged, so it must already hold its scheme, as in "Basic ...".
  if (basic_auth) out += "Proxy-Authorization: " + *basic_auth + "\r\n";
  out += "\r\n";
  return out;
}

ConnectAnswer judge_connect_answer(std::string_view data) {
  using S = ConnectAnswer::State;
  static constexpr std::array<std::string_view, 2> kOpen = {"HTTP/1.1 200", "HTTP/1.0 200"};
  static constexpr std::array<std::string_view, 2> kHttp = {"HTTP/1.1 ", "HTTP/1.0 "};
  static constexpr std::string_view kAuth = "HTTP/1.1 407";
  // Matches in either direction, so a short read such as "HTT" still counts as possible, and empty
  // data leads to NeedMore.
  auto could_be = [&](std::string_view s) {
    return data.size() < s.size() ? s.starts_with(data) : data.starts_with(s);
  };
  bool could_open = false, could_be_http = false;
  for (auto s : kOpen) could_open = could_open || could_be(s);
  for (auto s : kHttp) could_be_http = could_be_http || could_be(s);
  const bool complete = data.size() >= kOpen[0].size();
  if (could_open) {
    // The offset returned is just past the blank line: for "HTTP/1.1 200 OK\r\n\r\n" the end is
    // found at 15 and 19 is returned. The search precedes the size limit, so a complete head is
    // accepted even when the data has reached it.
    if (auto end = data.find("\r\n\r\n"); end != std::string_view::npos && complete)
      return {S::Open, end + 4, {}, {}, 0};
    if (data.size() >= kMaxConnectAnswer) return {S::Failed, 0, kHeadTooLong, {}, 0};
    return {S::NeedMore, 0, {}, {}, 0};
  }
  if (!could_be_http) return {S::Failed, 0, "unsuccessful tunnel", {}, 0};
  // A refusal is judged once its status line is in, so the error can say
  // what the proxy answered.
  auto line_end = data.find("\r\n");
  if (line_end == std::string_view::npos) {
    if (data.size() < kMaxConnectAnswer) return {S::NeedMore, 0, {}, {}, 0};
    // At the limit with no line end, all the data is taken as the status line.
    line_end = data.size();
  }
  const std::string_view line = data.substr(0, line_end);
  int status = 0;
  // Data shorter than the nine-character prefix has already matched kOpen above, so this start is
  // within the line and substr cannot throw.
  const std::string_view code = line.substr(kHttp[0].size(), 3);
  // A non-digit makes the value negative for good: "4x7" goes 4, -1000, -9993, and fails the check
  // below.
  for (char c : code) status = c >= '0' && c <= '9' ? status * 10 + (c - '0') : -1000;
  if (code.size() != 3 || status < 100) return {S::Failed, 0, "unsuccessful tunnel", {}, 0};
  const std::string_view reason =
      could_be(kAuth) ? "proxy authorization required" : "unsuccessful tunnel";
  return {S::Failed, 0, reason, line, status};
}

std::string tunnel_error(std::string_view reason) {
  return "CONNECT tunnel failed: " + std::string(reason);
}

namespace {

// A proxy's line as it may go into a message: printable, and short.
std::string printable(std::string_view line) {
  constexpr std::size_t kMost = 200;
  std::string out;
  // Line breaks, other control characters and non-ASCII bytes each become '?', so the proxy cannot
  // break up the message.
  for (char c : line.substr(0, kMost)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  if (line.size() > kMost) out += "...";
  return out;
}

}  // namespace

void TunnelRefused::display(std::string& out) const {
  out += tunnel_error(reason_) + " (" + status_line_ + ")";
}

void TunnelRefused::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("TunnelRefused").field("status", status_).field("line", status_line_).finish();
}

void TunnelHeadTooLong::display(std::string& out) const {
  out += tunnel_error(kHeadTooLong);
}

void TunnelHeadTooLong::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("TunnelHeadTooLong").finish();
}

ozm_tolvek_types::BoxError tunnel_failure(const ConnectAnswer& answer) {
  // The status is positive only when a refusal's status line was parsed; the other failures carry
  // 0 and have no line to show.
  if (answer.status > 0)
    return TunnelRefused(answer.status, std::string(answer.reason), printable(answer.status_line));
  if (answer.reason == kHeadTooLong) return TunnelHeadTooLong();
  return ozm_tolvek_types::BoxError::text(tunnel_error(answer.reason));
}

}  // namespace ozm_tolvek_http_client::client::tunnel
