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
#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/auth.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime::client::orchestrator::auth {

using ozm_tolvek_runtime_api::AuthSchemeId;
using ozm_tolvek_types::DebugWriter;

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
  const ExploredAuthOption& operator[](std::size_t i) const { return items_[i]; }
  bool truncated() const { return truncated_; }
  // ExploredList { items: [..], truncated: false }
  void debug(DebugWriter& w) const;

 private:
  std::array<ExploredAuthOption, 8> items_{};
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

}  // namespace ozm_tolvek_runtime::client::orchestrator::auth
