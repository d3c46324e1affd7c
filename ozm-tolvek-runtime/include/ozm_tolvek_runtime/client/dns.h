// The operating system's resolver, on the program's pool for blocking work,
// so a lookup never holds an async worker.
//
//   auto dns = SharedDnsResolver::make<BlockingDnsResolver>(pool);
//   auto found = co_await dns.resolve("localhost");   // the system's addresses, in its order
//
// A cancelled lookup returns at once; its blocking call runs on and its
// answer is dropped. With a connect filter (a test seam) the system is not
// asked: mapped hosts give their loopback target, loopback literals
// themselves, and every other host is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ozm_tolvek_async/blocking.h"
#include "ozm_tolvek_runtime_api/dns.h"

namespace ozm_tolvek_runtime::client::dns {

using ozm_tolvek_runtime_api::ConnectFilter;
using ozm_tolvek_runtime_api::DnsResult;

class BlockingDnsResolver final : public ozm_tolvek_runtime_api::DnsResolver {
 public:
  explicit BlockingDnsResolver(ozm_tolvek_async::SharedBlockingPool pool,
                               std::optional<ConnectFilter> filter = std::nullopt)
      : pool_(std::move(pool)),
        filter_(filter ? std::make_shared<const ConnectFilter>(std::move(*filter)) : nullptr) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("BlockingDnsResolver"); }
  ozm_tolvek_async::Future<DnsResult> resolve(std::string name) const override;

 private:
  ozm_tolvek_async::SharedBlockingPool pool_;
  std::shared_ptr<const ConnectFilter> filter_;
};

// The system's answer for (name, port 0), asked on the calling thread.
DnsResult lookup_now(const std::string& name);

}  // namespace ozm_tolvek_runtime::client::dns
