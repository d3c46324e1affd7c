// A value made on its first use rather than when its owner is assembled:
// a chain that answers from an earlier source never pays for the clients of
// the later ones.
//
//   auto client = std::make_shared<OnFirstUse<Client>>([config] { return make(config); });
//   client->get().call(...);  // made here, once
//
// However many threads ask at once, `make` runs once and all of them get
// that one value. What `make` throws reaches the caller, and the next use
// tries again.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace ozm_config {

template <typename T>
class OnFirstUse {
 public:
  explicit OnFirstUse(std::function<T()> make) : make_(std::move(make)) {}
  // Already made.
  explicit OnFirstUse(std::in_place_t, T value) : value_(std::move(value)) {
    std::call_once(once_, [] {});
  }
  OnFirstUse(const OnFirstUse&) = delete;
  OnFirstUse& operator=(const OnFirstUse&) = delete;

  const T& get() {
    std::call_once(once_, [this] {
      value_.emplace(make_());
      make_ = nullptr;  // what it captured goes now
    });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::function<T()> make_;
  std::optional<T> value_;
};

}  // namespace ozm_config
