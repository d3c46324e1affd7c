/*
 * Turns token providers into identity resolvers, and implements the origin lookup, builder copy
 * and debug output of the shared configuration. identity_resolver() wraps the provider, and each
 * resolve_identity() call then asks it for a token. An answer that is ready is converted on the
 * spot, and a pending one goes through the await_token() coroutine. Both ways end in
 * to_identity(), so success and failure look the same to the caller.
 */
#include "ozm_types/sdk_config.h"

namespace ozm_types {

namespace api = ozm_tolvek_runtime_api;

namespace {

// Uses up `r`: the token is moved into the identity, or the error into a box that hides its
// concrete type.
api::Result<api::Identity> to_identity(TokenResult r) {
  if (!r) return std::unexpected(ozm_tolvek_types::BoxError(std::move(r.error())));
  return std::move(*r);
}

// `keep` is never read: it sits in the coroutine's frame so that the provider outlives the wait,
// even if the resolver is dropped meanwhile.
ozm_tolvek_async::Future<api::Result<api::Identity>> await_token(
    [[maybe_unused]] std::shared_ptr<const TokenProvider> keep,
    ozm_tolvek_async::NowOrLater<TokenResult> pending) {
  auto future = std::move(pending).future();
  TokenResult r = co_await std::move(future);
  co_return to_identity(std::move(r));
}

class TokenIdentityResolver final : public api::IdentityResolver {
 public:
  TokenIdentityResolver(std::shared_ptr<const TokenProvider> p, api::IdentityCachePartition part)
      : provider_(std::move(p)), partition_(part) {}
  void debug(DebugWriter& w) const override { provider_->debug(w); }
  ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> resolve_identity(
      const api::RuntimeComponents&, const ozm_tolvek_types::ConfigBag&) const override {
    auto pending = provider_->provide_token();
    using Answer = ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>;
    // take() is called only after is_ready() says yes. This way needs no coroutine, so a token at
    // hand costs no frame.
    if (pending.is_ready()) return Answer::ready(to_identity(pending.take()));
    return Answer::later(await_token(provider_, std::move(pending)));
  }
  std::optional<api::IdentityCachePartition> cache_partition() const override { return partition_; }

 private:
  std::shared_ptr<const TokenProvider> provider_;
  // Fixed when the resolver is made: resolvers from one SharedTokenProvider all get that object's
  // partition.
  api::IdentityCachePartition partition_;
};

}  // namespace

api::SharedIdentityResolver SharedTokenProvider::identity_resolver() const {
  return api::SharedIdentityResolver::make<TokenIdentityResolver>(provider_, partition_);
}

void SharedTokenProvider::debug(DebugWriter& w) const {
  w.raw("SharedTokenProvider(");
  provider_->debug(w);
  w.raw(", ");
  partition_.debug(w);
  w.raw(")");
}

// A setting with no recorded origin gives Origin::unknown() instead of an error. The name is
// copied into a string for the lookup.
Origin SdkConfig::get_origin(std::string_view setting) const {
  auto it = config_origins_.find(std::string(setting));
  return it == config_origins_.end() ? Origin::unknown() : it->second;
}

// The builder starts from a copy of the whole configuration, so setting a value on it leaves this
// object's own settings as they are.
SdkConfigBuilder SdkConfig::to_builder() const {
  SdkConfigBuilder b;
  b.c_ = *this;
  return b;
}

// The fields are listed by hand: a new setting shows up only once it is added here.
void SdkConfig::debug(DebugWriter& w) const {
  w.record("SdkConfig")
      .field("app_name", app_name_)
      .field("auth_scheme_preference", auth_scheme_preference_)
      .field("identity_cache", identity_cache_)
      .field("credentials_provider", credentials_provider_)
      .field("token_provider", token_provider_)
      .field("region", region_)
      .field("account_id_endpoint_mode", account_id_endpoint_mode_)
      .field("endpoint_url", endpoint_url_)
      .field("retry_config", retry_config_)
      .field("sleep_impl", sleep_impl_)
      .field("time_source", time_source_)
      .field("timeout_config", timeout_config_)
      .field("stalled_stream_protection_config", stalled_stream_protection_config_)
      .field("http_client", http_client_)
      .field("use_fips", use_fips_)
      .field("use_dual_stack", use_dual_stack_)
      .field("behavior_version", behavior_version_)
      .field("service_config", service_config_)
      .field("config_origins", config_origins_)
      .field("disable_request_compression", disable_request_compression_)
      .field("request_min_compression_size_bytes", request_min_compression_size_bytes_)
      .field("request_checksum_calculation", request_checksum_calculation_)
      .field("response_checksum_validation", response_checksum_validation_)
      .finish();
}

// The builder is taken by value and handed back, so callers must use the returned one.
SdkConfigBuilder sdk_config_builder_time_source(SdkConfigBuilder b,
                                                ozm_tolvek_async::SharedTimeSource time_source) {
  b.time_source(std::move(time_source));
  return b;
}

}  // namespace ozm_types
