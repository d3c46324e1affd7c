// The auth scheme "sigv4": signs each attempt's request with OZM4-HMAC-SHA256
// through the request signer. A service client registers the scheme and puts
// its signing name, region and each operation's signing config in the bag:
//
//   builder.push_auth_scheme(SharedAuthScheme::make<sigv4::SigV4AuthScheme>());
//   layer.store_put(sigv4::SigningName{"sts"});
//   layer.store_put(sigv4::SigningRegion{"us-east-1"});
//   layer.store_put(sigv4::SigV4OperationSigningConfig{});   // per operation
//
// The name and region come from the endpoint's `authSchemes` entry first
// (`signingName`, `signingRegion`), then the bag, then the operation config.
// A body held in memory is signed by its hash; a stream is signed
// "UNSIGNED-PAYLOAD". The scheme holds no state: one instance serves every
// thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_sigv4/http_request.h"
#include "ozm_sigv4/settings.h"
#include "ozm_sigv4/signable_request.h"
#include "ozm_tolvek_runtime_api/auth.h"
#include "ozm_tolvek_runtime_api/identity.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_runtime::auth::sigv4 {

inline constexpr std::string_view kTarget = "ozm_runtime::auth::sigv4";
inline constexpr ozm_tolvek_runtime_api::AuthSchemeId kSchemeId =
    ozm_tolvek_runtime_api::AuthSchemeId::from_static("sigv4");

inline constexpr std::string_view kExpirationWarning =
    "Presigned request will expire before the given `expires_in` duration because the "
    "credentials used to sign it will expire first.";

struct SigningName {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string inner;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.tuple("SigningName").field(inner).finish();
  }
};

struct SigningRegion {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string inner;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.tuple("SigningRegion").field(inner).finish();
  }
};

// Carried for other signature versions; this signer never reads it.
struct SigningRegionSet {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::string inner;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.tuple("SigningRegionSet").field(inner).finish();
  }
};

enum class HttpSignatureType { HttpRequestHeaders, HttpRequestQueryParams };
void debug_fmt(ozm_tolvek_types::DebugWriter& w, HttpSignatureType t);

// The defaults are what every signed operation of ours registers.
struct SigningOptions {
  bool double_uri_encode = true;
  bool content_sha256_header = false;
  bool normalize_uri_path = true;
  bool omit_session_token = false;
  // Bytes it borrows must outlive the operation.
  std::optional<ozm_sigv4::SignableBody> payload_override;
  HttpSignatureType signature_type = HttpSignatureType::HttpRequestHeaders;
  bool signing_optional = false;
  std::optional<ozm_sigv4::Duration> expires_in;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct SigV4OperationSigningConfig {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  std::optional<SigningRegion> region;
  std::optional<SigningRegionSet> region_set;
  std::optional<SigningName> name;
  SigningOptions signing_options;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// When set in the bag, replaces the body the signer would sign.
struct PayloadSigningOverride {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  struct UnsignedPayload {};
  struct Precomputed {
    std::string hash;
  };
  struct StreamingUnsignedPayloadTrailer {};
  std::variant<UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer> value;
  // UnsignedPayload | Precomputed("<hash>") | StreamingUnsignedPayloadTrailer
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// When set in the bag, names the header or parameter that carries the
// session token; called with the settings computed so far.
struct SessionTokenNameOverride {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  using Fn = std::function<std::expected<std::optional<std::string>, ozm_tolvek_types::BoxError>(
      const ozm_sigv4::SigningSettings&, const ozm_tolvek_types::ConfigBag&)>;
  std::shared_ptr<const Fn> fn;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("SessionTokenNameOverride"); }
};

class SigV4SigningError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    MissingOperationSigningConfig,
    MissingSigningRegion,
    MissingSigningName,
    WrongIdentityType,
    BadTypeInEndpointAuthSchemeConfig,
  };
  static SigV4SigningError missing_operation_signing_config() {
    return SigV4SigningError(Kind::MissingOperationSigningConfig);
  }
  static SigV4SigningError missing_signing_region() {
    return SigV4SigningError(Kind::MissingSigningRegion);
  }
  static SigV4SigningError missing_signing_name() {
    return SigV4SigningError(Kind::MissingSigningName);
  }
  static SigV4SigningError wrong_identity_type(ozm_tolvek_runtime_api::Identity identity);
  static SigV4SigningError bad_type_in_endpoint_config(std::string_view property);

  Kind kind() const { return kind_; }
  // For BadTypeInEndpointAuthSchemeConfig: the property.
  std::string_view property() const { return property_; }
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  explicit SigV4SigningError(Kind k) : kind_(k) {}
  Kind kind_;
  std::optional<ozm_tolvek_runtime_api::Identity> identity_;
  std::string_view property_;
};

ozm_sigv4::SigningSettings settings_from_operation_config(const SigV4OperationSigningConfig& c);

std::expected<std::optional<SigningName>, SigV4SigningError> endpoint_signing_name(
    ozm_tolvek_runtime_api::EndpointAuthConfig config);
std::expected<std::optional<SigningRegion>, SigV4SigningError> endpoint_signing_region(
    ozm_tolvek_runtime_api::EndpointAuthConfig config);
// nullopt: the endpoint changes none of the options.
std::expected<std::optional<SigningOptions>, SigV4SigningError> endpoint_signing_options(
    ozm_tolvek_runtime_api::EndpointAuthConfig config, const SigningOptions& options);

// Inserts the signing headers and appends the signing parameters to the URI.
// A URI that no longer parses leaves the URI as it was, with the headers on.
ozm_tolvek_runtime_api::VoidResult apply_signing_instructions_to_sdk_request(
    ozm_sigv4::SigningInstructions instructions, ozm_tolvek_runtime_api::Request& request);

class SigV4Signer final : public ozm_tolvek_runtime_api::Signer {
 public:
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("SigV4Signer"); }
  ozm_tolvek_runtime_api::VoidResult sign_http_request(
      ozm_tolvek_runtime_api::Request& request, const ozm_tolvek_runtime_api::Identity& identity,
      ozm_tolvek_runtime_api::EndpointAuthConfig auth_config,
      const ozm_tolvek_runtime_api::RuntimeComponents& components,
      const ozm_tolvek_types::ConfigBag& bag) const override;
};

class SigV4AuthScheme final : public ozm_tolvek_runtime_api::AuthScheme {
 public:
  // SigV4AuthScheme { signer: SigV4Signer }
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.record("SigV4AuthScheme").field_raw("signer", "SigV4Signer").finish();
  }
  ozm_tolvek_runtime_api::AuthSchemeId scheme_id() const override { return kSchemeId; }
  std::optional<ozm_tolvek_runtime_api::SharedIdentityResolver> identity_resolver(
      const ozm_tolvek_runtime_api::RuntimeComponents& components) const override {
    return components.identity_resolver(kSchemeId);
  }
  const ozm_tolvek_runtime_api::Signer& signer() const override { return signer_; }

 private:
  SigV4Signer signer_;
};

}  // namespace ozm_runtime::auth::sigv4
