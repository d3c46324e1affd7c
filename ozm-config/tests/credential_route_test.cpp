// Credential endpoints on local addresses are reached directly whatever the
// proxy variables say; everything else keeps the proxy rules. A recording
// proxy and the credential endpoints run on 127.0.0.1; the platform's
// addresses are only ever refused by a connect filter, never connected to.
#include "ozm_config/credential_route.h"

#include <cstdlib>

#include "../../ozm-tolvek-runtime/tests/min_components.h"
#include "metadata_fixture.h"
#include "ozm_config/qbs/provider.h"
#include "ozm_config/zoqs/endpoint_mode.h"
#include "ozm_tolvek_async/body.h"

namespace credential_route_probe {

using namespace ozm_config;
using namespace metadata_fixture;
using nlohmann::json;
namespace api = ozm_tolvek_runtime_api;

const std::string kDoc =
    R"({"Code":"Success","AccessKeyId":"AKID","SecretAccessKey":"SECRET","Token":"TOKEN",)"
    R"("Expiration":"2030-01-02T03:04:05Z"})";

std::string join(std::string_view endpoint, std::string_view path) {
  return std::string(endpoint) + std::string(path);
}

TEST(CredentialRoute, TheDecisionByEndpointKind) {
  const std::string v6_metadata(zoqs::default_endpoint(zoqs::EndpointMode::IpV6));
  const std::string v4_metadata(zoqs::default_endpoint(zoqs::EndpointMode::IpV4));
  const std::string container = "http://" + std::string(qbs::kContainerCredentialsHost);
  const std::string container2 = "http://" + std::string(qbs::kContainerSecondHost);
  const std::string container6 = "http://[" + std::string(qbs::kContainerIpv6Host) + "]";
  const struct {
    std::string uri;
    std::string checked;
    bool direct;
  } cases[] = {
      {join(v4_metadata, "/latest/api/token"), "", true},
      {join(v6_metadata, "/latest/api/token"), "", true},
      {join(container, "/v2/credentials/abc"), "", true},
      {join(container2, "/creds"), "", true},
      {join(container6, "/creds"), "", true},
      {"http://127.0.0.1:8080/creds", "", true},
      {"http://127.9.8.7/creds", "", true},
      {"http://[::1]:8080/creds", "", true},
      {"http://[fe80::1]/creds", "", true},
      {"http://169.254.1.2/creds", "", true},
      // A name the address check resolved to approved addresses.
      {"http://creds.test:1234/creds", "creds.test", true},
      {"http://CREDS.test:1234/creds", "creds.TEST", true},
      {"http://creds.test:1234/creds", "", false},
      {"http://creds.test:1234/creds", "other.test", false},
      {"http://localhost/creds", "", false},  // the proxy rules' own bypass
      // https keeps the proxy rules, to any host.
      {"https://" + std::string(qbs::kContainerCredentialsHost) + "/creds", "", false},
      {"https://127.0.0.1/creds", "", false},
      {"https://creds.test/creds", "creds.test", false},
      // Not local: another private address, a unique-local one that is not
      // the platform's, loopback written as IPv6.
      {"http://10.0.0.5/creds", "", false},
      {"http://[fd00:77::11]/creds", "", false},
      {"http://[::ffff:127.0.0.1]/creds", "", false},
      {"http://remote.test/creds", "", false},
  };
  for (const auto& k : cases) {
    auto uri = api::Uri::parse(k.uri);
    ASSERT_TRUE(uri) << k.uri;
    EXPECT_EQ(reach_directly(*uri, k.checked), k.direct) << k.uri << " checked " << k.checked;
  }
}

// The three proxy variables for the test's span, then as they were.
class ProxyVariables {
 public:
  explicit ProxyVariables(const std::string& url) {
    for (const char* v : kNames) {
      if (const char* was = std::getenv(v)) saved_[v] = was;
      ::setenv(v, url.c_str(), 1);
    }
    for (const char* v : {"NO_PROXY", "no_proxy", "REQUEST_METHOD"}) {
      if (const char* was = std::getenv(v)) saved_[v] = was;
      ::unsetenv(v);
    }
  }
  ~ProxyVariables() {
    for (const char* v : kNames) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};
  std::map<std::string, std::string> saved_;
};

// The recording proxy's lines ("forward GET <target> -", "connect <authority> -").
class Proxy {
 public:
  Proxy() : process_({"python3", HTTP_PROXY_SCRIPT}) {}
  int port() const { return process_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // Every line so far; waits up to `limit` for at least `n`, and briefly for
  // any that are late.
  const std::vector<std::string>& lines(std::size_t n = 0, std::chrono::milliseconds limit = 5s) {
    process_.read_lines(lines_, n, limit);
    process_.read_lines(lines_, lines_.size() + 1, 200ms);
    return lines_;
  }

 private:
  testsupport::ServerProcess process_;
  std::vector<std::string> lines_;
};

struct Reply {
  std::optional<int> status;
  std::string body;
  std::string error;
};

ozm_tolvek_async::Future<Reply> send(api::SharedHttpConnector c, std::string url) {
  auto call = c.call(api::Request::make("GET", *api::Uri::parse(url)));
  auto r = co_await std::move(call).future();
  Reply out;
  if (!r) {
    out.error = ozm_tolvek_types::error_with_sources(r.error());
    co_return out;
  }
  out.status = r->status.as_u16();
  auto reading = ozm_tolvek_async::read_to_end(r->body.take());
  auto all = co_await std::move(reading);
  if (all) out.body = std::string(all->data(), all->size());
  co_return out;
}

// The client's own routing, request by request, with a connect filter that
// refuses every address off this machine before a socket is made.
TEST(CredentialRoute, LocalEndpointsSkipTheProxyAndOthersKeepIt) {
  Proxy proxy;
  ASSERT_NE(proxy.port(), 0);
  Server server(json{{"GET /creds", {{{"body", "direct"}}}}});
  ASSERT_NE(server.port(), 0);
  ProxyVariables vars(proxy.url());
  Runtime rt;
  const std::string port = std::to_string(server.port());
  auto client = credential_http_client(
      {.connect_filter = api::ConnectFilter({{"creds.test", "127.0.0.1:" + port}})}, "creds.test");
  auto connector =
      client.http_connector({.connect_timeout = 5s, .read_timeout = 5s}, min_kit::components({}));
  const std::string v6_metadata(zoqs::default_endpoint(zoqs::EndpointMode::IpV6));
  const struct {
    std::string url;
    std::string want;  // the body, or a piece of the error
  } cases[] = {
      {"http://creds.test:" + port + "/creds", "direct"},
      {"http://127.0.0.1:" + port + "/creds", "direct"},
      {join(v6_metadata, "/latest/api/token"), "not mapped to this machine"},
      {"http://[" + std::string(qbs::kContainerIpv6Host) + "]/creds", "not mapped to this machine"},
      {"http://" + std::string(qbs::kContainerCredentialsHost) + "/creds",
       "not mapped to this machine"},
      {"http://remote.test/creds", "proxied http://remote.test/creds"},
  };
  for (const auto& k : cases) {
    auto r = rt.run(send(connector, k.url));
    ASSERT_TRUE(r) << k.url;
    if (r->status)
      EXPECT_EQ(r->body, k.want) << k.url;
    else
      EXPECT_NE(r->error.find(k.want), std::string::npos) << k.url << ": " << r->error;
  }
  auto https = rt.run(send(connector, "https://eof.remote.test/creds"));
  ASSERT_TRUE(https);
  EXPECT_FALSE(https->status);
  EXPECT_EQ(proxy.lines(2), (std::vector<std::string>{"forward GET http://remote.test/creds -",
                                                      "connect eof.remote.test:443 -"}));
  EXPECT_EQ(server.requests(2).size(), 2u);
}

// The container provider as built: a full URI whose name the address check
// resolved to 127.0.0.1 is reached there, token and all, and the proxy sees
// nothing; a remote https endpoint goes through the proxy.
TEST(CredentialRoute, TheContainerEndpointByKind) {
  Proxy proxy;
  ASSERT_NE(proxy.port(), 0);
  Server server(json{{"GET /creds", {{{"body", kDoc}}}}});
  ASSERT_NE(server.port(), 0);
  ProxyVariables vars(proxy.url());
  Clocked clock;
  Runtime rt;
  struct LoopbackDns final : api::DnsResolver {
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("LoopbackDns"); }
    ozm_tolvek_async::Future<api::DnsResult> resolve(std::string name) const override {
      if (name != "creds.test")
        co_return std::unexpected(
            api::ResolveDnsError(ozm_tolvek_types::BoxError::text("no such host")));
      co_return std::vector<api::IpAddr>{boost::asio::ip::make_address("127.0.0.1")};
    }
  };
  auto load = [&](const std::string& full_uri) {
    auto c = clock.config({{std::string(qbs::kFullUriVar), full_uri},
                           {std::string(qbs::kTokenVar), "Basic c2VjcmV0"}},
                          2s);
    const auto& p = rt.keep(qbs::QbsCredentialsProviderBuilder{}
                                .configure(c)
                                .dns(api::SharedDnsResolver::make<LoopbackDns>())
                                .build());
    return rt.run(std::move(p.provide_credentials()).future());
  };
  auto named = load("http://creds.test:" + std::to_string(server.port()) + "/creds");
  ASSERT_TRUE(named && *named) << (named ? named->error().to_string() : "no result");
  EXPECT_EQ((*named)->access_key_id(), "AKID");
  const auto& log = server.requests(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].headers.at("authorization"), "Basic c2VjcmV0");
  auto literal = load("http://127.0.0.1:" + std::to_string(server.port()) + "/creds");
  ASSERT_TRUE(literal && *literal) << (literal ? literal->error().to_string() : "no result");
  EXPECT_TRUE(proxy.lines().empty());

  auto remote = load("https://eof.remote.test/creds");
  ASSERT_TRUE(remote);
  EXPECT_FALSE(*remote);
  // Each attempt asks the proxy for its tunnel.
  const auto& seen = proxy.lines(1);
  ASSERT_FALSE(seen.empty());
  for (const auto& line : seen) EXPECT_EQ(line, "connect eof.remote.test:443 -");
}

// The metadata client as built, on a loopback endpoint: token and read go
// straight to the service.
TEST(CredentialRoute, TheMetadataClientOnLoopback) {
  Proxy proxy;
  ASSERT_NE(proxy.port(), 0);
  Server server(json{{"GET /latest/meta-data/placement/region", {{{"body", "eu-north-7"}}}}});
  ASSERT_NE(server.port(), 0);
  ProxyVariables vars(proxy.url());
  Clocked clock;
  Runtime rt;
  const auto& c =
      rt.keep(patient_client(clock.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", server.url()}})));
  auto r = rt.run(c.get("/latest/meta-data/placement/region"));
  ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "no result");
  EXPECT_EQ((*r)->as_str(), "eu-north-7");
  EXPECT_EQ(server.requests(2).size(), 2u);
  EXPECT_TRUE(proxy.lines().empty());
}

}  // namespace credential_route_probe
