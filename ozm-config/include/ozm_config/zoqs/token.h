// The instance-metadata session token, and the auth scheme that sends it.
//
//   Token t{*HeaderValue::from_text(std::move(text)), now + ttl};
//   auto id = ozm_tolvek_runtime_api::identity_new(t, t.expiry);
//   builder.push_auth_scheme(SharedAuthScheme::make<TokenAuthScheme>());
//   // signing sets "x-ozm-qdn-metadata-token", marked sensitive
//
// No Debug form shows the token: it prints "** redacted **".
#pragma once

#include <chrono>
#include <string>
#include <utility>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kTokenHeader = "x-ozm-qdn-metadata-token";
inline constexpr ozm_tolvek_runtime_api::AuthSchemeId kTokenSchemeId =
    ozm_tolvek_runtime_api::AuthSchemeId::from_static("x-ozm-qdn-metadata-token");

struct Token {
  ozm_tolvek_runtime_api::HeaderValue value;
  std::chrono::system_clock::time_point expiry;

  // Token { value: "** redacted **", expiry: SystemTime { .. } }
  void debug(DebugWriter& w) const;
};
std::string debug_string(const Token& t);

// The token cache's entry: the token and when it expires.
struct CachedToken {
  Token token;
  std::chrono::system_clock::time_point expires;
  // (Token { .. }, SystemTime { .. })
  void debug(DebugWriter& w) const;
};

class TokenSigner final : public ozm_tolvek_runtime_api::Signer {
 public:
  void debug(DebugWriter& w) const override { w.raw("TokenSigner"); }
  ozm_tolvek_runtime_api::VoidResult sign_http_request(
      ozm_tolvek_runtime_api::Request& request, const ozm_tolvek_runtime_api::Identity& identity,
      ozm_tolvek_runtime_api::EndpointAuthConfig, const ozm_tolvek_runtime_api::RuntimeComponents&,
      const ozm_tolvek_types::ConfigBag&) const override;
};

class TokenAuthScheme final : public ozm_tolvek_runtime_api::AuthScheme {
 public:
  // TokenAuthScheme { signer: TokenSigner }
  void debug(DebugWriter& w) const override {
    w.record("TokenAuthScheme").field_raw("signer", "TokenSigner").finish();
  }
  ozm_tolvek_runtime_api::AuthSchemeId scheme_id() const override { return kTokenSchemeId; }
  std::optional<ozm_tolvek_runtime_api::SharedIdentityResolver> identity_resolver(
      const ozm_tolvek_runtime_api::RuntimeComponents& rc) const override {
    return rc.identity_resolver(kTokenSchemeId);
  }
  const ozm_tolvek_runtime_api::Signer& signer() const override { return signer_; }

 private:
  TokenSigner signer_;
};

}  // namespace ozm_config::zoqs
