// The HTTP/1.1 exchange that opens a CONNECT tunnel through a proxy.
//
//   auto request = connect_request(destination, intercept.basic_auth());
//   write_all(proxy, *request);
//   ConnectAnswer a;
//   while ((a = judge_connect_answer(buffered)).state == ConnectAnswer::State::NeedMore)
//     if (!read_more(proxy, buffered)) fail(tunnel_error("unexpected end of file"));
//   if (a.state == ConnectAnswer::State::Failed) fail(tunnel_failure(a));
//   // buffered.substr(a.head_size) already belongs to the tunnel
//
// The answer is read into at most kMaxConnectAnswer bytes; a head that does
// not end within them fails. A proxy's refusal (an HTTP status other than
// 200) fails as a TunnelRefused, which carries the proxy's status line, so
// a caller can tell "the proxy said no" from "the destination said no"; a
// head without end fails as a TunnelHeadTooLong.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_http_client::client::tunnel {

inline constexpr std::size_t kMaxConnectAnswer = 8192;

// "CONNECT host:port HTTP/1.1", a Host header of the same authority and the
// proxy's Basic value when there is one. The port is 443 when the
// destination names none; an IPv6 literal keeps its brackets.
std::expected<std::string, std::string> connect_request(
    const ozm_tolvek_runtime_api::Uri& destination, const std::optional<std::string>& basic_auth);

struct ConnectAnswer {
  enum class State { NeedMore, Open, Failed } state = State::NeedMore;
  std::size_t head_size = 0;     // Open: the bytes of the answer's head
  std::string_view reason;       // Failed: why
  std::string_view status_line;  // Failed with an HTTP answer: its first line, into the data
  int status = 0;                // and its code
};

// Judges what has been read of the proxy's answer so far.
ConnectAnswer judge_connect_answer(std::string_view buffered);

// "CONNECT tunnel failed: <reason>"
std::string tunnel_error(std::string_view reason);

// The proxy answered CONNECT with another status than 200.
class TunnelRefused final : public ozm_tolvek_types::Error {
 public:
  TunnelRefused(int status, std::string reason, std::string status_line)
      : status_(status), reason_(std::move(reason)), status_line_(std::move(status_line)) {}
  int status() const { return status_; }
  const std::string& status_line() const { return status_line_; }
  // "CONNECT tunnel failed: unsuccessful tunnel (HTTP/1.1 503 Service Unavailable)"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  int status_;
  std::string reason_, status_line_;
};

// The proxy's answer opened as a tunnel's would, but its head did not end
// within kMaxConnectAnswer bytes: the proxy's fault, as a refusal is.
class TunnelHeadTooLong final : public ozm_tolvek_types::Error {
 public:
  // "CONNECT tunnel failed: proxy response headers too long"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
};

// The error of a failed answer: a TunnelRefused when the proxy gave a
// status, a TunnelHeadTooLong when its head did not end, else the tunnel
// error's text.
ozm_tolvek_types::BoxError tunnel_failure(const ConnectAnswer& answer);

}  // namespace ozm_tolvek_http_client::client::tunnel
