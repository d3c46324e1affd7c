// `set_credentials`: the hosted monitor hands over the temporary credentials
// of a sign-in, and again on every refresh.
//
//   auto settings = vorn::commands::set_credentials(*host, *config_state, input);
//   if (!settings) return settings.error();   // the failure's own text
//
// Every call stores the credentials for `get-credentials --profile <name>`
// and marks the run connected; the first completed one of a run (until the
// interface is reset) also writes the profile into both shared configuration
// files and settings.json, sends the login telemetry, raises
// "set-credentials-event" and minimises the window when the run asked for it.
#pragma once

#include <expected>
#include <string>

#include "commands/host.h"
#include "commands/records.h"
#include "config.h"
#include "managed_state.h"

namespace vorn::commands {

inline constexpr const char* kConfigWriteErrorEvent = "ozm-config-write-error";

// Values from the page that end up in file names, INI lines or the
// telemetry endpoint are checked before anything is written.
std::expected<void, std::string> check_sign_in_values(const std::string& profile_name,
                                                      const SetCredentialsInput& input);

// Takes the configuration lock for writing; the settings after the update.
std::expected<VORNConfig, std::string> set_credentials(CommandHost& host, ConfigState& config,
                                                       const SetCredentialsInput& input);

}  // namespace vorn::commands
