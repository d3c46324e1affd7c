// Looks each name up through the resolver on a pool of real threads and
// prints one line a name: the addresses, or the error with its sources.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdio>

#include "../pools.h"
#include "ozm_tolvek_runtime/client/dns.h"

int main(int argc, char** argv) {
  auto pool = std::make_shared<test_pools::ThreadPool>(2);
  auto dns = ozm_tolvek_runtime_api::SharedDnsResolver::make<
      ozm_tolvek_runtime::client::dns::BlockingDnsResolver>(pool);
  boost::asio::io_context io;
  std::vector<std::string> lines(argc > 1 ? argc - 1 : 0);
  for (int i = 1; i < argc; ++i) {
    auto one = [](ozm_tolvek_runtime_api::SharedDnsResolver dns, std::string name,
                  std::string& line) -> boost::asio::awaitable<void> {
      auto lookup = dns.resolve(std::move(name));
      auto r = co_await std::move(lookup);
      if (!r) {
        line = ozm_tolvek_types::error_with_sources(r.error());
        co_return;
      }
      for (const auto& a : *r) line.append(line.empty() ? "" : " ").append(a.to_string());
    };
    boost::asio::co_spawn(io, one(dns, argv[i], lines[i - 1]), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
  }
  io.run();  // the lookups run at once, on the pool
  for (const auto& l : lines) std::printf("%s\n", l.c_str());
  return 0;
}
