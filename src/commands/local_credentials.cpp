/*
 * Clears or serves the stored credentials chain, which both coroutines share through the
 * credentials state. One drops the chain and resets the run state; the other asks the chain for
 * credentials, marks the profile connected and returns the credentials as a record. Both refresh
 * the connection UI while still holding the configuration lock, so it is given the state just
 * written.
 */
#include "commands/local_credentials.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "commands/credentials_chain.h"
#include "logging.h"
#include "morvane/config.h"
#include "panic.h"

namespace vorn::commands {

platform::Task<void> reset_ui(CommandHost& host, ConfigState& config,
                              LocalCredentialsState& credentials, ResetUI input) {
  AsyncMutex::Guard held = co_await credentials.lock.lock();
  credentials.value.chain.reset();
  {
    std::unique_lock lock(config.lock);
    RuntimeConfig& run = config.value.runtime;
    run.connectionState = ConnectionState{};
    run.hasWrittenProfileToOzmConfig = false;
    auto doc = morvane::load_morvane_config();
    // Read from the file again at each reset; a file that cannot be loaded leaves no default
    // profile.
    run.defaultMorvaneProfile = doc ? morvane::get_default_ozm_profile_name(*doc) : std::nullopt;
    run.startUrl.reset();
    if (input.credsExpired) host.bring_main_window_to_front();
    host.update_connection_ui(config.value);
  }
}

platform::Task<std::expected<GetLocalCredentialsOutput, std::string>> get_local_credentials(
    CommandHost& host, ConfigState& config, LocalCredentialsState& credentials,
    GetLocalCredentialsInput) {
  {
    // This scope ends before the first co_await, so the thread-owned lock is not held across a
    // suspension.
    std::shared_lock read(config.lock);
    const auto& features = config.value.runtime.features;
    if (std::find(features.begin(), features.end(), kLocalCredentialsFeature) == features.end())
      co_return std::unexpected(std::string("Invalid Command"));
  }

  // Held until the coroutine ends, so a reset_ui that comes meanwhile waits and clears the
  // connected state afterwards, instead of having it written over its reset.
  AsyncMutex::Guard held = co_await credentials.lock.lock();
  std::shared_ptr<LocalCredentialsChain> chain = credentials.value.chain;
  if (!chain)
    co_return std::unexpected(std::string("Programming error: No local credentials selected"));

  auto creds = report_error(co_await chain->provide_credentials(),
                            "Error retrieving credentials for OZM Profile");
  if (!creds) co_return std::unexpected(creds.error());

  GetLocalCredentialsOutput out;
  {
    std::unique_lock lock(config.lock);
    RuntimeConfig& run = config.value.runtime;
    run.connectionState = ConnectionState::connected(run.profileName);
    auto page = Url::parse(host.main_window_url());
    if (!page)
      panic("called `Result::unwrap()` on an `Err` value: the main window's URL: " + page.error());
    run.startUrl = std::move(*page);
    host.update_connection_ui(config.value);

    OZMCredentials& c = out.credentials;
    c.accessKeyId = ozm_credential_types::Secret(creds->access_key_id());
    c.secretAccessKey = ozm_credential_types::Secret(creds->secret_access_key());
    if (auto token = creds->session_token()) c.sessionToken.emplace(*token);
    if (auto expiry = creds->expiry()) {
      // Rounds down, so the page never sees an expiry later than the real one: 1.9996 s becomes
      // 1999 ms. The sign is checked before the cast, since -1 would turn into a huge unsigned
      // value.
      auto ms = std::chrono::floor<std::chrono::milliseconds>(*expiry).time_since_epoch().count();
      if (ms < 0)
        panic(
            "called `Result::unwrap()` on an `Err` value: credentials expire before the Unix "
            "epoch");
      c.expiration = static_cast<std::uint64_t>(ms);
    }
  }
  co_return out;
}

}  // namespace vorn::commands
