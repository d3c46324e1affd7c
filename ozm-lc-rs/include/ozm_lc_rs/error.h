// The safe interface's error values, its result type and its fatal errors.
//
//   ozm_lc_rs::Result<ozm_lc_rs::HmacTag> tag = ...;
//   if (!tag) return tag.error();          // Unspecified
//   use(tag.value());
//
// Failures a caller can act on are values: `Unspecified` (it failed, nothing
// more) or a `KeyRejection` kind from the constructors that parse caller key
// bytes. Failures that the interface's own checks rule out end the operation
// through `fatal`, which hands the fixed text to the handler the program
// installed (default: print to standard error, abort). Nothing newer than
// what GCC 12 and clang 14 both ship is used (no <expected>).
#ifndef OZM_LC_RS_ERROR_H
#define OZM_LC_RS_ERROR_H

#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace ozm_lc_rs {

struct Unspecified {
  std::string_view text() const { return "Unspecified"; }
  bool operator==(const Unspecified&) const = default;
};

// Carries one static kind text, which is also its whole text form.
class KeyRejection {
 public:
  static KeyRejection invalid_encoding() { return KeyRejection("InvalidEncoding"); }
  static KeyRejection wrong_algorithm() { return KeyRejection("WrongAlgorithm"); }
  static KeyRejection too_small() { return KeyRejection("TooSmall"); }
  static KeyRejection too_large() { return KeyRejection("TooLarge"); }
  static KeyRejection inconsistent_components() { return KeyRejection("InconsistentComponents"); }
  static KeyRejection unexpected_error() { return KeyRejection("UnexpectedError"); }
  static KeyRejection unspecified() { return KeyRejection("Unspecified"); }

  std::string_view kind() const { return kind_; }
  std::string_view text() const { return kind_; }
  bool operator==(const KeyRejection& other) const { return kind_ == other.kind_; }

 private:
  explicit KeyRejection(const char* kind) : kind_(kind) {}
  const char* kind_;
};

// Receives a fatal error's text and, for the few that have one, its detail
// (empty otherwise). It must not return: the program's panic path. Should it
// return anyway, the process aborts.
using FatalHandler = void (*)(std::string_view text, std::string_view detail);

// Installs |handler| (null restores the default) and returns the one before.
FatalHandler set_fatal_handler(FatalHandler handler);

[[noreturn]] void fatal(std::string_view text, std::string_view detail = {});

// A value or an error. `value()` of an error and `error()` of a value are
// the caller's faults and fatal.
template <class T, class E = Unspecified>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    if (!ok()) fatal("called value() on an error result");
    return *std::get_if<0>(&v_);
  }
  const T& value() const& {
    if (!ok()) fatal("called value() on an error result");
    return *std::get_if<0>(&v_);
  }
  T&& value() && {
    if (!ok()) fatal("called value() on an error result");
    return std::move(*std::get_if<0>(&v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }

  const E& error() const {
    if (ok()) fatal("called error() on a successful result");
    return *std::get_if<1>(&v_);
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const {
    if (ok()) fatal("called error() on a successful result");
    return *error_;
  }

 private:
  std::optional<E> error_;
};

}  // namespace ozm_lc_rs

#endif  // OZM_LC_RS_ERROR_H
