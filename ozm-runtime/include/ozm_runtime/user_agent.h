// The two user-agent headers of every SDK request.
//
//   layer.store_put(ApiMetadata{"STS", "0.4.2"});          // by the service client
//   builder.push_interceptor(SharedInterceptor::make<UserAgentInterceptor>());
//   // each attempt: user-agent: ozm-sdk-cpp/1.3.8 os/linux lang/cpp/12.2.0
//   //   x-ztr-user-agent: ozm-sdk-cpp/1.3.8 ua/2.1 api/sts/0.4.2 os/linux lang/cpp/12.2.0 m/E,n ...
//
// A client may store a ready `OzmUserAgent` instead of `ApiMetadata`. The
// business metrics come from the runtime and credential features of the
// bag; each attempt renders from its own copy of the record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_types/env.h"
#include "ozm_types/values.h"

namespace ozm_runtime::user_agent {

struct ApiMetadata {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string service_id;
  std::string version;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

class InvalidMetadataValue final : public ozm_tolvek_types::Error {
 public:
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("InvalidMetadataValue"); }
};

// A value of letters, digits and ! # $ % & ' * + - . ^ _ ` | ~ only.
class AdditionalMetadata {
 public:
  static std::expected<AdditionalMetadata, InvalidMetadataValue> make(std::string value);
  const std::string& value() const { return value_; }

 private:
  explicit AdditionalMetadata(std::string v) : value_(std::move(v)) {}
  std::string value_;
};

// The metrics in their fixed order; the position selects the code.
enum class BusinessMetric : std::uint8_t {
  ResourceModel,
  Waiter,
  Paginator,
  RetryModeLegacy,
  RetryModeStandard,
  RetryModeAdaptive,
  StorageTransfer,
  StorageCrypto,
  StorageExpress,
  StorageAccessGrants,
  StorageGzip,
  GzipRequestCompression,
  ProtocolRpcV2Cbor,
  EndpointOverride,
  AccountIdEndpoint,
  AccountIdModePreferred,
  AccountIdModeDisabled,
  AccountIdModeRequired,
  Sigv4aSigning,
  ResolvedAccountId,
  FlexibleChecksumsReqCrc32,
  FlexibleChecksumsReqCrc32c,
  FlexibleChecksumsReqCrc64,
  FlexibleChecksumsReqSha1,
  FlexibleChecksumsReqSha256,
  FlexibleChecksumsReqWhenSupported,
  FlexibleChecksumsReqWhenRequired,
  FlexibleChecksumsResWhenSupported,
  FlexibleChecksumsResWhenRequired,
  DatabaseMapper,
  CredentialsCode,
  CredentialsSystemProperties,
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
  CredentialsProfileSsoLegacy,
  CredentialsSsoLegacy,
  CredentialsProfileProcess,
  CredentialsProcess,
  CredentialsLegacyConfigFile,
  CredentialsLegacyStore,
  CredentialsHttp,
  CredentialsZoqs,
  SsoLoginDevice,
  SsoLoginAuth,
  BearerServiceEnvVars,
};
inline constexpr std::size_t kBusinessMetricCount = 56;

BusinessMetric metric_of(ozm_tolvek_runtime_api::RuntimeFeature f);
BusinessMetric metric_of(ozm_credential_types::CredentialFeature f);
// The code of each metric, in order ("A" for the first position ...).
std::vector<std::string_view> feature_ids_to_metric_values(const std::vector<BusinessMetric>& m);
// "m/" and the codes joined by ",", cut at a code boundary to 1024 bytes.
std::string business_metrics_display(const std::vector<BusinessMetric>& metrics);
// The joined codes cut to 1024 bytes, before the last "," of those when
// there is one. One-letter codes never join to an even length, so the cut
// is reachable on its own.
std::string cut_business_metrics(std::string joined);

struct OzmUserAgent {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string sdk_name;
  std::string sdk_version;
  std::string ua_version;
  ApiMetadata api_metadata;
  std::string os_family;
  std::optional<std::string> os_version;
  std::string lang;
  std::string lang_version;
  std::vector<AdditionalMetadata> lang_extras;
  std::optional<std::string> exec_env;
  std::vector<BusinessMetric> business_metrics;
  struct Framework {
    std::string name;
    std::optional<std::string> version;
    std::vector<AdditionalMetadata> additional;
  };
  std::vector<Framework> framework_metadata;
  std::optional<ozm_types::AppName> app_name;
  std::optional<AdditionalMetadata> build_env_additional_metadata;
  std::vector<AdditionalMetadata> additional_metadata;

  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// The fixed parts, the API metadata, and OZM_EXECUTION_ENV when it is text.
OzmUserAgent user_agent_from_env(const ozm_types::Env& env, ApiMetadata api);
std::string ozm_ua_header(const OzmUserAgent& ua);  // x-ztr-user-agent
std::string ua_header(const OzmUserAgent& ua);      // user-agent

class UserAgentInterceptorError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind : std::uint8_t { MissingApiMetadata, InvalidHeaderValue };
  static UserAgentInterceptorError missing_api_metadata() {
    return UserAgentInterceptorError(Kind::MissingApiMetadata, {});
  }
  static UserAgentInterceptorError invalid_header_value(ozm_tolvek_types::BoxError cause);
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  UserAgentInterceptorError(Kind k, std::shared_ptr<const ozm_tolvek_types::BoxError> cause)
      : kind_(k), cause_(std::move(cause)) {}
  Kind kind_;
  std::shared_ptr<const ozm_tolvek_types::BoxError> cause_;
};

class UserAgentInterceptor final : public ozm_tolvek_runtime_api::Interceptor {
 public:
  // Reads OZM_EXECUTION_ENV from `env` (the process environment by default).
  explicit UserAgentInterceptor(ozm_types::Env env = ozm_types::Env::real())
      : env_(std::move(env)) {}
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("UserAgentInterceptor"); }
  std::string_view name() const override { return "UserAgentInterceptor"; }
  ozm_tolvek_runtime_api::HookResult read_after_serialization(
      ozm_tolvek_runtime_api::BeforeTransmitRef ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;
  ozm_tolvek_runtime_api::HookResult modify_before_signing(
      ozm_tolvek_runtime_api::BeforeTransmitMut ctx, const RC& components,
      ozm_tolvek_types::ConfigBag& bag) const override;

 private:
  ozm_types::Env env_;
};

}  // namespace ozm_runtime::user_agent
