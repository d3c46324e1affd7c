// Named credential sources asked in a fixed order; the first credentials
// win. A source with nothing to offer (`CredentialsNotLoaded`) passes the
// turn on; any other error ends the search with that error.
//
//   auto chain = CredentialsProviderChain::first_try("Environment", env_provider)
//                    .or_else("Profile", profile_provider);
//   CredentialsResult r = co_await std::move(chain.provide_credentials()).future();
//
// Every call starts again at the first entry; nothing is remembered. The
// answer is ready at once when every source asked answers at once.
#pragma once

#include <forward_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/container/small_vector.hpp>

#include "ozm_credential_types/credentials.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::meta::credentials {

inline constexpr std::string_view kChainTarget = "ozm_config::meta::credentials::chain";

class CredentialsProviderChain final : public ozm_credential_types::CredentialsProvider {
 public:
  struct Entry {
    std::string_view name;  // for diagnostics only
    std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider;
  };
  // What a chain and its loads share: room for the default chain's five
  // entries in the block itself.
  struct Entries {
    boost::container::small_vector<Entry, 5> list;
    std::forward_list<std::string> names;  // the copies the entries' names point into
  };

  static CredentialsProviderChain first_try(
      std::string name, std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider);
  CredentialsProviderChain or_else(
      std::string name,
      std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) &&;
  // The same for a name that outlives every chain, such as a literal: the
  // chain keeps no copy of it.
  static CredentialsProviderChain first_try_static(
      std::string_view name,
      std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider);
  CredentialsProviderChain or_else_static(
      std::string_view name,
      std::shared_ptr<const ozm_credential_types::CredentialsProvider> provider) &&;

  // A chain over entries kept in a block of the caller's, beside the
  // providers they point at: the chain and its loads hold that block.
  static CredentialsProviderChain over(std::shared_ptr<Entries> entries) {
    return CredentialsProviderChain(std::move(entries));
  }

  std::span<const Entry> entries() const { return {entries_->list.data(), entries_->list.size()}; }

  // CredentialsProviderChain { providers: [("Environment", ..), ..] }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  // The load holds the entries, so it may outlive the chain.
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;
  // The same inside a span of the caller's, entered before the first source
  // is asked; `target` and `name` outlive every chain.
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials_in_span(
      ozm_tolvek_types::Level level, std::string_view target, std::string_view name) const;

 private:
  explicit CredentialsProviderChain(std::shared_ptr<Entries> e) : entries_(std::move(e)) {}
  std::shared_ptr<Entries> entries_;
};

}  // namespace ozm_config::meta::credentials
