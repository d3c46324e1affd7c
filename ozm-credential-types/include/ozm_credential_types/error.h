// The errors of credential and access-token providers: five variants each,
// with a fixed text that never includes the cause.
//
//   return std::unexpected(CredentialsError::provider_error("the process exited with 1"));
//   CredentialsError::provider_timed_out(5s).to_string();
//       // "credentials provider timed out after 5 seconds"
//   AccessTokenError::token_not_loaded(BoxError(e));
//
// The cause is the error's source, except for a timeout, which has none.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ozm_tolvek_types/error.h"

namespace ozm_credential_types {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

namespace detail {

// Both arrays are indexed by the numeric value of `Kind`, so a table has to list its five entries
// in enumerator order. `names` feeds `debug` and `texts` feeds `display`.
struct ProviderErrorTexts {
  std::string_view names[5];
  std::string_view texts[5];
};

// One provider error family: the five variants share the shape.
template <const ProviderErrorTexts& Texts>
class ProviderError : public ozm_tolvek_types::Error {
 public:
  // The values double as indexes into `Texts`: `ProviderTimedOut` is 1 and picks `names[1]` and
  // `texts[1]`. Reordering or inserting an enumerator needs the same change in both text tables
  // below.
  enum class Kind { NotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };

  static ProviderError with_cause(Kind k, BoxError e) { return ProviderError(k, std::move(e)); }
  static ProviderError with_cause(Kind k, std::string text) {
    return ProviderError(k, BoxError::text(std::move(text)));
  }
  // Takes no `Kind`, because the duration constructor fixes it to `ProviderTimedOut`. That keeps a
  // duration from being paired with another kind.
  static ProviderError timed_out(std::chrono::nanoseconds d) { return ProviderError(d); }
  // Leaves both source members unset, so `source()` gives null and `debug` prints `source: None`.
  static ProviderError without_cause(Kind k) { return ProviderError(k); }
  // A cause that outlives every error, such as a constant: neither copied
  // nor boxed.
  static ProviderError with_static_cause(Kind k, const ozm_tolvek_types::Error& e) {
    // Passing the address selects the pointer constructor. The error is only borrowed, so it must
    // outlive this object and whatever is copied or moved from it.
    return ProviderError(k, &e);
  }

  Kind kind() const { return kind_; }
  // Answers nothing for the other kinds, so the zero that `timeout_` holds by default can't be
  // taken for a real limit.
  std::optional<std::chrono::nanoseconds> timeout_duration() const {
    if (kind_ != Kind::ProviderTimedOut) return std::nullopt;
    return timeout_;
  }

  void display(std::string& out) const override {
    auto i = static_cast<int>(kind_);
    out += Texts.texts[i];
    if (kind_ == Kind::ProviderTimedOut) {
      // The cast drops the fraction of a second: 5s prints "5", 1900ms prints "1" and 999ms prints
      // "0". The unit stays plural for 1.
      out += std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout_).count());
      out += " seconds";
    }
  }
  // CredentialsNotLoaded(CredentialsNotLoaded { source: .. }),
  // ProviderTimedOut(ProviderTimedOut { timeout_duration: 5s })
  void debug(DebugWriter& w) const override {
    auto name = Texts.names[static_cast<int>(kind_)];
    w.raw(name).raw("(");
    // The timeout is tested first because such an error has no source and would otherwise fall
    // through to the `None` branch, losing its duration.
    if (kind_ == Kind::ProviderTimedOut)
      w.record(name).field("timeout_duration", timeout_).finish();
    else if (const ozm_tolvek_types::Error* s = source())
      w.record(name).field("source", *s).finish();
    else
      w.record(name).field_raw("source", "None").finish();
    w.raw(")");
  }
  // An owned cause wins over a borrowed one, and with neither the null default is returned. The
  // pointer to an owned cause leads into this object, so it is valid only as long as this error
  // stays in place.
  const ozm_tolvek_types::Error* source() const override {
    return source_ ? &*source_ : static_source_;
  }

 protected:
  ProviderError(Kind k, BoxError e) : kind_(k), source_(std::move(e)) {}
  explicit ProviderError(Kind k) : kind_(k) {}
  ProviderError(Kind k, const ozm_tolvek_types::Error* static_source)
      : kind_(k), static_source_(static_source) {}
  explicit ProviderError(std::chrono::nanoseconds d) : kind_(Kind::ProviderTimedOut), timeout_(d) {}

  // A text becomes an owned text error; any error value is boxed.
  template <typename C>
  static BoxError cause_of(C&& c) {
    // A literal, a `std::string` or a view takes this branch and is copied, so a string passed as
    // an rvalue keeps its content. Other values must be something `BoxError` can be constructed
    // from.
    if constexpr (std::is_convertible_v<C, std::string_view>)
      return BoxError::text(std::string(std::string_view(c)));
    else
      return BoxError(std::forward<C>(c));
  }

 private:
  Kind kind_;
  // Each constructor sets at most one of `source_` and `static_source_`, which lets `source()`
  // check them in turn without a further flag.
  std::optional<BoxError> source_;
  const ozm_tolvek_types::Error* static_source_ = nullptr;
  // Carries meaning only when `kind_` is `ProviderTimedOut`; it is zero otherwise.
  std::chrono::nanoseconds timeout_{};
};

// Used as a template argument by reference, so it needs static storage; `inline` makes it one
// object across translation units, and thereby `CredentialsError` one type. The timeout text ends
// in a space because `display` appends the number directly.
inline constexpr ProviderErrorTexts kCredentialsTexts{
    {"CredentialsNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError",
     "Unhandled"},
    {"the credential provider was not enabled", "credentials provider timed out after ",
     "the credentials provider was not properly configured",
     "an error occurred while loading credentials", "unexpected credentials error"}};

// A table of its own gives a separate instantiation of `ProviderError`, so the two error families
// are unrelated types that don't convert into each other.
inline constexpr ProviderErrorTexts kAccessTokenTexts{
    {"TokenNotLoaded", "ProviderTimedOut", "InvalidConfiguration", "ProviderError", "Unhandled"},
    {"the access token provider was not enabled", "access token provider timed out after ",
     "the access token provider was not properly configured",
     "an error occurred while loading an access token", "unexpected access token providererror"}};

}  // namespace detail

class CredentialsError final : public detail::ProviderError<detail::kCredentialsTexts> {
  using Base = detail::ProviderError<detail::kCredentialsTexts>;

 public:
  // Left implicit so that the result of an inherited factory such as `with_cause` converts where a
  // `CredentialsError` is expected.
  CredentialsError(Base b) : Base(std::move(b)) {}
  // Each made in the caller's place, not moved in from a base.
  template <typename C>
  static CredentialsError credentials_not_loaded(C&& cause) {
    return CredentialsError(Kind::NotLoaded, cause_of(std::forward<C>(cause)));
  }
  // A source that simply has nothing to offer and nothing to add.
  static CredentialsError credentials_not_loaded() { return CredentialsError(Kind::NotLoaded); }
  // The same for a cause that outlives every error.
  static CredentialsError credentials_not_loaded_static(const ozm_tolvek_types::Error& cause) {
    // The address travels through the private forwarding constructor to the base's pointer
    // overload, so nothing is boxed.
    return CredentialsError(Kind::NotLoaded, &cause);
  }
  static CredentialsError provider_timed_out(std::chrono::nanoseconds d) {
    return CredentialsError(d);
  }
  template <typename C>
  static CredentialsError invalid_configuration(C&& cause) {
    return CredentialsError(Kind::InvalidConfiguration, cause_of(std::forward<C>(cause)));
  }
  template <typename C>
  static CredentialsError provider_error(C&& cause) {
    return CredentialsError(Kind::ProviderError, cause_of(std::forward<C>(cause)));
  }
  template <typename C>
  static CredentialsError unhandled(C&& cause) {
    return CredentialsError(Kind::Unhandled, cause_of(std::forward<C>(cause)));
  }

 private:
  // The extra arguments choose the base constructor: none gives an error without a cause, a
  // `BoxError` an owned cause, and an `Error` pointer a borrowed one.
  template <typename... A>
  explicit CredentialsError(Kind k, A&&... a) : Base(k, std::forward<A>(a)...) {}
  explicit CredentialsError(std::chrono::nanoseconds d) : Base(d) {}
};

class AccessTokenError final : public detail::ProviderError<detail::kAccessTokenTexts> {
  using Base = detail::ProviderError<detail::kAccessTokenTexts>;

 public:
  // The factories below return what the base's factories make, and this conversion turns it into
  // an `AccessTokenError`. Making it explicit would stop those return statements from compiling.
  AccessTokenError(Base b) : Base(std::move(b)) {}
  template <typename C>
  static AccessTokenError token_not_loaded(C&& cause) {
    return with_cause(Kind::NotLoaded, cause_of(std::forward<C>(cause)));
  }
  static AccessTokenError provider_timed_out(std::chrono::nanoseconds d) { return timed_out(d); }
  template <typename C>
  static AccessTokenError invalid_configuration(C&& cause) {
    return with_cause(Kind::InvalidConfiguration, cause_of(std::forward<C>(cause)));
  }
  template <typename C>
  static AccessTokenError provider_error(C&& cause) {
    return with_cause(Kind::ProviderError, cause_of(std::forward<C>(cause)));
  }
  template <typename C>
  static AccessTokenError unhandled(C&& cause) {
    return with_cause(Kind::Unhandled, cause_of(std::forward<C>(cause)));
  }
};

}  // namespace ozm_credential_types
