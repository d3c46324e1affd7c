// The HTTP/1.1 exchange that opens a CONNECT tunnel through a proxy.
//
//   auto request = connect_request(destination, intercept.basic_auth());
//   write_all(proxy, *request);
//   ConnectAnswer a;
//   while ((a = judge_connect_answer(buffered)).state == ConnectAnswer::State::NeedMore)
//     if (!read_more(proxy, buffered)) fail(tunnel_error("unexpected end of file"));
//   if (a.state == ConnectAnswer::State::Failed) fail(tunnel_error(a.reason));
//   // buffered.substr(a.head_size) already belongs to the tunnel
//
// The answer is read into at most kMaxConnectAnswer bytes; a head that does
// not end within them fails.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/uri.h"

namespace ozm_tolvek_http_client::client::tunnel {

inline constexpr std::size_t kMaxConnectAnswer = 8192;

// "CONNECT host:port HTTP/1.1", a Host header of the same authority and the
// proxy's Basic value when there is one. The port is 443 when the
// destination names none; an IPv6 literal keeps its brackets.
std::expected<std::string, std::string> connect_request(
    const ozm_tolvek_runtime_api::Uri& destination, const std::optional<std::string>& basic_auth);

struct ConnectAnswer {
  enum class State { NeedMore, Open, Failed } state = State::NeedMore;
  std::size_t head_size = 0;  // Open: the bytes of the answer's head
  std::string_view reason;    // Failed: why
};

// Judges what has been read of the proxy's answer so far.
ConnectAnswer judge_connect_answer(std::string_view buffered);

// "CONNECT tunnel failed: <reason>"
std::string tunnel_error(std::string_view reason);

}  // namespace ozm_tolvek_http_client::client::tunnel
