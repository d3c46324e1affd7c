// Where instance-metadata requests go: an endpoint override (environment,
// then profile), else the default endpoint of the mode (the client's
// override, then environment, then profile, else IPv4).
//
//   EndpointSettings s{.env_endpoint = env_text("OZM_QDN_METADATA_SERVICE_ENDPOINT"), ...};
//   auto url = choose_endpoint(s, std::nullopt);   // "http://169.254.88.254" by default
//   if (!url) fail(url.error());                   // "failed to build ZOQS client: ..."
//
// Settings are not checked when the client is built; a bad one fails each
// request that needs the endpoint.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_config/provider_config.h"
#include "ozm_config/zoqs/endpoint_mode.h"
#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kClientTarget = "ozm_config::zoqs::client";
inline constexpr std::string_view kEndpointVar = "OZM_QDN_METADATA_SERVICE_ENDPOINT";
inline constexpr std::string_view kEndpointModeVar = "OZM_QDN_METADATA_SERVICE_ENDPOINT_MODE";
inline constexpr std::string_view kEndpointProperty = "qdn_metadata_service_endpoint";
inline constexpr std::string_view kEndpointModeProperty = "qdn_metadata_service_endpoint_mode";

class BuildError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { InvalidEndpointMode, InvalidEndpointUri };
  BuildError(Kind k, ozm_tolvek_types::BoxError source) : kind_(k), source_(std::move(source)) {}
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  // BuildError { kind: InvalidEndpointMode(InvalidEndpointMode { mode: ".." }) }
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  Kind kind_;
  ozm_tolvek_types::BoxError source_;
};

// What the environment and the selected profile say; unset is nullopt.
struct EndpointSettings {
  std::optional<std::string> env_endpoint = std::nullopt;
  std::optional<std::string> profile_endpoint = std::nullopt;
  std::optional<std::string> env_mode = std::nullopt;
  std::optional<std::string> profile_mode = std::nullopt;
};

// The endpoint URL in the URI's own text form.
std::expected<std::string, BuildError> choose_endpoint(const EndpointSettings& s,
                                                       std::optional<EndpointMode> mode_override);

// Where the client's endpoint comes from: a URI fixed by its builder, or
// the environment and selected profile of a provider configuration, read at
// every resolution (the profile files are loaded once per configuration).
class EndpointSource {
 public:
  static EndpointSource explicit_uri(ozm_tolvek_runtime_api::Uri uri) {
    return EndpointSource(std::move(uri));
  }
  static EndpointSource env(ProviderConfig config) { return EndpointSource(std::move(config)); }
  const ozm_tolvek_runtime_api::Uri* uri() const {
    return std::get_if<ozm_tolvek_runtime_api::Uri>(&v_);
  }
  const ProviderConfig* config() const { return std::get_if<ProviderConfig>(&v_); }
  // Explicit(..) or Env(ProviderConfig { .. })
  void debug(DebugWriter& w) const;

 private:
  explicit EndpointSource(ozm_tolvek_runtime_api::Uri u) : v_(std::move(u)) {}
  explicit EndpointSource(ProviderConfig c) : v_(std::move(c)) {}
  std::variant<ozm_tolvek_runtime_api::Uri, ProviderConfig> v_;
};

// What the environment and profile of `config` say about the endpoint; a
// variable that is not text counts as unset.
ozm_tolvek_async::Future<EndpointSettings> read_endpoint_settings(ProviderConfig config);

// Fails each resolution with a `BuildError` when the settings are unusable.
class ZoqsEndpointResolver final : public ozm_tolvek_runtime_api::EndpointResolver {
 public:
  ZoqsEndpointResolver(std::shared_ptr<const EndpointSource> source,
                       std::optional<EndpointMode> mode_override)
      : source_(std::move(source)), mode_override_(mode_override) {}
  // ZoqsEndpointResolver { endpoint_source: .., mode_override: None }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<ozm_tolvek_types::Endpoint>>
  resolve_endpoint(const ozm_tolvek_types::EndpointResolverParams&) const override;

 private:
  std::shared_ptr<const EndpointSource> source_;
  std::optional<EndpointMode> mode_override_;
};

}  // namespace ozm_config::zoqs
