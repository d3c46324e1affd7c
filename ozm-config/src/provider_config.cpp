#include "ozm_config/provider_config.h"

#include "ozm_config/service_config.h"
#include "ozm_tolvek_types/event.h"
#include "platform/wipe.h"

namespace ozm_config {

namespace ev = ozm_tolvek_types;
namespace ec = ozm_runtime::env_config;
using ozm_tolvek_async::Future;

void ProviderConfig::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ProviderConfig")
      .field("env", env)
      .field("fs", fs)
      .field("time_source", time_source)
      .field("http_client", http_client)
      .field("retry_config", retry_config)
      .field("sleep_impl", sleep_impl)
      .field("region", region)
      .field("use_fips", use_fips)
      .field("use_dual_stack", use_dual_stack)
      .field("profile_name_override", profile_name_override)
      .finish();
}

void debug_provider_config(const ProviderConfig& config, ozm_tolvek_types::DebugWriter& w) {
  config.debug(w);
}

ProviderConfig new_default_provider_config() {
  ProviderConfig c;
  c.sleep_impl = ozm_tolvek_async::default_async_sleep();
  return c;
}

ProviderConfig provider_config_with_region(ProviderConfig config,
                                           std::optional<ozm_types::Region> region) {
  config.region = std::move(region);
  return config;
}

void provider_config_select_profile(ProviderConfig& config,
                                    std::optional<ec::ConfigFileSources> files,
                                    std::optional<std::string> profile_name) {
  if (!files && !profile_name) return;
  if (files)
    config.profile_files = std::make_shared<const ec::ConfigFileSources>(std::move(*files));
  if (profile_name) config.profile_name_override = std::move(*profile_name);
  config.parsed_profile = ProviderConfig::new_cell();
}

ProviderConfig provider_config_with_profile_config(ProviderConfig config,
                                                   std::optional<ec::ConfigFileSources> files,
                                                   std::optional<std::string> profile_name) {
  provider_config_select_profile(config, std::move(files), std::move(profile_name));
  return config;
}

namespace {

struct Cancelled {};

ProfileLoad logged(ProfileLoad out) {
  if (!out)
    ev::event(ev::Level::Warn, kProviderConfigTarget, "failed to parse profile",
              ev::field("err", ev::ErrorContext{out.error()}));
  return out;
}

// As a ProfileLoad or the optional one a cell's maker gives, built where it
// is returned: a load on the calling thread is moved only into its cell.
template <typename Out = ProfileLoad>
Out parsed_files(ec::LoadedProfileFiles& loaded, const std::optional<std::string>& name_override) {
  // Built where it is shared, so the set is never moved, and with its name.
  auto set = name_override ? std::make_shared<ec::EnvConfigSections>(std::string(*name_override))
                           : std::make_shared<ec::EnvConfigSections>(std::move(loaded.profile));
  if (auto merged = ec::merge_profile_files(*set, loaded); !merged)
    return Out(logged(std::unexpected(ec::ConfigFileLoadError(std::move(merged.error())))));
  return Out(std::in_place, SharedSections(std::move(set)));
}

ProfileLoad parsed(std::expected<ec::LoadedProfileFiles, ec::ConfigFileLoadError>&& loaded,
                   const std::optional<std::string>& name_override) {
  if (!loaded) return logged(std::unexpected(std::move(loaded.error())));
  return parsed_files(*loaded, name_override);
}

// A thread's loads on the calling thread take turns with one set of files,
// whose paths keep their room, so a load allocates none for them. A load
// that runs while another is under way (from an event sink, say) has a set
// of its own. The contents, which may hold secrets, are wiped and go with
// each load.
class KeptFiles {
 public:
  KeptFiles() : files_(in_use_ ? own_.emplace() : kept_) {
    if (&files_ == &kept_) in_use_ = true;
  }
  ~KeptFiles() {
    for (auto& f : files_.files) f.contents.release();
    if (&files_ == &kept_) in_use_ = false;
  }
  KeptFiles(const KeptFiles&) = delete;
  KeptFiles& operator=(const KeptFiles&) = delete;
  ec::LoadedProfileFiles& files() { return files_; }

 private:
  static thread_local ec::LoadedProfileFiles kept_;
  static thread_local bool in_use_;
  std::optional<ec::LoadedProfileFiles> own_;
  ec::LoadedProfileFiles& files_;
};
thread_local ec::LoadedProfileFiles KeptFiles::kept_;
thread_local bool KeptFiles::in_use_ = false;

// The cell's loader itself: no coroutine of its own wraps it.
Future<std::expected<ProfileLoad, Cancelled>> load_once(ozm_types::Env env, ozm_types::Fs fs,
                                                        ec::SharedConfigFileSources files,
                                                        std::optional<std::string> name_override) {
  auto loading = ec::load_profile_files(std::move(env), std::move(fs), std::move(files));
  auto loaded = co_await std::move(loading);
  std::expected<ProfileLoad, Cancelled> done(parsed(std::move(loaded), name_override));
  co_return done;
}

}  // namespace

const ProfileLoad* provider_config_profile_now(const ProviderConfig& config) {
  return config.parsed_profile->get_or_init_now([&]() -> std::optional<ProfileLoad> {
    // The load takes the name override, so OZM_PROFILE is not read for nothing.
    KeptFiles kept;
    std::optional<ec::ConfigFileLoadError> error;
    if (!ec::load_profile_files_now_into(config.env, config.fs, *config.profile_files,
                                         config.profile_name_override, kept.files(), error))
      return std::nullopt;
    if (error) return logged(std::unexpected(std::move(*error)));
    return parsed_files<std::optional<ProfileLoad>>(kept.files(), std::nullopt);
  });
}

Future<ProfileLoad> provider_config_try_profile(const ProviderConfig& config) {
  // The cell and the inputs are held here, so the caller's copy may go.
  std::shared_ptr<ProviderConfig::Cell> cell = config.parsed_profile;
  if (const ProfileLoad* done = provider_config_profile_now(config)) co_return *done;
  auto env = config.env;
  auto fs = config.fs;
  auto files = config.profile_files;
  auto name = config.profile_name_override;
  // Called at most once, while this frame waits for it.
  auto init = cell->get_or_try_init(
      [&] { return load_once(std::move(env), std::move(fs), std::move(files), std::move(name)); },
      Cancelled{});
  auto r = co_await std::move(init);
  if (!r)
    co_return std::unexpected(ec::ConfigFileLoadError(ec::CouldNotReadConfigFile(
        "", std::make_shared<const ozm_types::FsError>(
                "", std::make_error_code(std::errc::operation_canceled)))));
  co_return **r;
}

Future<SharedSections> provider_config_profile(const ProviderConfig& config) {
  auto t = provider_config_try_profile(config);
  auto r = co_await std::move(t);
  if (!r) co_return nullptr;
  co_return std::move(*r);
}

ozm_types::SdkConfig sdk_config_from_provider_config(const ProviderConfig& config) {
  SharedSections sections;
  if (const ProfileLoad* done = config.parsed_profile->get(); done && *done) sections = **done;
  if (!sections) sections = std::make_shared<const ec::EnvConfigSections>();
  ozm_types::SdkConfigBuilder b;
  b.retry_config(config.retry_config.value_or(ozm_types::RetryConfig::standard()))
      .set_region(config.region)
      .time_source(config.time_source)
      .use_fips(config.use_fips.value_or(false))
      .use_dual_stack(config.use_dual_stack.value_or(false))
      .behavior_version(ozm_types::BehaviorVersion::latest())
      .set_http_client(config.http_client)
      .set_sleep_impl(config.sleep_impl);
  b = sdk_config_builder_service_config(std::move(b), EnvServiceConfig(config.env, sections));
  return b.build();
}

}  // namespace ozm_config
