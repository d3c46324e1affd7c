// A request's extension through which both engines tell when bytes of the
// answer's heads, interim ones included, last came (HTTP/1.1 at each read
// of a head, HTTP/2 at each read of a head's frames, their nine-byte
// headers included, and of any frame header not yet whole, which may be
// one of them): a caller's limit on the head can then tell a peer that
// says nothing from one that drips its head, the same way on both
// protocols.
//
//   ozm_tolvek_http_client::client::HeadHeard heard;   // copies share one reading
//   request.extensions.insert(heard);
//   ... send ...
//   heard.last();     // steady-clock time of the last read, nullopt: none yet
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_http_client::client {

class HeadHeard {
 public:
  using Clock = std::chrono::steady_clock;

  void stamp() const {
    at_->store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }
  std::optional<Clock::time_point> last() const {
    const auto at = at_->load(std::memory_order_relaxed);
    if (at == kNever) return std::nullopt;
    return Clock::time_point(Clock::duration(at));
  }
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("HeadHeard"); }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::shared_ptr<std::atomic<Clock::rep>> at_ = std::make_shared<std::atomic<Clock::rep>>(kNever);
};

}  // namespace ozm_tolvek_http_client::client
