#include "ozm_tolvek_async/poll.h"

namespace ozm_tolvek_async {

thread_local const boost::asio::any_io_executor* PollScope::current_ = nullptr;

namespace detail {

Waker PollNotify::waker(const std::shared_ptr<PollNotify>& self) const {
  std::weak_ptr<PollNotify> weak = self;
  return Waker([weak] {
    if (auto s = weak.lock()) {
      std::unique_lock lock(s->waiters_->mutex());
      s->notified_ = true;
      s->waiters_->wake_all(lock);
    }
  });
}

Future<bool> PollNotify::wait() {
  std::unique_lock lock(waiters_->mutex());
  if (notified_) co_return true;
  auto parked = waiters_->wait(lock);
  co_return co_await std::move(parked);
}

}  // namespace detail

}  // namespace ozm_tolvek_async
