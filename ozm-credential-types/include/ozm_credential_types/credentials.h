// The SDK's credential record: access key id, secret access key, optional
// session token and expiry, the producing provider's name, an optional
// account id, and typed properties of the handle.
//
//   auto creds = CredentialsBuilder{}
//                    .access_key_id(std::move(akid)).secret_access_key(std::move(secret))
//                    .provider_name("Environment").build();
//   creds.property_entry<CredentialFeatures>().push_back(
//       CredentialFeature::CredentialsEnvVars);
//   auto id = identity_from_credentials(creds);   // what signers take
//
// A `Credentials` is a cheap handle: copies share one immutable record, which
// wipes the key id, the secret and the token when the last copy goes. The
// property map belongs to the handle: a copy gets its own copies of the
// values. Its debug form (`debug_string`) never shows the secret or the token.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "ozm_credential_types/error.h"
#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_async/now_or_later.h"
#include "ozm_tolvek_runtime_api/identity.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_credential_types {

using Instant = std::chrono::system_clock::time_point;

// Which credential sources took part in producing credentials.
enum class CredentialFeature : std::uint8_t {
  CredentialsCode,
  CredentialsEnvVars,
  CredentialsEnvVarsStsWebIdToken,
  CredentialsStsAssumeRole,
  CredentialsStsAssumeRoleSaml,
  CredentialsStsAssumeRoleWebId,
  CredentialsStsFederationToken,
  CredentialsStsSessionToken,
  CredentialsProfile,
  CredentialsProfileSourceProfile,
  CredentialsProfileNamedProvider,
  CredentialsProfileStsWebIdToken,
  CredentialsProfileSso,
  CredentialsSso,
  CredentialsProfileProcess,
  CredentialsProcess,
  CredentialsHttp,
  CredentialsZoqs,
  BearerServiceEnvVars,
};
// A handle's features, a property of their own, in the order their sources
// took part; a chain's few fit without an allocation.
using CredentialFeatures = boost::container::small_vector<CredentialFeature, 8>;
std::string_view credential_feature_name(CredentialFeature f);
void debug_fmt(ozm_tolvek_types::DebugWriter& w, CredentialFeature f);

class Credentials;
using CredentialsResult = std::expected<Credentials, CredentialsError>;

// Every credential source. `provide_credentials` answers at once when the
// source has them at hand, else later.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  virtual ozm_tolvek_async::NowOrLater<CredentialsResult> provide_credentials() const = 0;
  // What to use when a load was cut short by a timeout.
  virtual std::optional<Credentials> fallback_on_interrupt() const;
};

class Credentials final : public CredentialsProvider {
 public:
  // Inline for the usual handle without properties: then the record is all it shares.
  Credentials(const Credentials& other) : inner_(other.inner_) {
    if (!other.properties_.empty()) copy_properties(other);
  }
  Credentials& operator=(const Credentials& other);
  Credentials(Credentials&&) noexcept = default;
  Credentials& operator=(Credentials&&) noexcept = default;

  std::string_view access_key_id() const { return inner_->access_key_id_text; }
  std::string_view secret_access_key() const { return inner_->secret_access_key_text; }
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

  // Replaces an earlier value of T.
  template <typename T>
  requires std::copy_constructible<T>
  void set_property(T value) {
    auto key = ozm_tolvek_types::type_key<T>();
    auto box = ozm_tolvek_types::TypeErasedBox::make_with_clone(std::move(value));
    auto it = position_of(key);
    if (it != properties_.end() && it->key() == key)
      *it = std::move(box);
    else
      properties_.insert(it, std::move(box));
  }
  template <typename T>
  const T* property() const {
    for (const auto& box : properties_)
      if (const T* v = box.template downcast_ref<T>()) return v;
    return nullptr;
  }
  // The stored T, a default T inserted first when there is none.
  template <typename T>
  requires std::copy_constructible<T> && std::default_initializable<T> T& property_entry() {
    auto key = ozm_tolvek_types::type_key<T>();
    auto it = position_of(key);
    if (properties_.empty()) {
      // Most handles carry one property: the first is placed without the
      // general insert's growth path.
      properties_.reserve(1);
      properties_.push_back(ozm_tolvek_types::TypeErasedBox::emplace_with_clone<T>());
      it = properties_.begin();
    } else if (it == properties_.end() || it->key() != key) {
      it = properties_.insert(it, ozm_tolvek_types::TypeErasedBox::emplace_with_clone<T>());
    }
    T* v = it->template downcast_mut<T>();
    ozm_tolvek_types::invariant_if(!v, "typechecked");
    return *v;
  }
  std::size_t property_count() const { return properties_.size(); }

  // A ready copy of itself.
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<CredentialsResult> provide_credentials() const override;

 private:
  struct Inner {
    Inner(Secret&& access_key_id, Secret&& secret_access_key, std::optional<Secret>&& session_token,
          std::optional<Instant> expires_after, std::string_view provider_name,
          std::optional<std::string>&& account_id);
    // The keys copied from text their owner keeps: into the record itself
    // when both fit, as keys mostly do, so they need no blocks of their own.
    Inner(std::string_view access_key_id, std::string_view secret_access_key,
          std::optional<Secret>&& session_token, std::optional<Instant> expires_after,
          std::string_view provider_name, std::optional<std::string>&& account_id);
    // The same with the token and the account id copied from text too,
    // straight into their places, never expiring.
    Inner(std::string_view access_key_id, std::string_view secret_access_key,
          std::optional<std::string_view> session_token, std::optional<std::string_view> account_id,
          std::string_view provider_name);
    Inner(const Inner&) = delete;
    Inner& operator=(const Inner&) = delete;
    ~Inner();
    // Into the record itself when both fit, else into secrets of their own.
    void copy_keys(std::string_view access_key_id, std::string_view secret_access_key);

    static constexpr std::size_t kInlineKeys = 64;
    Secret access_key_id;  // both empty when the keys are held inline
    Secret secret_access_key;
    char inline_keys[kInlineKeys];
    std::size_t inline_size = 0;          // the bytes of inline_keys in use, wiped with the record
    std::string_view access_key_id_text;  // into one of the above
    std::string_view secret_access_key_text;
    std::optional<Secret> session_token;
    std::optional<Instant> expires_after;
    std::string_view provider_name;  // always a static text
    std::optional<std::string> account_id;
  };
  // In key order. Credentials carry a property or two, mostly their feature
  // list.
  using Properties = std::vector<ozm_tolvek_types::TypeErasedBox>;
  Properties::iterator position_of(const ozm_tolvek_types::TypeKey& key) {
    auto it = properties_.begin();
    while (it != properties_.end() &&
           (it->key().hi != key.hi ? it->key().hi < key.hi : it->key().lo < key.lo))
      ++it;
    return it;
  }

  explicit Credentials(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}
  void copy_properties(const Credentials& other);
  // The fields moved once, straight into the shared record.
  static Credentials made(Secret&& access_key_id, Secret&& secret_access_key,
                          std::optional<Secret>&& session_token,
                          std::optional<Instant> expires_after, std::string_view provider_name,
                          std::optional<std::string>&& account_id);
  static Credentials made(std::string_view access_key_id, std::string_view secret_access_key,
                          std::optional<Secret>&& session_token,
                          std::optional<Instant> expires_after, std::string_view provider_name,
                          std::optional<std::string>&& account_id);
  friend class CredentialsBuilder;
  friend Credentials credentials_new(Secret, Secret, std::optional<Secret>, std::optional<Instant>,
                                     std::string_view, std::optional<std::string>);
  friend Credentials credentials_copied_from(std::string_view, std::string_view,
                                             std::optional<std::string_view>,
                                             std::optional<std::string_view>, std::string_view);
  friend std::string debug_string(const Credentials& c);

  std::shared_ptr<const Inner> inner_;
  Properties properties_;
};

// `provider_name` must be a static text (for example "Static").
Credentials credentials_new(Secret access_key_id, Secret secret_access_key,
                            std::optional<Secret> session_token,
                            std::optional<Instant> expires_after, std::string_view provider_name,
                            std::optional<std::string> account_id = std::nullopt);

// Copies of the keys, the token and the account id from text that stays
// with its owner, never expiring: what a builder given `keys_copied_from`
// and the same fields makes, made without one. `provider_name` must be a
// static text.
Credentials credentials_copied_from(std::string_view access_key_id,
                                    std::string_view secret_access_key,
                                    std::optional<std::string_view> session_token,
                                    std::optional<std::string_view> account_id,
                                    std::string_view provider_name);

// Stored keys, never expiring, provider "Static". The given strings are wiped.
Credentials credentials_from_keys(std::string&& access_key_id, std::string&& secret_access_key,
                                  std::optional<std::string>&& session_token);

// Every caller sets the key id, the secret and the provider name; building
// without one stops the program ("required field `access_key_id` missing").
// Secret fields wipe what they replace and what is left when dropped.
class CredentialsBuilder {
 public:
  CredentialsBuilder& access_key_id(std::string&& v) {
    access_key_id_.emplace(std::move(v));
    return *this;
  }
  CredentialsBuilder& secret_access_key(std::string&& v) {
    secret_access_key_.emplace(std::move(v));
    return *this;
  }
  // Copies of both keys from text that stays with its owner, which must
  // outlive `build()`: the record holds short keys in itself.
  CredentialsBuilder& keys_copied_from(std::string_view access_key_id,
                                       std::string_view secret_access_key) {
    access_key_id_.reset();
    secret_access_key_.reset();
    copied_keys_.emplace(access_key_id, secret_access_key);
    return *this;
  }
  CredentialsBuilder& session_token(std::optional<std::string>&& v) {
    session_token_.reset();
    if (v) session_token_.emplace(std::move(*v));
    v.reset();
    return *this;
  }
  CredentialsBuilder& expires_after(std::optional<Instant> v) {
    expires_after_ = v;
    return *this;
  }
  CredentialsBuilder& provider_name(std::string_view static_text) {
    provider_name_ = static_text;
    return *this;
  }
  CredentialsBuilder& account_id(std::optional<std::string> v) {
    account_id_ = std::move(v);
    return *this;
  }
  // Moves the fields out; the builder is spent.
  Credentials build();

 private:
  std::optional<Secret> access_key_id_;
  std::optional<Secret> secret_access_key_;
  std::optional<std::pair<std::string_view, std::string_view>> copied_keys_;
  std::optional<Secret> session_token_;
  std::optional<Instant> expires_after_;
  std::optional<std::string_view> provider_name_;
  std::optional<std::string> account_id_;
};

// Credentials { provider_name: "..", access_key_id: "..", secret_access_key: "** redacted **",
// expires_after: "never" | "<RFC 3339>" [, account_id: ".."][, property_0: ..] }
std::string debug_string(const Credentials& c);

// The layer name under which the feature list reaches the operation's bag.
inline constexpr std::string_view kFeatureLayerName = "IdentityResolutionFeatureIdTracking";

// The identity a signer takes: data = the credentials, expiration = their
// expiry, their account id as an `AccountId` property and their feature list
// as a frozen layer of appended features.
ozm_tolvek_runtime_api::Identity identity_from_credentials(Credentials c);

}  // namespace ozm_credential_types

template <>
struct ozm_tolvek_types::StoreModeOf<ozm_credential_types::CredentialFeature> {
  static constexpr StoreMode value = StoreMode::Append;
};
