// A client's endpoint resolver: its rules over its own copy of the package's
// partitions, behind the runtime's resolver interface, which accepts only
// the client's own `Params` type.
//
//   auto r = ozm_tolvek_runtime_api::SharedEndpointResolver::make<DowncastParams<Params>>(
//       DefaultResolver(kPrefixes, partitions.get()));
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ozm_sdk_common/endpoint_rules.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_sdk_common {

// The parameters builder's error; every field has a default, so it only
// exists for callers that check.
class InvalidParams final : public ozm_tolvek_types::Error {
 public:
  explicit InvalidParams(std::string field) : field_(std::move(field)) {}
  void display(std::string& out) const override {
    out += "a required field was missing: `" + field_ + "`";
  }
  void debug(DebugWriter& w) const override {
    w.record("InvalidParams").field("field", field_).finish();
  }

 private:
  std::string field_;
};

// `P` must be default-constructible and have the four fields of `EndpointFields`. Region and
// endpoint go straight into `p_`, while the two flags stay optional here until `build()` settles
// them.
template <typename P>
class EndpointParamsBuilder {
 public:
  // Passing nullopt clears an earlier value, so the last call wins; the other setters behave
  // alike.
  EndpointParamsBuilder& region(std::optional<std::string> v) {
    p_.region = std::move(v);
    return *this;
  }
  EndpointParamsBuilder& use_dual_stack(std::optional<bool> v) {
    dual_ = v;
    return *this;
  }
  EndpointParamsBuilder& use_fips(std::optional<bool> v) {
    fips_ = v;
    return *this;
  }
  EndpointParamsBuilder& endpoint(std::optional<std::string> v) {
    p_.endpoint = std::move(v);
    return *this;
  }
  // Works on a copy of `p_`, so the builder can be changed and built again.
  std::expected<P, InvalidParams> build() const {
    P p = p_;
    // An unset flag becomes false even if `P` gives its own field another default.
    p.use_dual_stack = dual_.value_or(false);
    p.use_fips = fips_.value_or(false);
    return p;
  }

 private:
  P p_;
  std::optional<bool> dual_, fips_;
};

class DefaultResolver {
 public:
  // `HostPrefixes` holds string views, so the prefix text must outlive the resolver. A failed
  // partitions load is accepted here and kept, to come out as an error from `resolve_endpoint`.
  DefaultResolver(HostPrefixes prefixes, std::expected<PartitionResolver, std::string> partitions)
      : prefixes_(prefixes), partition_resolver_(std::move(partitions)) {}
  std::expected<Endpoint, BoxError> resolve_endpoint(const EndpointFields& params) const {
    return resolve_sso_endpoint(params, prefixes_, partition_resolver_);
  }
  void debug(DebugWriter& w) const;  // DefaultResolver { partition_resolver: .. }

 private:
  HostPrefixes prefixes_;
  std::expected<PartitionResolver, std::string> partition_resolver_;
};

// `P` must convert to `EndpointFields` and be the same type that `EndpointParamsInterceptor`
// boxed, since the downcast asks for `P` itself.
template <typename P>
class DowncastParams final : public ozm_tolvek_runtime_api::EndpointResolver {
 public:
  explicit DowncastParams(DefaultResolver inner) : inner_(std::move(inner)) {}
  void debug(DebugWriter& w) const override {
    w.raw("DowncastParams(");
    inner_.debug(w);
    w.raw(")");
  }
  ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<Endpoint>> resolve_endpoint(
      const ozm_tolvek_types::EndpointResolverParams& params) const override {
    using R = ozm_tolvek_runtime_api::Result<Endpoint>;
    // Borrowed from `params`; it is used only before this call returns, so the result keeps no
    // pointer to it.
    const P* p = params.inner.downcast_ref<P>();
    if (!p)
      return ozm_tolvek_async::NowOrLater<R>::ready(
          std::unexpected(BoxError::text("params of expected type was not present")));
    // The rules run right here, and their success or failure is wrapped as an already finished
    // result.
    return ozm_tolvek_async::NowOrLater<R>::ready(inner_.resolve_endpoint(*p));
  }

 private:
  DefaultResolver inner_;
};

}  // namespace ozm_sdk_common
