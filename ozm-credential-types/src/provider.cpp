/*
 * Connects credential providers to the identity interface of the runtime and keeps a table of
 * providers by name. A provider's answer passes through `to_identity`, at once if it is ready and
 * otherwise in a coroutine that waits for it. The resolver class is a thin adapter over the same
 * free function, so both routes give the same result.
 */
#include "ozm_credential_types/provider.h"

#include <algorithm>

#include "platform/ascii.h"

namespace ozm_credential_types {

namespace api = ozm_tolvek_runtime_api;
using IdentityAnswer = ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>;

void SharedCredentialsProvider::debug(DebugWriter& w) const {
  w.raw("SharedCredentialsProvider(");
  provider_->debug(w);
  w.raw(", ");
  partition_.debug(w);
  w.raw(")");
}

namespace {

// Success becomes an identity, while an error is boxed as it is, so its kind and source stay
// reachable.
api::Result<api::Identity> to_identity(CredentialsResult r) {
  if (!r) return std::unexpected(BoxError(std::move(r.error())));
  return identity_from_credentials(std::move(*r));
}

// Holds the provider for as long as the load runs.
ozm_tolvek_async::Future<api::Result<api::Identity>> await_identity(
    [[maybe_unused]] SharedCredentialsProvider provider,
    ozm_tolvek_async::NowOrLater<CredentialsResult> pending) {
  auto future = std::move(pending).future();
  CredentialsResult r = co_await std::move(future);
  co_return to_identity(std::move(r));
}

class CredentialsIdentityResolver final : public api::IdentityResolver {
 public:
  explicit CredentialsIdentityResolver(SharedCredentialsProvider p) : provider_(std::move(p)) {}
  void debug(DebugWriter& w) const override { provider_.debug(w); }
  IdentityAnswer resolve_identity(const api::RuntimeComponents&,
                                  const ozm_tolvek_types::ConfigBag&) const override {
    // The namespace is spelled out because the plain name would find this member function first,
    // hiding the free one.
    return ozm_credential_types::resolve_identity(provider_);
  }
  std::optional<api::IdentityCachePartition> cache_partition() const override {
    // Passing on the handle's own partition ties cached identities to the wrapped provider rather
    // than to this resolver object.
    return provider_.partition();
  }

 private:
  SharedCredentialsProvider provider_;
};

}  // namespace

IdentityAnswer resolve_identity(const SharedCredentialsProvider& provider) {
  auto pending = provider.provide_credentials();
  // A ready answer is converted on the spot, without starting a coroutine.
  if (pending.is_ready()) return IdentityAnswer::ready(to_identity(pending.take()));
  // The coroutine takes the provider by value, so the caller's reference need not outlive the
  // load.
  return IdentityAnswer::later(await_identity(provider, std::move(pending)));
}

api::SharedIdentityResolver SharedCredentialsProvider::identity_resolver() const {
  return api::SharedIdentityResolver::make<CredentialsIdentityResolver>(*this);
}

NamedProviderFactory::NamedProviderFactory(
    std::map<std::string, SharedCredentialsProvider> providers) {
  // The nodes move over with their names lowered in place, so the table is
  // not allocated a second time; a later name wins over an earlier one that
  // lowers to the same text.
  while (!providers.empty()) {
    // A map key can't be changed while its node is in the map; extracting the node makes the key
    // writable.
    auto node = providers.extract(providers.begin());
    platform::ascii_lower_in_place(node.key());
    auto at = providers_.insert(std::move(node));
    // A failed insert hands the node back, and its value replaces the stored one. "ENV" sorts
    // before "env", so the provider given for "env" is the one kept.
    if (!at.inserted) at.position->second = std::move(at.node.mapped());
  }
}

std::optional<SharedCredentialsProvider> NamedProviderFactory::get(std::string_view name) const {
  auto it = providers_.find(platform::ascii_lowered(name));
  if (it == providers_.end()) return std::nullopt;
  return it->second;
}

}  // namespace ozm_credential_types
