// A value made before any code runs and never destroyed, so a handle to it
// stays good after every other static is gone. Its handles own nothing:
// copies of them count no references.
//
//   constinit const Forever<RealClock> kClock;
//   std::shared_ptr<const Clock> clock = kClock.handle<Clock>();
#pragma once

#include <memory>

namespace ozm_tolvek_types {

template <typename T>
union Forever {
  T value;
  constexpr Forever() : value() {}
  ~Forever() {}

  template <typename Base = T>
  std::shared_ptr<const Base> handle() const {
    return std::shared_ptr<const Base>(std::shared_ptr<const void>(), &value);
  }
};

}  // namespace ozm_tolvek_types
