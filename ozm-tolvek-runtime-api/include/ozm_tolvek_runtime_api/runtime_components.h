// The pluggable parts of an operation, their interfaces, and the builder that
// gathers them from plugins.
//
//   RuntimeComponentsBuilder b("my plugin");
//   b.set_retry_strategy(SharedRetryStrategy::make<MyStrategy>())
//       .set_endpoint_resolver(SharedEndpointResolver::make<MyResolver>(url))
//       .push_interceptor(SharedInterceptor(MyInterceptor{}));
//   RuntimeComponentsBuilder merged("merged orchestrator components");
//   merged.merge_from(client).merge_from(operation);  // later wins, lists append
//   std::expected<RuntimeComponents, BuildError> rc = std::move(merged).build();
//
// Every component is held by a `Shared*` handle: a shared pointer to a const
// implementation, which the handle forwards to. Implementations are used from
// any thread at once and keep any changing state behind their own locks.
// Every entry remembers the name of the builder that set it (`Tracked`).
//
// Asynchronous answers are `NowOrLater`: a value at hand costs no coroutine.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozm_tolvek_async/now_or_later.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_runtime_api/auth.h"
#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/http/message.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_runtime_api/identity.h"
#include "ozm_tolvek_runtime_api/interceptors.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/endpoint.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_tolvek_runtime_api {

using ozm_tolvek_async::NowOrLater;
using ozm_tolvek_async::SharedAsyncSleep;
using ozm_tolvek_async::SharedTimeSource;
using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::Endpoint;
using ozm_tolvek_types::EndpointResolverParams;

using VoidResult = std::expected<void, BoxError>;
// The answer of a component call that can fail: the value, or a boxed error. The asynchronous
// calls below wrap it once more, as NowOrLater<Result<T>>, so a caller first waits and then still
// has to check for the error.
template <typename T>
using Result = std::expected<T, BoxError>;

// Declared ahead, like the builder, because the interfaces below take both by reference while
// their definitions come near the end of the header. Inline bodies placed before those definitions
// can pass the references on but cannot call members through them.
class RuntimeComponents;
class RuntimeComponentsBuilder;
class InterceptorContext;

namespace detail {
// Forwards the Debug form of the held implementation, in parentheses.
template <typename I>
class SharedBase {
 public:
  // Takes a share in the implementation; copies of a handle point to the same object instead of
  // cloning it. The pointer is not checked, and both inner() and the forwarding methods of the
  // handles dereference it, so it must not be null.
  explicit SharedBase(std::shared_ptr<const I> inner) : inner_(std::move(inner)) {}
  const I& inner() const { return *inner_; }
  // Returned by reference, so a look at it does not touch the reference count. Copy the pointer to
  // keep the implementation alive longer than the handle.
  const std::shared_ptr<const I>& ptr() const { return inner_; }

 protected:
  std::shared_ptr<const I> inner_;
};
}  // namespace detail

// --- HTTP client and connector ---------------------------------------------

struct HttpConnectorSettings {
  // An empty optional means that no limit was given, which differs from a limit of zero: the
  // comparison below treats an empty value and one that holds 0 ns as unequal. The same goes for
  // read_timeout.
  std::optional<std::chrono::nanoseconds> connect_timeout;
  std::optional<std::chrono::nanoseconds> read_timeout;
  friend bool operator==(const HttpConnectorSettings&, const HttpConnectorSettings&) = default;
  void debug(DebugWriter& w) const {
    w.record("HttpConnectorSettings")
        .field("connect_timeout", connect_timeout)
        .field("read_timeout", read_timeout)
        .finish();
  }
};

struct ConnectorMetadata {
  std::string name;
  std::optional<std::string> version;
};

using ConnectorResult = std::expected<Response, ConnectorError>;

class HttpConnector {
 public:
  virtual ~HttpConnector() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The request is taken by value and used up by the call, so whoever may need it for another
  // attempt has to copy it beforehand. Failure comes back as a ConnectorError and not as a
  // BoxError, which lets OrchestratorError::connector keep it typed for the retry classifiers.
  virtual NowOrLater<ConnectorResult> call(Request request) const = 0;
};

// The handle is an HttpConnector itself, so it fits wherever the interface is expected. It can
// even be the T of another handle's make, at the price of one more virtual call for each request.
class SharedHttpConnector final : public HttpConnector, public detail::SharedBase<HttpConnector> {
 public:
  using SharedBase::SharedBase;
  // The caller names T and the compiler deduces A, so make<T>(x) builds a const T from x and wraps
  // it in one step. T has to derive from HttpConnector, since otherwise its pointer does not
  // convert to the one the constructor takes. The make functions of the other handles follow the
  // same pattern.
  template <typename T, typename... A>
  static SharedHttpConnector make(A&&... a) {
    return SharedHttpConnector(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  NowOrLater<ConnectorResult> call(Request request) const override {
    return inner_->call(std::move(request));
  }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Returns a handle and not a new object by contract, so a client may keep a connector and give
  // out further shares of it. The settings are borrowed for the call; copy them to keep them.
  virtual SharedHttpConnector http_connector(const HttpConnectorSettings& settings,
                                             const RuntimeComponents& components) const = 0;
  // One of two checks. This one gets the builder, where a slot may still be empty, while
  // validate_final_config gets the finished components, whose required parts are present. Both
  // succeed by default, so an implementation overrides only the check it has a rule for.
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&,
                                                 const ConfigBag&) const {
    return {};
  }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
  virtual std::optional<ConnectorMetadata> connector_metadata() const { return std::nullopt; }
};

// Each virtual of HttpClient has to be forwarded here, also those with a default body. If a new
// one is added to the interface and not here, the code still compiles, but the handle answers with
// the default and the override of the held client is never reached.
class SharedHttpClient final : public HttpClient, public detail::SharedBase<HttpClient> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedHttpClient make(A&&... a) {
    return SharedHttpClient(std::make_shared<const T>(std::forward<A>(a)...));
  }
  // SharedHttpClient { selector: .. }
  void debug(DebugWriter& w) const override;
  SharedHttpConnector http_connector(const HttpConnectorSettings& s,
                                     const RuntimeComponents& c) const override {
    return inner_->http_connector(s, c);
  }
  VoidResult validate_base_client_config(const RuntimeComponentsBuilder& b,
                                         const ConfigBag& bag) const override {
    return inner_->validate_base_client_config(b, bag);
  }
  VoidResult validate_final_config(const RuntimeComponents& c,
                                   const ConfigBag& bag) const override {
    return inner_->validate_final_config(c, bag);
  }
  // Without this forward the handle would report no metadata, whatever the held client says.
  std::optional<ConnectorMetadata> connector_metadata() const override {
    return inner_->connector_metadata();
  }
};

// --- endpoints -------------------------------------------------------------

class EndpointResolver {
 public:
  virtual ~EndpointResolver() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The parameters are only borrowed. When the answer comes later, an implementation that reads
  // them after it has suspended depends on the caller keeping them alive until the answer is
  // there.
  virtual NowOrLater<Result<Endpoint>> resolve_endpoint(
      const EndpointResolverParams& params) const = 0;
  // Takes the parameters as non-const, so a resolver can add to them or change them before
  // resolve_endpoint reads them as const. The default leaves them as they are and succeeds.
  virtual VoidResult finalize_params(EndpointResolverParams&) const { return {}; }
};

class SharedEndpointResolver final : public EndpointResolver,
                                     public detail::SharedBase<EndpointResolver> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedEndpointResolver make(A&&... a) {
    return SharedEndpointResolver(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  NowOrLater<Result<Endpoint>> resolve_endpoint(const EndpointResolverParams& p) const override {
    return inner_->resolve_endpoint(p);
  }
  // The change is made to the caller's object, which is passed through by reference and not
  // copied.
  VoidResult finalize_params(EndpointResolverParams& p) const override {
    return inner_->finalize_params(p);
  }
};

// --- auth ------------------------------------------------------------------

class AuthSchemeOptionResolver {
 public:
  virtual ~AuthSchemeOptionResolver() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The older form; the orchestrator uses only the second.
  virtual Result<std::span<const AuthSchemeId>> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const {
    // Control must not come back from this call, because the function has no return statement
    // after it. A resolver that overrides only the v2 form therefore has no answer to give here,
    // not even an error Result.
    ozm_tolvek_types::invariant(
        "not implemented: This method is deprecated, use `resolve_auth_scheme_options_v2` "
        "instead.");
  }
  // This is the form a new resolver must implement. It returns an owned vector, so the options can
  // be computed for each call from the parameters, the bag and the components, and do not have to
  // live inside the resolver as the span of the older form does.
  virtual NowOrLater<Result<std::vector<AuthSchemeOption>>> resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams& params, const ConfigBag& bag,
      const RuntimeComponents& components) const = 0;
};

class SharedAuthSchemeOptionResolver final : public AuthSchemeOptionResolver,
                                             public detail::SharedBase<AuthSchemeOptionResolver> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedAuthSchemeOptionResolver make(A&&... a) {
    return SharedAuthSchemeOptionResolver(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  Result<std::span<const AuthSchemeId>> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams& p) const override {
    return inner_->resolve_auth_scheme_options(p);
  }
  NowOrLater<Result<std::vector<AuthSchemeOption>>> resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams& p, const ConfigBag& bag,
      const RuntimeComponents& c) const override {
    return inner_->resolve_auth_scheme_options_v2(p, bag, c);
  }
};

// A fixed list of ids, each as an option without properties.
class StaticAuthSchemeOptionResolver final : public AuthSchemeOptionResolver {
 public:
  // The order of the ids is kept as given. The list is not checked: it may be empty or name an id
  // twice.
  explicit StaticAuthSchemeOptionResolver(std::vector<AuthSchemeId> ids) : ids_(std::move(ids)) {}
  void debug(DebugWriter& w) const override;
  Result<std::span<const AuthSchemeId>> resolve_auth_scheme_options(
      const AuthSchemeOptionResolverParams&) const override {
    // The span points into ids_ and copies nothing, so it is valid only while this resolver lives.
    // No method changes ids_ after construction, which is what keeps spans handed out earlier
    // valid.
    return std::span<const AuthSchemeId>(ids_);
  }
  NowOrLater<Result<std::vector<AuthSchemeOption>>> resolve_auth_scheme_options_v2(
      const AuthSchemeOptionResolverParams&, const ConfigBag&,
      const RuntimeComponents&) const override;

 private:
  std::vector<AuthSchemeId> ids_;
};

enum class IdentityCacheLocation { RuntimeComponents, IdentityResolver };

class IdentityResolver {
 public:
  virtual ~IdentityResolver() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Answers either at once or later. The components and the bag are borrowed, so they have to
  // outlive an answer that comes later and still reads them.
  virtual NowOrLater<Result<Identity>> resolve_identity(const RuntimeComponents& components,
                                                        const ConfigBag& bag) const = 0;
  // Synchronous, unlike resolve_identity: it can only hand out an identity that the resolver
  // already holds. The default has none to offer.
  virtual std::optional<Identity> fallback_on_interrupt() const { return std::nullopt; }
  // The default places caching on the side of the components and their identity cache. A resolver
  // that does its own caching has to override this to say so.
  virtual IdentityCacheLocation cache_location() const {
    return IdentityCacheLocation::RuntimeComponents;
  }
  // An empty answer leaves the choice to SharedIdentityResolver, which then makes a partition for
  // the handle. Override it when several handles made separately around the same kind of resolver
  // have to share one partition.
  virtual std::optional<IdentityCachePartition> cache_partition() const { return std::nullopt; }
};

class SharedIdentityResolver final : public IdentityResolver {
 public:
  // The resolver's own partition when it has one, else a new one: copies of
  // one provider share a cache entry.
  explicit SharedIdentityResolver(std::shared_ptr<const IdentityResolver> inner)
      : inner_(std::move(inner)),
        partition_(inner_->cache_partition().value_or(IdentityCachePartition::make())) {}
  // Two separate calls give two partitions, unless T reports one of its own, while copying one
  // handle keeps its partition. So a provider used in several places should be wrapped once and
  // the handle copied.
  template <typename T, typename... A>
  static SharedIdentityResolver make(A&&... a) {
    return SharedIdentityResolver(std::make_shared<const T>(std::forward<A>(a)...));
  }
  const IdentityResolver& inner() const { return *inner_; }
  IdentityCachePartition partition() const { return partition_; }

  // SharedIdentityResolver { inner: .., cache_partition: IdentityCachePartition(n) }
  void debug(DebugWriter& w) const override;
  NowOrLater<Result<Identity>> resolve_identity(const RuntimeComponents& c,
                                                const ConfigBag& bag) const override {
    return inner_->resolve_identity(c, bag);
  }
  std::optional<Identity> fallback_on_interrupt() const override {
    return inner_->fallback_on_interrupt();
  }
  IdentityCacheLocation cache_location() const override { return inner_->cache_location(); }
  // Gives the partition fixed at construction and does not ask the held resolver again. Wrapping a
  // handle in a second handle therefore keeps the partition, because the outer constructor reads
  // it from here.
  std::optional<IdentityCachePartition> cache_partition() const override { return partition_; }

 private:
  // Has to stay declared before partition_. Members are initialized in the order of their
  // declaration, and the initializer of partition_ already calls cache_partition() through this
  // pointer, which for the same reason must not be null.
  std::shared_ptr<const IdentityResolver> inner_;
  IdentityCachePartition partition_;
};

// What a signer receives of the endpoint's auth configuration: nothing, or
// one object of its `authSchemes` list, borrowed from the endpoint.
class EndpointAuthConfig {
 public:
  EndpointAuthConfig() = default;
  // Keeps only the address. The document value must outlive this object and its copies, so never
  // pass a temporary; after the endpoint is gone, get() would point to freed memory.
  explicit EndpointAuthConfig(const ozm_tolvek_types::DocumentValue& scheme) : scheme_(&scheme) {}
  bool empty() const { return scheme_ == nullptr; }
  // Null exactly when empty() is true, so test before dereferencing.
  const ozm_tolvek_types::DocumentValue* get() const { return scheme_; }

 private:
  const ozm_tolvek_types::DocumentValue* scheme_ = nullptr;
};

class Signer {
 public:
  virtual ~Signer() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Signs in place: the result reports only success or failure, and the signature itself ends up
  // in the request. The call is synchronous, so the identity must have been resolved before.
  virtual VoidResult sign_http_request(Request& request, const Identity& identity,
                                       EndpointAuthConfig auth_config,
                                       const RuntimeComponents& components,
                                       const ConfigBag& bag) const = 0;
};

class AuthScheme {
 public:
  virtual ~AuthScheme() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual AuthSchemeId scheme_id() const = 0;
  // Receives the components so that a scheme can look up the resolver registered under its own id
  // instead of holding one. An empty optional means that there is no resolver for this scheme.
  virtual std::optional<SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& components) const = 0;
  // The signer belongs to the scheme. Hold the scheme, or a handle to it, for as long as the
  // reference is in use.
  virtual const Signer& signer() const = 0;
};

class SharedAuthScheme final : public AuthScheme, public detail::SharedBase<AuthScheme> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedAuthScheme make(A&&... a) {
    return SharedAuthScheme(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  AuthSchemeId scheme_id() const override { return inner_->scheme_id(); }
  std::optional<SharedIdentityResolver> identity_resolver(
      const RuntimeComponents& c) const override {
    return inner_->identity_resolver(c);
  }
  const Signer& signer() const override { return inner_->signer(); }
};

class IdentityCache {
 public:
  virtual ~IdentityCache() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // The resolver comes by value, so a cache can keep its share of it beyond the call. Its
  // partition() tells apart entries that come from different providers.
  virtual NowOrLater<Result<Identity>> resolve_cached_identity(SharedIdentityResolver resolver,
                                                               const RuntimeComponents& components,
                                                               const ConfigBag& bag) const = 0;
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&,
                                                 const ConfigBag&) const {
    return {};
  }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
};

class SharedIdentityCache final : public IdentityCache, public detail::SharedBase<IdentityCache> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedIdentityCache make(A&&... a) {
    return SharedIdentityCache(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  NowOrLater<Result<Identity>> resolve_cached_identity(SharedIdentityResolver r,
                                                       const RuntimeComponents& c,
                                                       const ConfigBag& bag) const override {
    return inner_->resolve_cached_identity(std::move(r), c, bag);
  }
  VoidResult validate_base_client_config(const RuntimeComponentsBuilder& b,
                                         const ConfigBag& bag) const override {
    return inner_->validate_base_client_config(b, bag);
  }
  VoidResult validate_final_config(const RuntimeComponents& c,
                                   const ConfigBag& bag) const override {
    return inner_->validate_final_config(c, bag);
  }
};

// --- retries ---------------------------------------------------------------

struct AttemptDecision {
  enum class Kind { Proceed, Stop, ProceedAfterDelay };
  // A default decision lets the attempt go ahead at once. Code that means to refuse has to say so
  // with stop().
  Kind kind = Kind::Proceed;
  // Has a meaning only with ProceedAfterDelay; proceed() and stop() leave it at zero.
  std::chrono::nanoseconds delay{};

  static AttemptDecision proceed() { return {Kind::Proceed, {}}; }
  static AttemptDecision stop() { return {Kind::Stop, {}}; }
  // Needs a sleep among the components to be carried out; for the first request,
  // initial_delay_without_sleep_error is the failure when none is configured.
  static AttemptDecision proceed_after_delay(std::chrono::nanoseconds d) {
    return {Kind::ProceedAfterDelay, d};
  }
  // Compares the kind and the delay, so proceed_after_delay(0ns) is not equal to proceed(),
  // although both wait for no time. Switch on kind instead of comparing when only the outcome
  // matters.
  friend bool operator==(const AttemptDecision&, const AttemptDecision&) = default;
};

class RetryStrategy {
 public:
  virtual ~RetryStrategy() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Asked before there is any attempt to judge, hence without a context. Stop refuses without
  // giving a reason, while an error result carries one.
  virtual Result<AttemptDecision> should_attempt_initial_request(
      const RuntimeComponents& components, const ConfigBag& bag) const = 0;
  // The context holds what the last attempt left behind, such as its response or error. Stop is a
  // normal answer here and means that this outcome stands; an error result means that the strategy
  // itself failed.
  virtual Result<AttemptDecision> should_attempt_retry(const InterceptorContext& context,
                                                       const RuntimeComponents& components,
                                                       const ConfigBag& bag) const = 0;
};

class SharedRetryStrategy final : public RetryStrategy, public detail::SharedBase<RetryStrategy> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedRetryStrategy make(A&&... a) {
    return SharedRetryStrategy(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  Result<AttemptDecision> should_attempt_initial_request(const RuntimeComponents& c,
                                                         const ConfigBag& bag) const override {
    return inner_->should_attempt_initial_request(c, bag);
  }
  Result<AttemptDecision> should_attempt_retry(const InterceptorContext& ctx,
                                               const RuntimeComponents& c,
                                               const ConfigBag& bag) const override {
    return inner_->should_attempt_retry(ctx, c, bag);
  }
};

// Lowest first. The built-in kinds have fixed values.
struct RetryClassifierPriority {
  // Limited to -128 to 127 by its type. The struct defines equality but no ordering, so code that
  // sorts classifiers has to compare this field.
  std::int8_t value = 0;
  static constexpr RetryClassifierPriority http_status_code_classifier() { return {0}; }
  static constexpr RetryClassifierPriority modeled_as_retryable_classifier() { return {10}; }
  static constexpr RetryClassifierPriority transient_error_classifier() { return {20}; }
  // The steps of ten leave room in between: custom(15) comes after the modeled classifier at 10
  // and before the transient one at 20. A negative value comes before all the built-in kinds.
  static constexpr RetryClassifierPriority custom(std::int8_t v) { return {v}; }
  friend bool operator==(const RetryClassifierPriority&, const RetryClassifierPriority&) = default;
};

class RetryClassifier {
 public:
  virtual ~RetryClassifier() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual RetryAction classify_retry(const InterceptorContext& context) const = 0;
  // Returns a view, so the text has to live at least as long as the classifier; a string built
  // inside the method would be gone on return.
  virtual std::string_view name() const = 0;
  // The default is 0, the same value as http_status_code_classifier(), so a classifier that must
  // come before or after that one has to override this.
  virtual RetryClassifierPriority priority() const { return {}; }
};

class SharedRetryClassifier final : public RetryClassifier,
                                    public detail::SharedBase<RetryClassifier> {
 public:
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedRetryClassifier make(A&&... a) {
    return SharedRetryClassifier(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  RetryAction classify_retry(const InterceptorContext& ctx) const override {
    return inner_->classify_retry(ctx);
  }
  std::string_view name() const override { return inner_->name(); }
  // Without this forward a held classifier with priority 20 would be sorted as 0, the default of
  // the interface.
  RetryClassifierPriority priority() const override { return inner_->priority(); }
};

// --- validators ------------------------------------------------------------

class ConfigValidator {
 public:
  virtual ~ConfigValidator() = default;
  virtual void debug(DebugWriter& w) const = 0;
  virtual VoidResult validate_base_client_config(const RuntimeComponentsBuilder&,
                                                 const ConfigBag&) const {
    return {};
  }
  virtual VoidResult validate_final_config(const RuntimeComponents&, const ConfigBag&) const {
    return {};
  }
};

// Holds either a validator object or a plain function, where the other handles hold only an
// object. It does not derive from ConfigValidator, so make cannot wrap one of these handles in
// another.
class SharedConfigValidator {
 public:
  using StaticFn = VoidResult (*)(const RuntimeComponentsBuilder&, const ConfigBag&);
  // Takes a bare function pointer, which a lambda without captures also converts to. A check that
  // needs state has to be a ConfigValidator passed to make. The pointer must not be null.
  static SharedConfigValidator base_client_config_fn(StaticFn f) {
    return SharedConfigValidator(f);
  }
  template <typename T, typename... A>
  static SharedConfigValidator make(A&&... a) {
    return SharedConfigValidator(std::make_shared<const T>(std::forward<A>(a)...));
  }
  explicit SharedConfigValidator(std::shared_ptr<const ConfigValidator> v)
      : shared_(std::move(v)) {}

  VoidResult validate_base_client_config(const RuntimeComponentsBuilder& b,
                                         const ConfigBag& bag) const {
    // The shared pointer decides which form is in use. A handle from make has shared_ set and
    // never looks at fn_; one from base_client_config_fn leaves shared_ empty, so the call goes to
    // fn_.
    return shared_ ? shared_->validate_base_client_config(b, bag) : fn_(b, bag);
  }
  // A plain function checks the base configuration only.
  VoidResult validate_final_config(const RuntimeComponents& c, const ConfigBag& bag) const {
    return shared_ ? shared_->validate_final_config(c, bag) : VoidResult{};
  }
  // SharedConfigValidator { inner: "StaticFn" | "Shared" }
  void debug(DebugWriter& w) const {
    w.record("SharedConfigValidator").field("inner", shared_ ? "Shared" : "StaticFn").finish();
  }

 private:
  explicit SharedConfigValidator(StaticFn f) : fn_(f) {}
  std::shared_ptr<const ConfigValidator> shared_;
  StaticFn fn_ = nullptr;
};

// --- the builder and the built set -----------------------------------------

template <typename T>
struct Tracked {
  // A view of the builder's name and not a copy, so the text must outlive the entry and each copy
  // of it.
  std::string_view _origin;
  T value;
  // Tracked { _origin: "..", value: .. }
  void debug(DebugWriter& w) const {
    w.record("Tracked").field("_origin", _origin).field("value", value).finish();
  }
};

// A list of pairs searched by id, which keeps the order of insertion. The type itself does not
// stop two entries from having the same id, so code that inserts has to look for an existing entry
// first.
template <typename T>
using TrackedMap = std::vector<std::pair<AuthSchemeId, Tracked<T>>>;

// The runtime components' `BuildError`: one fixed text (the SDK has other
// errors of this name).
namespace runtime_components {
class BuildError final : public ozm_tolvek_types::Error {
 public:
  // Keeps a view only, so the text must outlive the error, as a string literal does. Do not pass a
  // message put together at run time.
  explicit BuildError(std::string_view text) : text_(text) {}
  std::string_view text() const { return text_; }
  void display(std::string& out) const override { out += text_; }
  void debug(DebugWriter& w) const override { w.tuple("BuildError").field(text_).finish(); }

 private:
  std::string_view text_;
};
}  // namespace runtime_components

class RuntimeComponentsBuilder {
 public:
  // The name is not copied, yet each entry set through this builder refers to it, even after the
  // entries have moved into a RuntimeComponents. Pass a literal or another text that lives at
  // least as long.
  explicit RuntimeComponentsBuilder(std::string_view builder_name) : builder_name_(builder_name) {}

  std::string_view builder_name() const { return builder_name_; }

  // Like the other set_ methods it takes an optional: a plain handle converts and fills the slot,
  // while nullopt empties it again. The builder is returned so that calls can be chained.
  RuntimeComponentsBuilder& set_auth_scheme_option_resolver(
      std::optional<SharedAuthSchemeOptionResolver> v) {
    return set(auth_scheme_option_resolver_, std::move(v));
  }
  RuntimeComponentsBuilder& set_http_client(std::optional<SharedHttpClient> v) {
    return set(http_client_, std::move(v));
  }
  RuntimeComponentsBuilder& set_endpoint_resolver(std::optional<SharedEndpointResolver> v) {
    return set(endpoint_resolver_, std::move(v));
  }
  RuntimeComponentsBuilder& set_identity_cache(std::optional<SharedIdentityCache> v) {
    return set(identity_cache_, std::move(v));
  }
  RuntimeComponentsBuilder& set_retry_strategy(std::optional<SharedRetryStrategy> v) {
    return set(retry_strategy_, std::move(v));
  }
  RuntimeComponentsBuilder& set_time_source(std::optional<SharedTimeSource> v) {
    return set(time_source_, std::move(v));
  }
  RuntimeComponentsBuilder& set_sleep_impl(std::optional<SharedAsyncSleep> v) {
    return set(sleep_impl_, std::move(v));
  }
  // Under the scheme's own id, replacing an earlier one.
  RuntimeComponentsBuilder& push_auth_scheme(SharedAuthScheme scheme);
  // The id is a separate argument because a resolver does not know which scheme it serves, whereas
  // push_auth_scheme can ask the scheme for its own id.
  RuntimeComponentsBuilder& set_identity_resolver(AuthSchemeId id, SharedIdentityResolver r);
  // Appends without looking for duplicates, so the same handle pushed twice is listed twice.
  // Unlike the set_ methods, the push_ methods for interceptors, classifiers and validators offer
  // no way to take an entry out again.
  RuntimeComponentsBuilder& push_interceptor(SharedInterceptor i) {
    interceptors_.push_back({builder_name_, std::move(i)});
    return *this;
  }
  RuntimeComponentsBuilder& push_retry_classifier(SharedRetryClassifier c) {
    retry_classifiers_.push_back({builder_name_, std::move(c)});
    return *this;
  }
  RuntimeComponentsBuilder& push_config_validator(SharedConfigValidator v) {
    config_validators_.push_back({builder_name_, std::move(v)});
    return *this;
  }

  const std::optional<Tracked<SharedAuthSchemeOptionResolver>>& auth_scheme_option_resolver()
      const {
    return auth_scheme_option_resolver_;
  }
  const std::optional<Tracked<SharedHttpClient>>& http_client() const { return http_client_; }
  const std::optional<Tracked<SharedEndpointResolver>>& endpoint_resolver() const {
    return endpoint_resolver_;
  }
  const std::optional<TrackedMap<SharedAuthScheme>>& auth_schemes() const { return auth_schemes_; }
  const std::optional<Tracked<SharedIdentityCache>>& identity_cache() const {
    return identity_cache_;
  }
  const std::optional<TrackedMap<SharedIdentityResolver>>& identity_resolvers() const {
    return identity_resolvers_;
  }
  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const {
    return retry_classifiers_;
  }
  const std::optional<Tracked<SharedRetryStrategy>>& retry_strategy() const {
    return retry_strategy_;
  }
  const std::optional<Tracked<SharedTimeSource>>& time_source() const { return time_source_; }
  const std::optional<Tracked<SharedAsyncSleep>>& sleep_impl() const { return sleep_impl_; }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const {
    return config_validators_;
  }

  // Takes over what `other` set; `other` is only read.
  RuntimeComponentsBuilder& merge_from(const RuntimeComponentsBuilder& other);
  // Callable only on an rvalue, as in std::move(b).build(), because the parts are moved out of the
  // builder; do not go on using it afterwards. The option resolver, endpoint resolver, identity
  // cache and retry strategy are plain members of the result and must have been set, while the
  // HTTP client, time source and sleep may be missing.
  std::expected<RuntimeComponents, runtime_components::BuildError> build() &&;
  VoidResult validate_base_client_config(const ConfigBag& bag) const;

  void debug(DebugWriter& w) const;

 private:
  // Lets the private constructor of RuntimeComponents move the slots out directly; the public
  // accessors give only const references, from which nothing can be moved.
  friend class RuntimeComponents;
  // Shared by all the set_ methods. T is deduced from both arguments, so the handle type always
  // matches that of the slot.
  template <typename T>
  RuntimeComponentsBuilder& set(std::optional<Tracked<T>>& slot, std::optional<T> v) {
    // In a builder named "my plugin", a value makes the slot {"my plugin", value}, replacing both
    // the old value and its origin. An empty v leaves the slot as if it had never been set, so
    // merge_from cannot tell "cleared" from "not set", and a later builder cannot use it to remove
    // what an earlier one chose.
    if (v)
      slot = Tracked<T>{builder_name_, std::move(*v)};
    else
      slot.reset();
    return *this;
  }

  std::string_view builder_name_;
  std::optional<Tracked<SharedAuthSchemeOptionResolver>> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  std::optional<Tracked<SharedEndpointResolver>> endpoint_resolver_;
  // The optional adds an unset state to the map; in RuntimeComponents the same entries are held in
  // a plain map. Test it before reading the map.
  std::optional<TrackedMap<SharedAuthScheme>> auth_schemes_;
  std::optional<Tracked<SharedIdentityCache>> identity_cache_;
  std::optional<TrackedMap<SharedIdentityResolver>> identity_resolvers_;
  // Kept in the order of pushing. Empty simply means none, so the three lists need no optional
  // around them.
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  std::optional<Tracked<SharedRetryStrategy>> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

// The finished set. Only the builder can make one from parts, and each public method is const, so
// the references and pointers it gives out stay valid until the object is destroyed, moved from or
// assigned to.
class RuntimeComponents {
 public:
  // Returns a reference without a check, since a built set has this part by its type. The
  // accessors of the other required parts do the same.
  const SharedAuthSchemeOptionResolver& auth_scheme_option_resolver() const {
    return auth_scheme_option_resolver_.value;
  }
  // Returns a copy of the handle, not a reference: it shares ownership and stays usable after
  // these components are gone. An empty result means that none was configured, which the caller
  // has to handle, as with time_source() and sleep_impl().
  std::optional<SharedHttpClient> http_client() const {
    return http_client_ ? std::optional(http_client_->value) : std::nullopt;
  }
  const SharedEndpointResolver& endpoint_resolver() const { return endpoint_resolver_.value; }
  const SharedIdentityCache& identity_cache() const { return identity_cache_.value; }
  const std::vector<Tracked<SharedInterceptor>>& interceptors() const { return interceptors_; }
  const std::vector<Tracked<SharedRetryClassifier>>& retry_classifiers() const {
    return retry_classifiers_;
  }
  const SharedRetryStrategy& retry_strategy() const { return retry_strategy_.value; }
  std::optional<SharedTimeSource> time_source() const {
    return time_source_ ? std::optional(time_source_->value) : std::nullopt;
  }
  std::optional<SharedAsyncSleep> sleep_impl() const {
    return sleep_impl_ ? std::optional(sleep_impl_->value) : std::nullopt;
  }
  const std::vector<Tracked<SharedConfigValidator>>& config_validators() const {
    return config_validators_;
  }
  const TrackedMap<SharedAuthScheme>& auth_schemes() const { return auth_schemes_; }

  // nullptr without an entry for the id.
  const SharedAuthScheme* auth_scheme(const AuthSchemeId& id) const;
  // Returns a copy of the handle, which keeps the partition of the registered one, so identities
  // resolved through it still belong to the same cache partition. Empty without an entry for the
  // id.
  std::optional<SharedIdentityResolver> identity_resolver(const AuthSchemeId& id) const;

  VoidResult validate_final_config(const ConfigBag& bag) const;
  void debug(DebugWriter& w) const;

 private:
  friend class RuntimeComponentsBuilder;
  // Private, so build() is the one way in, and it has to make sure that the required slots are
  // filled before it comes here: these members have no empty state to fall back on.
  RuntimeComponents(RuntimeComponentsBuilder&& b);

  // Members without an optional are the required parts; those with one may be absent. Turning an
  // optional member into a plain one makes that part mandatory for each operation, and build() has
  // to check for it.
  Tracked<SharedAuthSchemeOptionResolver> auth_scheme_option_resolver_;
  std::optional<Tracked<SharedHttpClient>> http_client_;
  Tracked<SharedEndpointResolver> endpoint_resolver_;
  TrackedMap<SharedAuthScheme> auth_schemes_;
  Tracked<SharedIdentityCache> identity_cache_;
  TrackedMap<SharedIdentityResolver> identity_resolvers_;
  std::vector<Tracked<SharedInterceptor>> interceptors_;
  std::vector<Tracked<SharedRetryClassifier>> retry_classifiers_;
  Tracked<SharedRetryStrategy> retry_strategy_;
  std::optional<Tracked<SharedTimeSource>> time_source_;
  std::optional<Tracked<SharedAsyncSleep>> sleep_impl_;
  std::vector<Tracked<SharedConfigValidator>> config_validators_;
};

// The operation's serializer and deserializer travel in its bag.
class RequestSerializer {
 public:
  virtual ~RequestSerializer() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // Uses up the input. The bag is non-const here, unlike in the component interfaces above, so a
  // serializer can also leave items in it for later phases of the operation.
  virtual Result<Request> serialize_input(Input input, ConfigBag& bag) const = 0;
};

class SharedRequestSerializer final : public RequestSerializer,
                                      public detail::SharedBase<RequestSerializer> {
 public:
  // Tells the bag that a newly stored serializer takes the place of an earlier one instead of
  // being added to a list, since an operation has use for one only.
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedRequestSerializer make(A&&... a) {
    return SharedRequestSerializer(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  Result<Request> serialize_input(Input input, ConfigBag& bag) const override {
    // The input is moved and not copied; the bag is passed on as the same object, so what the
    // serializer stores reaches the caller's bag.
    return inner_->serialize_input(std::move(input), bag);
  }
};

class ResponseDeserializer {
 public:
  virtual ~ResponseDeserializer() = default;
  virtual void debug(DebugWriter& w) const = 0;
  // None when the operation does not read its response as a stream.
  virtual std::optional<OutputOrError> deserialize_streaming(Response&) const {
    return std::nullopt;
  }
  // Used when deserialize_streaming gave nullopt. The response is const here, while the streaming
  // form gets it as non-const and can take the body out. A failure is part of the OutputOrError,
  // so there is no Result around it.
  virtual OutputOrError deserialize_nonstreaming(const Response& response) const = 0;
};

class SharedResponseDeserializer final : public ResponseDeserializer,
                                         public detail::SharedBase<ResponseDeserializer> {
 public:
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  using SharedBase::SharedBase;
  template <typename T, typename... A>
  static SharedResponseDeserializer make(A&&... a) {
    return SharedResponseDeserializer(std::make_shared<const T>(std::forward<A>(a)...));
  }
  void debug(DebugWriter& w) const override;
  // Has to be forwarded although the interface has a default: otherwise the handle would answer
  // nullopt, and a streaming operation would be treated as one that does not stream.
  std::optional<OutputOrError> deserialize_streaming(Response& r) const override {
    return inner_->deserialize_streaming(r);
  }
  OutputOrError deserialize_nonstreaming(const Response& r) const override {
    return inner_->deserialize_nonstreaming(r);
  }
};

}  // namespace ozm_tolvek_runtime_api
