/*
 * Resolves host names to IP addresses without blocking the coroutine that asks. A connect filter,
 * when set, answers alone; otherwise the system lookup runs on a blocking pool while the coroutine
 * waits. Job and coroutine share one state object, whose result is guarded by the mutex of its
 * waiters.
 */
#include "ozm_tolvek_runtime/client/dns.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "ozm_tolvek_async/waiters.h"

namespace ozm_tolvek_runtime::client::dns {

using ozm_tolvek_runtime_api::IpAddr;
using ozm_tolvek_runtime_api::ResolveDnsError;
using ozm_tolvek_types::BoxError;

namespace {

// Owned by both sides, so a job that finishes after a cancelled wait still writes to live memory.
struct Lookup {
  std::shared_ptr<ozm_tolvek_async::Waiters> waiters = ozm_tolvek_async::Waiters::make();
  std::optional<DnsResult> result;
};

ozm_tolvek_async::Future<DnsResult> resolve_on(ozm_tolvek_async::SharedBlockingPool pool,
                                               std::shared_ptr<const ConnectFilter> filter,
                                               std::string name) {
  if (filter) {
    auto target = filter->route(name);
    if (!target)
      co_return std::unexpected(ResolveDnsError(BoxError::text(
          "the host " + name + " is not mapped to this machine, so it is not looked up")));
    co_return std::vector<IpAddr>{target->address};
  }
  auto state = std::make_shared<Lookup>();
  pool->submit([state, name] {
    // Runs before the lock is taken, so the mutex is not held during the slow call.
    auto r = lookup_now(name);
    std::unique_lock lock(state->waiters->mutex());
    state->result.emplace(std::move(r));
    state->waiters->wake_all(lock);
  });
  for (;;) {
    std::unique_lock lock(state->waiters->mutex());
    // Tested under the mutex the job stores under, so a wake cannot slip in between test and wait.
    if (state->result) co_return std::move(*state->result);
    if (!co_await state->waiters->wait(lock))
      co_return std::unexpected(ResolveDnsError(BoxError::text("the lookup was cancelled")));
  }
}

}  // namespace

ozm_tolvek_async::Future<DnsResult> BlockingDnsResolver::resolve(std::string name) const {
  // The frame takes its own copies: the resolver may go before the lookup ends.
  return resolve_on(pool_, filter_, std::move(name));
}

DnsResult lookup_now(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One socket type keeps getaddrinfo from repeating each address per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), "0", &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the cause is in errno, which later calls could overwrite.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return std::unexpected(ResolveDnsError(BoxError::text(std::move(why))));
  }
  std::vector<IpAddr> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family == AF_INET) {
      const auto* s = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
      boost::asio::ip::address_v4::bytes_type b;
      // Both sides use network byte order, so no swap is needed.
      std::memcpy(b.data(), &s->sin_addr, 4);
      out.emplace_back(boost::asio::ip::address_v4(b));
    } else if (a->ai_family == AF_INET6) {
      const auto* s = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
      boost::asio::ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &s->sin6_addr, 16);
      out.emplace_back(boost::asio::ip::address_v6(b, s->sin6_scope_id));
    }
  }
  ::freeaddrinfo(found);
  // Keeps the system's order; other families are skipped.
  return out;
}

}  // namespace ozm_tolvek_runtime::client::dns
