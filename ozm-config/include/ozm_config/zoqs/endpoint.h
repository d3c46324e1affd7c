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

#include "ozm_tolvek_types/error.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kClientTarget = "ozm_config::zoqs::client";
inline constexpr std::string_view kEndpointVar = "OZM_QDN_METADATA_SERVICE_ENDPOINT";
inline constexpr std::string_view kEndpointModeVar = "OZM_QDN_METADATA_SERVICE_ENDPOINT_MODE";
inline constexpr std::string_view kEndpointProperty = "qdn_metadata_service_endpoint";
inline constexpr std::string_view kEndpointModeProperty = "qdn_metadata_service_endpoint_mode";

// The metadata service's fixed addresses, one per address family.
inline constexpr std::string_view kDefaultEndpointIpv4 = "http://169.254.88.254";
inline constexpr std::string_view kDefaultEndpointIpv6 = "http://[fd00:88::254]";

enum class EndpointMode { IpV4, IpV6 };
void debug_fmt(DebugWriter& w, EndpointMode m);  // IpV4, IpV6
std::string_view default_endpoint(EndpointMode m);

class InvalidEndpointMode final : public ozm_tolvek_types::Error {
 public:
  explicit InvalidEndpointMode(std::string mode) : mode_(std::move(mode)) {}
  const std::string& mode() const { return mode_; }
  void display(std::string& out) const override;
  // InvalidEndpointMode { mode: "IPv7" }
  void debug(DebugWriter& w) const override;

 private:
  std::string mode_;
};

// "IPv4" or "IPv6" in any letter case, nothing around them.
std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text);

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

}  // namespace ozm_config::zoqs
