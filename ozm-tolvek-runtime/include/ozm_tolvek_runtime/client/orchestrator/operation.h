// Small fixed HTTP exchanges assembled at run time into operations that run
// through the orchestrator like service operations: same attempts, timeouts,
// retries, interceptors and endpoint resolution.
//
//   Operation<Path, Text, FetchError> op =
//       OperationRecipe<Path, Text, FetchError>()
//           .set_service_name("svc").set_operation_name("get")
//           .set_endpoint_url("http://127.0.0.1:8080").use_no_auth().use_no_retry()
//           .set_serializer([](Path p) -> Result<Request> { ... })
//           .set_deserializer([](const Response& r) -> std::expected<Text, FetchError> { ... })
//           .build();
//   Path path{"/x"};   // named: the coroutine rule in platform/async_runtime.h
//   std::expected<Text, SdkError<FetchError>> r = co_await op.invoke(std::move(path));
//
// Plugins apply in order: the defaults, the recipe's own components and
// configuration, then each added plugin; later ones replace what earlier
// ones set. An `Operation` never changes after `build` and may be invoked
// from any number of tasks at once.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime/client/orchestrator.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_runtime_api/runtime_plugin.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "ozm_types/values.h"

namespace ozm_tolvek_runtime::client::orchestrator::operation {

namespace api = ozm_tolvek_runtime_api;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;

inline constexpr std::string_view kOperationTarget =
    "ozm_tolvek_runtime::client::orchestrator::operation";

// The parameters of an operation whose option resolver ignores them.
struct EmptyParams {
  void debug(DebugWriter& w) const { w.raw("EmptyParams"); }
};

// The first attempt always, never another.
class NeverRetryStrategy final : public api::RetryStrategy {
 public:
  void debug(DebugWriter& w) const override { w.raw("NeverRetryStrategy"); }
  api::Result<api::AttemptDecision> should_attempt_initial_request(
      const api::RuntimeComponents&, const ozm_tolvek_types::ConfigBag&) const override {
    return api::AttemptDecision::proceed();
  }
  api::Result<api::AttemptDecision> should_attempt_retry(
      const api::InterceptorContext&, const api::RuntimeComponents&,
      const ozm_tolvek_types::ConfigBag&) const override {
    return api::AttemptDecision::stop();
  }
};

// Timeouts, response errors, connector timeouts and I/O errors, and connector
// errors that carry a kind, are retried as transient.
class TransientErrorClassifier final : public api::RetryClassifier {
 public:
  void debug(DebugWriter& w) const override {
    w.record("TransientErrorClassifier").field_raw("_inner", "PhantomData").finish();
  }
  api::RetryAction classify_retry(const api::InterceptorContext& ctx) const override;
  std::string_view name() const override { return "Retryable Tolvek Errors"; }
  api::RetryClassifierPriority priority() const override {
    return api::RetryClassifierPriority::transient_error_classifier();
  }
};

// The typed error restored from the orchestrator's erased one. Any other
// type is a bug of the operation's own deserializer, which stops the
// program with `mismatch`.
template <typename E>
api::SdkError<E> map_typed_result(api::OperationSdkError e,
                                  std::string_view mismatch = "correct type") {
  using Out = api::SdkError<E>;
  return std::visit(
      [mismatch](auto&& v) -> Out {
        using V = std::remove_cvref_t<decltype(v)>;
        using Erased = api::OperationSdkError;
        if constexpr (std::is_same_v<V, typename Erased::ConstructionFailure>)
          return Out::construction_failure(std::move(v.source));
        else if constexpr (std::is_same_v<V, typename Erased::TimeoutError>)
          return Out::timeout_error(std::move(v.source));
        else if constexpr (std::is_same_v<V, typename Erased::DispatchFailure>)
          return Out::dispatch_failure(std::move(v.source));
        else if constexpr (std::is_same_v<V, typename Erased::ResponseError>)
          return Out::response_error(std::move(v.source), std::move(v.raw));
        else {
          auto typed = std::move(v.source).template downcast<E>();
          if (!typed) ozm_tolvek_types::invariant(mismatch);
          return Out::service_error(std::move(*typed), std::move(v.raw));
        }
      },
      std::move(e.variant()));
}

template <typename I, typename O, typename E>
class Operation {
 public:
  Operation(std::string service_name, std::string operation_name, api::RuntimePlugins plugins)
      : service_name_(std::move(service_name)),
        operation_name_(std::move(operation_name)),
        plugins_(std::make_shared<const api::RuntimePlugins>(std::move(plugins).prepared())) {}

  const api::RuntimePlugins& runtime_plugins() const { return *plugins_; }
  const std::string& service_name() const { return service_name_; }
  const std::string& operation_name() const { return operation_name_; }

  ozm_tolvek_async::Future<std::expected<O, api::SdkError<E>>> invoke(I input) const {
    namespace ev = ozm_tolvek_types;
    // The plugins outlive the call even if the operation goes first. The
    // names are read before the first suspension only (the span formats
    // its fields at once), so they need no copies.
    auto plugins = plugins_;
    ev::Span span(ev::Level::Debug, kOperationTarget, "invoke",
                  ev::field("rpc.service", ev::Verbatim{service_name_}),
                  ev::field("rpc.method", ev::Verbatim{operation_name_}));
    auto in = span.entered();
    auto call =
        orchestrator::invoke(service_name_, operation_name_,
                             ozm_tolvek_types::TypeErasedBox::make(std::move(input)), *plugins);
    auto out = co_await std::move(call);
    if (!out) co_return std::unexpected(map_typed_result<E>(std::move(out.error())));
    auto typed = std::move(*out).template downcast<O>();
    if (!typed) ozm_tolvek_types::invariant("correct type");
    co_return std::move(*typed);
  }

  // Operation { service_name: "..", operation_name: "..", runtime_plugins: .., _phantom: PhantomData }
  void debug(DebugWriter& w) const {
    w.record("Operation")
        .field("service_name", service_name_)
        .field("operation_name", operation_name_)
        .field("runtime_plugins", *plugins_)
        .field_raw("_phantom", "PhantomData")
        .finish();
  }

 private:
  std::string service_name_;
  std::string operation_name_;
  std::shared_ptr<const api::RuntimePlugins> plugins_;
};

namespace detail {

template <typename I>
class FnSerializer final : public api::RequestSerializer {
 public:
  explicit FnSerializer(std::function<api::Result<api::Request>(I)> f) : f_(std::move(f)) {}
  void debug(DebugWriter& w) const override { w.raw("FnSerializer"); }
  api::Result<api::Request> serialize_input(api::Input input,
                                            ozm_tolvek_types::ConfigBag&) const override {
    auto typed = std::move(input).template downcast<I>();
    if (!typed) ozm_tolvek_types::invariant("correct type");
    return f_(std::move(*typed));
  }

 private:
  std::function<api::Result<api::Request>(I)> f_;
};

template <typename O, typename E>
class FnDeserializer final : public api::ResponseDeserializer {
 public:
  explicit FnDeserializer(std::function<std::expected<O, E>(const api::Response&)> f)
      : f_(std::move(f)) {}
  void debug(DebugWriter& w) const override { w.raw("FnDeserializer"); }
  // Declines the streaming slot, so the whole body is read first.
  api::OutputOrError deserialize_nonstreaming(const api::Response& r) const override {
    auto out = f_(r);
    if (!out)
      return std::unexpected(api::OrchestratorError::operation(
          ozm_tolvek_types::TypeErasedError::make(std::move(out.error()))));
    return ozm_tolvek_types::TypeErasedBox::make(std::move(*out));
  }

 private:
  std::function<std::expected<O, E>(const api::Response&)> f_;
};

// The recipe's parts that do not depend on its types.
class RecipeParts {
 public:
  RecipeParts() : components_("operation"), config_("operation") {}
  void add_runtime_plugin(api::SharedRuntimePlugin p) { plugins_.push_back(std::move(p)); }
  void use_no_auth();
  void use_no_retry();
  void use_standard_retry(ozm_types::RetryConfig config);
  void add_connection_poisoning();
  void set_endpoint_url(std::string url);
  api::RuntimePlugins build(const std::optional<std::string>& service,
                            const std::optional<std::string>& operation);

  api::RuntimeComponentsBuilder components_;
  ozm_tolvek_types::Layer config_;
  std::vector<api::SharedRuntimePlugin> plugins_;
};

}  // namespace detail

template <typename I, typename O, typename E>
class OperationRecipe {
 public:
  OperationRecipe&& set_service_name(std::string n) && {
    service_name_ = std::move(n);
    return std::move(*this);
  }
  OperationRecipe&& set_operation_name(std::string n) && {
    operation_name_ = std::move(n);
    return std::move(*this);
  }
  OperationRecipe&& add_runtime_plugin(api::SharedRuntimePlugin p) && {
    parts_.add_runtime_plugin(std::move(p));
    return std::move(*this);
  }
  OperationRecipe&& use_no_auth() && {
    parts_.use_no_auth();
    return std::move(*this);
  }
  OperationRecipe&& use_no_retry() && {
    parts_.use_no_retry();
    return std::move(*this);
  }
  OperationRecipe&& use_standard_retry(ozm_types::RetryConfig c) && {
    parts_.use_standard_retry(std::move(c));
    return std::move(*this);
  }
  OperationRecipe&& add_connection_poisoning() && {
    parts_.add_connection_poisoning();
    return std::move(*this);
  }
  OperationRecipe&& set_endpoint_url(std::string url) && {
    parts_.set_endpoint_url(std::move(url));
    return std::move(*this);
  }
  OperationRecipe&& set_serializer(std::function<api::Result<api::Request>(I)> f) && {
    parts_.config_.store_put(
        api::SharedRequestSerializer::make<detail::FnSerializer<I>>(std::move(f)));
    return std::move(*this);
  }
  OperationRecipe&& set_deserializer(
      std::function<std::expected<O, E>(const api::Response&)> f) && {
    parts_.config_.store_put(
        api::SharedResponseDeserializer::make<detail::FnDeserializer<O, E>>(std::move(f)));
    return std::move(*this);
  }
  // The recipe's own components and configuration, for what no step above sets.
  api::RuntimeComponentsBuilder& components() { return parts_.components_; }
  ozm_tolvek_types::Layer& config() { return parts_.config_; }

  Operation<I, O, E> build() && {
    auto plugins = parts_.build(service_name_, operation_name_);
    return Operation<I, O, E>(*service_name_, *operation_name_, std::move(plugins));
  }

 private:
  detail::RecipeParts parts_;
  std::optional<std::string> service_name_;
  std::optional<std::string> operation_name_;
};

}  // namespace ozm_tolvek_runtime::client::orchestrator::operation
