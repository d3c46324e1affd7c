// Errors of the request signer. Each error's `message()` names only its own
// kind; the reason is its source (`source_message()`), and `full_message()`
// joins the chain with ": ".
//
//   if (!out) log(out.error().full_message());   // "failed to create canonical request: invalid
//   header value: ..."
#pragma once

#include <optional>
#include <string>

namespace ozm_sigv4 {

class CanonicalRequestError {
 public:
  enum class Kind { InvalidHeaderName, InvalidHeaderValue, InvalidUri, UnsupportedIdentityType };

  CanonicalRequestError(Kind kind, std::string source = {})
      : kind_(kind), source_(std::move(source)) {}

  Kind kind() const { return kind_; }
  // "invalid header name", "invalid header value", "the uri was invalid",
  // "only OZM credentials are supported for signing".
  std::string message() const;
  // The carried header-name, header-value or URI error; none for UnsupportedIdentityType.
  std::optional<std::string> source_message() const;
  std::string full_message() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::string source_;
};

class SigningError {
 public:
  enum class Kind { FailedToCreateCanonicalRequest, UnsupportedIdentityType };

  explicit SigningError(CanonicalRequestError source)
      : kind_(Kind::FailedToCreateCanonicalRequest), source_(std::move(source)) {}
  static SigningError unsupported_identity_type() { return SigningError(); }

  Kind kind() const { return kind_; }
  // "failed to create canonical request" or "only 'OZM credentials' are supported for signing".
  std::string message() const;
  const CanonicalRequestError* source() const { return source_ ? &*source_ : nullptr; }
  std::string full_message() const;
  std::string debug() const;

 private:
  SigningError() : kind_(Kind::UnsupportedIdentityType) {}
  Kind kind_;
  std::optional<CanonicalRequestError> source_;
};

}  // namespace ozm_sigv4
