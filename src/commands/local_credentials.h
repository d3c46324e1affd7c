// `reset_ui` forgets the sign-in when the local interface's home page opens;
// `get_local_credentials` hands a monitor page fresh credentials of a local
// profile from the chain the portal launch stored.
//
//   co_await vorn::commands::reset_ui(*host, *config, *credentials, {.credsExpired = true});
//   auto out = co_await vorn::commands::get_local_credentials(*host, *config, *credentials, {});
//
// Lock order: the local-credentials lock first, then the configuration lock;
// neither is held while waiting for the network except the former.
#pragma once

#include <expected>
#include <string>

#include "commands/host.h"
#include "commands/records.h"
#include "managed_state.h"
#include "platform/async_runtime.h"

namespace vorn::commands {

inline constexpr const char* kLocalCredentialsFeature = "local-credentials";

platform::Task<void> reset_ui(CommandHost& host, ConfigState& config,
                              LocalCredentialsState& credentials, ResetUI input);

platform::Task<std::expected<GetLocalCredentialsOutput, std::string>> get_local_credentials(
    CommandHost& host, ConfigState& config, LocalCredentialsState& credentials,
    GetLocalCredentialsInput input);

}  // namespace vorn::commands
