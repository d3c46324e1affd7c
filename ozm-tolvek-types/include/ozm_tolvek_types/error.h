// The SDK's one error base. Every error has a Display text for people, a
// Debug text for log fields and an optional source, the error it wraps.
// Display never repeats the source: a chain reads as the texts joined by ": ".
//
//   class TimedOutError final : public ozm_tolvek_types::Error {
//    public:
//     void display(std::string& out) const override { out += "timed out"; }
//     void debug(DebugWriter& w) const override { w.raw("TimedOutError"); }
//   };
//
//   BoxError e = TimedOutError{};                  // owned, type-erased
//   BoxError m = BoxError::text("no loader");      // an error made from text
//   if (auto* t = e.downcast_ref<TimedOutError>()) ...   // nullptr for another type
//   std::expected<TimedOutError, BoxError> back = std::move(e).downcast<TimedOutError>();
//
//   error_with_sources(err);   // "dispatch failure: timeout: connection refused"
//   event(Level::Debug, target, "failed", field("err", ErrorContext{err}));
//                              // the chain, then " (", the Debug text, ")"
//
// A `BoxError` is itself an `Error` that forwards all three, so a field of
// that type serves as a source. It is never empty except after a move.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_types {

class Error {
 public:
  virtual ~Error() = default;
  virtual void display(std::string& out) const = 0;
  virtual void debug(DebugWriter& w) const = 0;
  virtual const Error* source() const { return nullptr; }

  std::string to_string() const {
    std::string out;
    display(out);
    return out;
  }
};

class BoxError final : public Error {
 public:
  template <typename E>
  requires std::derived_from<std::remove_cvref_t<E>, Error> &&
      (!std::same_as<std::remove_cvref_t<E>, BoxError>)BoxError(E&& e)
      : inner_(std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(e))) {}
  explicit BoxError(std::unique_ptr<Error> e);
  BoxError(BoxError&&) noexcept = default;
  BoxError& operator=(BoxError&&) noexcept = default;

  // Display is the text, Debug the quoted text.
  static BoxError text(std::string message);

  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const Error* source() const override;

  const Error& get() const { return *inner_; }
  Error& get() { return *inner_; }

  template <typename E>
  const E* downcast_ref() const {
    return dynamic_cast<const E*>(inner_.get());
  }
  template <typename E>
  E* downcast_mut() {
    return dynamic_cast<E*>(inner_.get());
  }
  template <typename E>
  bool is() const {
    return downcast_ref<E>() != nullptr;
  }
  // The value when it is an E; otherwise the box itself, unchanged.
  template <typename E>
  std::expected<E, BoxError> downcast() && {
    if (E* e = downcast_mut<E>()) return std::move(*e);
    return std::unexpected(std::move(*this));
  }

 private:
  std::unique_ptr<Error> inner_;
};

// The error of `BoxError::text`.
class TextError final : public Error {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  void display(std::string& out) const override { out += text_; }
  void debug(DebugWriter& w) const override { w.quoted(text_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Display of `e`, then ": " and the Display of each source in turn.
void write_error_with_sources(std::string& out, const Error& e);
std::string error_with_sources(const Error& e);

// The form of an error in a log field: the chain, then " (", its Debug, ")".
struct ErrorContext {
  const Error& error;
};
void debug_fmt(DebugWriter& w, const ErrorContext& c);

}  // namespace ozm_tolvek_types
