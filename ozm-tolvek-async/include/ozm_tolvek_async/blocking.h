// Where the SDK runs calls that block a thread (name lookups): the program's
// pool for blocking work, handed in, since the SDK starts no threads.
//
//   SharedBlockingPool pool = program_blocking_pool();
//   pool->submit([state] { state->finish(getaddrinfo_now(...)); });
//
// A job must not wait for the async runtime's workers; it may outlive the
// task that submitted it (that task may be gone when it ends).
#pragma once

#include <functional>
#include <memory>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_async {

class BlockingPool {
 public:
  virtual ~BlockingPool() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  // Runs `job` on a thread of the pool, soon.
  virtual void submit(std::function<void()> job) const = 0;
};
using SharedBlockingPool = std::shared_ptr<const BlockingPool>;

}  // namespace ozm_tolvek_async
