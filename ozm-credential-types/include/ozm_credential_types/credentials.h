// The SDK's credential record: access key id, secret access key, optional
// session token and expiry, the producing provider's name and an optional
// account id.
//
//   auto creds = ozm_credential_types::credentials_from_keys(std::move(akid), std::move(secret),
//   std::move(token)); creds.access_key_id();                  // borrowed view auto id =
//   ozm_credential_types::identity_from_credentials(creds);   // what signers take
//
// A `Credentials` is a cheap handle: copies share one immutable record, which
// wipes the key id, the secret and the token when the last copy goes. Its debug
// form (`debug_string`) never shows the secret or the token.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_runtime_api/identity.h"

namespace ozm_credential_types {

using Instant = std::chrono::system_clock::time_point;

class Credentials {
 public:
  std::string_view access_key_id() const { return inner_->access_key_id.expose_secret(); }
  std::string_view secret_access_key() const { return inner_->secret_access_key.expose_secret(); }
  std::optional<std::string_view> session_token() const {
    if (!inner_->session_token) return std::nullopt;
    return inner_->session_token->expose_secret();
  }
  std::optional<Instant> expiry() const { return inner_->expires_after; }
  std::string_view provider_name() const { return inner_->provider_name; }
  std::optional<std::string_view> account_id() const {
    if (!inner_->account_id) return std::nullopt;
    return *inner_->account_id;
  }

 private:
  struct Inner {
    Secret access_key_id;
    Secret secret_access_key;
    std::optional<Secret> session_token;
    std::optional<Instant> expires_after;
    std::string_view provider_name;  // always a static text
    std::optional<std::string> account_id;
  };
  explicit Credentials(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  friend Credentials credentials_new(Secret, Secret, std::optional<Secret>, std::optional<Instant>,
                                     std::string_view, std::optional<std::string>);
  std::shared_ptr<const Inner> inner_;
};

// `provider_name` must be a static text (for example "Static").
Credentials credentials_new(Secret access_key_id, Secret secret_access_key,
                            std::optional<Secret> session_token,
                            std::optional<Instant> expires_after, std::string_view provider_name,
                            std::optional<std::string> account_id = std::nullopt);

// Stored keys, never expiring, provider "Static". The given strings are wiped.
Credentials credentials_from_keys(std::string&& access_key_id, std::string&& secret_access_key,
                                  std::optional<std::string>&& session_token);

// Credentials { provider_name: "..", access_key_id: "..", secret_access_key: "** redacted **",
// expires_after: "never" | "<RFC 3339>" [, account_id: ".."] }
std::string debug_string(const Credentials& c);

// The identity a signer takes: data = the credentials, expiration = their expiry,
// and their account id as an `AccountId` property.
ozm_tolvek_runtime_api::Identity identity_from_credentials(Credentials c);

}  // namespace ozm_credential_types
