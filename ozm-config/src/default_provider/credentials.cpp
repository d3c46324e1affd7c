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
  DefaultCredentialsChainBuilder builder;
  return builder;
}

DefaultCredentialsChainBuilder& default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder& builder, std::string name) {
  DefaultCredentialsChainSettings& b = *builder;
  b.profile_file.profile_name(name);
  b.region_chain.profile_name = std::move(name);
  return builder;
}

DefaultCredentialsChainBuilder default_chain_builder_profile_name(
    DefaultCredentialsChainBuilder&& builder, std::string name) {
  return std::move(default_chain_builder_profile_name(builder, std::move(name)));
}

DefaultCredentialsChainBuilder& default_chain_builder_provider_config(
    DefaultCredentialsChainBuilder& builder, ProviderConfig&& config) {
  DefaultCredentialsChainSettings& b = *builder;
  b.region_chain.env = config.env;
  b.region_chain.provider_config.reset();
  b.region_reads_provider_config = true;
  b.provider_config = std::move(config);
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
const ProviderConfig* region_chain_config(const DefaultCredentialsChainSettings& b) {
  if (b.region_chain.provider_config) return &*b.region_chain.provider_config;
  if (b.region_reads_provider_config && b.provider_config) return &*b.provider_config;
  return nullptr;
}

// The region lookup and the profile-file provider select the same profile
// from the same files over the same configuration.
bool one_profile_selection(const DefaultCredentialsChainSettings& b) {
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

// The builder's settings and, beside them, the chain's five sources, which
// the build makes in place. The three after the profile are made when the
// chain first reaches one of them (or prints it), so a launch that the
// environment or a profile answers never builds their clients. The build's
// frame holds only the block, small enough for the runtime to reuse.
struct DefaultChainBlock {
  // Provided, not defaulted: a new block is not cleared byte by byte first.
  DefaultChainBlock() {}
  explicit DefaultChainBlock(const DefaultCredentialsChainSettings& s) : settings(s) {}
  DefaultChainBlock(const DefaultChainBlock&) = delete;
  DefaultChainBlock& operator=(const DefaultChainBlock&) = delete;

  using Made = CredentialsOnFirstUse<DefaultChainBlock>::Made;
  // Set by the build, before any source is made.
  const ProviderConfig& config() const { return *settings.provider_config; }
  static Made make_web_identity(const DefaultChainBlock& s) {
    WebIdentityTokenProviderBuilder b = s.settings.web_identity.value();
    b.configure(s.config());
    return std::make_shared<const WebIdentityTokenCredentialsProvider>(std::move(b).build());
  }
  static Made make_qbs(const DefaultChainBlock& s) {
    qbs::QbsCredentialsProviderBuilder b = s.settings.qbs.value();
    return std::make_shared<const qbs::QbsCredentialsProvider>(b.configure(s.config()).build());
  }
  static Made make_zoqs(const DefaultChainBlock& s) {
    zoqs::ZoqsCredentialsProviderBuilder b = s.settings.zoqs.value();
    return std::make_shared<const zoqs::ZoqsCredentialsProvider>(b.configure(s.config()).build());
  }

  DefaultCredentialsChainSettings settings;
  std::optional<EnvironmentVariableCredentialsProvider> environment;
  std::optional<profile::ProfileFileCredentialsProvider> profile;  // once the region is known
  CredentialsOnFirstUse<DefaultChainBlock> web_identity{this, make_web_identity};
  CredentialsOnFirstUse<DefaultChainBlock> qbs{this, make_qbs};
  CredentialsOnFirstUse<DefaultChainBlock> zoqs{this, make_zoqs};
  // The chain's list, pointing at the sources above without owning them:
  // the chain holds the whole block.
  CredentialsProviderChain::Entries entries;
};

namespace {

template <typename... A>
std::shared_ptr<DefaultChainBlock> new_block(const A&... a) {
  return std::make_shared<DefaultChainBlock>(a...);
}

ozm_tolvek_async::Future<DefaultCredentialsChain> build_chain(
    std::shared_ptr<DefaultChainBlock> block, bool one_selection,
    bool region_reads_provider_config) {
  DefaultChainBlock& s = *block;
  DefaultCredentialsChainSettings& b = s.settings;
  if (!b.provider_config) b.provider_config = new_default_provider_config();
  ProviderConfig& config = *b.provider_config;
  std::optional<ozm_types::Region> region;
  // With one selection the region lookup and the profile-file provider share
  // one configuration: the files are read and parsed once per build.
  ProviderConfig* selected = nullptr;
  if (b.region_override) {
    auto answer = drive((*b.region_override)->region());
    region = co_await std::move(answer);
  } else if (one_selection) {
    selected = &b.profile_file.configure_selected(config);
    // The region goes straight into the selection, which nothing reads
    // before the answer is in.
    auto later = region::default_chain_region(b.region_chain, config, *selected, selected->region);
    if (later) selected->region = co_await std::move(*later);
  } else {
    if (!b.region_chain.provider_config && region_reads_provider_config)
      b.region_chain.provider_config = config;
    auto chain = region::default_region_provider_chain(b.region_chain);
    auto answer = drive(chain.region());
    region = co_await std::move(answer);
  }
  if (selected) {
    config.region = selected->region;
  } else {
    config.region = std::move(region);
    b.profile_file.configure(config);
  }
  s.environment.emplace(config.env);
  s.profile.emplace(std::move(b.profile_file).build());
  using Provider = ozm_credential_types::CredentialsProvider;
  // Each entry is made in its place in the list: no list of them is copied in.
  auto add = [&list = s.entries.list](std::string_view name, const Provider& p) {
    list.emplace_back(name, std::shared_ptr<const Provider>(std::shared_ptr<const Provider>(), &p));
  };
  add("Environment", *s.environment);
  add("Profile", *s.profile);
  add("WebIdentityToken", s.web_identity);
  add("QbsContainer", s.qbs);
  add("QdnInstanceMetadata", s.zoqs);
  std::shared_ptr<CredentialsProviderChain::Entries> list(std::move(block), &s.entries);
  co_return DefaultCredentialsChain(CredentialsProviderChain::over(std::move(list)));
}

}  // namespace

DefaultCredentialsChainBuilder::DefaultCredentialsChainBuilder() : block_(new_block()) {}
DefaultCredentialsChainBuilder::DefaultCredentialsChainBuilder(
    const DefaultCredentialsChainBuilder& other)
    : block_(other.block_ ? new_block(other.block_->settings) : nullptr) {}
DefaultCredentialsChainBuilder& DefaultCredentialsChainBuilder::operator=(
    const DefaultCredentialsChainBuilder& other) {
  if (this != &other) *this = DefaultCredentialsChainBuilder(other);
  return *this;
}
DefaultCredentialsChainBuilder::~DefaultCredentialsChainBuilder() = default;
// A builder moved from, or built, holds no block: it reads as a new one, and
// is one again once changed.
DefaultCredentialsChainSettings& DefaultCredentialsChainBuilder::operator*() {
  if (!block_) block_ = new_block();
  return block_->settings;
}
const DefaultCredentialsChainSettings& DefaultCredentialsChainBuilder::operator*() const {
  static const DefaultCredentialsChainSettings* const none = new DefaultCredentialsChainSettings();
  return block_ ? block_->settings : *none;
}

ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    DefaultCredentialsChainBuilder&& builder) {
  // Only the block moves here: the region, and with it the files, are read
  // when the build is awaited.
  const DefaultCredentialsChainSettings& b = *builder;
  const bool one_selection = one_profile_selection(b);
  const bool reads_config = b.region_reads_provider_config && b.provider_config;
  return build_chain(std::move(builder).take_block(), one_selection, reads_config);
}

ozm_tolvek_async::Future<DefaultCredentialsChain> build_default_credentials_chain(
    const DefaultCredentialsChainBuilder& builder) {
  return build_default_credentials_chain(DefaultCredentialsChainBuilder(builder));
}

}  // namespace ozm_config::default_provider::credentials
