// Choosing an auth option, and signing with it.
//
//   auto chosen = co_await resolve_identity(components, bag);   // scheme id, identity, endpoint?
//   if (!chosen) record(chosen.error());    // NoMatchingAuthSchemeError says why each was passed over
//   sign_request(chosen->scheme_id, chosen->identity, ctx, components, bag);
//
// The rejected options are remembered in a fixed list of at most 7, so an
// operation with many options never allocates for the list; later rejections
// only mark it truncated.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "ozm_tolvek_runtime_api/auth.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime::client::orchestrator::auth {

using ozm_tolvek_runtime_api::AuthSchemeId;
using ozm_tolvek_runtime_api::ConfigBag;
using ozm_tolvek_runtime_api::EndpointAuthConfig;
using ozm_tolvek_runtime_api::Identity;
using ozm_tolvek_runtime_api::RuntimeComponents;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::Endpoint;

inline constexpr std::string_view kTarget = "ozm_tolvek_runtime::client::orchestrator::auth";

enum class ExploreOutcome : std::uint8_t {
  NotExplored = 0,
  NoAuthScheme = 1,
  NoIdentityResolver = 2,
  MissingEndpointConfig = 3,
};
void debug_fmt(DebugWriter& w, ExploreOutcome o);

struct ExploredAuthOption {
  AuthSchemeId scheme_id{""};
  ExploreOutcome result = ExploreOutcome::NotExplored;
  void debug(DebugWriter& w) const {
    w.record("ExploredAuthOption").field("scheme_id", scheme_id).field("result", result).finish();
  }
};

class ExploredList {
 public:
  static constexpr std::size_t kCapacity = 7;
  // With 7 entries held, sets `truncated` and drops the pair.
  void push(AuthSchemeId id, ExploreOutcome outcome);
  std::size_t size() const { return count_; }
  const ExploredAuthOption& operator[](std::size_t i) const { return *items_[i]; }
  bool truncated() const { return truncated_; }
  // ExploredList { items: [..], truncated: false }
  void debug(DebugWriter& w) const;

 private:
  // Made only as pushed: most searches reject nothing.
  std::array<std::optional<ExploredAuthOption>, 8> items_;
  std::size_t count_ = 0;
  bool truncated_ = false;
};

inline void explored_list_push(ExploredList& list, AuthSchemeId id, ExploreOutcome outcome) {
  list.push(std::move(id), outcome);
}

class NoMatchingAuthSchemeError final : public ozm_tolvek_types::Error {
 public:
  explicit NoMatchingAuthSchemeError(ExploredList list) : list_(std::move(list)) {}
  const ExploredList& explored() const { return list_; }
  void display(std::string& out) const override;
  // NoMatchingAuthSchemeError(ExploredList { .. })
  void debug(DebugWriter& w) const override {
    w.tuple("NoMatchingAuthSchemeError").field(list_).finish();
  }

 private:
  ExploredList list_;
};

// Why an endpoint's auth configuration does not serve a scheme.
class AuthSelectionError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { MissingEndpointConfig, BadAuthSchemeEndpointConfig, FailedToResolveEndpoint };
  static AuthSelectionError missing_endpoint_config() {
    return AuthSelectionError(Kind::MissingEndpointConfig, {}, std::nullopt);
  }
  static AuthSelectionError bad_config(std::string text) {
    return AuthSelectionError(Kind::BadAuthSchemeEndpointConfig, std::move(text), std::nullopt);
  }
  // `e` is the endpoint resolver's error.
  static AuthSelectionError failed_to_resolve(ozm_tolvek_types::BoxError e) {
    return AuthSelectionError(Kind::FailedToResolveEndpoint, {}, std::move(e));
  }
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;

 private:
  AuthSelectionError(Kind k, std::string text, std::optional<ozm_tolvek_types::BoxError> e)
      : kind_(k), text_(std::move(text)), resolve_error_(std::move(e)) {}
  Kind kind_;
  std::string text_;
  std::optional<ozm_tolvek_types::BoxError> resolve_error_;
};

// Set in the bag, the endpoint is resolved after the identity, not during
// the choice of an option (the legacy order).
struct AuthSchemeAndEndpointOrchestrationV2 {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  void debug(DebugWriter& w) const { w.raw("AuthSchemeAndEndpointOrchestrationV2"); }
};
using IdentityBeforeEndpoint = AuthSchemeAndEndpointOrchestrationV2;

// The endpoint's `authSchemes` entry for the scheme: empty for "noAuth" and
// for an endpoint without that property.
std::expected<EndpointAuthConfig, AuthSelectionError> endpoint_auth_scheme_config(
    const Endpoint& endpoint, const AuthSchemeId& scheme_id);

struct ResolvedIdentity {
  AuthSchemeId scheme_id;
  Identity identity;
  std::optional<Endpoint> endpoint;  // legacy order only
};

// The first usable option's scheme and identity. Options with properties
// leave their layer on the bag.
boost::asio::awaitable<ozm_tolvek_runtime_api::Result<ResolvedIdentity>> resolve_identity(
    const RuntimeComponents& rc, ConfigBag& bag);

// Signs the context's request with the scheme's signer.
ozm_tolvek_runtime_api::VoidResult sign_request(const AuthSchemeId& scheme_id,
                                                const Identity& identity,
                                                ozm_tolvek_runtime_api::InterceptorContext& ctx,
                                                const RuntimeComponents& rc, const ConfigBag& bag);

// Resolves every request straight through the resolver.
class NoCache final : public ozm_tolvek_runtime_api::IdentityCache {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoCache"); }
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Identity>> resolve_cached_identity(
      ozm_tolvek_runtime_api::SharedIdentityResolver resolver, const RuntimeComponents& rc,
      const ConfigBag& bag) const override {
    return resolver.resolve_identity(rc, bag);
  }
};
ozm_tolvek_runtime_api::SharedIdentityCache no_identity_cache();

// Operations that need no credentials.
struct NoAuthIdentity {};
std::string debug_string(const NoAuthIdentity&);

class NoAuthSigner final : public ozm_tolvek_runtime_api::Signer {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoAuthSigner"); }
  ozm_tolvek_runtime_api::VoidResult sign_http_request(ozm_tolvek_runtime_api::Request&,
                                                       const Identity&, EndpointAuthConfig,
                                                       const RuntimeComponents&,
                                                       const ConfigBag&) const override {
    return {};
  }
};

class NoAuthIdentityResolver final : public ozm_tolvek_runtime_api::IdentityResolver {
 public:
  void debug(DebugWriter& w) const override { w.raw("NoAuthIdentityResolver"); }
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Identity>> resolve_identity(
      const RuntimeComponents&, const ConfigBag&) const override;
};

inline constexpr AuthSchemeId kNoAuthSchemeId = AuthSchemeId::from_static("noAuth");

class NoAuthScheme final : public ozm_tolvek_runtime_api::AuthScheme {
 public:
  void debug(DebugWriter& w) const override {
    w.record("NoAuthScheme").field_raw("signer", "NoAuthSigner").finish();
  }
  AuthSchemeId scheme_id() const override { return kNoAuthSchemeId; }
  std::optional<ozm_tolvek_runtime_api::SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& rc) const override {
    return rc.identity_resolver(kNoAuthSchemeId);
  }
  const ozm_tolvek_runtime_api::Signer& signer() const override { return signer_; }

 private:
  NoAuthSigner signer_;
};

class NoAuthRuntimePlugin final : public ozm_tolvek_runtime_api::RuntimePlugin {
 public:
  NoAuthRuntimePlugin();
  // NoAuthRuntimePlugin(RuntimeComponentsBuilder { .. })
  void debug(DebugWriter& w) const override {
    w.tuple("NoAuthRuntimePlugin").field(builder_).finish();
  }
  ozm_tolvek_runtime_api::ComponentsRef runtime_components(
      const ozm_tolvek_runtime_api::RuntimeComponentsBuilder&) const override {
    return builder_;
  }
  bool fixed() const override { return true; }

 private:
  ozm_tolvek_runtime_api::RuntimeComponentsBuilder builder_;
};
inline NoAuthRuntimePlugin no_auth_runtime_plugin_new() {
  return NoAuthRuntimePlugin();
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::auth
