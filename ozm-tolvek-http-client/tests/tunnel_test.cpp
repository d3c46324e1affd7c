/*
 * Checks, without any network, the text that asks a proxy for a tunnel and the verdict on the
 * bytes that come back. The answer is judged as one buffer of all bytes so far, so the rows pass
 * growing prefixes of an answer as well as finished ones. A verdict of Failed is then turned into
 * an error whose text and type are checked.
 */
#include "ozm_tolvek_http_client/client/tunnel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ozm_tolvek_http_client::client::tunnel;
using ozm_tolvek_runtime_api::Uri;

TEST(ConnectRequest, Table) {
  struct Case {
    std::string destination;
    std::optional<std::string> auth;
    std::string want;
  };
  // The port is written even when the URI leaves it out (443 for https), and an IPv6 host keeps
  // its brackets. The u:p in a URI is dropped and makes no Proxy-Authorization line; only the
  // second argument does.
  const std::vector<Case> cases = {
      {"https://api.example.com/x", std::nullopt,
       "CONNECT api.example.com:443 HTTP/1.1\r\nHost: api.example.com:443\r\n\r\n"},
      {"https://api.example.com:8443/", "Basic dTpwdw==",
       "CONNECT api.example.com:8443 HTTP/1.1\r\nHost: api.example.com:8443\r\n"
       "Proxy-Authorization: Basic dTpwdw==\r\n\r\n"},
      {"https://[::1]/", std::nullopt, "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n"},
      {"https://[2001:db8::1]:9443/", std::nullopt,
       "CONNECT [2001:db8::1]:9443 HTTP/1.1\r\nHost: [2001:db8::1]:9443\r\n\r\n"},
      {"https://u:p@h.example/", std::nullopt,
       "CONNECT h.example:443 HTTP/1.1\r\nHost: h.example:443\r\n\r\n"},
      {"/no/host", std::nullopt, "missing destination host"},
  };
  for (const auto& c : cases) {
    // The parse result is dereferenced unchecked, so each destination must parse, even the one
    // without a host.
    auto r = connect_request(*Uri::parse(c.destination), c.auth);
    EXPECT_EQ(r ? *r : r.error(), c.want) << c.destination;
  }
}

TEST(ConnectAnswer, Judgements) {
  using S = ConnectAnswer::State;
  struct Case {
    std::string data;
    S state;
    std::string reason;
    // Bytes up to and including the blank line, so "HTTP/1.0 200 OK" (15) plus two CRLFs gives 19.
    // It stays 0 unless the tunnel is open.
    std::size_t head = 0;
    std::string status_line = "";  // a refusal's, as the proxy wrote it
    // Set only for a refusal with a readable code: an open tunnel leaves it 0, and so does "5x3".
    int status = 0;
  };
  const std::string head = "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n";
  // Longer than the limit by its 13-byte prefix; the row below cuts it to exactly the limit, where
  // a refusal is judged though its line has not ended.
  const std::string long_line = "HTTP/1.1 503 " + std::string(kMaxConnectAnswer, 'z');
  // Only a 407 under HTTP/1.1 gives the authorization reason; under HTTP/1.0 the reason is the
  // general one, but the status is still 407.
  const std::vector<Case> cases = {
      {"", S::NeedMore, ""},
      {"HTTP/1.", S::NeedMore, ""},
      {"HTTP/1.1 200 OK\r\n", S::NeedMore, ""},
      {head, S::Open, "", head.size()},
      {head + "\x16\x03", S::Open, "", head.size()},  // what follows is the tunnel's
      {"HTTP/1.0 200 OK\r\n\r\n", S::Open, "", 19},
      {"HTTP/1.1 4", S::NeedMore, ""},
      // A refusal waits for its whole status line, which it then carries.
      {"HTTP/1.1 407 Proxy Auth", S::NeedMore, ""},
      {"HTTP/1.1 503 Service Unavailable", S::NeedMore, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n", S::Failed, "proxy authorization required",
       0, "HTTP/1.1 407 Proxy Authentication Required", 407},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", S::Failed, "unsuccessful tunnel", 0,
       "HTTP/1.1 403 Forbidden", 403},
      {"HTTP/1.1 503 Service Unavailable\r\nServer: p\r\n", S::Failed, "unsuccessful tunnel", 0,
       "HTTP/1.1 503 Service Unavailable", 503},
      {"HTTP/1.0 407 x\r\n\r\n", S::Failed, "unsuccessful tunnel", 0, "HTTP/1.0 407 x", 407},
      {long_line.substr(0, kMaxConnectAnswer), S::Failed, "unsuccessful tunnel", 0,
       long_line.substr(0, kMaxConnectAnswer), 503},
      {"HTTP/1.1 5x3 odd\r\n", S::Failed, "unsuccessful tunnel"},
      {"SSH-2.0-x\r\n", S::Failed, "unsuccessful tunnel"},
      {"HTTP/1.1 200 OK\r\n" + std::string(kMaxConnectAnswer, 'x'), S::Failed,
       "proxy response headers too long"},
  };
  for (const auto& c : cases) {
    auto a = judge_connect_answer(c.data);
    EXPECT_EQ(a.state, c.state) << c.data.substr(0, 40);
    EXPECT_EQ(a.reason, c.reason) << c.data.substr(0, 40);
    EXPECT_EQ(a.head_size, c.head) << c.data.substr(0, 40);
    EXPECT_EQ(a.status_line, c.status_line) << c.data.substr(0, 40);
    EXPECT_EQ(a.status, c.status) << c.data.substr(0, 40);
  }
  // The error says what the proxy answered, without what cannot go into a message.
  auto refused = tunnel_failure(judge_connect_answer("HTTP/1.1 503 No\x01way\r\n"));
  // The control byte 0x01 from the status line shows up as a question mark.
  EXPECT_EQ(refused.to_string(),
            "CONNECT tunnel failed: unsuccessful tunnel (HTTP/1.1 503 No?way)");
  ASSERT_NE(refused.downcast_ref<TunnelRefused>(), nullptr);
  EXPECT_EQ(refused.downcast_ref<TunnelRefused>()->status(), 503);
  // With no status line to quote, the text ends without parentheses.
  EXPECT_EQ(tunnel_failure(judge_connect_answer("SSH-2.0-x\r\n")).to_string(),
            "CONNECT tunnel failed: unsuccessful tunnel");
  // A head without end is the proxy's failure too, in the same words.
  auto endless = tunnel_failure(
      judge_connect_answer("HTTP/1.1 200 OK\r\n" + std::string(kMaxConnectAnswer, 'x')));
  EXPECT_EQ(endless.to_string(), "CONNECT tunnel failed: proxy response headers too long");
  EXPECT_NE(endless.downcast_ref<TunnelHeadTooLong>(), nullptr);
  // A head that ends exactly at the limit still opens.
  std::string full = "HTTP/1.1 200 OK\r\nX: ";
  // The start is 20 bytes and the two CRLFs are 4, so the padding is the limit minus 24.
  full += std::string(kMaxConnectAnswer - full.size() - 4, 'y') + "\r\n\r\n";
  ASSERT_EQ(full.size(), kMaxConnectAnswer);
  EXPECT_EQ(judge_connect_answer(full).state, S::Open);
  EXPECT_EQ(tunnel_error("proxy authorization required"),
            "CONNECT tunnel failed: proxy authorization required");
}
