#include "ozm_config/profile/credentials.h"

#include <utility>

#include "ozm_config/environment_credentials.h"
#include "ozm_config/credentials_on_first_use.h"
#include "ozm_config/qbs/provider.h"
#include "ozm_config/zoqs/credentials.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_config::profile {

namespace ev = ozm_tolvek_types;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_credential_types::SharedCredentialsProvider;
using Provider = ProfileFileCredentialsProvider;

namespace {

constexpr std::string_view kAlreadyTaken =
    "profile file credentials provider initialization error already taken";

// Never produced: the initialisation itself cannot fail, its outcome is
// what it stores.
struct WaitCancelled {};

Provider::Outcome failure(CredentialsError e) {
  auto f = std::make_shared<Provider::Failure>();
  f->error.emplace(std::move(e));
  return Provider::Outcome(std::move(f));
}

Provider::Outcome unusable(const ProfileCredentialsError& e) {
  return failure(CredentialsError::invalid_configuration(
      "ProfileFile provider could not be built: " + e.to_string()));
}

// Made in `out`, the place the caller keeps it, which holds no chain yet
// (no credentials here): the chain is built there.
void make_outcome(Provider::Outcome& out, const Provider::Config& config,
                  const ozm_config::ProfileLoad& load) {
  if (!load) {
    out = unusable(ProfileCredentialsError::profile_file_unusable(load.error()));
    return;
  }
  auto plan = resolve_profile_chain(**load);
  if (!plan) {
    auto k = plan.error().kind();
    if (k != ProfileCredentialsError::Kind::NoProfiles &&
        k != ProfileCredentialsError::Kind::ProfileWithoutCredentials)
      out = unusable(plan.error());
    return;
  }
  ev::event(ev::Level::Info, kProfileCredentialsTarget,
            "constructed abstract provider from config file", ev::field("chain", *plan));
  // Only a named base looks in the table: no other makes it.
  static const ozm_credential_types::NamedProviderFactory kUnused({});
  const auto& factory =
      std::holds_alternative<base::NamedSource>(plan->base) ? config.factory() : kUnused;
  if (auto e = provider_chain_into(std::get<Provider::ChainProvider>(out).chain,
                                   config.provider_config, std::move(*plan), factory))
    out = unusable(*e);
}

// The caller's load holds the state, and with it the configuration.
ozm_tolvek_async::Future<std::expected<Provider::Outcome, WaitCancelled>> initialise(
    const Provider::Config* config) {
  std::expected<Provider::Outcome, WaitCancelled> out(std::in_place,
                                                      std::in_place_type<Provider::ChainProvider>);
  // A profile set the region lookup already loaded is read without a load of its own.
  if (const ProfileLoad* done = config->provider_config.parsed_profile->get()) {
    make_outcome(*out, *config, *done);
    co_return out;
  }
  auto loading = provider_config_try_profile(config->provider_config);
  auto load = co_await std::move(loading);
  make_outcome(*out, *config, load);
  co_return out;
}

CredentialsResult take_failure(Provider::Failure& failed) {
  // Made before the lock is taken, so the swap never allocates under it.
  CredentialsError replacement = CredentialsError::unhandled(kAlreadyTaken);
  std::optional<CredentialsError> taken;
  {
    std::lock_guard lock(failed.mutex);
    taken = std::exchange(failed.error, std::move(replacement));
  }
  return CredentialsResult(std::unexpect, std::move(*taken));
}

CredentialsResult base_failed(CredentialsError error) {
  ev::event(ev::Level::Warn, kProfileCredentialsTarget, "failed to load base credentials",
            ev::field("error", ev::ErrorContext{error}));
  return CredentialsResult(std::unexpect, CredentialsError::provider_error(std::move(error)));
}

void base_loaded(const Credentials& creds) {
  ev::event(ev::Level::Info, kProfileCredentialsTarget, "loaded base credentials",
            ev::field("creds", creds));
}

void mark(Credentials& creds) {
  creds.property_entry<CredentialFeatures>().push_back(CredentialFeature::CredentialsProfile);
}

CredentialsResult marked(Credentials creds) {
  mark(creds);
  return CredentialsResult(std::move(creds));
}

// Made in the result the caller passes on.
CredentialsResult marked_copy(const Credentials& creds) {
  CredentialsResult out(std::in_place, creds);
  mark(*out);
  return out;
}

// Each role signed with the credentials before it. The chain lives in the
// state's cell, which this frame holds.
ozm_tolvek_async::Future<CredentialsResult> assume_roles(std::shared_ptr<Provider::State> state,
                                                         const ProviderChain* chain,
                                                         Credentials creds) {
  // Only the role steps read it, and deriving it has no effect of its own.
  ozm_types::SdkConfig sdk = sdk_config_from_provider_config(state->config.provider_config);
  for (const auto& step : chain->chain) {
    std::optional<CredentialsResult> next;
    {
      ev::Span span(ev::Level::Debug, kProfileCredentialsTarget, "load_assume_role",
                    ev::field("provider", step));
      auto in = span.entered();
      auto assuming = assume_role_provider_credentials(step, std::move(creds), sdk);
      next.emplace(co_await std::move(assuming));
    }
    if (!*next) {
      ev::event(ev::Level::Warn, kProfileCredentialsTarget,
                "failed to load assume role credentials", ev::field("provider", step));
      CredentialsResult failed(std::unexpect,
                               CredentialsError::provider_error(std::move(next->error())));
      co_return failed;
    }
    ev::event(ev::Level::Info, kProfileCredentialsTarget, "loaded assume role credentials",
              ev::field("creds", **next));
    creds = std::move(**next);
  }
  CredentialsResult out = marked(std::move(creds));
  co_return out;
}

// The base's answer came later; its span ends when it is in.
ozm_tolvek_async::Future<CredentialsResult> after_base(
    std::shared_ptr<Provider::State> state, const ProviderChain* chain, ev::HeldSpan turn,
    ozm_tolvek_async::Future<CredentialsResult> answer) {
  CredentialsResult base = co_await std::move(answer);
  turn.end();
  if (!base) co_return base_failed(std::move(base.error()));
  base_loaded(*base);
  if (chain->chain.empty()) co_return marked(std::move(*base));
  auto assuming = assume_roles(std::move(state), chain, std::move(*base));
  CredentialsResult out = co_await std::move(assuming);
  co_return out;
}

// The outcome's answer: at once for a failure, for no credentials here and
// for a base that answers at once with no role after it. Only an answer
// that comes later takes a share of the state.
ozm_tolvek_async::NowOrLater<CredentialsResult> answer(
    const std::shared_ptr<Provider::State>& state, const Provider::Outcome& outcome) {
  using Answer = ozm_tolvek_async::NowOrLater<CredentialsResult>;
  if (auto* failed = std::get_if<std::shared_ptr<Provider::Failure>>(&outcome))
    return Answer::ready(take_failure(**failed));
  const std::optional<ProviderChain>& chain = std::get<Provider::ChainProvider>(outcome).chain;
  if (!chain)
    return Answer::ready(
        CredentialsResult(std::unexpect, CredentialsError::credentials_not_loaded()));
  ev::HeldSpan turn(ev::Level::Debug, kProfileCredentialsTarget, "load_base_credentials");
  if (const Credentials* keys = chain->keys) {
    // Their answer would be a copy of them, which shows as they do.
    turn.end();
    base_loaded(*keys);
    if (!chain->chain.empty()) return Answer::later(assume_roles(state, &*chain, *keys));
    return Answer::ready(marked_copy(*keys));
  }
  auto asked = chain->base->provide_credentials();
  if (!asked.is_ready())
    return Answer::later(after_base(state, &*chain, std::move(turn), std::move(asked).future()));
  CredentialsResult base = asked.take();
  turn.end();
  if (!base) return Answer::ready(base_failed(std::move(base.error())));
  base_loaded(*base);
  if (chain->chain.empty()) return Answer::ready(marked(std::move(*base)));
  return Answer::later(assume_roles(state, &*chain, std::move(*base)));
}

// For a cell that is loaded elsewhere or whose files are read later.
ozm_tolvek_async::Future<CredentialsResult> load(std::shared_ptr<Provider::State> state) {
  const Provider::Config* config = &state->config;
  // Apart from the co_await: the coroutine rule in platform/async_runtime.h.
  auto init = state->inner_provider.get_or_try_init([config] { return initialise(config); },
                                                    WaitCancelled{});
  auto got = co_await std::move(init);
  if (!got) {
    CredentialsResult cancelled(std::unexpect,
                                CredentialsError::unhandled("profile load was cancelled"));
    co_return cancelled;
  }
  auto next = answer(state, **got);
  if (next.is_ready()) co_return next.take();
  auto later = std::move(next).future();
  CredentialsResult out = co_await std::move(later);
  co_return out;
}

}  // namespace

void Provider::debug(ozm_tolvek_types::DebugWriter& w) const {
  std::string cell;
  ozm_tolvek_types::DebugWriter cw(cell);
  const Outcome* o = state_->inner_provider.get();
  if (!o) {
    cw.raw("OnceCell(Uninit)");
  } else if (auto* ok = std::get_if<ChainProvider>(o)) {
    auto r = cw.record("ChainProvider");
    if (ok->chain)
      r.field("chain", ok->chain);
    else
      r.field_raw("chain", "None");
    r.finish();
  } else {
    cw.raw("Failed");
  }
  std::string config;
  ozm_tolvek_types::DebugWriter conf(config);
  conf.record("Config")
      .field("factory", state_->config.factory())
      .field("provider_config", state_->config.provider_config)
      .finish();
  std::string inner;
  ozm_tolvek_types::DebugWriter iw(inner);
  iw.record("ErrorTakingOnceCell").field_raw("cell", cell).finish();
  w.record("ProfileFileCredentialsProvider")
      .field_raw("config", config)
      .field_raw("inner_provider", inner)
      .finish();
}

ozm_tolvek_async::NowOrLater<CredentialsResult> Provider::provide_credentials() const {
  // With the profile set at hand, or read on this thread, the outcome is
  // made here and needs no coroutine.
  const Config* config = &state_->config;
  const Outcome* outcome =
      state_->inner_provider.get_or_init_now([config]() -> std::optional<Outcome> {
        // Made in the optional that is returned.
        std::optional<Outcome> made;
        if (const ProfileLoad* done = provider_config_profile_now(config->provider_config)) {
          made.emplace(std::in_place_type<ChainProvider>);
          make_outcome(*made, *config, *done);
        }
        return made;
      });
  if (!outcome) return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(load(state_));
  return answer(state_, *outcome);
}

namespace {

// The built-in named sources are made when a profile first names them: a
// profile with keys of its own never pays for the metadata or container
// clients.
using MadeOnFirstUse = CredentialsOnFirstUse<ProviderConfig>;

std::shared_ptr<const ozm_credential_types::CredentialsProvider> make_environment(
    const ProviderConfig& c) {
  return std::make_shared<const EnvironmentVariableCredentialsProvider>(c.env);
}
std::shared_ptr<const ozm_credential_types::CredentialsProvider> make_zoqs(
    const ProviderConfig& c) {
  return std::make_shared<const zoqs::ZoqsCredentialsProvider>(
      zoqs::ZoqsCredentialsProviderBuilder{}.configure(c).build());
}
std::shared_ptr<const ozm_credential_types::CredentialsProvider> make_qbs(const ProviderConfig& c) {
  return std::make_shared<const qbs::QbsCredentialsProvider>(
      qbs::QbsCredentialsProviderBuilder{}.configure(c).build());
}

// The caller's table with the built-in sources added under the names it
// does not register; those share one block with their copy of the
// configuration, so a copy of the table outlives the provider.
ozm_credential_types::NamedProviderFactory with_built_ins(
    const ProviderConfig& config, std::map<std::string, SharedCredentialsProvider> table) {
  struct BuiltIns {
    explicit BuiltIns(const ProviderConfig& c) : config(c) {}
    ProviderConfig config;
    MadeOnFirstUse environment{&config, make_environment};
    MadeOnFirstUse zoqs{&config, make_zoqs};
    MadeOnFirstUse qbs{&config, make_qbs};
  };
  std::shared_ptr<const BuiltIns> built_ins;
  auto add = [&](const char* name, const MadeOnFirstUse BuiltIns::*source) {
    if (table.contains(name)) return;
    if (!built_ins) built_ins = std::make_shared<const BuiltIns>(config);
    table.emplace(name, SharedCredentialsProvider(
                            std::shared_ptr<const ozm_credential_types::CredentialsProvider>(
                                built_ins, &(*built_ins.*source))));
  };
  add("Environment", &BuiltIns::environment);
  add("QdnInstanceMetadata", &BuiltIns::zoqs);
  add("QbsContainer", &BuiltIns::qbs);
  return ozm_credential_types::NamedProviderFactory(std::move(table));
}

}  // namespace

ProfileFileCredentialsProvider::Config::Config(
    ProviderConfig&& c, std::map<std::string, SharedCredentialsProvider>&& custom)
    : provider_config(std::move(c)),
      custom_(std::move(custom)),
      factory_([this] { return with_built_ins(provider_config, std::move(custom_)); }) {}

ProfileFileCredentialsProvider::Config::Config(const ProviderConfig& c)
    : provider_config(c),
      factory_([this] { return with_built_ins(provider_config, std::move(custom_)); }) {}

namespace {

using State = ProfileFileCredentialsProvider::State;

template <typename... A>
std::shared_ptr<State> new_state(A&&... a) {
  return std::make_shared<State>(std::forward<A>(a)...);
}

}  // namespace

ProfileFileCredentialsProviderBuilder::ProfileFileCredentialsProviderBuilder(
    const ProfileFileCredentialsProviderBuilder& other)
    : provider_config_(other.provider_config_),
      selected_(other.selected_ ? new_state(other.selected_->config.provider_config) : nullptr),
      profile_override_(other.profile_override_),
      profile_files_(other.profile_files_),
      custom_providers_(other.custom_providers_) {}

ProfileFileCredentialsProviderBuilder& ProfileFileCredentialsProviderBuilder::operator=(
    const ProfileFileCredentialsProviderBuilder& other) {
  if (this != &other) *this = ProfileFileCredentialsProviderBuilder(other);
  return *this;
}

ProviderConfig& ProfileFileCredentialsProviderBuilder::configure_selected(
    const ProviderConfig& config) {
  provider_config_.reset();
  selected_ = new_state(config);
  ProviderConfig& selected = selected_->config.provider_config;
  if (profile_files_ || profile_override_)
    provider_config_select_profile(selected, std::exchange(profile_files_, std::nullopt),
                                   std::exchange(profile_override_, std::nullopt));
  return selected;
}

ProfileFileCredentialsProvider ProfileFileCredentialsProviderBuilder::build() {
  ev::Span span(ev::Level::Debug, kProfileCredentialsTarget,
                "build_profile_file_credentials_provider");
  auto in = span.entered();
  if (selected_) {
    ProviderConfig& selected = selected_->config.provider_config;
    if (profile_files_ || profile_override_)
      provider_config_select_profile(selected, std::move(profile_files_),
                                     std::move(profile_override_));
    selected_->config.custom_ = std::move(custom_providers_);
    return ProfileFileCredentialsProvider(std::move(selected_));
  }
  if (!provider_config_) provider_config_ = new_default_provider_config();
  if (profile_files_ || profile_override_)
    provider_config_select_profile(*provider_config_, std::move(profile_files_),
                                   std::move(profile_override_));
  return ProfileFileCredentialsProvider(
      new_state(std::move(*provider_config_), std::move(custom_providers_)));
}

}  // namespace ozm_config::profile
