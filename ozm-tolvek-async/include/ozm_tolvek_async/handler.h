// A completion handler of any type behind one type, for code that parks
// handlers or passes them through a virtual call.
//
//   Handler<bool> h(std::move(handler), fallback_executor);
//   auto ex = h.get_executor();        // the handler's own, as it was made
//   std::move(h)(true);                // once
//
// Asio's own erased handler names the handler's executor through a second
// erased executor that cannot hold `any_io_executor` in place, so every
// operation through it allocated twice more; this one keeps the handler's
// executor as `any_io_executor`, forwards its cancellation slot and takes
// its storage from the thread's recycling cache.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <new>
#include <type_traits>
#include <utility>

namespace ozm_tolvek_async {

template <class... Args>
class Handler {
 public:
  using executor_type = boost::asio::any_io_executor;
  using cancellation_slot_type = boost::asio::cancellation_slot;

  Handler() = default;
  template <class H>
  requires(!std::is_same_v<std::decay_t<H>, Handler>)
      Handler(H&& h, const executor_type& fallback) {
    using Impl = Model<std::decay_t<H>>;
    boost::asio::recycling_allocator<Impl> a;
    Impl* p = a.allocate(1);
    try {
      p_ = ::new (static_cast<void*>(p)) Impl(std::forward<H>(h), fallback);
    } catch (...) {
      a.deallocate(p, 1);
      throw;
    }
  }
  // A handler without an executor of its own runs on the system executor.
  template <class H>
  requires(!std::is_same_v<std::decay_t<H>, Handler>) explicit Handler(H&& h)
      : Handler(std::forward<H>(h), boost::asio::get_associated_executor(h)) {}
  Handler(Handler&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Handler& operator=(Handler&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~Handler() { reset(); }

  explicit operator bool() const { return p_ != nullptr; }
  executor_type get_executor() const noexcept { return p_->ex; }
  cancellation_slot_type get_cancellation_slot() const noexcept { return p_->slot; }

  // Once; the storage goes back before the handler runs, as Asio's own
  // handlers do.
  void operator()(Args... args) { std::exchange(p_, nullptr)->call(std::move(args)...); }

 private:
  struct Base {
    executor_type ex;
    cancellation_slot_type slot;
    virtual void call(Args... args) = 0;
    virtual void destroy() = 0;

   protected:
    Base(executor_type e, cancellation_slot_type s) : ex(std::move(e)), slot(s) {}
    ~Base() = default;
  };

  template <class H>
  struct Model final : Base {
    template <class F>
    Model(F&& f, const executor_type& fallback)
        : Base(boost::asio::get_associated_executor(f, fallback),
               boost::asio::get_associated_cancellation_slot(f)),
          h(std::forward<F>(f)) {}
    void call(Args... args) override {
      H local(std::move(h));
      destroy();
      std::move(local)(std::move(args)...);
    }
    void destroy() override {
      boost::asio::recycling_allocator<Model> a;
      this->~Model();
      a.deallocate(this, 1);
    }
    H h;
  };

  void reset() {
    if (p_) std::exchange(p_, nullptr)->destroy();
  }

  Base* p_ = nullptr;
};

}  // namespace ozm_tolvek_async
