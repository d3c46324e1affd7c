// One operation of a service client: its plugin (names, serializer,
// deserializer, auth parameters, classifiers), the interceptor that turns
// the configuration into endpoint parameters, the error-code classifier,
// and the send path that runs it through the orchestrator. A client
// package declares each operation once (`CreateTokenOperation` below) and
// gets every piece from it:
//
//   api::SharedRuntimePlugin op = operation_plugin<CreateTokenOperation>();
//   auto out = co_await send_operation<CreateTokenOperation>(client, std::move(input), {});
//   if (!out) out.error().as_service_error();   // the operation's own error
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "ozm_sdk_common/client.h"
#include "ozm_sdk_common/endpoint_resolver.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime/client/orchestrator/operation.h"
#include "ozm_tolvek_runtime/client/stalled_stream_protection.h"
#include "ozm_tolvek_runtime_api/operation_items.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_sdk_common {

// The constants of one operation.
struct OperationConstants {
  std::string_view service_name;        // "SSO OIDC"
  std::string_view operation_name;      // "CreateToken"
  std::string_view log_target;          // "ozm_sdk_ssooidc::operation::create_token"
  std::string_view span_name;           // "SSO OIDC.CreateToken"
  std::string_view params_interceptor;  // "CreateTokenEndpointParamsInterceptor"
  std::string_view downcast_failure;    // "failed to downcast to CreateTokenInput"
  std::string_view serializer_name;     // "CreateTokenRequestSerializer"
  std::string_view deserializer_name;   // "CreateTokenResponseDeserializer"
};

// "x-ztr-retry-after" in milliseconds: an optional "+" and digits only,
// within 64 bits; anything else is no delay.
std::optional<std::chrono::nanoseconds> parse_retry_after(std::string_view value);
std::optional<std::chrono::nanoseconds> retry_after_from(const api::Response* response);

// The fixed lists, searched throttling first.
std::span<const std::string_view> throttling_error_codes();
std::span<const std::string_view> transient_error_codes();
api::RetryAction classify_error_code(std::optional<std::string_view> code,
                                     std::optional<std::chrono::nanoseconds> delay);

class ContextAttachedError final : public ozm_tolvek_types::Error {
 public:
  ContextAttachedError(std::string context, ozm_tolvek_types::BoxError source)
      : context_(std::move(context)), source_(std::move(source)) {}
  void display(std::string& out) const override { out += context_; }
  void debug(DebugWriter& w) const override {
    w.record("ContextAttachedError").field("context", context_).field("source", source_).finish();
  }
  const ozm_tolvek_types::Error* source() const override { return &source_; }

 private:
  std::string context_;
  ozm_tolvek_types::BoxError source_;
};

// Throttling and transient error codes of the operation's error `E` (which
// has `code()`), with the response's retry delay.
template <typename E>
class OzmErrorCodeClassifier final : public api::RetryClassifier {
 public:
  void debug(DebugWriter& w) const override {
    w.record("OzmErrorCodeClassifier")
        .field("throttling_errors", throttling_error_codes())
        .field("transient_errors", transient_error_codes())
        .field_raw("_inner", "PhantomData")
        .finish();
  }
  api::RetryAction classify_retry(const api::InterceptorContext& ctx) const override {
    const api::OutputOrError* oe = ctx.output_or_error();
    if (!oe || oe->has_value()) return api::RetryAction::no_action_indicated();
    auto delay = retry_after_from(ctx.response());
    const auto* erased = oe->error().as_operation();
    const E* e = erased ? erased->template downcast_ref<E>() : nullptr;
    if (!e) return api::RetryAction::no_action_indicated();
    return classify_error_code(e->code(), delay);
  }
  std::string_view name() const override { return "OZM Error Code"; }
  api::RetryClassifierPriority priority() const override {
    return api::RetryClassifierPriority::custom(9);
  }
};

// An operation error that declares itself retryable (`modeled_as_retryable()`)
// asks for a server-error retry; errors without that member ask for nothing.
template <typename E>
class ModeledAsRetryableClassifier final : public api::RetryClassifier {
 public:
  void debug(DebugWriter& w) const override {
    w.record("ModeledAsRetryableClassifier").field_raw("_inner", "PhantomData").finish();
  }
  api::RetryAction classify_retry(const api::InterceptorContext& ctx) const override {
    if constexpr (requires(const E& e) { e.modeled_as_retryable(); }) {
      const api::OutputOrError* oe = ctx.output_or_error();
      if (!oe || oe->has_value()) return api::RetryAction::no_action_indicated();
      const auto* erased = oe->error().as_operation();
      const E* e = erased ? erased->template downcast_ref<E>() : nullptr;
      if (e && e->modeled_as_retryable())
        return api::RetryAction::retryable_error(api::ErrorKind::ServerError);
    }
    return api::RetryAction::no_action_indicated();
  }
  std::string_view name() const override { return "Errors Modeled As Retryable"; }
  api::RetryClassifierPriority priority() const override {
    return api::RetryClassifierPriority::modeled_as_retryable_classifier();
  }
};

// Endpoint parameters from the bag: region, dual stack, FIPS, endpoint.
// A `P` with a static `from_bag` builds its own.
template <typename P>
std::expected<P, InvalidParams> endpoint_params_from_bag(const api::ConfigBag& bag) {
  if constexpr (requires { P::from_bag(bag); }) {
    return P::from_bag(bag);
  } else {
    namespace ec = ozm_types::endpoint_config;
    EndpointParamsBuilder<P> b;
    if (const auto* r = bag.load<ozm_types::Region>()) b.region(std::string(r->as_str()));
    if (const auto* d = bag.load<ec::UseDualStack>()) b.use_dual_stack(d->value);
    if (const auto* f = bag.load<ec::UseFips>()) b.use_fips(f->value);
    if (const auto* e = bag.load<ec::EndpointUrl>()) b.endpoint(e->url);
    return b.build();
  }
}

template <typename In, typename P>
class EndpointParamsInterceptor final : public api::Interceptor {
 public:
  explicit EndpointParamsInterceptor(const OperationConstants& constants)
      : constants_(&constants) {}
  void debug(DebugWriter& w) const override { w.raw(constants_->params_interceptor); }
  std::string_view name() const override { return constants_->params_interceptor; }
  api::HookResult read_before_execution(api::BeforeSerializationRef ctx,
                                        api::ConfigBag& bag) const override {
    if (!ctx.input().template downcast_ref<In>())
      return std::unexpected(
          ozm_tolvek_types::BoxError::text(std::string(constants_->downcast_failure)));
    auto params = endpoint_params_from_bag<P>(bag);
    if (!params)
      return std::unexpected(ozm_tolvek_types::BoxError(
          ContextAttachedError("endpoint params could not be built",
                               ozm_tolvek_types::BoxError(std::move(params.error())))));
    bag.interceptor_state().store_put(ozm_tolvek_types::EndpointResolverParams{
        ozm_tolvek_types::TypeErasedBox::make(std::move(*params)), {}});
    return {};
  }

 private:
  const OperationConstants* constants_;
};

namespace detail {
template <typename F>
struct RequestOf;
template <typename In>
struct RequestOf<api::Result<api::Request> (*)(const In&)> {
  using Input = In;
};
template <typename F>
struct OutputOf;
template <typename O, typename E>
struct OutputOf<std::expected<O, E> (*)(std::uint16_t, const api::Headers&, std::string_view)> {
  using Output = O;
  using Error = E;
};
}  // namespace detail

// One operation as its client package declares it: its constants, endpoint
// parameters, request builder and response readers, and optionally what it
// adds to its layer. The serializer, the deserializer, the plugin and the
// send path below are made from it.
//
//   using CreateTokenOperation = Operation<kCreateTokenConstants, Params, create_token_request,
//                                          parse_create_token_output, parse_create_token_error>;
template <const OperationConstants& C, typename P, auto Request, auto ParseOutput, auto ParseError,
          auto Configure = nullptr>
struct Operation {
  using Input = typename detail::RequestOf<decltype(Request)>::Input;
  using Output = typename detail::OutputOf<decltype(ParseOutput)>::Output;
  using Error = typename detail::OutputOf<decltype(ParseOutput)>::Error;
  using Params = P;
  static constexpr const OperationConstants& kConstants = C;
  static constexpr auto request = Request;
  static constexpr auto parse_output = ParseOutput;
  static constexpr auto parse_error = ParseError;
  // What it adds to its layer: nothing without a layer function.
  static std::function<void(ozm_tolvek_types::Layer&)> configure() {
    if constexpr (std::is_null_pointer_v<decltype(Configure)>)
      return {};
    else
      return Configure;
  }
};

template <typename Op>
class OperationRequestSerializer final : public api::RequestSerializer {
 public:
  void debug(DebugWriter& w) const override { w.raw(Op::kConstants.serializer_name); }
  api::Result<api::Request> serialize_input(api::Input input,
                                            ozm_tolvek_types::ConfigBag&) const override {
    const auto* in = input.template downcast_ref<typename Op::Input>();
    ozm_tolvek_types::invariant_if(!in, "correct type");
    return Op::request(*in);
  }
};

// Logs the request id, then hands a success status to the output parser and
// any other to the error parser.
template <typename Op>
class OperationResponseDeserializer final : public api::ResponseDeserializer {
 public:
  void debug(DebugWriter& w) const override { w.raw(Op::kConstants.deserializer_name); }
  api::OutputOrError deserialize_nonstreaming(const api::Response& response) const override {
    namespace ev = ozm_tolvek_types;
    auto body = response.body.bytes();
    ev::invariant_if(!body, "body loaded");
    auto id = ozm_types::request_id_from_headers(response.headers);
    ev::event(ev::Level::Debug, Op::kConstants.log_target, "",
              ev::field("request_id", id ? std::optional<std::string>(std::string(*id))
                                         : std::optional<std::string>()));
    const std::uint16_t status = response.status.as_u16();
    if (status < 200 || status > 299)
      return std::unexpected(api::OrchestratorError::operation(
          ev::TypeErasedError::make(Op::parse_error(status, response.headers, *body))));
    auto out = Op::parse_output(status, response.headers, *body);
    if (!out)
      return std::unexpected(
          api::OrchestratorError::operation(ev::TypeErasedError::make(std::move(out.error()))));
    return ev::TypeErasedBox::make(std::move(*out));
  }
};

// The operation's own plugin: a new layer and components on every request.
template <typename In, typename E, typename P>
class OperationPlugin final : public api::RuntimePlugin {
 public:
  OperationPlugin(const OperationConstants& constants, api::SharedRequestSerializer serializer,
                  api::SharedResponseDeserializer deserializer,
                  std::function<void(ozm_tolvek_types::Layer&)> extra = {})
      : constants_(&constants),
        serializer_(std::move(serializer)),
        deserializer_(std::move(deserializer)),
        extra_(std::move(extra)) {}
  void debug(DebugWriter& w) const override { w.raw(constants_->operation_name); }
  api::Order order() const override { return api::Order::Overrides; }
  std::optional<ozm_tolvek_types::FrozenLayer> config() const override {
    ozm_tolvek_types::Layer layer(std::string(constants_->operation_name));
    layer.store_put(serializer_);
    layer.store_put(deserializer_);
    layer.store_put(api::AuthSchemeOptionResolverParams::make(
        AuthParams{std::string(constants_->operation_name)}));
    layer.store_put(api::SensitiveOutput{});
    layer.store_put(api::Metadata{std::string(constants_->operation_name),
                                  std::string(constants_->service_name)});
    if (extra_) extra_(layer);
    return ozm_tolvek_types::freeze(std::move(layer));
  }
  api::ComponentsRef runtime_components(const api::RuntimeComponentsBuilder&) const override {
    namespace rt = ozm_tolvek_runtime::client;
    api::RuntimeComponentsBuilder b(constants_->operation_name);
    b.push_interceptor(api::SharedInterceptor(
                           rt::stalled_stream_protection::StalledStreamProtectionInterceptor()))
        .push_interceptor(api::SharedInterceptor(EndpointParamsInterceptor<In, P>(*constants_)))
        .push_retry_classifier(api::SharedRetryClassifier::make<
                               rt::orchestrator::operation::TransientErrorClassifier>())
        .push_retry_classifier(api::SharedRetryClassifier::make<ModeledAsRetryableClassifier<E>>())
        .push_retry_classifier(api::SharedRetryClassifier::make<OzmErrorCodeClassifier<E>>());
    return b;
  }

 private:
  const OperationConstants* constants_;
  api::SharedRequestSerializer serializer_;
  api::SharedResponseDeserializer deserializer_;
  std::function<void(ozm_tolvek_types::Layer&)> extra_;
};

// The client's plugins with the operation's, and the override's when given.
api::RuntimePlugins operation_runtime_plugins(api::RuntimePlugins plugins, const Client& client,
                                              api::SharedRuntimePlugin operation,
                                              std::optional<ConfigBuilder> override = std::nullopt);

// A number drawn evenly from 1,000,000 to 9,999,999.
std::uint64_t sdk_invocation_id();

// A service operation's error restored to its own type.
template <typename E>
api::SdkError<E> map_service_result(api::OperationSdkError e) {
  return ozm_tolvek_runtime::client::orchestrator::operation::map_typed_result<E>(
      std::move(e), "correct error type");
}

// Runs one call inside its span and gives back the typed output or error.
// `constants` outlives the call (a constant of the package).
template <typename O, typename E>
ozm_tolvek_async::Future<std::expected<O, api::SdkError<E>>> send(
    Client client, const OperationConstants& constants, ozm_tolvek_types::TypeErasedBox input,
    api::SharedRuntimePlugin operation, std::optional<ConfigBuilder> override = std::nullopt) {
  namespace ev = ozm_tolvek_types;
  auto plugins = std::make_shared<const api::RuntimePlugins>(operation_runtime_plugins(
      client.runtime_plugins(), client, std::move(operation), std::move(override)));
  ev::Span span(ev::Level::Debug, constants.log_target, constants.span_name,
                ev::field("rpc.service", constants.service_name),
                ev::field("rpc.method", constants.operation_name),
                ev::field("sdk_invocation_id", sdk_invocation_id()),
                ev::field("rpc.system", std::string_view("ozm-api")));
  auto in = span.entered();
  auto call = ozm_tolvek_runtime::client::orchestrator::invoke(
      constants.service_name, constants.operation_name, std::move(input), *plugins);
  auto out = co_await std::move(call);
  if (!out) co_return std::unexpected(map_service_result<E>(std::move(out.error())));
  auto typed = std::move(*out).template downcast<O>();
  if (!typed) ev::invariant("correct output type");
  co_return std::move(*typed);
}

// The operation's plugin, made anew for each call.
template <typename Op>
api::SharedRuntimePlugin operation_plugin() {
  std::function<void(ozm_tolvek_types::Layer&)> configure;
  if constexpr (requires(ozm_tolvek_types::Layer & layer) { Op::configure(layer); })
    configure = [](ozm_tolvek_types::Layer& layer) { Op::configure(layer); };
  return api::SharedRuntimePlugin(
      OperationPlugin<typename Op::Input, typename Op::Error, typename Op::Params>(
          Op::kConstants, api::SharedRequestSerializer::make<OperationRequestSerializer<Op>>(),
          api::SharedResponseDeserializer::make<OperationResponseDeserializer<Op>>(),
          Op::configure()));
}

template <typename Op>
using OperationResult = std::expected<typename Op::Output, api::SdkError<typename Op::Error>>;

template <typename Op>
ozm_tolvek_async::Future<OperationResult<Op>> send_operation(
    Client client, typename Op::Input input, std::optional<ConfigBuilder> override) {
  return send<typename Op::Output, typename Op::Error>(
      std::move(client), Op::kConstants, ozm_tolvek_types::TypeErasedBox::make(std::move(input)),
      operation_plugin<Op>(), std::move(override));
}

}  // namespace ozm_sdk_common
