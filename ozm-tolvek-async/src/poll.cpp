#include "ozm_tolvek_async/poll.h"

namespace ozm_tolvek_async {

thread_local const boost::asio::any_io_executor* PollScope::current_ = nullptr;

namespace detail {

namespace {

// Never inline: the waker may hold a lock the waiter needs.
void complete(Handler<bool> h, bool woken) {
  auto ex = boost::asio::prefer(h.get_executor(), boost::asio::execution::blocking.never);
  ex.execute([h = std::move(h), woken]() mutable { std::move(h)(woken); });
}

}  // namespace

Waker PollNotify::waker(const std::shared_ptr<PollNotify>& self) const {
  return Waker(std::weak_ptr<ozm_tolvek_types::WakeTarget>(self));
}

void PollNotify::wake() {
  Handler<bool> h;
  {
    std::lock_guard lock(mutex_);
    notified_ = true;
    h = std::move(parked_);
  }
  if (h) complete(std::move(h), true);
}

Future<bool> PollNotify::wait() {
  std::unique_lock lock(mutex_);
  if (notified_) co_return true;
  std::unique_lock<std::mutex>* held = &lock;
  auto parked = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(bool)>(
      [this, held](auto h) { park(Handler<bool>(std::move(h)), *held); },
      boost::asio::use_awaitable);
  co_return co_await std::move(parked);
}

// The slot is left to the waiter, which clears it as it resumes on its own
// executor: the waker runs elsewhere, and a cancellation may be emitting
// through the slot there at this very moment. A late one finds another id.
void PollNotify::park(Handler<bool> h, std::unique_lock<std::mutex>& lock) {
  const std::uint64_t id = ++parked_id_;
  auto slot = h.get_cancellation_slot();
  if (slot.is_connected()) {
    std::weak_ptr<PollNotify> weak = weak_from_this();
    slot.assign([weak, id](boost::asio::cancellation_type) {
      if (auto self = weak.lock()) self->cancel(id);
    });
  }
  parked_ = std::move(h);
  release_parked(lock);
}

void PollNotify::cancel(std::uint64_t id) {
  Handler<bool> h;
  {
    std::lock_guard lock(mutex_);
    if (!parked_ || parked_id_ != id) return;
    h = std::move(parked_);
  }
  complete(std::move(h), false);
}

}  // namespace detail

}  // namespace ozm_tolvek_async
