/*
 * Turns signing failures into text at three depths: the bare message, the message with its causes,
 * and a structured debug form. SigningError wraps an optional CanonicalRequestError and delegates
 * to it, so a full message reads from the outermost failure inwards.
 */
#include "ozm_sigv4/error.h"

#include <fmt/format.h>

namespace ozm_sigv4 {

std::string CanonicalRequestError::message() const {
  switch (kind_) {
    case Kind::InvalidHeaderName:
      return "invalid header name";
    case Kind::InvalidHeaderValue:
      return "invalid header value";
    case Kind::InvalidUri:
      return "the uri was invalid";
    case Kind::UnsupportedIdentityType:
      return "only OZM credentials are supported for signing";
  }
  return {};
}

std::optional<std::string> CanonicalRequestError::source_message() const {
  // This kind has no underlying cause, so full_message() prints it without a colon and a tail.
  if (kind_ == Kind::UnsupportedIdentityType) return std::nullopt;
  return source_;
}

std::string CanonicalRequestError::full_message() const {
  auto src = source_message();
  return src ? message() + ": " + *src : message();
}

std::string CanonicalRequestError::debug() const {
  switch (kind_) {
    case Kind::InvalidHeaderName:
      // Doubled braces are fmt's escape for literal ones; the last case is not formatted and so
      // writes them singly.
      return fmt::format("CanonicalRequestError {{ kind: InvalidHeaderName {{ source: \"{}\" }} }}",
                         source_);
    case Kind::InvalidHeaderValue:
      return fmt::format(
          "CanonicalRequestError {{ kind: InvalidHeaderValue {{ source: \"{}\" }} }}", source_);
    case Kind::InvalidUri:
      return fmt::format("CanonicalRequestError {{ kind: InvalidUri {{ source: \"{}\" }} }}",
                         source_);
    case Kind::UnsupportedIdentityType:
      return "CanonicalRequestError { kind: UnsupportedIdentityType }";
  }
  return {};
}

std::string SigningError::message() const {
  return kind_ == Kind::FailedToCreateCanonicalRequest
             ? "failed to create canonical request"
             : "only 'OZM credentials' are supported for signing";
}

std::string SigningError::full_message() const {
  // With a bad header name this gives "failed to create canonical request: invalid header name: "
  // and then the cause.
  return source_ ? message() + ": " + source_->full_message() : message();
}

std::string SigningError::debug() const {
  // The choice rests on source_, whereas message() looks at kind_, so the two have to be set
  // consistently.
  if (source_)
    return fmt::format("SigningError {{ kind: FailedToCreateCanonicalRequest {{ source: {} }} }}",
                       source_->debug());
  return "SigningError { kind: UnsupportedIdentityType }";
}

}  // namespace ozm_sigv4
