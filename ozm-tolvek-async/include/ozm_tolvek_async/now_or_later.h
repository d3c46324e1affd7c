// A value that is either here now or comes from a future, so a provider
// with the answer at hand makes no coroutine frame.
//
//   NowOrLater<Region> region() { return NowOrLater<Region>::ready(r); }
//   NowOrLater<Region> region() { return NowOrLater<Region>::later(fetch()); }
//
//   auto n = provider.region();
//   Region r = n.is_ready() ? n.take() : co_await std::move(n).future();
//
// Taking a ready value twice stops the program ("cannot be called twice").
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_async {

template <typename T>
class NowOrLater {
 public:
  // The value moves once more, into its place: answers are moved often.
  static NowOrLater ready(T value) { return NowOrLater(std::in_place, std::move(value)); }
  static NowOrLater later(Future<T> future) { return NowOrLater(std::move(future)); }

  bool is_ready() const { return inner_.index() == 0; }
  // The ready value, once.
  T take() {
    auto* v = std::get_if<0>(&inner_);
    ozm_tolvek_types::invariant_if(!v || !*v, "cannot be called twice");
    T out = std::move(**v);
    v->reset();
    return out;
  }
  // Either form as a future; a ready value is wrapped in one.
  Future<T> future() && {
    if (auto* f = std::get_if<1>(&inner_)) return std::move(*f);
    return wrap(take());
  }

 private:
  NowOrLater(std::in_place_t, T&& v)
      : inner_(std::in_place_index<0>, std::in_place, std::move(v)) {}
  explicit NowOrLater(Future<T> f) : inner_(std::in_place_index<1>, std::move(f)) {}
  static Future<T> wrap(T v) { co_return v; }
  std::variant<std::optional<T>, Future<T>> inner_;
};

}  // namespace ozm_tolvek_async
