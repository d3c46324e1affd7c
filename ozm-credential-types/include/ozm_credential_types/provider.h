// The shared handle through which configurations hold a credential source,
// and the table of named sources that profile files refer to.
//
//   auto shared = SharedCredentialsProvider::make<EnvironmentProvider>(env);
//   builder.set_identity_resolver(scheme, shared.identity_resolver());
//   // copies of `shared` share its cache partition; a second `make` gets a new one
//
//   NamedProviderFactory table({{"Environment", shared}});
//   table.get("ENVIRONMENT");   // the same provider: names are ASCII case-insensitive
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"

namespace ozm_credential_types {

class SharedCredentialsProvider final : public CredentialsProvider {
 public:
  // A fresh cache partition for every wrapped provider.
  explicit SharedCredentialsProvider(std::shared_ptr<const CredentialsProvider> provider)
      : provider_(std::move(provider)),
        partition_(ozm_tolvek_runtime_api::IdentityCachePartition::make()) {}
  template <typename T, typename... A>
  static SharedCredentialsProvider make(A&&... a) {
    return SharedCredentialsProvider(std::make_shared<const T>(std::forward<A>(a)...));
  }

  ozm_tolvek_runtime_api::IdentityCachePartition partition() const { return partition_; }
  const CredentialsProvider& provider() const { return *provider_; }

  // SharedCredentialsProvider(<provider>, IdentityCachePartition(n))
  void debug(DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<CredentialsResult> provide_credentials() const override {
    return provider_->provide_credentials();
  }
  std::optional<Credentials> fallback_on_interrupt() const override {
    return provider_->fallback_on_interrupt();
  }

  // The handle as an identity resolver with this handle's partition: it
  // answers the credentials as an identity, or the provider's error boxed
  // unchanged; no fallback; cached by the runtime components' cache.
  ozm_tolvek_runtime_api::SharedIdentityResolver identity_resolver() const;

 private:
  std::shared_ptr<const CredentialsProvider> provider_;
  ozm_tolvek_runtime_api::IdentityCachePartition partition_;
};

// The identity step of the resolver, for callers without runtime components.
ozm_tolvek_async::NowOrLater<ozm_tolvek_runtime_api::Result<ozm_tolvek_runtime_api::Identity>>
resolve_identity(const SharedCredentialsProvider& provider);

class NamedProviderFactory {
 public:
  // Names that differ only in ASCII case collapse into one entry.
  explicit NamedProviderFactory(std::map<std::string, SharedCredentialsProvider> providers);
  std::optional<SharedCredentialsProvider> get(std::string_view name) const;
  std::size_t size() const { return providers_.size(); }
  // Keyed by the lower-cased names.
  const std::map<std::string, SharedCredentialsProvider>& providers() const { return providers_; }
  // NamedProviderFactory { providers: {"environment": ..} }
  void debug(DebugWriter& w) const {
    w.record("NamedProviderFactory").field("providers", providers_).finish();
  }

 private:
  std::map<std::string, SharedCredentialsProvider> providers_;
};

}  // namespace ozm_credential_types
