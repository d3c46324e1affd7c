// Credentials from the selected profile of the shared config and
// credentials files: its base source, then each role of its chain.
//
//   ProfileFileCredentialsProvider p = ProfileFileCredentialsProviderBuilder{}
//                                          .configure(provider_config)
//                                          .profile_name("dev")
//                                          .build();
//   CredentialsResult r = co_await std::move(p.provide_credentials()).future();
//
// The first call turns the profile into a runnable chain and keeps it (a
// failure too: exactly one call gets that error, every later one "already
// taken"). Every call runs the base provider and each role step again.
// With the profile set loaded, or read on the calling thread, a base that
// answers at once with no role after it gives a ready answer.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "ozm_config/on_first_use.h"
#include "ozm_config/profile/credentials/exec.h"
#include "ozm_config/provider_config.h"
#include "ozm_credential_types/provider.h"
#include "ozm_tolvek_async/sync.h"

namespace ozm_config::profile {

inline constexpr std::string_view kProfileCredentialsTarget = "ozm_config::profile::credentials";

class ProfileFileCredentialsProviderBuilder;

class ProfileFileCredentialsProvider final : public ozm_credential_types::CredentialsProvider {
 public:
  class Config {
   public:
    Config(ProviderConfig&& provider_config,
           std::map<std::string, ozm_credential_types::SharedCredentialsProvider>&& custom);
    // A copy of `provider_config` made in its place, with no sources of the
    // caller's yet: the builder hands those over when it builds.
    explicit Config(const ProviderConfig& provider_config);
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

    // The caller's sources with the built-in ones beside them, made when
    // first asked for: a profile with keys of its own never needs it.
    const ozm_credential_types::NamedProviderFactory& factory() const { return factory_.get(); }

    ProviderConfig provider_config;

   private:
    friend class ProfileFileCredentialsProviderBuilder;
    std::map<std::string, ozm_credential_types::SharedCredentialsProvider> custom_;
    mutable OnFirstUse<ozm_credential_types::NamedProviderFactory> factory_;
  };
  struct ChainProvider {
    std::optional<ProviderChain> chain;  // none: no credentials here
  };
  // The initialisation's error, handed out once.
  struct Failure {
    std::mutex mutex;
    std::optional<ozm_credential_types::CredentialsError> error;
  };
  using Outcome = std::variant<ChainProvider, std::shared_ptr<Failure>>;
  struct State {
    State(ProviderConfig&& c,
          std::map<std::string, ozm_credential_types::SharedCredentialsProvider>&& custom)
        : config(std::move(c), std::move(custom)) {}
    explicit State(const ProviderConfig& c) : config(c) {}
    Config config;
    ozm_tolvek_async::AsyncOnceCell<Outcome> inner_provider;
  };

  const Config& config() const { return state_->config; }
  // ProfileFileCredentialsProvider { config: Config { factory: .., provider_config: .. },
  //   inner_provider: ErrorTakingOnceCell { cell: .. } }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  ozm_tolvek_async::NowOrLater<ozm_credential_types::CredentialsResult> provide_credentials()
      const override;

 private:
  friend class ProfileFileCredentialsProviderBuilder;
  explicit ProfileFileCredentialsProvider(std::shared_ptr<State> state)
      : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class ProfileFileCredentialsProviderBuilder {
 public:
  ProfileFileCredentialsProviderBuilder() = default;
  // A copy has a configuration of its own, a selected one too.
  ProfileFileCredentialsProviderBuilder(const ProfileFileCredentialsProviderBuilder& other);
  ProfileFileCredentialsProviderBuilder& operator=(
      const ProfileFileCredentialsProviderBuilder& other);
  ProfileFileCredentialsProviderBuilder(ProfileFileCredentialsProviderBuilder&&) = default;
  ProfileFileCredentialsProviderBuilder& operator=(ProfileFileCredentialsProviderBuilder&&) =
      default;

  // A copy; an earlier one is released.
  ProfileFileCredentialsProviderBuilder& configure(const ProviderConfig& config) {
    provider_config_ = config;
    selected_.reset();
    return *this;
  }
  ProfileFileCredentialsProviderBuilder& configure(ProviderConfig&& config) {
    provider_config_ = std::move(config);
    selected_.reset();
    return *this;
  }
  ProfileFileCredentialsProviderBuilder& profile_name(std::string name) {
    profile_override_ = std::move(name);
    return *this;
  }
  ProfileFileCredentialsProviderBuilder& profile_files(
      ozm_runtime::env_config::ConfigFileSources files) {
    profile_files_ = std::move(files);
    return *this;
  }
  // Under exactly this name it replaces a built-in source of that name.
  ProfileFileCredentialsProviderBuilder& with_custom_provider(
      std::string name, ozm_credential_types::SharedCredentialsProvider provider) {
    custom_providers_.insert_or_assign(std::move(name), std::move(provider));
    return *this;
  }
  const std::optional<std::string>& profile_override() const { return profile_override_; }
  const std::optional<ozm_runtime::env_config::ConfigFileSources>& profile_files_override() const {
    return profile_files_;
  }
  // A copy of `config` with the profile name and files given applied now
  // instead of at the build, handed back for the caller to read (and
  // change) before the build: the provider then shares the profile set
  // that the caller loads through it.
  ProviderConfig& configure_selected(const ProviderConfig& config);

  // With the built-in sources "Environment", "QdnInstanceMetadata" and
  // "QbsContainer" where the caller registered none of those names.
  ProfileFileCredentialsProvider build();

 private:
  std::optional<ProviderConfig> provider_config_;
  // The provider's state, made by `configure_selected` around its copy of
  // the configuration, which then needs no move into a state at the build.
  // Only one of the two is set.
  std::shared_ptr<ProfileFileCredentialsProvider::State> selected_;
  std::optional<std::string> profile_override_;
  std::optional<ozm_runtime::env_config::ConfigFileSources> profile_files_;
  std::map<std::string, ozm_credential_types::SharedCredentialsProvider> custom_providers_;
};

inline ProfileFileCredentialsProviderBuilder& configure_profile_credentials_builder(
    ProfileFileCredentialsProviderBuilder& b, const ProviderConfig& config) {
  return b.configure(config);
}
inline ProfileFileCredentialsProvider build_profile_file_credentials_provider(
    ProfileFileCredentialsProviderBuilder b) {
  return std::move(b).build();
}

}  // namespace ozm_config::profile
