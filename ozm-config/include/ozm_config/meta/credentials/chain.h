// Named credential sources asked in a fixed order; the first credentials
// win. A source with nothing to offer (`CredentialsNotLoaded`) passes the
// turn on; any other error ends the search with that error.
//
//   auto chain = CredentialsProviderChain::first_try("Environment", env_provider)
//                    .or_else("Profile", profile_provider);
//   CredentialsResult r = co_await std::move(chain.provide_credentials()).future();
//
// Every call starts again at the first entry; nothing is remembered.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ozm_credential_types/credentials.h"

namespace ozm_config::meta::credentials {

inline constexpr std::string_view kChainTarget = "ozm_config::meta::credentials::chain";

class CredentialsProviderChain final : public ozm_credential_types::CredentialsProvider {
 public:
  struct Entry {
    std::string name;  // for diagnostics only
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider;
  };

  static CredentialsProviderChain first_try(
      std::string name, std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider);
  CredentialsProviderChain or_else(
      std::string name,
      std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) &&;

  const std::vector<Entry>& entries() const { return *entries_; }

  // CredentialsProviderChain { providers: [("Environment", ..), ..] }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // The load holds the entries, so it may outlive the chain.
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  explicit CredentialsProviderChain(std::shared_ptr<std::vector<Entry>> e)
      : entries_(std::move(e)) {}
  std::shared_ptr<std::vector<Entry>> entries_;
};

}  // namespace ozm_config::meta::credentials
