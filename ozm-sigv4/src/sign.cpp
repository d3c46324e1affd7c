#include "ozm_sigv4/sign.h"

#include <fmt/format.h>
#include <string.h>  // explicit_bzero

#include "ozm_credential_types/credentials.h"
#include "ozm_credential_types/secret.h"
#include "ozm_sigv4/canonical_request.h"
#include "ozm_tolvek_runtime_api/digests.h"
#include "trace_internal.h"

namespace ozm_sigv4 {

namespace {

constexpr std::string_view kTarget = "ozm_sigv4::http_request::sign";

void put_digits(char* out, unsigned v, int n) {
  for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = static_cast<char>('0' + v % 10);
}

// YYYYMMDD, or with "T" HHMMSS "Z"; the fraction of the second is dropped.
std::string utc_text(std::chrono::system_clock::time_point t, bool with_time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  std::string out;
  // A date alone stays in the string's own buffer.
  if (with_time) out.reserve(16);
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) {
    out = fmt::format("{}{:04}", y < 0 ? "-" : "", y < 0 ? -y : y);
  } else {
    out.resize(4);
    put_digits(out.data(), static_cast<unsigned>(y), 4);
  }
  char buf[16];
  put_digits(buf, static_cast<unsigned>(ymd.month()), 2);
  put_digits(buf + 2, static_cast<unsigned>(ymd.day()), 2);
  std::size_t n = 4;
  if (with_time) {
    buf[4] = 'T';
    put_digits(buf + 5, static_cast<unsigned>(hms.hours().count()), 2);
    put_digits(buf + 7, static_cast<unsigned>(hms.minutes().count()), 2);
    put_digits(buf + 9, static_cast<unsigned>(hms.seconds().count()), 2);
    buf[11] = 'Z';
    n = 12;
  }
  out.append(buf, n);
  return out;
}

void wipe_secrets(CanonicalRequest& cr) {
  std::visit(
      [](auto& v) {
        if (v.security_token) ozm_credential_types::wipe(*v.security_token);
      },
      cr.values);
  cr.headers.wipe_sensitive_values();
  if (cr.query) ozm_credential_types::wipe(*cr.query);
}

}  // namespace

std::string hex_encode_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = hex[bytes[i] >> 4];
    out[2 * i + 1] = hex[bytes[i] & 0xF];
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  return hex_encode_lower(ozm_tolvek_runtime_api::sha256(data));
}

std::string format_date(std::chrono::system_clock::time_point t) {
  return utc_text(t, false);
}

std::string format_date_time(std::chrono::system_clock::time_point t) {
  return utc_text(t, true);
}

std::string write_credential_scope(const SigningScope& scope) {
  std::string out = format_date(scope.time);
  out.reserve(out.size() + scope.region.size() + scope.service.size() + 16);
  out += '/';
  out += scope.region;
  out += '/';
  out += scope.service;
  out += "/ozm4_request";
  return out;
}

std::string write_string_to_sign(const StringToSign& sts) {
  std::string out(kAlgorithm);
  out += '\n';
  out += format_date_time(sts.time);
  out += '\n';
  out += write_credential_scope(sts.scope);
  out += '\n';
  out += sts.hashed_canonical_request;
  return out;
}

SigningKey derive_signing_key(std::string_view secret_access_key,
                              std::chrono::system_clock::time_point time, std::string_view region,
                              std::string_view service) {
  std::string first;
  first.reserve(4 + secret_access_key.size());
  first += "OZM4";
  first += secret_access_key;
  ozm_credential_types::Secret first_key(std::move(first));
  auto bytes = [](const ozm_credential_types::Secret& s) {
    auto v = s.expose_secret();
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
  };
  auto k = ozm_tolvek_runtime_api::hmac_sha256(bytes(first_key), format_date(time));
  k = ozm_tolvek_runtime_api::hmac_sha256(k, region);
  k = ozm_tolvek_runtime_api::hmac_sha256(k, service);
  SigningKey signing_key = ozm_tolvek_runtime_api::hmac_sha256(k, "ozm4_request");
  explicit_bzero(k.data(), k.size());
  return signing_key;
}

std::string calculate_signature(const SigningKey& key, std::string_view string_to_sign) {
  return hex_encode_lower(ozm_tolvek_runtime_api::hmac_sha256(key, string_to_sign));
}

std::expected<SigningOutput, SigningError> sign(SignableRequest request,
                                                const SigningParams& params) {
  const TraceSink trace = detail::trace_sink();
  if (trace)
    trace(TraceEvent{kTarget,
                     "signing request",
                     {{"request", debug_string(request)}, {"params", debug_string(params)}}});

  using ozm_credential_types::Credentials;
  const Credentials* creds = params.identity ? params.identity->data<Credentials>() : nullptr;
  if (!creds) return std::unexpected(SigningError::unsupported_identity_type());

  auto cr = build_canonical_request(request, params);
  if (!cr) return std::unexpected(SigningError(std::move(cr.error())));

  std::string canonical = write_canonical_request(*cr);
  const std::string hashed = sha256_hex(canonical);
  const bool query_signing = params.settings.signature_location == SignatureLocation::QueryParams;
  if (trace && !query_signing)
    trace(TraceEvent{kTarget, "", {{"canonical_request", write_canonical_request_redacted(*cr)}}});

  const SigningScope scope{params.time, params.region, params.name};
  // The string to sign and the authorization header share one scope text.
  const std::string scope_text = write_credential_scope(scope);
  std::string string_to_sign;
  string_to_sign.reserve(kAlgorithm.size() + 16 + scope_text.size() + hashed.size() + 3);
  string_to_sign += kAlgorithm;
  string_to_sign += '\n';
  string_to_sign += format_date_time(params.time);
  string_to_sign += '\n';
  string_to_sign += scope_text;
  string_to_sign += '\n';
  string_to_sign += hashed;
  SigningKey key =
      derive_signing_key(creds->secret_access_key(), params.time, params.region, params.name);
  std::string signature = calculate_signature(key, string_to_sign);
  explicit_bzero(key.data(), key.size());
  if (trace && query_signing)
    trace(TraceEvent{kTarget,
                     "calculated signing parameters",
                     {{"canonical_request", write_canonical_request_redacted(*cr)},
                      {"string_to_sign", string_to_sign}}});

  SigningOutput out;
  const auto& s = params.settings;
  const std::optional<std::string_view> token = creds->session_token();
  if (!query_signing) {
    const auto& v = std::get<HeaderValues>(cr->values);
    out.output.headers.reserve(4);
    out.output.headers.push_back({std::string(kDateHeader), v.date_time, false});
    std::string auth;
    auth.reserve(160);
    auth += kAlgorithm;
    auth += " Credential=";
    auth += creds->access_key_id();
    auth += '/';
    auth += scope_text;
    auth += ", SignedHeaders=";
    auth += v.signed_headers.formatted;
    auth += ", Signature=";
    auth += signature;
    out.output.headers.push_back({std::string(kAuthorizationHeader), std::move(auth), false});
    if (s.payload_checksum_kind == PayloadChecksumKind::XZtrSha256)
      out.output.headers.push_back({std::string(kContentSha256Header), v.content_sha256, false});
    if (token)
      out.output.headers.push_back({s.session_token_name_override
                                        ? *s.session_token_name_override
                                        : std::string(kSecurityTokenHeader),
                                    std::string(*token), true});
  } else {
    const auto& v = std::get<QueryParamValues>(cr->values);
    auto& p = out.output.params;
    p.emplace_back(std::string(kAlgorithmParam), v.algorithm);
    p.emplace_back(std::string(kCredentialParam), v.credential);
    p.emplace_back(std::string(kDateParam), v.date_time);
    p.emplace_back(std::string(kExpiresParam), v.expires);
    p.emplace_back(std::string(kSignedHeadersParam), v.signed_headers.formatted);
    p.emplace_back(std::string(kSignatureParam), signature);
    if (token)
      p.emplace_back(s.session_token_name_override ? *s.session_token_name_override
                                                   : std::string(kSecurityTokenParam),
                     std::string(*token));
  }
  out.signature = std::move(signature);
  // The token's copies in the canonical request go with it.
  if (token) {
    ozm_credential_types::wipe(canonical);
    wipe_secrets(*cr);
  }
  return out;
}

}  // namespace ozm_sigv4
