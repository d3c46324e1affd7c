/*
 * Fetches credentials with a GET to an HTTP endpoint and turns the JSON reply into Credentials or
 * a CredentialsError. The builder sets up one operation with its timeouts, client, retry rules,
 * serializer and deserializer; a fetch then just invokes it with an optional authorization header
 * and unwraps the error. The response parser and the retry classifier depend on each other through
 * the error kind: a success status with an unusable body must give Unhandled, because that is the
 * kind the classifier retries.
 */
#include "ozm_config/http_credential_provider.h"

#include "ozm_config/credential_route.h"
#include "ozm_config/json_credentials.h"
#include "ozm_config/qbs/full_uri.h"
#include "ozm_tolvek_http_client/client.h"
#include "ozm_tolvek_runtime/client/metrics.h"
#include "ozm_tolvek_runtime/client/retries/classifiers.h"
#include "ozm_tolvek_runtime_api/operation_items.h"

namespace ozm_config {

namespace api = ozm_tolvek_runtime_api;
namespace op = ozm_tolvek_runtime::client::orchestrator::operation;
using ozm_tolvek_types::BoxError;

// Shows only whether a header is present, so that its value can't reach a log through debug
// output.
void HttpProviderAuth::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("HttpProviderAuth")
      .field_raw("auth", auth ? "Some(\"** redacted **\")" : "None")
      .finish();
}

// Asks for a retry when the server reported success but the body was no usable document, such as a
// 200 whose JSON lacks `Token`. For anything else it returns no action, which leaves the decision
// to the other classifiers that build() installs.
api::RetryAction HttpCredentialRetryClassifier::classify_retry(
    const api::InterceptorContext& ctx) const {
  const auto* outcome = ctx.output_or_error();
  if (!outcome || outcome->has_value()) return api::RetryAction::no_action_indicated();
  // The failure may not come from the deserializer at all; then there is no CredentialsError to
  // look at, and both null cases end in no action.
  const auto* erased = outcome->error().as_operation();
  const auto* err = erased ? erased->downcast_ref<CredentialsError>() : nullptr;
  if (!err) return api::RetryAction::no_action_indicated();
  const auto* response = ctx.response();
  if (response && response->status.is_success() && err->kind() == CredentialsError::Kind::Unhandled)
    return api::RetryAction::retryable_error(ozm_tolvek_types::ErrorKind::ServerError);
  return api::RetryAction::no_action_indicated();
}

// The status is checked first, so the body of a failed response is never parsed. An unreadable or
// incomplete document becomes an unhandled error, while a refusal spelled out by the server
// becomes a provider error; classify_retry relies on that difference.
std::expected<Credentials, CredentialsError> parse_http_credentials_response(
    std::string_view provider_name, const api::Response& response) {
  if (!response.status.is_success())
    return std::unexpected(
        CredentialsError::provider_error("Non-success status from HTTP credential provider: " +
                                         ozm_tolvek_types::to_debug(response.status)));
  // A body without available bytes is read as empty text and left for the JSON parser to judge.
  std::string_view body = response.body.bytes().value_or(std::string_view());
  if (auto bad = api::check_utf8(body))
    return std::unexpected(CredentialsError::unhandled("invalid utf-8 sequence from index " +
                                                       std::to_string(bad->valid_up_to)));
  auto doc = parse_json_credentials(body);
  if (!doc) return std::unexpected(CredentialsError::unhandled(std::move(doc.error())));
  if (auto* reply = std::get_if<ErrorReply>(&*doc))
    return std::unexpected(CredentialsError::provider_error(
        "failed to load credentials [" + std::string(reply->code.view()) +
        "]: " + std::string(reply->message.view())));
  // The ErrorReply case has returned above and the parser's other result is Issued, so this get
  // can't throw.
  auto& issued = std::get<Issued>(*doc);
  std::optional<std::string> account;
  if (issued.account_id) account = std::string(issued.account_id->view());
  // into_string gives each text storage of its own, so the credentials don't depend on the
  // response body.
  return ozm_credential_types::CredentialsBuilder{}
      .access_key_id(std::move(issued.access_key_id).into_string())
      .secret_access_key(std::move(issued.secret_access_key).into_string())
      .session_token(std::move(issued.session_token).into_string())
      .expires_after(issued.expiration)
      .provider_name(provider_name)
      .account_id(std::move(account))
      .build();
}

ozm_tolvek_async::Future<CredentialsResult> HttpCredentialProvider::fetch_credentials(
    std::optional<api::HeaderValue> auth) const {
  auto call = operation_.invoke(HttpProviderAuth{std::move(auth)});
  auto r = co_await std::move(call);
  // A ServiceError carries the CredentialsError made by the parser; it is handed on as it is, so
  // the caller sees its kind. Other failures of the call are wrapped as unhandled.
  if (r) co_return std::move(*r);
  if (auto* s = std::get_if<api::SdkError<CredentialsError>::ServiceError>(&r.error().variant()))
    co_return std::unexpected(std::move(s->source));
  co_return std::unexpected(CredentialsError::unhandled(std::move(r.error())));
}

void HttpCredentialProvider::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("HttpCredentialProvider").field("operation", operation_).finish();
}

// The deserializer keeps `provider_name` as a view, so its characters must outlive the built
// provider.
HttpCredentialProvider HttpCredentialProviderBuilder::build(std::string_view provider_name,
                                                            std::string endpoint,
                                                            std::string path) const {
  ProviderConfig config = provider_config_ ? *provider_config_ : new_default_provider_config();
  // A name the caller checked (its resolver answers only what it approved).
  std::string checked_host;
  // Must run before `endpoint` is moved into the recipe. An endpoint that doesn't parse or has no
  // authority leaves the checked name empty.
  if (resolver_)
    if (auto uri = api::Uri::parse(endpoint); uri && uri->authority())
      checked_host = std::string(qbs::authority_host(*uri->authority()));
  auto recipe = op::OperationRecipe<HttpProviderAuth, Credentials, CredentialsError>()
                    .set_service_name("HttpCredentialProvider")
                    .set_operation_name("LoadCredentials")
                    .add_connection_poisoning()
                    .set_endpoint_url(std::move(endpoint))
                    .use_no_auth();
  ozm_tolvek_types::TimeoutConfig timeouts{ozm_tolvek_types::TimeoutSetting::set(connect_timeout_),
                                           ozm_tolvek_types::TimeoutSetting::set(read_timeout_),
                                           ozm_tolvek_types::TimeoutSetting::unset(),
                                           ozm_tolvek_types::TimeoutSetting::unset()};
  recipe.config().store_put(timeouts);
  // The response holds the secret key and the token, so the output is marked as sensitive.
  ozm_tolvek_types::Layer sensitive("SensitiveOutput");
  sensitive.store_put(api::SensitiveOutput{});
  (void)std::move(recipe).add_runtime_plugin(api::SharedRuntimePlugin(
      api::StaticRuntimePlugin{}.with_config(ozm_tolvek_types::freeze(std::move(sensitive)))));
  auto time_source = time_source_.value_or(config.time_source);
  // Copies `path` for the metadata, so this has to come before the serializer takes the string by
  // move.
  auto metrics = ozm_tolvek_runtime::client::metrics::MetricsRuntimePluginBuilder{}
                     .with_scope("ozm_config::http_credential_provider")
                     .with_time_source(time_source)
                     .with_metadata(api::Metadata{path, std::string(provider_name)})
                     .build();
  if (metrics)
    (void)std::move(recipe).add_runtime_plugin(api::SharedRuntimePlugin(std::move(*metrics)));
  // A resolver set on the builder wins over the config's HTTP client; a default client is made
  // only when there is neither.
  auto& components = recipe.components();
  components.set_time_source(std::move(time_source));
  if (resolver_) {
    // A checked host name must not be looked up anew by another client,
    // nor by a proxy.
    components.set_http_client(credential_http_client({.resolver = *resolver_}, checked_host));
  } else if (config.http_client) {
    components.set_http_client(*config.http_client);
  } else {
    components.set_http_client(credential_http_client({}));
  }
  // Waiting between attempts needs a sleep implementation; without one, retries are turned off.
  if (config.sleep_impl) {
    (void)std::move(recipe).use_standard_retry(ozm_types::RetryConfig::standard());
    recipe.components()
        .push_retry_classifier(api::SharedRetryClassifier::make<HttpCredentialRetryClassifier>())
        .push_retry_classifier(api::SharedRetryClassifier::make<op::TransientErrorClassifier>())
        .push_retry_classifier(api::SharedRetryClassifier::make<
                               ozm_tolvek_runtime::client::retries::HttpStatusCodeClassifier>())
        .set_sleep_impl(config.sleep_impl);
  } else {
    (void)std::move(recipe).use_no_retry();
  }
  // The steps change the recipe in place.
  (void)std::move(recipe)
      .set_serializer([path = std::move(path)](HttpProviderAuth in) -> api::Result<api::Request> {
        // The path is parsed anew for each request, so a malformed one shows up as a failed fetch
        // and not as a failed build.
        auto uri = api::Uri::parse(path);
        if (!uri) return std::unexpected(BoxError(std::move(uri.error())));
        auto req = api::Request::make("GET", std::move(*uri));
        req.headers.insert("accept", "application/json");
        if (in.auth) {
          // Marked before it goes into the request, so the copy held by the headers is already
          // flagged as sensitive.
          in.auth->set_sensitive();
          req.headers.insert("authorization", std::move(*in.auth));
        }
        return req;
      })
      .set_deserializer([provider_name](const api::Response& r) {
        return parse_http_credentials_response(provider_name, r);
      });
  return HttpCredentialProvider(std::move(recipe).build());
}

}  // namespace ozm_config
