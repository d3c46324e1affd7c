#include "ozm_config/default_provider/credentials.h"

#include <algorithm>

#include "ozm_config/credentials_on_first_use.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_config::default_provider::credentials {

namespace ev = ozm_tolvek_types;
using meta::credentials::CredentialsProviderChain;
using ozm_credential_types::CredentialsResult;

void DefaultCredentialsChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("DefaultCredentialsChain").field("provider_chain", chain_).finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> DefaultCredentialsChain::provide_credentials()
    const {
  return chain_.provide_credentials_in_span(ev::Level::Debug, kDefaultChainTarget,
                                            "default_credentials_chain");
}

DefaultCredentialsChainBuilder new_default_chain_builder() {
  // Default-initialised: every member sets itself up, and `{}` would first
  // clear all of the builder's bytes.
  DefaultCredentialsChainBuilder builder;
  return builder;
}

DefaultCredentialsChainBuilder& default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder& builder, std::string name) {
  builder.profile_file.profile_name(name);
  builder.region_chain.profile_name = std::move(name);
  return builder;
}

DefaultCredentialsChainBuilder default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder&& builder, std::string name) {
  return std::move(default_chain_builder_profile_name(builder, std::move(name)));
}

DefaultCredentialsChainBuilder& default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder& builder, ProviderConfig&& config) {
  builder.region_chain.env = config.env;
  builder.region_chain.provider_config.reset();
  builder.region_reads_provider_config = true;
  builder.provider_config = std::move(config);
  return builder;
}

DefaultCredentialsChainBuilder default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder&& builder, ProviderConfig&& config) {
  return std::move(default_chain_builder_provider_config(builder, std::move(config)));
}

DefaultCredentialsChainBuilder default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder&& builder, const ProviderConfig& config) {
  return default_chain_builder_provider_config(std::move(builder), ProviderConfig(config));
}

CredentialsProviderChain chain_first_try_environment(std::string_view name,
                                                     EnvironmentVariableCredentialsProvider p) {
  return CredentialsProviderChain::first_try(
      std::string(name),
      std::make_shared<const EnvironmentVariableCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_profile(CredentialsProviderChain chain,
                                               std::string_view name,
                                               profile::ProfileFileCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name),
      std::make_shared<const profile::ProfileFileCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_web_identity(CredentialsProviderChain chain,
                                                    std::string_view name,
                                                    WebIdentityTokenCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const WebIdentityTokenCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_qbs(CredentialsProviderChain chain, std::string_view name,
                                           qbs::QbsCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const qbs::QbsCredentialsProvider>(std::move(p)));
}
CredentialsProviderChain chain_or_else_zoqs(CredentialsProviderChain chain, std::string_view name,
                                            zoqs::ZoqsCredentialsProvider p) {
  return std::move(chain).or_else(
      std::string(name), std::make_shared<const zoqs::ZoqsCredentialsProvider>(std::move(p)));
}

namespace {

template <typename T>
ozm_tolvek_async::Future<T> drive(ozm_tolvek_async::NowOrLater<T> answer) {
  if (answer.is_ready()) co_return answer.take();
  co_return co_await std::move(answer).future();
}

bool same_sources(const ozm_runtime::env_config::ConfigFileSources& a,
                  const ozm_runtime::env_config::ConfigFileSources& b) {
  using S = ozm_runtime::env_config::ConfigFileSource;
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const S& x, const S& y) {
    if (x.v.index() != y.v.index() || x.kind() != y.kind()) return false;
    if (auto* p = std::get_if<S::FilePath>(&x.v)) return p->path == std::get<S::FilePath>(y.v).path;
    if (auto* c = std::get_if<S::FileContents>(&x.v))
      return c->contents == std::get<S::FileContents>(y.v).contents;
    return true;
  });
}

// The configuration the region chain reads, if any besides the default.
const ProviderConfig* region_chain_config(const DefaultCredentialsChainBuilder& b) {
  if (b.region_chain.provider_config) return &*b.region_chain.provider_config;
  if (b.region_reads_provider_config && b.provider_config) return &*b.provider_config;
  return nullptr;
}

// The region lookup and the profile-file provider select the same profile
// from the same files over the same configuration.
bool one_profile_selection(const DefaultCredentialsChainBuilder& b) {
  const auto& rc = b.region_chain;
  if (b.region_override || rc.profile_name != b.profile_file.profile_override() ||
      rc.profile_files.has_value() != b.profile_file.profile_files_override().has_value())
    return false;
  if (rc.profile_files &&
      !same_sources(*rc.profile_files, *b.profile_file.profile_files_override()))
    return false;
  const ProviderConfig* region_config = region_chain_config(b);
  if ((region_config != nullptr) != b.provider_config.has_value()) return false;
  return !region_config || region_config->parsed_profile == b.provider_config->parsed_profile;
}

}  // namespace

namespace {

// The chain's five sources in one block. The three after the profile are
// made when the chain first reaches one of them (or prints it), so a launch
// that the environment or a profile answers never builds their clients.
// The block holds what the build and those sources read from the builder,
// each moved in once and never again; with one selection the region lookup
// reads only the environment and the metadata client of its own builder.
// The build's frame stays small enough for the runtime to reuse.
struct ChainSources {
  ChainSources(DefaultCredentialsChainBuilder&& b, bool one_selection)
      : config(b.provider_config ? std::move(*b.provider_config) : new_default_provider_config()),
        profile_file(std::move(b.profile_file)),
        region_override(std::move(b.region_override)),
        web_identity_builder(std::move(b.web_identity)),
        zoqs_builder(std::move(b.zoqs)),
        qbs_builder(std::move(b.qbs)),
        environment(config.env) {
    if (!one_selection) {
      region_chain = std::move(b.region_chain);
      return;
    }
    region_chain.env = std::move(b.region_chain.env);
    if (b.region_chain.zoqs_client)
      region_chain.zoqs_client = std::move(b.region_chain.zoqs_client);
  }

  using Made = CredentialsOnFirstUse<ChainSources>::Made;
  static Made make_web_identity(const ChainSources& s) {
    WebIdentityTokenProviderBuilder b = s.web_identity_builder.value();
    b.configure(s.config);
    return std::make_shared<const WebIdentityTokenCredentialsProvider>(std::move(b).build());
  }
  static Made make_qbs(const ChainSources& s) {
    qbs::QbsCredentialsProviderBuilder b = s.qbs_builder.value();
    return std::make_shared<const qbs::QbsCredentialsProvider>(b.configure(s.config).build());
  }
  static Made make_zoqs(const ChainSources& s) {
    zoqs::ZoqsCredentialsProviderBuilder b = s.zoqs_builder.value();
    return std::make_shared<const zoqs::ZoqsCredentialsProvider>(b.configure(s.config).build());
  }

  ProviderConfig config;
  profile::ProfileFileCredentialsProviderBuilder profile_file;
  region::DefaultRegionChainBuilder region_chain;
  std::optional<std::shared_ptr<const RegionProvider>> region_override;
  MadeOnChange<WebIdentityTokenProviderBuilder> web_identity_builder;
  MadeOnChange<zoqs::ZoqsCredentialsProviderBuilder> zoqs_builder;
  MadeOnChange<qbs::QbsCredentialsProviderBuilder> qbs_builder;
  EnvironmentVariableCredentialsProvider environment;
  std::optional<profile::ProfileFileCredentialsProvider> profile;  // once the region is known
  CredentialsOnFirstUse<ChainSources> web_identity{this, make_web_identity};
  CredentialsOnFirstUse<ChainSources> qbs{this, make_qbs};
  CredentialsOnFirstUse<ChainSources> zoqs{this, make_zoqs};
  // The chain's list, pointing at the sources above without owning them:
  // the chain holds the whole block.
  CredentialsProviderChain::Entries entries;
};

ozm_tolvek_async::Future<DefaultCredentialsChain> build_chain(std::shared_ptr<ChainSources> sources,
                                                              bool one_selection,
                                                              bool region_reads_provider_config) {
  ChainSources& s = *sources;
  ProviderConfig& config = s.config;
  std::optional<ozm_types::Region> region;
  // With one selection the region lookup and the profile-file provider share
  // one configuration: the files are read and parsed once per build.
  ProviderConfig* selected = nullptr;
  if (s.region_override) {
    auto answer = drive((*s.region_override)->region());
    region = co_await std::move(answer);
  } else if (one_selection) {
    selected = &s.profile_file.configure_selected(config);
    // The region goes straight into the selection, which nothing reads
    // before the answer is in.
    auto later = region::default_chain_region(s.region_chain, config, *selected, selected->region);
    if (later) selected->region = co_await std::move(*later);
  } else {
    if (!s.region_chain.provider_config && region_reads_provider_config)
      s.region_chain.provider_config = config;
    auto chain = region::default_region_provider_chain(s.region_chain);
    auto answer = drive(chain.region());
    region = co_await std::move(answer);
  }
  if (selected) {
    config.region = selected->region;
  } else {
    config.region = std::move(region);
    s.profile_file.configure(config);
  }
  s.profile.emplace(std::move(s.profile_file).build());
  using Provider = ozm_credential_types::CredentialsProvider;
  // Each entry is made in its place in the list: no list of them is copied in.
  auto add = [&list = s.entries.list](std::string_view name, const Provider& p) {
    list.emplace_back(name, std::shared_ptr<const Provider>(std::shared_ptr<const Provider>(), &p));
  };
  add("Environment", s.environment);
  add("Profile", *s.profile);
  add("WebIdentityToken", s.web_identity);
  add("QbsContainer", s.qbs);
  add("QdnInstanceMetadata", s.zoqs);
  std::shared_ptr<CredentialsProviderChain::Entries> list(std::move(sources), &s.entries);
  co_return DefaultCredentialsChain(CredentialsProviderChain::over(std::move(list)));
}

}  // namespace

ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    DefaultCredentialsChainBuilder&& builder) {
  // Only moves here: the region, and with it the files, are read when the
  // build is awaited.
  const bool one_selection = one_profile_selection(builder);
  const bool reads_config = builder.region_reads_provider_config && builder.provider_config;
  return build_chain(
      std::allocate_shared<ChainSources>(ozm_tolvek_types::detail::KeptAllocator<ChainSources>(),
                                         std::move(builder), one_selection),
      one_selection, reads_config);
}

ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    const DefaultCredentialsChainBuilder& builder) {
  return build_default_credentials_chain(DefaultCredentialsChainBuilder(builder));
}

}  // namespace ozm_config::default_provider::credentials
