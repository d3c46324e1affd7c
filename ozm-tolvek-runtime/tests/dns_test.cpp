/*
 * Checks host name lookups: the text of the lookup error, the routing table that limits lookups to
 * this machine, and the resolver that hands blocking lookups to a pool. start() launches a lookup
 * as a coroutine on an io_context and polls it once, so a test can look at the state before any
 * answer has come. The held pool keeps submitted jobs until run_all(), which puts the test in
 * charge of when the answer arrives. After that the io_context has to be restarted and run for the
 * coroutine to finish.
 */
#include "ozm_tolvek_runtime/client/dns.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "pools.h"

namespace api = ozm_tolvek_runtime_api;
using ozm_tolvek_runtime::client::dns::BlockingDnsResolver;
using ozm_tolvek_types::error_with_sources;
using test_pools::HeldPool;

namespace {

// Turns either outcome into one string: the addresses separated by spaces, or the error with its
// sources.
std::string shown(const api::DnsResult& r) {
  if (!r) return error_with_sources(r.error());
  std::string out;
  for (const auto& a : *r) out += (out.empty() ? "" : " ") + a.to_string();
  return out;
}

// Starts the lookup on `io`; the result lands in `out`.
void start(boost::asio::io_context& io, const api::SharedDnsResolver& dns, std::string name,
           std::optional<api::DnsResult>& out, boost::asio::cancellation_signal* cancel = nullptr) {
  // The coroutine goes on after start() has returned and this lambda is gone, so the lambda
  // captures nothing and the resolver and name are passed by value into the coroutine's frame.
  // `out` stays a reference, so the caller's optional must outlive the lookup.
  auto run = [](api::SharedDnsResolver dns, std::string name,
                std::optional<api::DnsResult>& out) -> boost::asio::awaitable<void> {
    auto lookup = dns.resolve(std::move(name));
    out.emplace(co_await std::move(lookup));
  };
  // Rethrows so that an exception in the lookup comes out of poll() or run() and fails the test
  // instead of vanishing.
  auto done = [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  };
  if (cancel)
    boost::asio::co_spawn(io, run(dns, std::move(name), out),
                          boost::asio::bind_cancellation_slot(cancel->slot(), done));
  else
    boost::asio::co_spawn(io, run(dns, std::move(name), out), done);
  // Runs whatever is ready without blocking: a lookup that needs the pool gets as far as
  // submitting its job, and one answered by the filter finishes here.
  io.poll();
}

}  // namespace

// The error's own text leaves out the cause; it appears only when the sources are printed too.
TEST(ResolveDnsError, TextAndSource) {
  api::ResolveDnsError e(ozm_tolvek_types::BoxError::text("Name or service not known"));
  EXPECT_EQ(e.to_string(), "failed to perform DNS lookup");
  EXPECT_EQ(error_with_sources(e), "failed to perform DNS lookup: Name or service not known");
  EXPECT_TRUE(ozm_tolvek_types::to_debug(e).starts_with("ResolveDnsError { source: "));
}

TEST(ConnectFilter, Routes) {
  api::ConnectFilter f({{"API.example.test", "127.0.0.1:8443"},
                        {"v6.example.test", "[::1]:9000"},
                        {"off.example.test", "10.0.0.1:80"},
                        {"noport.example.test", "127.0.0.1"},
                        {"badport.example.test", "127.0.0.1:70000"}});
  EXPECT_EQ(f.size(), 2u);
  struct Case {
    std::string host;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"api.example.test", "127.0.0.1 8443"},
      {"Api.Example.Test", "127.0.0.1 8443"},
      {"v6.example.test", "::1 9000"},
      {"127.0.0.1", "127.0.0.1 -"},
      {"127.8.0.1", "127.8.0.1 -"},
      {"[::1]", "::1 -"},
      {"::1", "::1 -"},
      {"off.example.test", "refused"},
      {"localhost", "refused"},
      {"10.0.0.1", "refused"},
      {"169.254.169.254", "refused"},
  };
  for (const auto& c : cases) {
    auto t = f.route(c.host);
    std::string got = "refused";
    if (t) got = t->address.to_string() + " " + (t->port ? std::to_string(*t->port) : "-");
    EXPECT_EQ(got, c.want) << c.host;
  }
}

TEST(BlockingDnsResolver, NothingRunsUntilAwaitedAndTheAnswerComesFromThePool) {
  auto pool = std::make_shared<HeldPool>();
  auto dns = api::SharedDnsResolver::make<BlockingDnsResolver>(pool);
  { auto unawaited = dns.resolve("127.0.0.1"); }
  // Creating the lookup and dropping it submits nothing; the job goes to the pool only once the
  // lookup is awaited.
  EXPECT_EQ(pool->submitted(), 0u);
  boost::asio::io_context io;
  std::optional<api::DnsResult> out;
  start(io, dns, "127.0.0.1", out);
  EXPECT_EQ(pool->submitted(), 1u);
  EXPECT_FALSE(out);  // waits for the pool
  EXPECT_EQ(pool->run_all(), 1u);
  // The poll in start() may have left the context stopped, and run() would then return at once
  // without delivering the answer.
  io.restart();
  io.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(shown(*out), "127.0.0.1");
}

TEST(BlockingDnsResolver, CancelledLookupEndsAtOnceAndItsAnswerIsDropped) {
  auto pool = std::make_shared<HeldPool>();
  auto dns = api::SharedDnsResolver::make<BlockingDnsResolver>(pool);
  boost::asio::io_context io;
  boost::asio::cancellation_signal cancel;
  std::optional<api::DnsResult> out;
  start(io, dns, "::1", out, &cancel);
  ASSERT_FALSE(out);
  // The job is still held by the pool at this point, so the lookup can only finish below if
  // cancelling does not wait for it.
  cancel.emit(boost::asio::cancellation_type::terminal);
  io.restart();
  io.run();
  ASSERT_TRUE(out);
  EXPECT_EQ(shown(*out), "failed to perform DNS lookup: the lookup was cancelled");
  // The detached call still ends, with nobody left to tell.
  EXPECT_EQ(pool->run_all(), 1u);
  io.restart();
  // Zero handlers run, so the late answer brings nothing back to the finished lookup.
  EXPECT_EQ(io.run(), 0u);
}

TEST(BlockingDnsResolver, ConnectFilterAnswersWithoutTheSystem) {
  auto pool = std::make_shared<HeldPool>();
  auto dns = api::SharedDnsResolver::make<BlockingDnsResolver>(
      pool, api::ConnectFilter(
                std::map<std::string, std::string>{{"creds.example.test", "127.0.0.1:8080"}}));
  struct Case {
    std::string host;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"creds.example.test", "127.0.0.1"},
      {"::1", "::1"},
      {"localhost",
       "failed to perform DNS lookup: the host localhost is not mapped to this "
       "machine, so it is not looked up"},
      {"metadata.example",
       "failed to perform DNS lookup: the host metadata.example is not mapped "
       "to this machine, so it is not looked up"},
  };
  for (const auto& c : cases) {
    boost::asio::io_context io;
    std::optional<api::DnsResult> out;
    start(io, dns, c.host, out);
    // Ready straight after start(), with no run of the pool or the context. The count of 0 at the
    // end confirms that the pool was never asked.
    ASSERT_TRUE(out) << c.host;
    EXPECT_EQ(shown(*out), c.want);
  }
  EXPECT_EQ(pool->submitted(), 0u);
}
