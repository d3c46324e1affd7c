/*
 * Adapts the SDK's credentials chain, errors, log events and panics to the program's own types.
 * sdk_default_chain_builder fixes the home folder and returns a function that builds a chain for a
 * profile; the result is wrapped in SdkCredentialsChain, whose answers pass through converted and,
 * on failure, from_sdk_error. Separately, install_sdk_diagnostics registers the log sink and the
 * panic handler, which are process-wide.
 */
#include "sdk_credentials.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include "logging.h"
#include "ozm_config.h"
#include "ozm_config/default_provider/credentials.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"
#include "panic.h"

namespace vorn {
namespace {

namespace ev = ozm_tolvek_types;
namespace dc = ozm_config::default_provider::credentials;
using SdkKind = ozm_credential_types::CredentialsError::Kind;

CredentialsResult converted(ozm_credential_types::CredentialsResult got) {
  if (got) return CredentialsResult(std::move(*got));
  return CredentialsResult(std::unexpect, from_sdk_error(got.error()));
}

class SdkCredentialsChain final : public LocalCredentialsChain {
 public:
  explicit SdkCredentialsChain(dc::DefaultCredentialsChain chain)
      : chain_(std::make_shared<const dc::DefaultCredentialsChain>(std::move(chain))) {}
  platform::Task<CredentialsResult> provide_credentials() override {
    // The chain is held by the load, so a replaced chain may finish its ask.
    auto chain = chain_;
    auto answer = dc::credentials_chain_provide_credentials(*chain);
    // A profile's keys answer at once: no coroutine waits for them.
    if (answer.is_ready()) co_return converted(answer.take());
    auto asking = std::move(answer).future();
    auto got = co_await std::move(asking);
    co_return converted(std::move(got));
  }

 private:
  std::shared_ptr<const dc::DefaultCredentialsChain> chain_;
};

// Both parameters are taken by value because this is a coroutine: they live in its frame, so the
// caller's strings may be gone by the time it resumes.
platform::Task<std::shared_ptr<LocalCredentialsChain>> build_chain(std::optional<std::string> home,
                                                                   std::string profile_name) {
  auto builder = dc::new_default_chain_builder();
  dc::default_chain_builder_profile_name(builder, std::move(profile_name));
  // Without an override the builder gets no provider config from here. With one, HOME travels
  // inside the config's Env, and this code leaves the process's own environment alone.
  if (home) {
    ozm_config::ProviderConfig config = ozm_config::new_default_provider_config();
    config.env = ozm_types::Env::real_with({{"HOME", std::move(*home)}});
    dc::default_chain_builder_provider_config(builder, std::move(config));
  }
  auto building = dc::build_default_credentials_chain(std::move(builder));
  dc::DefaultCredentialsChain chain = co_await std::move(building);
  std::shared_ptr<LocalCredentialsChain> out =
      std::make_shared<SdkCredentialsChain>(std::move(chain));
  co_return out;
}

// Error stays Error and everything else becomes Warn, which loses nothing as long as SdkLogSink
// asks for Warn and up.
LogLevel log_level(ev::Level l) {
  return l == ev::Level::Error ? LogLevel::Error : LogLevel::Warn;
}

// The program writes information records, and the SDK's INFO and DEBUG
// events carry credentials' debug forms and whole configurations: only
// WARN and up get through.
class SdkLogSink final : public ev::EventSink {
 public:
  bool enabled(ev::Level level, std::string_view) const override {
    // Relies on ev::Level ordering its values by rising severity.
    return level >= ev::Level::Warn;
  }
  ev::Level least_level() const override { return ev::Level::Warn; }
  void record(const ev::EventRecord& e) override {
    if (e.kind != ev::EventKind::Event) return;
    // Fields are appended in order: message "retrying" with a field attempt of 2 is logged as
    // "retrying attempt=2".
    std::string text = e.message;
    for (const auto& f : e.fields) text += " " + f.name + "=" + f.value;
    log::write(log_level(e.level), e.target, text);
  }
};

void sdk_panic(std::string_view text) {
  panic(text);
}

}  // namespace

CredentialsError from_sdk_error(const ozm_credential_types::CredentialsError& e) {
  CredentialsError out;
  // There is no default case, so a kind not listed here would leave out.kind at its initial value.
  // A new SDK kind needs its own case.
  switch (e.kind()) {
    case SdkKind::NotLoaded:
      out.kind = CredentialsError::Kind::NotLoaded;
      break;
    case SdkKind::ProviderTimedOut:
      out.kind = CredentialsError::Kind::ProviderTimedOut;
      // The cast drops fractions: 1500 ms becomes 1 s and 900 ms becomes 0 s. An absent duration
      // also gives 0, so 0 does not mean an immediate timeout.
      out.timeout = std::chrono::duration_cast<std::chrono::seconds>(
          e.timeout_duration().value_or(std::chrono::nanoseconds(0)));
      break;
    case SdkKind::InvalidConfiguration:
      out.kind = CredentialsError::Kind::InvalidConfiguration;
      break;
    case SdkKind::ProviderError:
      out.kind = CredentialsError::Kind::ProviderError;
      break;
    case SdkKind::Unhandled:
      out.kind = CredentialsError::Kind::Unhandled;
      break;
  }
  out.detail = ev::error_with_sources(e);
  return out;
}

// An empty result means that HOME can stand, either because no home is known or because both paths
// are equal. The comparison is by path text, without resolving links: "/home/u/" differs from
// "/home/u" and is returned as an override, though it names the same folder.
std::optional<std::string> sdk_home_override() {
  auto home = config_home_dir();
  if (!home) return std::nullopt;
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(*home, ec);
  // If the path cannot be made absolute it is used as configured, so the result may then be
  // relative.
  if (ec) absolute = *home;
  const char* process_home = std::getenv("HOME");
  if (process_home && absolute == std::filesystem::path(process_home)) return std::nullopt;
  return absolute.string();
}

DefaultChainBuilder sdk_default_chain_builder() {
  // Fixed now, so a later change of the working folder cannot move it.
  std::optional<std::string> home = sdk_home_override();
  // The lambda owns its copy of the home and passes a fresh copy to each build, so it can be
  // called again for other profiles.
  return [home](std::string profile_name) { return build_chain(home, std::move(profile_name)); };
}

void install_sdk_diagnostics() {
  // Static because the SDK receives a bare pointer to it, which must stay valid after this
  // function returns.
  static SdkLogSink sink;
  ev::install_event_sink(&sink);
  ozm_tolvek_types::set_panic_handler(sdk_panic);
}

}  // namespace vorn
