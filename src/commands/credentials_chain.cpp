/*
 * Turns a failed credentials lookup into a fixed sentence picked by the error's kind; only a
 * timeout adds a value of its own.
 */
#include "commands/credentials_chain.h"

#include <fmt/format.h>

namespace vorn {

std::string display_credentials_error(const CredentialsError& e) {
  switch (e.kind) {
    case CredentialsError::Kind::NotLoaded:
      return "the credential provider was not enabled";
    case CredentialsError::Kind::ProviderTimedOut:
      return fmt::format("credentials provider timed out after {} seconds", e.timeout.count());
    case CredentialsError::Kind::InvalidConfiguration:
      return "the credentials provider was not properly configured";
    case CredentialsError::Kind::ProviderError:
      return "an error occurred while loading credentials";
    // Breaks out instead of returning, so a kind outside the named enumerators ends at the same
    // fallback text.
    case CredentialsError::Kind::Unhandled:
      break;
  }
  return "unexpected credentials error";
}

}  // namespace vorn
