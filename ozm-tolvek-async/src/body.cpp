/*
 * Lets a coroutine await a body that can only be polled, one chunk at a time or whole. Each read
 * polls inside a PollScope and, when nothing is there yet, parks on a PollNotify until the waker
 * it gave the body fires, then polls again. A cancelled wait comes back as an error in the result.
 */
#include "ozm_tolvek_async/body.h"

#include <boost/asio/this_coro.hpp>
#include <limits>
#include <string>

#include "ozm_tolvek_async/poll.h"

namespace ozm_tolvek_async {

namespace {

// Polls until the body answers, waking through `n`, which the caller keeps
// for as many chunks as it reads.
Future<ozm_tolvek_types::BodyData> poll_next(ozm_tolvek_types::SdkBody& body,
                                             const boost::asio::any_io_executor& ex,
                                             detail::PollNotify& n,
                                             const ozm_tolvek_types::Waker& waker) {
  for (;;) {
    // Cleared before the poll, since the body may fire the waker during it or right after: `wait`
    // then finds that wake and returns at once. Cleared later, the wake would be lost.
    n.reset();
    std::optional<ozm_tolvek_types::BodyData> out;
    {
      // Timers inside the body start on the reading coroutine's executor.
      PollScope scope(ex);
      auto p = body.poll_data(waker);
      if (p.is_ready()) out.emplace(p.take());
    }
    if (out) co_return std::move(*out);
    auto waiting = n.wait();
    if (!co_await std::move(waiting))
      co_return ozm_tolvek_types::BodyData(
          std::unexpected(ozm_tolvek_types::BoxError::text("reading the body was cancelled")));
  }
}

}  // namespace

Future<ozm_tolvek_types::BodyData> next_data(ozm_tolvek_types::SdkBody& body) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto n = detail::PollNotify::make();
  // The waker refers to `n` only weakly, so this frame has to own `n` while the read runs.
  auto waker = n->waker(n);
  auto next = poll_next(body, ex, *n, waker);
  co_return co_await std::move(next);
}

Future<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> read_to_end(
    ozm_tolvek_types::SdkBody body) {
  return read_to_end(std::move(body), std::numeric_limits<std::size_t>::max(), {});
}

// Polls in this frame: a chunk that is there already costs no coroutine.
Future<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> read_to_end(
    ozm_tolvek_types::SdkBody body, std::size_t limit, std::string_view too_large) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto n = detail::PollNotify::make();
  auto waker = n->waker(n);
  ozm_tolvek_types::AggregatedBytes all;
  for (;;) {
    n->reset();
    std::optional<ozm_tolvek_types::BodyData> d;
    {
      PollScope scope(ex);
      auto p = body.poll_data(waker);
      if (p.is_ready()) d.emplace(p.take());
    }
    if (!d) {
      auto waiting = n->wait();
      if (!co_await std::move(waiting))
        co_return std::unexpected(
            ozm_tolvek_types::BoxError::text("reading the body was cancelled"));
      continue;
    }
    if (!*d) co_return std::move(all).into_bytes();
    if (!**d) co_return std::unexpected(std::move((*d)->error()));
    // Subtracting avoids an overflowing sum and cannot wrap, as the bytes held never exceed
    // `limit`. With a limit of 10 and 6 held, a chunk of 4 passes and one of 5 fails.
    if ((**d)->size() > limit - all.remaining())
      co_return std::unexpected(ozm_tolvek_types::BoxError::text(std::string(too_large)));
    all.push(std::move(***d));
  }
}

}  // namespace ozm_tolvek_async
