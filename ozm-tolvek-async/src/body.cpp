#include "ozm_tolvek_async/body.h"

#include "ozm_tolvek_async/waiters.h"

namespace ozm_tolvek_async {

namespace {

// A wake that arrives before the wait is kept, so none is lost. The body
// may keep the waker longer than the read: it holds the state weakly.
struct Notify {
  std::shared_ptr<Waiters> waiters = Waiters::make();
  bool notified = false;
};

ozm_tolvek_types::Waker waker_for(const std::shared_ptr<Notify>& n) {
  std::weak_ptr<Notify> weak = n;
  return ozm_tolvek_types::Waker([weak] {
    if (auto s = weak.lock()) {
      std::unique_lock lock(s->waiters->mutex());
      s->notified = true;
      s->waiters->wake_all(lock);
    }
  });
}

}  // namespace

Future<ozm_tolvek_types::BodyData> next_data(ozm_tolvek_types::SdkBody& body) {
  auto n = std::make_shared<Notify>();
  auto waker = waker_for(n);
  for (;;) {
    {
      std::unique_lock lock(n->waiters->mutex());
      n->notified = false;
    }
    auto p = body.poll_data(waker);
    if (p.is_ready()) co_return p.take();
    std::unique_lock lock(n->waiters->mutex());
    if (n->notified) continue;
    if (!co_await n->waiters->wait(lock))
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
