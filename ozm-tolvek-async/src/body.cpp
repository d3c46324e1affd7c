#include "ozm_tolvek_async/body.h"

#include <boost/asio/this_coro.hpp>

#include "ozm_tolvek_async/poll.h"

namespace ozm_tolvek_async {

Future<ozm_tolvek_types::BodyData> next_data(ozm_tolvek_types::SdkBody& body) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto n = detail::PollNotify::make();
  auto waker = n->waker(n);
  for (;;) {
    n->reset();
    std::optional<ozm_tolvek_types::BodyData> out;
    {
      // Timers inside the body start on this coroutine's executor.
      PollScope scope(ex);
      auto p = body.poll_data(waker);
      if (p.is_ready()) out.emplace(p.take());
    }
    if (out) co_return std::move(*out);
    auto waiting = n->wait();
    if (!co_await std::move(waiting))
      co_return ozm_tolvek_types::BodyData(
          std::unexpected(ozm_tolvek_types::BoxError::text("reading the body was cancelled")));
  }
}

Future<std::expected<ozm_tolvek_types::Bytes, ozm_tolvek_types::BoxError>> read_to_end(
    ozm_tolvek_types::SdkBody body) {
  ozm_tolvek_types::AggregatedBytes all;
  for (;;) {
    auto d = co_await next_data(body);
    if (!d) co_return std::move(all).into_bytes();
    if (!*d) co_return std::unexpected(std::move(d->error()));
    all.push(std::move(**d));
  }
}

}  // namespace ozm_tolvek_async
