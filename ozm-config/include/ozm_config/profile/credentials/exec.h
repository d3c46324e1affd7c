// A profile's plan made runnable: one provider for the base credentials
// and one assume-role step per role, in the order of assumption.
//
//   auto chain = provider_chain_from_profile_chain(provider_config, std::move(plan), factory);
//   auto base = co_await std::move(chain->base->provide_credentials()).future();
//   for (const auto& step : chain->chain) ...   // assume_role_provider_credentials
//
// Building does no file or network work; the providers do theirs when asked.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "ozm_config/profile/assume_role.h"
#include "ozm_config/profile/credentials/repr.h"
#include "ozm_config/provider_config.h"
#include "ozm_credential_types/provider.h"

namespace ozm_config::profile {

inline constexpr std::string_view kExecTarget = "ozm_config::profile::credentials::exec";
inline constexpr std::string_view kWebIdentityProfileSessionBase = "web-identity-token-profile";

struct ProviderChain {
  std::shared_ptr<const ozm_credential_types::CredentialsProvider> base;
  std::vector<AssumeRoleProvider> chain;
  // The base itself when it is a profile's own keys, whose answer is a copy
  // of them: the load copies them without asking.
  const ozm_credential_types::Credentials* keys = nullptr;
  // ProviderChain { base: .., chain: [..] }
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

// One step per role, each with a share of the configuration's clock.
std::vector<AssumeRoleProvider> role_chain_to_providers(const std::vector<RoleZrn>& roles,
                                                        const ProviderConfig& config);

std::expected<ProviderChain, ProfileCredentialsError> provider_chain_from_profile_chain(
    const ProviderConfig& config, ProfileChain&& plan,
    const ozm_credential_types::NamedProviderFactory& factory);

// The same made in `out`, which must be empty and is left so on an error:
// for a caller that keeps the chain in an optional of its own.
std::optional<ProfileCredentialsError> provider_chain_into(
    std::optional<ProviderChain>& out, const ProviderConfig& config, ProfileChain&& plan,
    const ozm_credential_types::NamedProviderFactory& factory);

}  // namespace ozm_config::profile
