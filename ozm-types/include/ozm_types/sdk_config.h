// The SDK configuration from which service clients are configured, its
// builder, and the shared handle of an access-token provider.
//
//   SdkConfig config = SdkConfigBuilder{}
//                          .region(Region("eu-west-1"))
//                          .credentials_provider(shared_creds)
//                          .origin("endpoint_url", Origin::programmatic(OriginKind::Shared))
//                          .endpoint_url("https://localhost:4443")
//                          .build();
//   config.get_origin("endpoint_url");   // Origin::Unknown when nothing was recorded
//
// Copies share every component and own their own texts and lists.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozm_credential_types/provider.h"
#include "ozm_tolvek_runtime_api/auth.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_types/service_config.h"
#include "ozm_types/values.h"

namespace ozm_types {

using TokenResult =
    std::expected<ozm_tolvek_runtime_api::Identity, ozm_credential_types::AccessTokenError>;

// A source of access tokens; a token travels as an identity.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Const, because the handle below keeps its provider as a pointer to const; a provider that
  // changes state while answering has to manage that itself.
  virtual ozm_tolvek_async::NowOrLater<TokenResult> provide_token() const = 0;
};

// Shaped like the credentials handle: a fresh cache partition per wrapped
// provider, shared by copies.
class SharedTokenProvider {
 public:
  // The partition is made here and not derived from the provider: wrapping the same provider twice
  // gives two partitions, while copying a handle keeps the one it has. The pointer must not be
  // null, since provide_token follows it without a check.
  explicit SharedTokenProvider(std::shared_ptr<const TokenProvider> p)
      : provider_(std::move(p)),
        partition_(ozm_tolvek_runtime_api::IdentityCachePartition::make()) {}
  // Builds the provider in place as a const T, so that no mutable pointer to it is left outside
  // the handle.
  template <typename T, typename... A>
  static SharedTokenProvider make(A&&... a) {
    return SharedTokenProvider(std::make_shared<const T>(std::forward<A>(a)...));
  }
  ozm_tolvek_async::NowOrLater<TokenResult> provide_token() const {
    return provider_->provide_token();
  }
  ozm_tolvek_runtime_api::IdentityCachePartition partition() const { return partition_; }
  // The handle as an identity resolver with this handle's partition.
  ozm_tolvek_runtime_api::SharedIdentityResolver identity_resolver() const;
  // SharedTokenProvider(<provider>, IdentityCachePartition(n))
  void debug(DebugWriter& w) const;

 private:
  std::shared_ptr<const TokenProvider> provider_;
  ozm_tolvek_runtime_api::IdentityCachePartition partition_;
};

// Declared ahead because to_builder names it as a return type, while the builder itself holds an
// SdkConfig and so has to come later.
class SdkConfigBuilder;

// Read-only from outside: the builder, as a friend, fills the fields. An empty optional means that
// the setting was not given, which a reader can tell from a value that equals some default.
// Accessors that return a reference refer into this object, so the reference must not outlive it.
class SdkConfig {
 public:
  using Components = ozm_tolvek_runtime_api::RuntimeComponents;

  const std::optional<AppName>& app_name() const { return app_name_; }
  const std::optional<ozm_tolvek_runtime_api::AuthSchemePreference>& auth_scheme_preference()
      const {
    return auth_scheme_preference_;
  }
  const std::optional<ozm_tolvek_runtime_api::SharedIdentityCache>& identity_cache() const {
    return identity_cache_;
  }
  const std::optional<ozm_credential_types::SharedCredentialsProvider>& credentials_provider()
      const {
    return credentials_provider_;
  }
  const std::optional<SharedTokenProvider>& token_provider() const { return token_provider_; }
  const std::optional<Region>& region() const { return region_; }
  std::optional<AccountIdEndpointPolicy> account_id_endpoint_mode() const {
    return account_id_endpoint_mode_;
  }
  const std::optional<std::string>& endpoint_url() const { return endpoint_url_; }
  const std::optional<RetryConfig>& retry_config() const { return retry_config_; }
  const std::optional<ozm_tolvek_async::SharedAsyncSleep>& sleep_impl() const {
    return sleep_impl_;
  }
  const std::optional<ozm_tolvek_async::SharedTimeSource>& time_source() const {
    return time_source_;
  }
  const std::optional<ozm_tolvek_types::TimeoutConfig>& timeout_config() const {
    return timeout_config_;
  }
  const std::optional<StalledStreamProtectionConfig>& stalled_stream_protection_config() const {
    return stalled_stream_protection_config_;
  }
  const std::optional<ozm_tolvek_runtime_api::SharedHttpClient>& http_client() const {
    return http_client_;
  }
  // Three states: true, false and not set. Testing the optional itself answers only whether a
  // value was given, so an explicit false counts as present.
  std::optional<bool> use_fips() const { return use_fips_; }
  std::optional<bool> use_dual_stack() const { return use_dual_stack_; }
  const std::optional<BehaviorVersion>& behavior_version() const { return behavior_version_; }
  // Null when no source was given; this one has no optional around it.
  const std::shared_ptr<const ServiceConfigSource>& service_config() const {
    return service_config_;
  }
  const std::map<std::string, Origin>& config_origins() const { return config_origins_; }
  std::optional<bool> disable_request_compression() const { return disable_request_compression_; }
  std::optional<std::uint32_t> request_min_compression_size_bytes() const {
    return request_min_compression_size_bytes_;
  }
  std::optional<ChecksumCalculation> request_checksum_calculation() const {
    return request_checksum_calculation_;
  }
  std::optional<ChecksumValidation> response_checksum_validation() const {
    return response_checksum_validation_;
  }

  // The recorded origin of a setting, Unknown when none was recorded.
  Origin get_origin(std::string_view setting) const;
  SdkConfigBuilder to_builder() const;

  void debug(DebugWriter& w) const;

 private:
  // The builder's setters write these private fields directly.
  friend class SdkConfigBuilder;
  std::optional<AppName> app_name_;
  std::optional<ozm_tolvek_runtime_api::AuthSchemePreference> auth_scheme_preference_;
  std::optional<ozm_tolvek_runtime_api::SharedIdentityCache> identity_cache_;
  std::optional<ozm_credential_types::SharedCredentialsProvider> credentials_provider_;
  std::optional<SharedTokenProvider> token_provider_;
  std::optional<Region> region_;
  std::optional<AccountIdEndpointPolicy> account_id_endpoint_mode_;
  std::optional<std::string> endpoint_url_;
  std::optional<RetryConfig> retry_config_;
  std::optional<ozm_tolvek_async::SharedAsyncSleep> sleep_impl_;
  std::optional<ozm_tolvek_async::SharedTimeSource> time_source_;
  std::optional<ozm_tolvek_types::TimeoutConfig> timeout_config_;
  std::optional<StalledStreamProtectionConfig> stalled_stream_protection_config_;
  std::optional<ozm_tolvek_runtime_api::SharedHttpClient> http_client_;
  std::optional<bool> use_fips_;
  std::optional<bool> use_dual_stack_;
  std::optional<BehaviorVersion> behavior_version_;
  std::shared_ptr<const ServiceConfigSource> service_config_;
  // Keyed by the setting's name as text and not tied to the fields: a field can have a value
  // without an entry here, and an entry can exist for a field that is empty.
  std::map<std::string, Origin> config_origins_;
  std::optional<bool> disable_request_compression_;
  std::optional<std::uint32_t> request_min_compression_size_bytes_;
  std::optional<ChecksumCalculation> request_checksum_calculation_;
  std::optional<ChecksumValidation> response_checksum_validation_;
};

inline Origin sdk_config_get_origin(const SdkConfig& c, std::string_view setting) {
  return c.get_origin(setting);
}

// Every setter replaces its field (and releases what it held); none records
// an origin: `origin` does that.
class SdkConfigBuilder {
 public:
// Makes two setters from one name. For (region, Region) these are region(Region) and
// set_region(std::optional<Region>), both writing c_.region_; the second clears the field when
// given nullopt. The field must therefore be called like the setter with an underscore added, and
// a mismatch does not compile. Arguments are taken by value and moved, so a caller that passes a
// temporary pays for no copy.
#define OZM_TYPES_SETTER(name, type)                    \
  SdkConfigBuilder& name(type v) {                      \
    c_.name##_ = std::move(v);                          \
    return *this;                                       \
  }                                                     \
  SdkConfigBuilder& set_##name(std::optional<type> v) { \
    c_.name##_ = std::move(v);                          \
    return *this;                                       \
  }
  // A new optional setting needs a line here, a field of the matching name in SdkConfig and an
  // accessor there. The macro is undefined after the list so that it does not leak into files that
  // include this header.
  OZM_TYPES_SETTER(app_name, AppName)
  OZM_TYPES_SETTER(auth_scheme_preference, ozm_tolvek_runtime_api::AuthSchemePreference)
  OZM_TYPES_SETTER(identity_cache, ozm_tolvek_runtime_api::SharedIdentityCache)
  OZM_TYPES_SETTER(credentials_provider, ozm_credential_types::SharedCredentialsProvider)
  OZM_TYPES_SETTER(token_provider, SharedTokenProvider)
  OZM_TYPES_SETTER(region, Region)
  OZM_TYPES_SETTER(account_id_endpoint_mode, AccountIdEndpointPolicy)
  OZM_TYPES_SETTER(endpoint_url, std::string)
  OZM_TYPES_SETTER(retry_config, RetryConfig)
  OZM_TYPES_SETTER(sleep_impl, ozm_tolvek_async::SharedAsyncSleep)
  OZM_TYPES_SETTER(time_source, ozm_tolvek_async::SharedTimeSource)
  OZM_TYPES_SETTER(timeout_config, ozm_tolvek_types::TimeoutConfig)
  OZM_TYPES_SETTER(stalled_stream_protection_config, StalledStreamProtectionConfig)
  OZM_TYPES_SETTER(http_client, ozm_tolvek_runtime_api::SharedHttpClient)
  OZM_TYPES_SETTER(use_fips, bool)
  OZM_TYPES_SETTER(use_dual_stack, bool)
  OZM_TYPES_SETTER(behavior_version, BehaviorVersion)
  OZM_TYPES_SETTER(disable_request_compression, bool)
  OZM_TYPES_SETTER(request_min_compression_size_bytes, std::uint32_t)
  OZM_TYPES_SETTER(request_checksum_calculation, ChecksumCalculation)
  OZM_TYPES_SETTER(response_checksum_validation, ChecksumValidation)
#undef OZM_TYPES_SETTER

  // Empty when given nothing.
  SdkConfigBuilder& service_config(std::shared_ptr<const ServiceConfigSource> source) {
    // Written by hand because the field is a bare shared pointer and the macro's second setter
    // takes an optional; passing null clears it.
    c_.service_config_ = std::move(source);
    return *this;
  }
  SdkConfigBuilder& origin(std::string setting, Origin o) {
    // The last origin recorded for a name wins; a plain insert would keep the first. The name is
    // not checked against the known settings.
    c_.config_origins_.insert_or_assign(std::move(setting), o);
    return *this;
  }
  // Shows the state so far without ending the build. The reference follows later setters and is
  // valid only while the builder lives.
  const SdkConfig& peek() const {
    return c_;
  }

  // Moves the configuration out, so call it once, as the last step. A moved-from optional still
  // counts as holding a value, so the builder afterwards is not a blank one: a field such as
  // endpoint_url stays set but with unspecified text.
  SdkConfig build() {
    return std::move(c_);
  }

 private:
  // Gives SdkConfig access to c_, so a builder can be loaded with a whole configuration at once
  // and not setter by setter.
  friend class SdkConfig;
  SdkConfig c_;
};

// Takes the builder by value: a caller that passes a named builder has it copied and can go on
// using it, unlike after a direct call of build.
inline SdkConfig sdk_config_build(SdkConfigBuilder b) {
  return b.build();
}

// The time source wrapped in a new shared handle, replacing the one before.
SdkConfigBuilder sdk_config_builder_time_source(SdkConfigBuilder b,
                                                ozm_tolvek_async::SharedTimeSource time_source);

}  // namespace ozm_types
