/*
 * Tests the check that decides whether a full container URI may be used for fetching credentials.
 * The URIs go through check_full_container_uri with a resolver that answers from a fixed table, so
 * no real DNS is asked and the number of lookups can be compared too. Further tests cover the
 * warning logged for a refused name, the reuse of the checked addresses through PinnedDnsResolver,
 * and the splitting of a host out of an authority.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "../../ozm-runtime/tests/run_future.h"
#include "ozm_config/qbs/full_uri.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_config::qbs;
namespace api = ozm_tolvek_runtime_api;

namespace {

// Answers from a table; counts every lookup.
class TableDns final : public api::DnsResolver {
 public:
  explicit TableDns(std::map<std::string, std::vector<std::string>> t) : table_(std::move(t)) {}
  // Mutable because resolve is const, yet has to count.
  mutable std::atomic<int> lookups{0};
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("TableDns"); }
  ozm_tolvek_async::Future<api::DnsResult> resolve(std::string name) const override {
    ++lookups;
    // A name missing from the table is a failed lookup, while a name listed with no addresses is a
    // successful lookup with an empty result. The cases need both, since they end in different
    // errors.
    auto it = table_.find(name);
    if (it == table_.end())
      co_return std::unexpected(
          api::ResolveDnsError(ozm_tolvek_types::BoxError::text("no such host")));
    std::vector<api::IpAddr> out;
    for (const auto& a : it->second) out.push_back(boost::asio::ip::make_address(a));
    co_return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

// "ok" or the error's Display with its sources.
std::string check(std::string_view text, const std::shared_ptr<TableDns>& dns) {
  // The shared pointer is handed on, not a copy of the table, so the caller can read the lookup
  // count from its own dns afterwards.
  auto r = test_support::run_future(
      check_full_container_uri(std::string(text), api::SharedDnsResolver(dns)));
  return r ? "ok" : ozm_tolvek_types::error_with_sources(r.error());
}

}  // namespace

TEST(FullUriCheck, Cases) {
  struct Case {
    std::string_view uri;
    std::string want;
    // Zero shows that the URI was settled without DNS: https passes whatever its host, and address
    // literals are judged directly. Only an http URI with a host name costs a lookup, and just one
    // however many addresses come back.
    int lookups;
  } cases[] = {
      {"https://8.8.8.8/creds", "ok", 0},
      {"https://anything.example/creds", "ok", 0},
      {"http://127.0.0.1:1234/creds", "ok", 0},
      {"http://127.9.8.7/creds", "ok", 0},
      {"http://[::1]:8080/creds", "ok", 0},
      {"http://user@127.0.0.1/creds", "ok", 0},
      {"http://169.254.77.10/v1", "ok", 0},
      {"http://169.254.77.11/v1", "ok", 0},
      {"http://[fd00:77::10]/v1", "ok", 0},
      {"http://169.254.77.12/v1", "URI did not refer to an allowed IP address", 0},
      {"http://[::ffff:127.0.0.1]/creds", "URI did not refer to an allowed IP address", 0},
      {"http://10.0.0.5/creds", "URI did not refer to an allowed IP address", 0},
      {"http://[::2]/creds", "URI did not refer to an allowed IP address", 0},
      {"http://local.test/creds", "ok", 1},
      {"http://mixed.test/creds", "URI did not refer to an allowed IP address", 1},
      {"http://nothing.test/creds", "URI did not refer to an allowed IP address", 1},
      {"http://unknown.test/creds",
       "failed to perform DNS lookup while validating URI: failed to perform DNS lookup: no such "
       "host",
       1},
      {"/creds", "URI did not specify a host", 0},
      {"ftp://127.0.0.1/x", "URI was invalid: scheme `ftp` is neither http nor https", 0},
      {"", "URI was invalid: endpoint is not a valid URI: empty authority", 0},
      // No scheme: the check passes; the provider refuses it as unusable.
      {"127.0.0.1:8080", "ok", 0},
  };
  for (const auto& c : cases) {
    auto dns = std::make_shared<TableDns>(std::map<std::string, std::vector<std::string>>{
        {"local.test", {"127.0.0.1", "::1"}},
        {"mixed.test", {"127.0.0.1", "10.0.0.5", "8.8.8.8"}},
        {"nothing.test", {}},
    });
    EXPECT_EQ(check(c.uri, dns), c.want) << c.uri;
    EXPECT_EQ(dns->lookups.load(), c.lookups) << c.uri;
  }
}

TEST(FullUriCheck, WarnsWithTheFirstAddressRefused) {
  auto dns = std::make_shared<TableDns>(std::map<std::string, std::vector<std::string>>{
      {"mixed.test", {"127.0.0.1", "10.0.0.5", "8.8.8.8"}}});
  // Has to exist before the check runs, because the warning is logged during it.
  ozm_tolvek_types::test_support::RecordingSink sink;
  EXPECT_NE(check("http://mixed.test/creds", dns), "ok");
  auto warn = sink.find(
      "HTTP credential provider cannot be used: Address does not resolve to an allowed IP.");
  ASSERT_TRUE(warn);
  EXPECT_EQ(warn->level, ozm_tolvek_types::Level::Warn);
  EXPECT_EQ(warn->target, kQbsTarget);
  EXPECT_EQ(warn->field("addr"), "10.0.0.5");

  // The same address written as a literal is refused too, but without this warning, which belongs
  // to resolved names.
  ozm_tolvek_types::test_support::RecordingSink quiet;
  EXPECT_NE(check("http://10.0.0.5/creds", dns), "ok");
  EXPECT_FALSE(quiet.find(
      "HTTP credential provider cannot be used: Address does not resolve to an allowed IP."));
}

TEST(FullUriCheck, KeepsWhatTheNameResolvedTo) {
  auto dns = std::make_shared<TableDns>(
      std::map<std::string, std::vector<std::string>>{{"local.test", {"127.0.0.1", "::1"}}});
  auto r = test_support::run_future(
      check_full_container_uri("http://local.test:99/c", api::SharedDnsResolver(dns)));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->host, "local.test");
  ASSERT_EQ(r->addresses.size(), 2u);
  // Answers from the addresses that the check returned, without asking dns again. The name matches
  // in any letter case, and another name is an error.
  PinnedDnsResolver pinned(r->host, r->addresses);
  auto again = test_support::run_future(pinned.resolve("LOCAL.test"));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, r->addresses);
  auto other = test_support::run_future(pinned.resolve("elsewhere.test"));
  EXPECT_FALSE(other);
}

TEST(AuthorityHost, Forms) {
  // User info, port and the brackets of an IPv6 literal are all dropped. The colons inside the
  // brackets must not be taken for the start of a port.
  EXPECT_EQ(authority_host("h:80"), "h");
  EXPECT_EQ(authority_host("u:p@h"), "h");
  EXPECT_EQ(authority_host("[::1]:8080"), "::1");
  EXPECT_EQ(authority_host("[::1]"), "::1");
  EXPECT_EQ(authority_host(""), "");
}
