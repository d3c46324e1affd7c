// The default credentials chain: the environment, the selected profile, a
// web identity token, the container endpoint, then instance metadata.
//
//   auto builder = new_default_chain_builder();
//   default_chain_builder_profile_name(builder, "dev");
//   DefaultCredentialsChain chain = co_await build_default_credentials_chain(std::move(builder));
//   CredentialsResult r = co_await std::move(chain.provide_credentials()).future();
//
// Building resolves the region first (environment, profile, metadata) and
// gives every provider the same configuration with it. It never fails;
// each provider reports its own problems when asked.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ozm_config/default_provider/region.h"
#include "ozm_config/environment_credentials.h"
#include "ozm_config/meta/credentials/chain.h"
#include "ozm_config/profile/credentials.h"
#include "ozm_config/qbs/provider.h"
#include "ozm_config/web_identity_token.h"
#include "ozm_config/zoqs/credentials.h"

namespace ozm_config::default_provider::credentials {

inline constexpr std::string_view kDefaultChainTarget = "ozm_config::default_provider::credentials";

// A builder that a launch seldom changes: none until first changed through
// `->` or `*`, so one left alone costs nothing to make, move or drop.
template <typename T>
class MadeOnChange {
 public:
  MadeOnChange() = default;
  MadeOnChange(const MadeOnChange& o) : made_(o.made_ ? std::make_unique<T>(*o.made_) : nullptr) {}
  MadeOnChange& operator=(const MadeOnChange& o) {
    if (this != &o) made_ = o.made_ ? std::make_unique<T>(*o.made_) : nullptr;
    return *this;
  }
  MadeOnChange(MadeOnChange&&) noexcept = default;
  MadeOnChange& operator=(MadeOnChange&&) noexcept = default;

  T& operator*() {
    if (!made_) made_ = std::make_unique<T>();
    return *made_;
  }
  T* operator->() { return &**this; }
  // The builder as it stands, a new one while none was changed.
  T value() const { return made_ ? *made_ : T(); }

 private:
  std::unique_ptr<T> made_;
};

struct DefaultCredentialsChainSettings {
  profile::ProfileFileCredentialsProviderBuilder profile_file;
  MadeOnChange<WebIdentityTokenProviderBuilder> web_identity;
  MadeOnChange<zoqs::ZoqsCredentialsProviderBuilder> zoqs;
  MadeOnChange<qbs::QbsCredentialsProviderBuilder> qbs;
  region::DefaultRegionChainBuilder region_chain;
  std::optional<ProviderConfig> provider_config;
  std::optional<std::shared_ptr<const RegionProvider>> region_override;
  // Set by default_chain_builder_provider_config: a region chain given no
  // configuration of its own reads provider_config, which it is not copied
  // into.
  bool region_reads_provider_config = false;
};

struct DefaultChainBlock;

// The settings, reached through `->`, live in the block that the chain is
// later built in, so the build moves none of them: it takes the block. A
// copy has a block of its own.
class DefaultCredentialsChainBuilder {
 public:
  DefaultCredentialsChainBuilder();
  DefaultCredentialsChainBuilder(const DefaultCredentialsChainBuilder& other);
  DefaultCredentialsChainBuilder& operator=(const DefaultCredentialsChainBuilder& other);
  DefaultCredentialsChainBuilder(DefaultCredentialsChainBuilder&&) noexcept = default;
  DefaultCredentialsChainBuilder& operator=(DefaultCredentialsChainBuilder&&) noexcept = default;
  ~DefaultCredentialsChainBuilder();

  DefaultCredentialsChainSettings& operator*();
  const DefaultCredentialsChainSettings& operator*() const;
  DefaultCredentialsChainSettings* operator->() { return &**this; }
  const DefaultCredentialsChainSettings* operator->() const { return &**this; }

  // The block, which the build takes.
  std::shared_ptr<DefaultChainBlock> take_block() && { return std::move(block_); }

 private:
  std::shared_ptr<DefaultChainBlock> block_;
};

class DefaultCredentialsChain final : public ozm_credential_types::CredentialsProvider {
 public:
  explicit DefaultCredentialsChain(meta::credentials::CredentialsProviderChain chain)
      : chain_(std::move(chain)) {}
  const meta::credentials::CredentialsProviderChain& chain() const { return chain_; }
  // DefaultCredentialsChain { provider_chain: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // The chain's loop inside the span "default_credentials_chain".
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  meta::credentials::CredentialsProviderChain chain_;
};

// The forms that take a builder by `&` change it in place.
DefaultCredentialsChainBuilder new_default_chain_builder();
// For the profile-file provider and the region lookup only.
DefaultCredentialsChainBuilder default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder&& builder, std::string name);
DefaultCredentialsChainBuilder& default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder& builder, std::string name);
// The configuration every provider and the region lookup start from, in
// place of the default one.
DefaultCredentialsChainBuilder default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder&& builder, ProviderConfig&& config);
DefaultCredentialsChainBuilder default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder&& builder, const ProviderConfig& config);
DefaultCredentialsChainBuilder& default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder& builder, ProviderConfig&& config);
ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    DefaultCredentialsChainBuilder&& builder);
ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    const DefaultCredentialsChainBuilder& builder);
inline ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult>
credentials_chain_provide_credentials(const DefaultCredentialsChain& chain) {
  return chain.provide_credentials();
}

// The five assembly steps, in the chain's order.
meta::credentials::CredentialsProviderChain chain_first_try_environment(
    std::string_view name, EnvironmentVariableCredentialsProvider p);
meta::credentials::CredentialsProviderChain chain_or_else_profile(
    meta::credentials::CredentialsProviderChain chain, std::string_view name,
    profile::ProfileFileCredentialsProvider p);
meta::credentials::CredentialsProviderChain chain_or_else_web_identity(
    meta::credentials::CredentialsProviderChain chain, std::string_view name,
    WebIdentityTokenCredentialsProvider p);
meta::credentials::CredentialsProviderChain chain_or_else_qbs(
    meta::credentials::CredentialsProviderChain chain, std::string_view name,
    qbs::QbsCredentialsProvider p);
meta::credentials::CredentialsProviderChain chain_or_else_zoqs(
    meta::credentials::CredentialsProviderChain chain, std::string_view name,
    zoqs::ZoqsCredentialsProvider p);

}  // namespace ozm_config::default_provider::credentials
