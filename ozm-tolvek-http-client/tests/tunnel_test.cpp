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
    std::size_t head = 0;
  };
  const std::string head = "HTTP/1.1 200 Connection established\r\nVia: p\r\n\r\n";
  const std::vector<Case> cases = {
      {"", S::NeedMore, ""},
      {"HTTP/1.", S::NeedMore, ""},
      {"HTTP/1.1 200 OK\r\n", S::NeedMore, ""},
      {head, S::Open, "", head.size()},
      {head + "\x16\x03", S::Open, "", head.size()},  // what follows is the tunnel's
      {"HTTP/1.0 200 OK\r\n\r\n", S::Open, "", 19},
      {"HTTP/1.1 4", S::NeedMore, ""},
      {"HTTP/1.1 407 Proxy Authentication Required\r\n", S::Failed, "proxy authorization required"},
      {"HTTP/1.1 403 Forbidden\r\n\r\n", S::Failed, "unsuccessful tunnel"},
      {"HTTP/1.0 407 x\r\n\r\n", S::Failed, "unsuccessful tunnel"},
      {"SSH-2.0-x\r\n", S::Failed, "unsuccessful tunnel"},
      {"HTTP/1.1 200 OK\r\n" + std::string(kMaxConnectAnswer, 'x'), S::Failed,
       "proxy response headers too long"},
  };
  for (const auto& c : cases) {
    auto a = judge_connect_answer(c.data);
    EXPECT_EQ(a.state, c.state) << c.data.substr(0, 40);
    EXPECT_EQ(a.reason, c.reason) << c.data.substr(0, 40);
    EXPECT_EQ(a.head_size, c.head) << c.data.substr(0, 40);
  }
  // A head that ends exactly at the limit still opens.
  std::string full = "HTTP/1.1 200 OK\r\nX: ";
  full += std::string(kMaxConnectAnswer - full.size() - 4, 'y') + "\r\n\r\n";
  ASSERT_EQ(full.size(), kMaxConnectAnswer);
  EXPECT_EQ(judge_connect_answer(full).state, S::Open);
  EXPECT_EQ(tunnel_error("proxy authorization required"),
            "CONNECT tunnel failed: proxy authorization required");
}
