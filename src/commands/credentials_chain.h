// The SDK's default credentials chain as the local-profile commands see it:
// the portal launch builds one for a local profile and stores it, and
// `get_local_credentials` asks it again on every call.
//
//   std::shared_ptr<vorn::LocalCredentialsChain> chain = ...;   // from the SDK
//   auto creds = co_await chain->provide_credentials();
//   if (!creds) return vorn::display_credentials_error(creds.error());
//   use(creds->access_key_id());
//
// Tests use `FixedCredentialsChain`, which answers what it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <ozm_credential_types/credentials.h>

#include "platform/async_runtime.h"

namespace vorn {

struct CredentialsError {
  enum class Kind { NotLoaded, ProviderTimedOut, InvalidConfiguration, ProviderError, Unhandled };
  Kind kind = Kind::Unhandled;
  std::chrono::seconds timeout{0};  // ProviderTimedOut only
  std::string detail;               // the provider's own account; not part of the display text

  static CredentialsError not_loaded(std::string detail = {}) {
    return {Kind::NotLoaded, {}, std::move(detail)};
  }
  static CredentialsError timed_out(std::chrono::seconds after) {
    return {Kind::ProviderTimedOut, after, {}};
  }
};

// "the credential provider was not enabled", "credentials provider timed out
// after 5 seconds", "the credentials provider was not properly configured",
// "an error occurred while loading credentials", "unexpected credentials error".
std::string display_credentials_error(const CredentialsError& e);
inline std::string to_string(const CredentialsError& e) {
  return display_credentials_error(e);
}

using CredentialsResult = std::expected<ozm_credential_types::Credentials, CredentialsError>;

// An ordered list of providers; the first that yields credentials wins, a
// not-loaded answer passes the turn on, any other error ends the search.
// Nothing is cached between calls.
class LocalCredentialsChain {
 public:
  virtual ~LocalCredentialsChain() = default;
  virtual platform::Task<CredentialsResult> provide_credentials() = 0;
};

// Answers the same result to every call, and counts the calls.
class FixedCredentialsChain : public LocalCredentialsChain {
 public:
  explicit FixedCredentialsChain(CredentialsResult answer) : answer_(std::move(answer)) {}
  platform::Task<CredentialsResult> provide_credentials() override {
    std::lock_guard lock(mutex_);
    ++calls_;
    co_return answer_;
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  CredentialsResult answer_;
  int calls_ = 0;
};

}  // namespace vorn
