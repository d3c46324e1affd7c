// A manual clock, a sleep on it and an io_context to run readers on, for
// the tests of the throughput checks.
#pragma once

#include <memory>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_async/time.h"

namespace clocked_kit {

using namespace std::chrono_literals;

inline const ozm_tolvek_async::SystemTime kStart = ozm_tolvek_async::SystemTime{} + 1000s;

// The verdict on a peer that moves no byte against a 1 B/s minimum.
constexpr std::string_view kSilentPeer =
    "minimum throughput was specified at 1 B/s, but throughput of 0 B/s was observed";

struct Clocked {
  boost::asio::io_context io;
  std::shared_ptr<ozm_tolvek_async::ManualTimeSource> clock =
      std::make_shared<ozm_tolvek_async::ManualTimeSource>(kStart);
  ozm_tolvek_async::SharedTimeSource time{clock};
  ozm_tolvek_async::SharedAsyncSleep sleep{std::make_shared<ozm_tolvek_async::ManualSleep>(clock)};

  void settle() {
    io.restart();
    io.poll();
  }
  void step(ozm_tolvek_async::Duration d) {
    clock->advance(d);
    settle();
  }
  ozm_tolvek_async::Duration since_start() const { return clock->now() - kStart; }

  // A body dropped at the end of a test posts the cancellation of its timer;
  // running it here lets that timer's coroutine end before the clock goes.
  ~Clocked() { settle(); }
};

}  // namespace clocked_kit
