/*
 * Takes the credentials of a sign-in or refresh from request to disk. The input is checked under a
 * shared lock, the expiration is parsed and the record is built without a lock, and the rest runs
 * under the exclusive lock after a second check. The credentials file is written first; the
 * profile entry, telemetry, event and minimising follow only while hasWrittenProfileToOzmConfig is
 * false. A failure before the exclusive lock leaves the configuration and the files unchanged.
 */
#include "commands/sign_in.h"

#include <mutex>

#include <fmt/format.h>

#include <ozm_config/credential_process.h>

#include "commands/profiles.h"
#include "commands/log_target.h"
#include "credentials.h"
#include "logging.h"
#include "ozm_config.h"
#include "panic.h"
#include "telemetry.h"
#include "utils/validation.h"
#include "platform/text.h"

namespace vorn::commands {
namespace {

constexpr std::string_view kLatestSdkExpiration = "2262-04-11T23:47:16.854775807Z";

// Looks at bytes as unsigned, since a signed char would make every byte from 0x80 up negative and
// so less than 0x20. A line feed (0x0a) is found, while the UTF-8 bytes of "é" (0xc3 0xa9) pass.
bool has_control_byte(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Reports a refusal and hands its text back. report_error works on a whole result, so the text is
// wrapped for it and taken out again; the bare std::unexpected then fits whichever result type the
// caller returns.
std::unexpected<std::string> refuse(std::string text) {
  auto r = report_error(std::expected<void, std::string>(std::unexpected(std::move(text))),
                        "Refused sign-in credentials");
  return std::unexpected(std::move(r.error()));
}

}  // namespace

std::expected<void, std::string> check_sign_in_values(const std::string& profile_name,
                                                      const SetCredentialsInput& input) {
  // Before a profile is launched there is no name to store the credentials under.
  if (profile_name.empty())
    return std::unexpected("No profile is selected: launch a profile before signing in");
  if (!is_valid_profile_name(profile_name))
    return std::unexpected(std::string(kInvalidProfileNameText));
  // An empty region is accepted; only one that is filled in has to pass the region rule.
  if (!input.region.empty() && !is_valid_region(input.region))
    return std::unexpected("Invalid region: expected a region name such as us-west-2");
  // A line break in one of these would start a new line in the INI files. The check stops at the
  // first bad field and names the field, not its value.
  for (auto [name, value] :
       {std::pair{"monitorId", &input.monitorId}, std::pair{"userId", &input.userId},
        std::pair{"identityStoreId", &input.identityStoreId}})
    if (has_control_byte(*value))
      return std::unexpected(fmt::format("Invalid {}: it holds a control character", name));
  return {};
}

std::expected<VORNConfig, std::string> set_credentials(CommandHost& host, ConfigState& state,
                                                       const SetCredentialsInput& input) {
  {
    // The profile name can change only under the lock; checked again below.
    std::shared_lock read(state.lock);
    if (auto ok = check_sign_in_values(state.value.runtime.profileName, input); !ok)
      return refuse(ok.error());
  }

  // Done before the exclusive lock, so a bad time costs no waiting and leaves the stored state
  // untouched.
  auto expiration = report_error(parse_rfc3339(input.expiration), "Error parsing expiration time");
  if (!expiration) return std::unexpected(expiration.error());
  // The cloud's tools read the record's expiration as the SDK does (64-bit
  // nanoseconds, to 2262-04-11): a later one would answer get-credentials
  // while every tool refuses the profile.
  if (!ozm_config::parse_credential_process_expiration(format_rfc3339(*expiration)))
    return refuse(fmt::format("Invalid expiration {}: the cloud's tools read times up to {} only",
                              input.expiration, kLatestSdkExpiration));

  CredentialProcessOutput record;
  record.AccessKeyId = ozm_credential_types::Secret(input.accessKey.expose_secret());
  record.SecretAccessKey = ozm_credential_types::Secret(input.secretKey.expose_secret());
  record.SessionToken = ozm_credential_types::Secret(input.sessionToken.expose_secret());
  record.Expiration = *expiration;

  std::unique_lock lock(state.lock);
  AggregateConfig& cfg = state.value;
  RuntimeConfig& run = cfg.runtime;
  // Another thread may have changed the profile between the two locks. The lock now stays held to
  // the end, so the name checked here is the one the files below are written under.
  if (auto ok = check_sign_in_values(run.profileName, input); !ok) return refuse(ok.error());

  run.connectionState = ConnectionState::connected(run.profileName);
  // A window URL that does not parse counts as a broken program rather than bad input, hence the
  // panic instead of an error answer.
  auto page = Url::parse(host.main_window_url());
  if (!page)
    panic("called `Result::unwrap()` on an `Err` value: the main window's URL: " + page.error());
  run.startUrl = std::move(*page);

  // Having no data directory at all ends in a panic, while failing to create or write one is an
  // ordinary error from the lambda below.
  if (!local_data_dir())
    panic("called `Option::unwrap()` on a `None` value: no local data directory");
  // Run on the spot, so that the directory and file failures become one result and are reported
  // once under one context.
  auto written = [&]() -> std::expected<void, std::string> {
    auto dir = ensure_local_data_dir();
    if (!dir) return std::unexpected(platform::io_error_text(dir.error()));
    if (auto r = write_credentials_file(*dir, run.profileName, record); !r)
      return std::unexpected(platform::io_error_text(r.error()));
    return {};
  }();
  if (auto r = report_error(std::move(written), "Error writing credentials file"); !r)
    return std::unexpected(r.error());

  // The flag is set only when create_profile succeeds. After a failure the next refresh comes
  // through here again, including the telemetry and the event.
  if (!run.hasWrittenProfileToOzmConfig) {
    log::info(kLogTarget, "Writing Profile to .ozm/config");
    OZMProfile profile{run.profileName, input.monitorId, input.region, input.userId,
                       input.identityStoreId};
    MonitorConfig monitor{input.monitorId, input.monitorUrl, input.subdomain};
    auto created =
        create_profile(profile, monitor, cfg.disk, std::nullopt,
                       run.useAsDefaultMorvaneProfile.value_or(false), run.configFilePath);
    if (!created) {
      // Not fatal to the sign-in, because the credentials file is already written. The interface
      // hears of it through an event, and the steps below still run.
      log::error(kLogTarget, "Failed to write OZM config: {}", created.error());
      auto emitted =
          host.emit_to_all(kConfigWriteErrorEvent,
                           to_json(ConfigWriteErrorPayload{created.error(), "~/.ozm/config"}));
      if (!emitted)
        log::error(kLogTarget, "Failed to emit OZM config error event: {}", emitted.error());
    } else {
      run.hasWrittenProfileToOzmConfig = true;
    }

    {
      // Monitor id and region are set before the login event is sent. Each step takes telemetry
      // anew and releases it at the end of its scope.
      auto t = lock_telemetry();
      set_telemetry_monitor_id(*t, input.monitorId);
    }
    {
      auto t = lock_telemetry();
      set_telemetry_region(*t, input.region);
    }
    {
      auto t = lock_telemetry();
      send_app_login_event(*t);
    }

    // The payload has the profile name, API base and region, but none of the keys.
    SetCredentialsEventPayload payload{run.profileName, input.monitorApiUrlBase, input.region};
    host.trigger(kSetCredentialsEvent, compact(to_json(payload)));

    if (run.shouldMinimizeAfterLogin) {
      // Cleared before minimising, so one request minimises the window once and later sign-ins
      // leave it alone.
      run.shouldMinimizeAfterLogin = false;
      host.minimize_main_window();
    }
  }

  // Outside the block above, so it runs on refreshes too. The settings returned next are copied
  // while the lock is still held.
  host.update_connection_ui(cfg);
  return cfg.disk;
}

}  // namespace vorn::commands
