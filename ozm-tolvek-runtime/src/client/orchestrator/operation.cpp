/*
 * Gives the parts from which a standalone operation is put together: a classifier for transient
 * errors, and RecipeParts, whose setters fill one config layer and one set of components. build
 * then freezes these into a plugin and lines it up with the defaults and the caller's plugins.
 */
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"

#include "ozm_tolvek_runtime/client/defaults.h"
#include "ozm_tolvek_runtime/client/http/connection_poisoning.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_runtime/client/orchestrator/endpoints.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"

namespace ozm_tolvek_runtime::client::orchestrator::operation {

using api::RetryAction;
using ozm_tolvek_types::ErrorKind;

// No outcome yet, or a successful one, asks for no action. Timeouts, response errors and connector
// timeouts or I/O failures are transient; any other connector error is retried only if it names a
// kind itself, and with that kind.
RetryAction TransientErrorClassifier::classify_retry(const api::InterceptorContext& ctx) const {
  const auto* outcome = ctx.output_or_error();
  if (!outcome || outcome->has_value()) return RetryAction::no_action_indicated();
  const auto& err = outcome->error();
  if (err.is_timeout() || err.is_response())
    return RetryAction::retryable_error(ErrorKind::TransientError);
  if (const auto* c = err.as_connector()) {
    if (c->is_timeout() || c->is_io())
      return RetryAction::retryable_error(ErrorKind::TransientError);
    if (auto kind = c->as_other()) return RetryAction::retryable_error(*kind);
  }
  return RetryAction::no_action_indicated();
}

namespace detail {

void RecipeParts::use_no_auth() {
  // The params are empty but must be present, as auth::resolve_identity treats their absence as a
  // broken invariant.
  config_.store_put(api::AuthSchemeOptionResolverParams::make(EmptyParams{}));
  components_
      .set_auth_scheme_option_resolver(
          api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
              std::vector<api::AuthSchemeId>{auth::kNoAuthSchemeId}))
      .push_auth_scheme(api::SharedAuthScheme::make<auth::NoAuthScheme>())
      .set_identity_cache(auth::no_identity_cache())
      .set_identity_resolver(auth::kNoAuthSchemeId,
                             api::SharedIdentityResolver::make<auth::NoAuthIdentityResolver>());
}

void RecipeParts::use_no_retry() {
  components_.set_retry_strategy(api::SharedRetryStrategy::make<NeverRetryStrategy>());
}

void RecipeParts::use_standard_retry(ozm_types::RetryConfig config) {
  config_.store_put(std::move(config));
  components_.set_retry_strategy(
      api::SharedRetryStrategy::make<retries::strategy::StandardRetryStrategy>());
}

void RecipeParts::add_connection_poisoning() {
  components_.push_interceptor(
      api::SharedInterceptor(client::http::ConnectionPoisoningInterceptor{}));
}

void RecipeParts::set_endpoint_url(std::string url) {
  // The static resolver ignores these params, yet the legacy auth order insists on finding some in
  // the bag.
  config_.store_put(ozm_tolvek_types::EndpointResolverParams::empty());
  components_.set_endpoint_resolver(
      api::SharedEndpointResolver::make<endpoints::StaticUriEndpointResolver>(std::move(url)));
}

// Moves config_, components_ and plugins_ out, so it is meant to be called once, after all
// setters. Both names are required.
api::RuntimePlugins RecipeParts::build(const std::optional<std::string>& service,
                                       const std::optional<std::string>& operation) {
  if (!service) ozm_tolvek_types::invariant("service_name required");
  if (!operation) ozm_tolvek_types::invariant("operation_name required");
  auto own = api::SharedRuntimePlugin(api::StaticRuntimePlugin{}
                                          .with_config(ozm_tolvek_types::freeze(std::move(config_)))
                                          .with_runtime_components(std::move(components_)));
  api::RuntimePlugins plugins;
  // The order is defaults first, then this recipe's own plugin, then the caller's plugins in the
  // order they are held. The service name also serves as the retry partition name.
  for (auto& p : defaults::default_plugins({.retry_partition_name = *service}))
    (void)std::move(plugins).with_client_plugin(std::move(p));
  (void)std::move(plugins).with_client_plugin(std::move(own));
  for (auto& p : plugins_) (void)std::move(plugins).with_client_plugin(std::move(p));
  return plugins;
}

}  // namespace detail

}  // namespace ozm_tolvek_runtime::client::orchestrator::operation
