// A value made on its first use rather than when its owner is assembled:
// a chain that answers from an earlier source never pays for the clients of
// the later ones.
//
//   auto client = std::make_shared<OnFirstUse<Client>>([config] { return make(config); });
//   client->get().call(...);  // made here, once
//
// However many threads ask at once, `make` runs once and all of them get
// that one value. What `make` throws reaches the caller, and the next use
// tries again. A maker of a type of its own (a plain function and its
// argument, say) costs no function wrapper to set up or tear down.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace ozm_config {

template <typename T, typename Make = std::function<T()>>
class OnFirstUse {
 public:
  explicit OnFirstUse(Make make) : make_(std::move(make)) {}
  // Already made.
  explicit OnFirstUse(std::in_place_t, T value) : value_(std::move(value)) {
    std::call_once(once_, [] {});
  }
  OnFirstUse(const OnFirstUse&) = delete;
  OnFirstUse& operator=(const OnFirstUse&) = delete;

  const T& get() {
    std::call_once(once_, [this] {
      value_.emplace(make_());
      // What it captured goes now.
      if constexpr (std::is_assignable_v<Make&, std::nullptr_t>) make_ = nullptr;
    });
    return *value_;
  }

 private:
  std::once_flag once_;
  Make make_{};
  std::optional<T> value_;
};

}  // namespace ozm_config
