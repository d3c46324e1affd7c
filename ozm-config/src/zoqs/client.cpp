/*
 * Fetches text from ZOQS by path through a generic operation pipeline. ZoqsClientBuilder holds the
 * settings, and make_operation turns them into one operation when the client first needs it. get
 * then invokes that operation: get_request builds the request, the runtime sends and retries it,
 * read_response checks the reply, and map_error turns a failure into a ZoqsError. The common
 * plugin made along the way is also given to the token plugin.
 */
#include "ozm_config/zoqs/client.h"

#include "ozm_config/credential_route.h"
#include "ozm_config/zoqs/token.h"
#include "ozm_runtime/user_agent.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_runtime/client/metrics.h"
#include "ozm_tolvek_runtime/client/retries/strategy/standard.h"
#include "ozm_tolvek_runtime_api/http/http_error.h"
#include "ozm_tolvek_runtime_api/operation_items.h"

namespace ozm_config::zoqs {

namespace api = ozm_tolvek_runtime_api;
namespace op = ozm_tolvek_runtime::client::orchestrator::operation;
using ozm_tolvek_types::BoxError;
using namespace std::chrono_literals;

void InnerZoqsError::display(std::string& out) const {
  out += kind_ == Kind::BadStatus ? "failing status code returned from ZOQS"
                                  : "ZOQS did not return valid UTF-8";
}

void InnerZoqsError::debug(DebugWriter& w) const {
  w.raw(kind_ == Kind::BadStatus ? "BadStatus" : "InvalidUtf8");
}

void ZoqsResponseRetryClassifier::debug(DebugWriter& w) const {
  w.record("ZoqsResponseRetryClassifier")
      .field("retry_connect_timeouts", retry_connect_timeouts_)
      .finish();
}

// With a response, the status decides: 503 and 401 are retried, 404 is not. Without one, the
// constructor flag alone decides, and the kind of failure is not examined.
api::RetryAction ZoqsResponseRetryClassifier::classify_retry(
    const api::InterceptorContext& ctx) const {
  if (const api::Response* r = ctx.response()) {
    const auto status = r->status.as_u16();
    if ((status >= 500 && status <= 599) || status == 401)
      return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::ServerError);
    return api::RetryAction::no_action_indicated();
  }
  if (retry_connect_timeouts_)
    return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::ServerError);
  return api::RetryAction::no_action_indicated();
}

void ZoqsCommonRuntimePlugin::debug(DebugWriter& w) const {
  w.record("ZoqsCommonRuntimePlugin")
      .field("config", config_)
      .field("components", components_)
      .finish();
}

namespace {

// A ZoqsError carried inside another error comes out as it is; anything
// else is unexpected.
ZoqsError unwrap_or_unexpected(BoxError e) {
  // A failed downcast gives the original error back, so it can be wrapped with nothing lost.
  auto z = std::move(e).downcast<ZoqsError>();
  if (z) return std::move(*z);
  return ZoqsError::unexpected(std::move(z.error()));
}

// A bad status keeps the raw response, so the caller can still inspect it. Invalid UTF-8 is
// reported as unexpected, without the response.
ZoqsError map_error(api::SdkError<InnerZoqsError> e) {
  using E = api::SdkError<InnerZoqsError>;
  // v refers into e. The final return may still move e as a whole, because the branches that take
  // parts out of it have returned by then.
  auto& v = e.variant();
  if (auto* c = std::get_if<E::ConstructionFailure>(&v))
    return unwrap_or_unexpected(std::move(c->source));
  if (auto* d = std::get_if<E::DispatchFailure>(&v))
    return unwrap_or_unexpected(std::move(d->source).into_source());
  if (auto* s = std::get_if<E::ServiceError>(&v)) {
    if (s->source.kind() == InnerZoqsError::Kind::InvalidUtf8)
      return ZoqsError::unexpected(BoxError::text("ZOQS returned invalid UTF-8"));
    return ZoqsError::error_response(std::move(s->raw));
  }
  // Timeouts and broken responses keep the whole operation error.
  return ZoqsError::io_error(BoxError(std::move(e)));
}

// The status is checked before the body, so a failing reply is BadStatus whatever its bytes are. A
// successful reply with no body in memory gives an empty string.
std::expected<SensitiveString, InnerZoqsError> read_response(const api::Response& r) {
  if (!r.status.is_success())
    return std::unexpected(InnerZoqsError(InnerZoqsError::Kind::BadStatus));
  std::string_view body = r.body.bytes().value_or(std::string_view());
  if (api::check_utf8(body))
    return std::unexpected(InnerZoqsError(InnerZoqsError::Kind::InvalidUtf8));
  return SensitiveString(std::string(body));
}

// Only the path is parsed here; the endpoint is the business of the resolver installed in
// make_operation.
api::Result<api::Request> get_request(std::string path) {
  auto uri = api::Uri::parse(path);
  if (!uri) return std::unexpected(BoxError(std::move(uri.error())));
  return api::Request::make("GET", std::move(*uri));
}

}  // namespace

// Wraps an operation that already exists, whereas the other constructor defers the work to the
// first use.
ZoqsClient::ZoqsClient(Op op)
    : op_(std::make_shared<OnFirstUse<Op>>(std::in_place, std::move(op))) {}

ZoqsClient::ZoqsClient(std::function<Op()> make)
    : op_(std::make_shared<OnFirstUse<Op>>(std::move(make))) {}

ozm_tolvek_async::Future<std::expected<SensitiveString, ZoqsError>> ZoqsClient::get(
    std::string path) const {
  auto call = op().invoke(std::move(path));
  auto r = co_await std::move(call);
  if (r) co_return std::move(*r);
  co_return std::unexpected(map_error(std::move(r.error())));
}

// Asks for the operation itself, so printing a client can be what triggers its construction.
void ZoqsClient::debug(DebugWriter& w) const {
  w.record("ZoqsClient").field("inner", op()).finish();
}

// The lambda holds a copy of the builder, so the builder may be changed or destroyed before the
// operation is made.
ZoqsClient ZoqsClientBuilder::build() const {
  return ZoqsClient([builder = *this] { return builder.make_operation(); });
}

ZoqsClient::Op ZoqsClientBuilder::make_operation() const {
  ProviderConfig config = provider_config_ ? *provider_config_ : new_default_provider_config();
  // Has to come before config is used below, so that the endpoint source, the components and the
  // metrics see the same clock.
  if (time_source_) config.time_source = *time_source_;
  auto set = [](std::optional<std::chrono::nanoseconds> v, std::chrono::nanoseconds d) {
    return ozm_tolvek_types::TimeoutSetting::set(v.value_or(d));
  };
  auto source =
      std::make_shared<const EndpointSource>(endpoint_.value_or(EndpointSource::env(config)));

  ozm_tolvek_types::Layer layer("ZoqsCommonRuntimePlugin");
  layer.store_put(api::AuthSchemeOptionResolverParams::make(op::EmptyParams{}));
  layer.store_put(ozm_tolvek_types::EndpointResolverParams::empty());
  layer.store_put(api::SensitiveOutput{});
  auto retry = ozm_types::RetryConfig::standard();
  // The count includes the first try, so 4 means up to three retries.
  retry.max_attempts = max_attempts_.value_or(4);
  layer.store_put(retry);
  // The operation limit spans the attempts together: four attempts of 10 s would need 40 s, but
  // the default ends the call at 30 s.
  layer.store_put(ozm_tolvek_types::TimeoutConfig{set(connect_timeout_, 1s), set(read_timeout_, 1s),
                                                  set(operation_timeout_, 30s),
                                                  set(operation_attempt_timeout_, 10s)});
  layer.store_put(ozm_runtime::user_agent::user_agent_from_env(
      ozm_types::Env::real(), ozm_runtime::user_agent::ApiMetadata{"zoqs", "1.8.6"}));

  api::RuntimeComponentsBuilder components("ZoqsCommonRuntimePlugin");
  // Without a client of the configuration's, one of our own that reaches
  // the service's local addresses without a proxy.
  components.set_http_client(config.http_client ? *config.http_client : credential_http_client({}));
  // The default classifier is built with false, so it does not ask for a retry when no response
  // arrived.
  components
      .set_endpoint_resolver(
          api::SharedEndpointResolver::make<ZoqsEndpointResolver>(source, mode_override_))
      .push_interceptor(api::SharedInterceptor(ozm_runtime::user_agent::UserAgentInterceptor()))
      .push_retry_classifier(retry_classifier_.value_or(
          api::SharedRetryClassifier::make<ZoqsResponseRetryClassifier>(false)))
      .set_retry_strategy(api::SharedRetryStrategy::make<
                          ozm_tolvek_runtime::client::retries::strategy::StandardRetryStrategy>())
      .set_time_source(config.time_source);
  if (config.sleep_impl) components.set_sleep_impl(config.sleep_impl);

  // layer and components are moved in and must not be used after this. The recipe and the token
  // plugin both receive this plugin, so settings changed above reach both. The default token
  // lifetime of 21600 s is six hours.
  api::SharedRuntimePlugin common(
      ZoqsCommonRuntimePlugin(ozm_tolvek_types::freeze(std::move(layer)), std::move(components)));
  auto metrics = ozm_tolvek_runtime::client::metrics::MetricsRuntimePluginBuilder{}
                     .with_scope("ozm_config::zoqs_credentials")
                     .with_time_source(config.time_source)
                     .with_metadata(api::Metadata{"get_credentials", "zoqs"})
                     .build();
  auto recipe = op::OperationRecipe<std::string, SensitiveString, InnerZoqsError>()
                    .set_service_name("zoqs")
                    .set_operation_name("get")
                    .add_runtime_plugin(common)
                    .add_runtime_plugin(api::SharedRuntimePlugin(
                        TokenRuntimePlugin(common, token_ttl_.value_or(21600s))));
  // Metrics are optional: if the plugin could not be built, the operation goes without it.
  if (metrics)
    (void)std::move(recipe).add_runtime_plugin(api::SharedRuntimePlugin(std::move(*metrics)));
  // Errors from read_response come back to get as the ServiceError that map_error sorts.
  return std::move(recipe)
      .add_connection_poisoning()
      .set_serializer(get_request)
      .set_deserializer(read_response)
      .build();
}

}  // namespace ozm_config::zoqs
