#include "ozm_config/zoqs/endpoint.h"

#include "ozm_tolvek_runtime_api/http/uri.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::BoxError;

void debug_fmt(DebugWriter& w, EndpointMode m) {
  w.raw(m == EndpointMode::IpV4 ? "IpV4" : "IpV6");
}

std::string_view default_endpoint(EndpointMode m) {
  return m == EndpointMode::IpV4 ? kDefaultEndpointIpv4 : kDefaultEndpointIpv6;
}

void InvalidEndpointMode::display(std::string& out) const {
  out += "`" + mode_ + "` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]";
}

void InvalidEndpointMode::debug(DebugWriter& w) const {
  w.record("InvalidEndpointMode").field("mode", mode_).finish();
}

std::expected<EndpointMode, InvalidEndpointMode> parse_endpoint_mode(std::string_view text) {
  auto is = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
      char d = word[i];
      if (d >= 'A' && d <= 'Z') d = char(d + 32);
      if (c != d) return false;
    }
    return true;
  };
  if (is("IPv4")) return EndpointMode::IpV4;
  if (is("IPv6")) return EndpointMode::IpV6;
  return std::unexpected(InvalidEndpointMode(std::string(text)));
}

void BuildError::display(std::string& out) const {
  out += "failed to build ZOQS client: ";
  out += kind_ == Kind::InvalidEndpointMode ? "invalid endpoint mode" : "invalid URI";
}

void BuildError::debug(DebugWriter& w) const {
  std::string kind(kind_ == Kind::InvalidEndpointMode ? "InvalidEndpointMode("
                                                      : "InvalidEndpointUri(");
  kind += ozm_tolvek_types::to_debug(source_) + ")";
  w.record("BuildError").field_raw("kind", kind).finish();
}

std::expected<std::string, BuildError> choose_endpoint(const EndpointSettings& s,
                                                       std::optional<EndpointMode> mode_override) {
  const auto& endpoint = s.env_endpoint ? s.env_endpoint : s.profile_endpoint;
  if (endpoint) {
    auto uri = ozm_tolvek_runtime_api::Uri::parse(*endpoint);
    if (!uri)
      return std::unexpected(
          BuildError(BuildError::Kind::InvalidEndpointUri, BoxError(std::move(uri.error()))));
    return uri->as_string();
  }
  EndpointMode mode = EndpointMode::IpV4;
  if (mode_override) {
    mode = *mode_override;
  } else if (const auto& text = s.env_mode ? s.env_mode : s.profile_mode) {
    auto parsed = parse_endpoint_mode(*text);
    if (!parsed)
      return std::unexpected(
          BuildError(BuildError::Kind::InvalidEndpointMode, BoxError(std::move(parsed.error()))));
    mode = *parsed;
  }
  return std::string(default_endpoint(mode));
}

}  // namespace ozm_config::zoqs
