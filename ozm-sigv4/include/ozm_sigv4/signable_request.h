// What the signer signs and with whom: the request view (`SignableRequest`,
// made by `signable_request_new`) and the parameters (`SigningParams`, made by
// its builder).
//
//   auto req = ozm_sigv4::signable_request_new("GET", url, {}, ozm_sigv4::SignableBody::bytes(""));
//   auto params = ozm_sigv4::SigningParamsBuilder{}
//                     .identity(identity).region("eu-west-1").name("morvane")
//                     .time(std::chrono::system_clock::now()).settings(ozm_sigv4::signing_settings_default())
//                     .build();
//
// Both borrow their texts, bytes and the identity from the caller: keep those
// alive until the signing is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ozm_sigv4/error.h"
#include "ozm_sigv4/settings.h"
#include "ozm_tolvek_runtime_api/identity.h"

namespace ozm_sigv4 {

using HeaderPair = std::pair<std::string_view, std::string_view>;

// The payload to sign.
class SignableBody {
 public:
  struct Bytes {
    std::string_view data;  // borrowed, possibly empty; its SHA-256 is signed
  };
  struct UnsignedPayload {};
  struct Precomputed {
    std::string hash;  // signed unchanged and unchecked
  };
  struct StreamingUnsignedPayloadTrailer {};
  using Value = std::variant<Bytes, UnsignedPayload, Precomputed, StreamingUnsignedPayloadTrailer>;

  static SignableBody bytes(std::string_view data) { return SignableBody(Bytes{data}); }
  static SignableBody unsigned_payload() { return SignableBody(UnsignedPayload{}); }
  static SignableBody precomputed(std::string hash) {
    return SignableBody(Precomputed{std::move(hash)});
  }
  static SignableBody streaming_unsigned_payload_trailer() {
    return SignableBody(StreamingUnsignedPayloadTrailer{});
  }

  const Value& value() const { return value_; }

 private:
  explicit SignableBody(Value v) : value_(std::move(v)) {}
  Value value_;
};

// "Bytes(\"** REDACTED **. To print N bytes ...\")" unless LOG_SIGNABLE_BODY is "true"
// (any ASCII case), then "Bytes([104, 101, ...])".
std::string debug_signable_body(const SignableBody& body);

// The parts of a parsed request URI, as written (views into the URI text).
struct ParsedUri {
  std::string_view text;
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;  // userinfo and port included
  std::string_view host;                      // IPv6 hosts keep their brackets
  std::optional<std::string_view> port;       // the text after ':' when one is written
  std::string_view path;
  std::optional<std::string_view> query;  // the text after '?'
};

struct SignableRequest {
  std::string_view method;
  ParsedUri uri;
  std::vector<HeaderPair> headers;  // request order, as the request holds them
  SignableBody body;
};

// Fails with FailedToCreateCanonicalRequest / InvalidUri when `uri` does not parse.
std::expected<SignableRequest, SigningError> signable_request_new(std::string_view method,
                                                                  std::string_view uri,
                                                                  std::vector<HeaderPair> headers,
                                                                  SignableBody body);

std::string debug_string(const SignableRequest& r);

struct SigningParams {
  const ozm_tolvek_runtime_api::Identity* identity;  // data must be Credentials
  std::string_view region;
  std::string_view name;  // the service's signing name
  std::chrono::system_clock::time_point time;
  SigningSettings settings;
};

// "V4(SigningParams { identity: ..., region: ..., ... })"; the secret stays hidden.
std::string debug_string(const SigningParams& p);

struct BuildError {
  std::string_view reason;  // "identity is required", "region is required", ...
  std::string message() const { return std::string(reason); }
};

class SigningParamsBuilder {
 public:
  // On a temporary the chain moves, so the settings are moved into the
  // parameters rather than copied.
  SigningParamsBuilder& identity(const ozm_tolvek_runtime_api::Identity& id) & {
    identity_ = &id;
    return *this;
  }
  SigningParamsBuilder&& identity(const ozm_tolvek_runtime_api::Identity& id) && {
    return std::move(identity(id));
  }
  SigningParamsBuilder& region(std::string_view r) & {
    region_ = r;
    return *this;
  }
  SigningParamsBuilder&& region(std::string_view r) && { return std::move(region(r)); }
  SigningParamsBuilder& name(std::string_view n) & {
    name_ = n;
    return *this;
  }
  SigningParamsBuilder&& name(std::string_view n) && { return std::move(name(n)); }
  SigningParamsBuilder& time(std::chrono::system_clock::time_point t) & {
    time_ = t;
    return *this;
  }
  SigningParamsBuilder&& time(std::chrono::system_clock::time_point t) && {
    return std::move(time(t));
  }
  SigningParamsBuilder& settings(SigningSettings s) & {
    settings_ = std::move(s);
    return *this;
  }
  SigningParamsBuilder&& settings(SigningSettings s) && {
    return std::move(settings(std::move(s)));
  }
  // The first missing field, in the order identity, region, name, time, settings.
  std::expected<SigningParams, BuildError> build() const&;
  std::expected<SigningParams, BuildError> build() &&;

 private:
  std::optional<BuildError> missing() const;
  const ozm_tolvek_runtime_api::Identity* identity_ = nullptr;
  std::optional<std::string_view> region_;
  std::optional<std::string_view> name_;
  std::optional<std::chrono::system_clock::time_point> time_;
  std::optional<SigningSettings> settings_;
};

}  // namespace ozm_sigv4
