// Interceptors: code that looks at, or changes, an operation at nineteen
// fixed points. Override the hooks you need; every other hook succeeds.
//
//   struct AddHeader final : Interceptor {
//     std::string_view name() const override { return "AddHeader"; }
//     void debug(DebugWriter& w) const override { w.raw("AddHeader"); }
//     HookResult modify_before_transmit(BeforeTransmitMut ctx, const RuntimeComponents&,
//                                       ConfigBag&) const override {
//       ctx.request().headers().insert("x-trace", "1");
//       return {};
//     }
//   };
//   builder.push_interceptor(SharedInterceptor(AddHeader{}));
//
// Each hook receives a view that offers what its phase has: the input before
// serialization, the request from `BeforeTransmit` on, the response from
// `BeforeDeserialization` on, and everything as optional in the four
// completion hooks, whose phase varies. `read_` hooks get read-only views.
// Hooks run on the operation's task and must not block.
//
// A `DisableInterceptorMarker<T>` stored in the bag turns interceptors of type
// T off for that operation.
#pragma once

#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>

#include "ozm_tolvek_runtime_api/client/errors.h"
#include "ozm_tolvek_runtime_api/interceptor_context.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_tolvek_runtime_api {

class RuntimeComponents;
using ozm_tolvek_types::ConfigBag;
using HookResult = std::expected<void, ozm_tolvek_types::BoxError>;

// Views of the context, one pair per group of phases. The runner makes them
// only where the phase guarantees the part they offer.
class BeforeSerializationRef {
 public:
  explicit BeforeSerializationRef(const InterceptorContext& c) : c_(c) {}
  const Input& input() const;

 private:
  const InterceptorContext& c_;
};
class BeforeSerializationMut {
 public:
  explicit BeforeSerializationMut(InterceptorContext& c) : c_(c) {}
  Input& input() const;

 private:
  InterceptorContext& c_;
};
class BeforeTransmitRef {
 public:
  explicit BeforeTransmitRef(const InterceptorContext& c) : c_(c) {}
  const Request& request() const;

 private:
  const InterceptorContext& c_;
};
class BeforeTransmitMut {
 public:
  explicit BeforeTransmitMut(InterceptorContext& c) : c_(c) {}
  Request& request() const;

 private:
  InterceptorContext& c_;
};
class BeforeDeserializationRef {
 public:
  explicit BeforeDeserializationRef(const InterceptorContext& c) : c_(c) {}
  const Response& response() const;

 private:
  const InterceptorContext& c_;
};
class BeforeDeserializationMut {
 public:
  explicit BeforeDeserializationMut(InterceptorContext& c) : c_(c) {}
  Response& response() const;

 private:
  InterceptorContext& c_;
};
class AfterDeserializationRef {
 public:
  explicit AfterDeserializationRef(const InterceptorContext& c) : c_(c) {}
  const Response& response() const;
  const OutputOrError& output_or_error() const;
  // The whole context, for classifiers that judge the attempt.
  const InterceptorContext& context() const { return c_; }

 private:
  const InterceptorContext& c_;
};
class FinalizerRef {
 public:
  explicit FinalizerRef(const InterceptorContext& c) : c_(c) {}
  const Input* input() const { return c_.input(); }
  const Request* request() const { return c_.request(); }
  const Response* response() const { return c_.response(); }
  const OutputOrError* output_or_error() const { return c_.output_or_error(); }
  Phase phase() const { return c_.phase(); }

 private:
  const InterceptorContext& c_;
};
class FinalizerMut {
 public:
  explicit FinalizerMut(InterceptorContext& c) : c_(c) {}
  Input* input() const { return c_.input_mut(); }
  Request* request() const { return c_.request_mut(); }
  Response* response() const { return c_.response_mut(); }
  OutputOrError* output_or_error() const { return c_.output_or_error_mut(); }
  Phase phase() const { return c_.phase(); }

 private:
  InterceptorContext& c_;
};

class Interceptor {
 public:
  using RC = RuntimeComponents;
  virtual ~Interceptor() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  // A fixed text naming the interceptor in hook errors.
  virtual std::string_view name() const = 0;

  virtual HookResult read_before_execution(BeforeSerializationRef, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_serialization(BeforeSerializationMut, const RC&,
                                                 ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_serialization(BeforeSerializationRef, const RC&,
                                               ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_serialization(BeforeTransmitRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_retry_loop(BeforeTransmitMut, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_attempt(BeforeTransmitRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_signing(BeforeTransmitMut, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_signing(BeforeTransmitRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_signing(BeforeTransmitRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_transmit(BeforeTransmitMut, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_transmit(BeforeTransmitRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_transmit(BeforeDeserializationRef, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_deserialization(BeforeDeserializationMut, const RC&,
                                                   ConfigBag&) const {
    return {};
  }
  virtual HookResult read_before_deserialization(BeforeDeserializationRef, const RC&,
                                                 ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_deserialization(AfterDeserializationRef, const RC&,
                                                ConfigBag&) const {
    return {};
  }
  virtual HookResult modify_before_attempt_completion(FinalizerMut, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_attempt(FinalizerRef, const RC&, ConfigBag&) const { return {}; }
  virtual HookResult modify_before_completion(FinalizerMut, const RC&, ConfigBag&) const {
    return {};
  }
  virtual HookResult read_after_execution(FinalizerRef, const RC&, ConfigBag&) const { return {}; }
};

namespace detail {
// The hooks that a final interceptor type declares itself, one bit each at
// the place of the hook's kind of error. The others are the base's, which
// do nothing, so a runner may pass them by. A type that is not final may
// stand for one that declares more: all of them count.
template <typename T>
constexpr unsigned declared_hooks() {
  if constexpr (!std::is_final_v<T>) {
    return ~0u;
  } else {
    unsigned bits = 0;
#define OZM_DECLARED(hook, name)                                         \
  if (!std::is_same_v<decltype(&T::hook), decltype(&Interceptor::hook)>) \
    bits |= 1u << static_cast<unsigned>(InterceptorError::Kind::name);
    OZM_DECLARED(read_before_execution, ReadBeforeExecution)
    OZM_DECLARED(modify_before_serialization, ModifyBeforeSerialization)
    OZM_DECLARED(read_before_serialization, ReadBeforeSerialization)
    OZM_DECLARED(read_after_serialization, ReadAfterSerialization)
    OZM_DECLARED(modify_before_retry_loop, ModifyBeforeRetryLoop)
    OZM_DECLARED(read_before_attempt, ReadBeforeAttempt)
    OZM_DECLARED(modify_before_signing, ModifyBeforeSigning)
    OZM_DECLARED(read_before_signing, ReadBeforeSigning)
    OZM_DECLARED(read_after_signing, ReadAfterSigning)
    OZM_DECLARED(modify_before_transmit, ModifyBeforeTransmit)
    OZM_DECLARED(read_before_transmit, ReadBeforeTransmit)
    OZM_DECLARED(read_after_transmit, ReadAfterTransmit)
    OZM_DECLARED(modify_before_deserialization, ModifyBeforeDeserialization)
    OZM_DECLARED(read_before_deserialization, ReadBeforeDeserialization)
    OZM_DECLARED(read_after_deserialization, ReadAfterDeserialization)
    OZM_DECLARED(modify_before_attempt_completion, ModifyBeforeAttemptCompletion)
    OZM_DECLARED(read_after_attempt, ReadAfterAttempt)
    OZM_DECLARED(modify_before_completion, ModifyBeforeCompletion)
    OZM_DECLARED(read_after_execution, ReadAfterExecution)
#undef OZM_DECLARED
    return bits;
  }
}
}  // namespace detail

// Stored (set) in the bag, turns interceptors of type T off.
template <typename T>
struct DisableInterceptorMarker {
  static constexpr auto store_mode = ozm_tolvek_types::StoreMode::Replace;
  void debug(ozm_tolvek_types::DebugWriter& w) const { w.raw("DisableInterceptor"); }
};

// A shared interceptor with the enabled check of its own type.
class SharedInterceptor {
 public:
  template <typename T>
  requires std::derived_from<T, Interceptor>
  explicit SharedInterceptor(T interceptor)
      : SharedInterceptor(std::make_shared<const T>(std::move(interceptor))) {}
  template <typename T>
  requires std::derived_from<T, Interceptor>
  explicit SharedInterceptor(std::shared_ptr<const T> interceptor)
      : inner_(std::move(interceptor)),
        enabled_(&enabled_for<T>),
        declared_(detail::declared_hooks<T>()) {}

  bool enabled(const ConfigBag& bag) const { return enabled_(bag); }
  // Whether the interceptor's type declares the hook itself; when it does
  // not, running the hook would do nothing.
  bool declares(InterceptorError::Kind hook) const {
    return (declared_ >> static_cast<unsigned>(hook)) & 1u;
  }
  const Interceptor& get() const { return *inner_; }
  const Interceptor* operator->() const { return inner_.get(); }
  // SharedInterceptor { interceptor: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  template <typename T>
  static bool enabled_for(const ConfigBag& bag) {
    return bag.load<DisableInterceptorMarker<T>>() == nullptr;
  }
  std::shared_ptr<const Interceptor> inner_;
  bool (*enabled_)(const ConfigBag&);
  unsigned declared_;
};

// The interceptor when its check passes for the bag, else nullptr.
inline const Interceptor* interceptor_if_enabled(const SharedInterceptor& i, const ConfigBag& bag) {
  return i.enabled(bag) ? &i.get() : nullptr;
}

}  // namespace ozm_tolvek_runtime_api
