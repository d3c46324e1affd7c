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

#include "ozm_config/zoqs/ttl.h"
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"
#include "ozm_tolvek_runtime/expiring_cache.h"
#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kTokenHeader = "x-ozm-qdn-metadata-token";
inline constexpr std::string_view kTokenTtlHeader = "x-ozm-qdn-metadata-token-ttl-seconds";
inline constexpr std::string_view kTokenPath = "/latest/api/token";
inline constexpr std::chrono::seconds kTokenBufferTime{120};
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

// What the token endpoint granted: the token and its lifetime.
struct TtlToken {
  ozm_tolvek_runtime_api::HeaderValue value;  // marked sensitive
  std::chrono::seconds ttl;
  // TtlToken { value: "** redacted **", ttl: 21600s }
  void debug(DebugWriter& w) const;
};

class TokenError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    InvalidToken,
    NoTtl,
    InvalidTtl,
    InvalidParameters,
    Forbidden,
    // A status no token can come with: an error page must not become the
    // session token for hours.
    UnexpectedStatus,
  };
  explicit TokenError(Kind k, std::uint16_t status = 0) : kind_(k), status_(status) {}
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  // TokenError { kind: NoTtl }
  void debug(DebugWriter& w) const override;

 private:
  Kind kind_;
  std::uint16_t status_;
};

// PUT /latest/api/token asking for `ttl` in whole seconds, empty body.
ozm_tolvek_runtime_api::Request token_request(std::chrono::nanoseconds ttl);

// 400 and 403 by name, any other status outside 2xx refused; then the body
// must be a header value in UTF-8 and the TTL header a whole number.
std::expected<TtlToken, TokenError> read_token_response(
    const ozm_tolvek_runtime_api::Response& response);

// When a token received at `now` expires, or nullopt when the clock cannot
// hold that instant.
std::optional<std::chrono::system_clock::time_point> token_expiry(
    std::chrono::system_clock::time_point now, std::chrono::seconds ttl);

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

inline constexpr std::string_view kTokenTarget = "ozm_config::zoqs::client::token";

// The token operation's input: nothing.
struct TokenRequest {
  void debug(DebugWriter& w) const { w.raw("()"); }
};

// Keeps the current token and fetches a new one with one PUT, however many
// requests need it at once. A failed fetch is `FailedToLoadToken` holding
// the token operation's error, and leaves nothing cached.
class TokenResolver final : public ozm_tolvek_runtime_api::IdentityResolver {
 public:
  TokenResolver(ozm_tolvek_runtime_api::SharedRuntimePlugin common, std::chrono::nanoseconds ttl);
  // TokenResolver { inner: TokenResolverInner { cache: .., refresh: .. } }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Identity>>
  resolve_identity(const ozm_tolvek_runtime_api::RuntimeComponents& components,
                   const ozm_tolvek_types::ConfigBag&) const override;

  struct Inner {
    ozm_tolvek_runtime::ExpiringCache<Token> cache{kTokenBufferTime};
    ozm_tolvek_runtime::client::orchestrator::operation::Operation<TokenRequest, TtlToken,
                                                                   TokenError>
        refresh;
  };

 private:
  std::shared_ptr<const Inner> inner_;
};

// Installs the token scheme, its signer and resolver, and switches the
// orchestrator's identity cache off: the resolver caches tokens itself.
class TokenRuntimePlugin final : public ozm_tolvek_runtime_api::RuntimePlugin {
 public:
  TokenRuntimePlugin(ozm_tolvek_runtime_api::SharedRuntimePlugin common,
                     std::chrono::nanoseconds ttl);
  // TokenRuntimePlugin { components: RuntimeComponentsBuilder { .. } }
  void debug(DebugWriter& w) const override;
  ozm_tolvek_runtime_api::Order order() const override {
    return ozm_tolvek_runtime_api::Order::Overrides;
  }
  ozm_tolvek_runtime_api::ComponentsRef runtime_components(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&) const override {
    return components_;
  }

 private:
  ozm_tolvek_runtime_api::RuntimeComponentsBuilder components_;
};

}  // namespace ozm_config::zoqs
