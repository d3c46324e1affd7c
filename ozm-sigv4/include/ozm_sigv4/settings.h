// How the request signer signs: encoding of the path, the payload-hash header,
// headers versus a presigned URI, excluded headers and the session token.
//
//   auto settings = ozm_sigv4::signing_settings_default();   // header signing, double encoding
//   settings.signature_location = ozm_sigv4::SignatureLocation::QueryParams;
//   settings.expires_in = ozm_sigv4::Duration{900, 0};        // presigned URIs need it
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ozm_sigv4 {

// Double: the already URI-encoded path is encoded once more for the canonical request.
enum class PercentEncodingMode { Double, Single };
// XZtrSha256: header signing also sends and signs `x-ztr-content-sha256`.
enum class PayloadChecksumKind { XZtrSha256, NoHeader };
// Headers: the signature travels in headers; QueryParams: in the URI (presigned).
enum class SignatureLocation { Headers, QueryParams };
enum class UriPathNormalizationMode { Enabled, Disabled };
// Exclude: the token is still sent but not signed.
enum class SessionTokenMode { Include, Exclude };

struct Duration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
};

struct SigningSettings {
  PercentEncodingMode percent_encoding_mode = PercentEncodingMode::Double;
  PayloadChecksumKind payload_checksum_kind = PayloadChecksumKind::NoHeader;
  SignatureLocation signature_location = SignatureLocation::Headers;
  // Read in query signing only, where it is required.
  std::optional<Duration> expires_in;
  // Lower-case names, compared byte for byte with the lower-cased request header names.
  std::optional<std::vector<std::string>> excluded_headers;
  UriPathNormalizationMode uri_path_normalization_mode = UriPathNormalizationMode::Enabled;
  SessionTokenMode session_token_mode = SessionTokenMode::Include;
  // A lower-case header name, used as the token's header or query-parameter name.
  std::optional<std::string> session_token_name_override;
};

// Double, NoHeader, Headers, no expiry, excluded "authorization", "user-agent",
// "x-ztrn-trace-id", "transfer-encoding", Enabled, Include, no override.
SigningSettings signing_settings_default();

std::string debug_string(const SigningSettings& s);

}  // namespace ozm_sigv4
