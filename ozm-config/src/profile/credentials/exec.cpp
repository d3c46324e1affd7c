/*
 * Turns a resolved profile plan into objects that can load credentials: one base provider plus a
 * list of role steps. provider_chain_into picks the provider from the kind of base in the plan,
 * then makes the steps, and writes the chain only once the base has been built. The plan is
 * consumed on the way, as static keys are moved out of it.
 */
#include "ozm_config/profile/credentials/exec.h"

#include "ozm_config/credential_process.h"
#include "ozm_config/sso/credentials.h"
#include "ozm_config/sts.h"
#include "ozm_config/web_identity_token.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::profile {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialsProvider;
using E = ProfileCredentialsError;

void ProviderChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ProviderChain").field("base", *base).field("chain", chain).finish();
}

// The order of the roles is kept, and it matters: each step is later signed with the credentials
// from the one before it.
std::vector<AssumeRoleProvider> role_chain_to_providers(const std::vector<RoleZrn>& roles,
                                                        const ProviderConfig& config) {
  std::vector<AssumeRoleProvider> out;
  out.reserve(roles.size());
  for (const auto& role : roles) {
    ev::event(ev::Level::Debug, kExecTarget, "which will be used to assume a role",
              ev::field("role_zrn", role));
    out.push_back(
        AssumeRoleProvider{role.role_zrn, role.external_id, role.session_name, config.time_source});
  }
  return out;
}

namespace {

// Sets keys_out only for static keys and leaves it alone for other bases, so the caller must start
// it at null.
std::expected<std::shared_ptr<const CredentialsProvider>, E> base_provider(
    const ProviderConfig& config, BaseCredentialsSource& base,
    const ozm_credential_types::NamedProviderFactory& factory,
    const ozm_credential_types::Credentials*& keys_out) {
  using Out = std::shared_ptr<const CredentialsProvider>;
  // The name is looked up in the factory, so the caller must pass a filled table for this kind of
  // base; a name not found there is an error.
  if (auto* named = std::get_if<base::NamedSource>(&base)) {
    auto found = factory.get(named->name);
    if (!found) return std::unexpected(E::unsupported_provider(named->name));
    return Out(
        std::make_shared<const ozm_credential_types::SharedCredentialsProvider>(std::move(*found)));
  }
  if (auto* keys = std::get_if<base::AccessKey>(&base)) {
    auto held =
        std::make_shared<const ozm_credential_types::Credentials>(std::move(keys->credentials));
    // Points into the object that the returned provider owns, so it is valid only while that
    // provider lives. It lets a load read the keys directly without asking the provider.
    keys_out = held.get();
    return Out(std::move(held));
  }
  if (auto* web = std::get_if<base::WebIdentityTokenRole>(&base)) {
    // Named now: every load through this chain uses the same session.
    std::string session =
        web->session_name
            ? *web->session_name
            : sts_default_session_name(kWebIdentityProfileSessionBase, config.time_source.now());
    WebIdentityTokenProviderBuilder b;
    b.configure(config).static_configuration(
        StaticConfiguration{web->web_identity_token_file, web->role_zrn, std::move(session)});
    return Out(std::make_shared<const WebIdentityTokenCredentialsProvider>(std::move(b).build()));
  }
  if (auto* sso = std::get_if<base::Sso>(&base)) {
    // Both the account and the role name are needed to ask for credentials; a profile lacking
    // either is refused here, before any client is built.
    if (!sso->sso_account_id || !sso->sso_role_name)
      return std::unexpected(E::token_instead_of_credentials());
    sso::SsoProviderConfig c{*sso->sso_account_id, *sso->sso_role_name, sso->sso_start_url,
                             ozm_types::Region(sso->sso_region), sso->sso_session_name};
    return Out(std::make_shared<const sso::SsoCredentialsProvider>(
        sso::build_sso_credentials_provider_from_profile(
            config, sdk_config_from_provider_config(config), std::move(c))));
  }
  // The last kind left, so std::get is used without a test; a new kind of base needs its own
  // branch above, or this would throw.
  auto& process = std::get<base::CredentialProcess>(base);
  return Out(std::make_shared<const CredentialProcessProvider>(
      SensitiveCommand(std::string(process.command_with_sensitive_args)), process.account_id));
}

}  // namespace

// Returns the error, or nullopt on success, the reverse of an expected. On failure `out` is left
// untouched.
std::optional<E> provider_chain_into(std::optional<ProviderChain>& out,
                                     const ProviderConfig& config, ProfileChain&& plan,
                                     const ozm_credential_types::NamedProviderFactory& factory) {
  // Taken before the base gives its keys to the provider.
  std::optional<std::string> form;
  // Formatted only when the event is enabled, so other runs do not pay for the text.
  if (ev::event_enabled(ev::Level::Debug, kExecTarget)) form = ev::to_debug(plan.base);
  const ozm_credential_types::Credentials* keys = nullptr;
  auto base = base_provider(config, plan.base, factory, keys);
  if (!base) return std::move(base.error());
  if (form)
    ev::event(
        ev::Level::Debug, kExecTarget,
        [&] { return "first credentials will be loaded from " + *form; },
        ev::field("base", ev::Verbatim{*form}));
  // Most profiles assume no role: no steps to make.
  out.emplace(std::move(*base),
              plan.chain.empty() ? std::vector<AssumeRoleProvider>()
                                 : role_chain_to_providers(plan.chain, config),
              keys);
  return std::nullopt;
}

std::expected<ProviderChain, E> provider_chain_from_profile_chain(
    const ProviderConfig& config, ProfileChain&& plan,
    const ozm_credential_types::NamedProviderFactory& factory) {
  std::optional<ProviderChain> chain;
  if (auto e = provider_chain_into(chain, config, std::move(plan), factory))
    return std::unexpected(std::move(*e));
  // The chain is filled whenever no error came back, so it can be dereferenced here.
  return std::move(*chain);
}

}  // namespace ozm_config::profile
