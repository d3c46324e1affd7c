// The OZM4-HMAC-SHA256 signing entry: from a request view and parameters to
// the headers (header signing) or query parameters (query signing) the request
// must carry. `sign` never touches a request; see http_request.h to apply.
//
//   auto out = ozm_sigv4::sign(std::move(*request), *params);
//   if (!out) return report(out.error().full_message());
//   ozm_sigv4::apply_signing_instructions(std::move(out->output), my_request);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozm_sigv4/error.h"
#include "ozm_sigv4/signable_request.h"

namespace ozm_sigv4 {

struct SigningHeader {
  std::string name;  // lower case
  std::string value;
  bool sensitive = false;  // set for the session token only
};

struct SigningInstructions {
  std::vector<SigningHeader> headers;  // header signing
  std::vector<std::pair<std::string, std::string>>
      params;  // query signing; not yet percent-encoded
};

struct SigningOutput {
  SigningInstructions output;
  std::string signature;  // 64 lower-case hex digits
};

std::expected<SigningOutput, SigningError> sign(SignableRequest request,
                                                const SigningParams& params);

// YYYYMMDD and YYYYMMDD'T'HHMMSS'Z' of the UTC date and time; fractions dropped.
std::string format_date(std::chrono::system_clock::time_point t);
std::string format_date_time(std::chrono::system_clock::time_point t);

struct SigningScope {
  std::chrono::system_clock::time_point time;
  std::string_view region;
  std::string_view service;
};
// "<YYYYMMDD>/<region>/<service>/ozm4_request"
std::string write_credential_scope(const SigningScope& scope);

struct StringToSign {
  SigningScope scope;
  std::chrono::system_clock::time_point time;
  std::string_view hashed_canonical_request;
};
// Four lines joined by "\n", no newline at the end.
std::string write_string_to_sign(const StringToSign& sts);

using SigningKey = std::array<std::uint8_t, 32>;
SigningKey derive_signing_key(std::string_view secret_access_key,
                              std::chrono::system_clock::time_point time, std::string_view region,
                              std::string_view service);
std::string calculate_signature(const SigningKey& key, std::string_view string_to_sign);

// Lower-case hex of the SHA-256 of `data`.
std::string sha256_hex(std::string_view data);
std::string hex_encode_lower(std::span<const std::uint8_t> bytes);

}  // namespace ozm_sigv4
