#include "ozm_sigv4/signable_request.h"

#include <cstdlib>
#include <utility>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "platform/ascii.h"

namespace ozm_sigv4 {

namespace {

std::string_view sv(boost::core::string_view s) {
  return {s.data(), s.size()};
}

}  // namespace

std::string debug_signable_body(const SignableBody& body) {
  struct Visitor {
    std::string operator()(const SignableBody::Bytes& b) const {
      // Read each time: the variable may be switched while the program runs.
      const char* log_body = std::getenv("LOG_SIGNABLE_BODY");
      if (log_body && platform::ascii_iequals(log_body, "true")) {
        std::string out = "Bytes([";
        for (std::size_t i = 0; i < b.data.size(); ++i)
          out += fmt::format("{}{}", i ? ", " : "",
                             static_cast<unsigned>(static_cast<unsigned char>(b.data[i])));
        return out + "])";
      }
      return fmt::format(
          "Bytes(\"** REDACTED **. To print {} bytes of raw data, set environment variable "
          "`LOG_SIGNABLE_BODY=true`\")",
          b.data.size());
    }
    std::string operator()(const SignableBody::UnsignedPayload&) const { return "UnsignedPayload"; }
    std::string operator()(const SignableBody::Precomputed& p) const {
      return fmt::format("Precomputed(\"{}\")", p.hash);
    }
    std::string operator()(const SignableBody::StreamingUnsignedPayloadTrailer&) const {
      return "StreamingUnsignedPayloadTrailer";
    }
  };
  return std::visit(Visitor{}, body.value());
}

std::expected<SignableRequest, SigningError> signable_request_new(std::string_view method,
                                                                  std::string_view uri,
                                                                  std::vector<HeaderPair> headers,
                                                                  SignableBody body) {
  auto parsed = boost::urls::parse_uri_reference(boost::core::string_view(uri.data(), uri.size()));
  if (!parsed)
    return std::unexpected(SigningError(
        CanonicalRequestError(CanonicalRequestError::Kind::InvalidUri, parsed.error().message())));
  const auto& u = *parsed;
  ParsedUri p;
  p.text = uri;
  if (u.has_scheme()) p.scheme = sv(u.scheme());
  if (u.has_authority()) {
    p.authority = sv(u.encoded_authority());
    p.host = sv(u.encoded_host_and_port());
    if (u.has_port()) {
      p.port = sv(u.port());
      p.host = p.host.substr(0, p.host.size() - p.port->size() - 1);
    }
  }
  p.path = sv(u.encoded_path());
  if (u.has_query()) p.query = sv(u.encoded_query());
  return SignableRequest{method, p, std::move(headers), std::move(body)};
}

std::string debug_string(const SignableRequest& r) {
  std::string headers = "[";
  for (std::size_t i = 0; i < r.headers.size(); ++i)
    headers +=
        fmt::format("{}(\"{}\", \"{}\")", i ? ", " : "", r.headers[i].first, r.headers[i].second);
  headers += "]";
  return fmt::format("SignableRequest {{ method: \"{}\", uri: {}, headers: {}, body: {} }}",
                     r.method, r.uri.text, headers, debug_signable_body(r.body));
}

std::string debug_string(const SigningParams& p) {
  return fmt::format(
      "V4(SigningParams {{ identity: {}, region: \"{}\", name: \"{}\", time: {}, settings: {} }})",
      p.identity ? debug_string(*p.identity) : "None", p.region, p.name,
      ozm_tolvek_runtime_api::debug_instant(p.time), debug_string(p.settings));
}

std::optional<BuildError> SigningParamsBuilder::missing() const {
  if (!identity_) return BuildError{"identity is required"};
  if (!region_) return BuildError{"region is required"};
  if (!name_) return BuildError{"name is required"};
  if (!time_) return BuildError{"time is required"};
  if (!settings_) return BuildError{"settings are required"};
  return std::nullopt;
}

std::expected<SigningParams, BuildError> SigningParamsBuilder::build() const& {
  if (auto m = missing()) return std::unexpected(*m);
  return SigningParams{identity_, *region_, *name_, *time_, *settings_};
}

std::expected<SigningParams, BuildError> SigningParamsBuilder::build() && {
  if (auto m = missing()) return std::unexpected(*m);
  return SigningParams{identity_, *region_, *name_, *time_, std::move(*settings_)};
}

}  // namespace ozm_sigv4
