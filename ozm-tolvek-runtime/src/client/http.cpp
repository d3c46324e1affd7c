/*
 * Keeps the program-wide defaults for HTTP clients, a pool for blocking work and an optional
 * connect filter, in one heap object that is never freed, and builds the default client from them.
 * The setters and readers share that object's mutex. A DNS resolver is chosen from whatever is set
 * at the moment of the call, and default_http_client passes that resolver and the filter on
 * together. Set the pool and the filter before building a client that should start out with them.
 */
#include "ozm_tolvek_runtime/client/http.h"

#include <mutex>

#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_runtime/client/dns.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_tolvek_runtime::client::http {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;

namespace {

struct ProgramParts {
  std::mutex mutex;
  ozm_tolvek_async::SharedBlockingPool pool;
  std::optional<api::ConnectFilter> filter;
};

ProgramParts& program() {
  static ProgramParts* p = new ProgramParts();  // outlives every client
  return *p;
}

// Where no pool was handed in: a lookup has nowhere to run.
class NoPool final : public ozm_tolvek_async::BlockingPool {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("NoPool"); }
  // The task is dropped without being run, so this pool fits only a resolver that submits no work
  // to it.
  void submit(std::function<void()>) const override {}
};

class RefusingResolver final : public api::DnsResolver {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("RefusingResolver"); }
  ozm_tolvek_async::Future<api::DnsResult> resolve(std::string name) const override {
    co_return std::unexpected(api::ResolveDnsError(ozm_tolvek_types::BoxError::text(
        "no pool for blocking work was given, so " + name + " cannot be looked up")));
  }
};

}  // namespace

void set_program_blocking_pool(ozm_tolvek_async::SharedBlockingPool pool) {
  std::lock_guard lock(program().mutex);
  program().pool = std::move(pool);
}

ozm_tolvek_async::SharedBlockingPool program_blocking_pool() {
  std::lock_guard lock(program().mutex);
  return program().pool;
}

void set_program_connect_filter(std::optional<api::ConnectFilter> filter) {
  std::lock_guard lock(program().mutex);
  program().filter = std::move(filter);
}

api::SharedDnsResolver program_dns_resolver() {
  std::lock_guard lock(program().mutex);
  auto& p = program();
  // Without a pool or a filter a lookup could neither run nor be answered, so names are refused
  // with an error that says why.
  if (!p.pool && !p.filter) return api::SharedDnsResolver::make<RefusingResolver>();
  // With a filter no lookup reaches the system, so no pool is needed.
  auto pool = p.pool ? p.pool : std::make_shared<const NoPool>();
  return api::SharedDnsResolver::make<dns::BlockingDnsResolver>(std::move(pool), p.filter);
}

api::SharedHttpClient default_http_client(ozm_types::BehaviorVersion version) {
  ev::event(ev::Level::Trace, kHttpTarget,
            "creating a new default HTTP client (tolvek 1.x) over the TLS stack (tls 1.3)");
  std::optional<api::ConnectFilter> filter;
  {
    // The inner scope releases the lock before program_dns_resolver takes the same mutex.
    // std::mutex is not recursive, so holding it across that call would deadlock.
    std::lock_guard lock(program().mutex);
    filter = program().filter;
  }
  return ozm_tolvek_http_client::client::new_pooled_http_client(
      std::nullopt, version, {.resolver = program_dns_resolver(), .connect_filter = filter});
}

}  // namespace ozm_tolvek_runtime::client::http
