#include "ozm_tolvek_runtime/client/orchestrator/auth.h"

namespace ozm_tolvek_runtime::client::orchestrator::auth {

namespace {
constexpr std::string_view kEndpointConfigHelp =
    "https://docs.morvane.cloud/sdk/auth-schemes-in-endpoint-config";
}

void debug_fmt(DebugWriter& w, ExploreOutcome o) {
  switch (o) {
    case ExploreOutcome::NotExplored:
      w.raw("NotExplored");
      return;
    case ExploreOutcome::NoAuthScheme:
      w.raw("NoAuthScheme");
      return;
    case ExploreOutcome::NoIdentityResolver:
      w.raw("NoIdentityResolver");
      return;
    case ExploreOutcome::MissingEndpointConfig:
      w.raw("MissingEndpointConfig");
      return;
  }
}

void ExploredList::push(AuthSchemeId id, ExploreOutcome outcome) {
  if (count_ >= kCapacity) {
    truncated_ = true;
    return;
  }
  items_[count_++] = ExploredAuthOption{std::move(id), outcome};
}

void ExploredList::debug(DebugWriter& w) const {
  w.raw("ExploredList { items: ");
  auto l = w.list();
  for (std::size_t i = 0; i < count_; ++i) l.entry(items_[i]);
  l.finish();
  w.raw(", truncated: ").raw(truncated_ ? "true" : "false").raw(" }");
}

void NoMatchingAuthSchemeError::display(std::string& out) const {
  const std::size_t n = list_.size();
  if (n == 0) {
    out +=
        "no auth options are available. This can happen if there's a problem with the service "
        "model, or if there is a codegen bug.";
    return;
  }
  bool all_unregistered = true;
  for (std::size_t i = 0; i < n; ++i)
    all_unregistered = all_unregistered && list_[i].result == ExploreOutcome::NoAuthScheme;
  if (all_unregistered) {
    out +=
        "no auth schemes are registered. This can happen if there's a problem with the service "
        "model, or if there is a codegen bug.";
    return;
  }
  out += "failed to select an auth scheme to sign the request with.";
  bool likely_bug = false;
  bool missing_identity = false;
  for (std::size_t i = 0; i < n; ++i) {
    out += " \"";
    out += list_[i].scheme_id.as_str();
    out += "\" wasn't a valid option because ";
    switch (list_[i].result) {
      case ExploreOutcome::NotExplored:
        out += "<unknown>";
        break;
      case ExploreOutcome::NoAuthScheme:
        out += "no auth scheme was registered for it.";
        likely_bug = true;
        break;
      case ExploreOutcome::NoIdentityResolver:
        out += "there was no identity resolver for it.";
        missing_identity = true;
        break;
      case ExploreOutcome::MissingEndpointConfig:
        out +=
            "there is auth config in the endpoint config, but this scheme wasn't listed in it "
            "(see ";
        out += kEndpointConfigHelp;
        out += " for more details).";
        likely_bug = true;
        break;
    }
  }
  if (missing_identity)
    out +=
        " Be sure to set an identity, such as credentials, auth token, or other identity type that "
        "is required for this service.";
  else if (likely_bug)
    out += " This is likely a bug.";
  if (list_.truncated())
    out += " Note: there were other auth schemes that were evaluated that weren't listed here.";
}

void AuthSelectionError::display(std::string& out) const {
  switch (kind_) {
    case Kind::MissingEndpointConfig:
      out += "missing endpoint config";
      return;
    case Kind::BadAuthSchemeEndpointConfig:
      out += text_;
      return;
    case Kind::FailedToResolveEndpoint:
      out += "failed to resolve endpoint: ";
      resolve_error_->display(out);
      return;
  }
}

void AuthSelectionError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::MissingEndpointConfig:
      w.raw("MissingEndpointConfig");
      return;
    case Kind::BadAuthSchemeEndpointConfig:
      w.tuple("BadAuthSchemeEndpointConfig").field(text_).finish();
      return;
    case Kind::FailedToResolveEndpoint:
      w.tuple("FailedToResolveEndpoint").field(*resolve_error_).finish();
      return;
  }
}

}  // namespace ozm_tolvek_runtime::client::orchestrator::auth
