// `launch_portal`: the local interface hands the main window over to a
// profile's monitor.
//
//   auto r = co_await vorn::commands::launch_portal(host, input, config, handler, credentials);
//   if (!r) answer_error(r.error());        // "Invalid Command", "Invalid Morvane Cloud URL", ...
//
// In this order it refuses unless the main window still shows the local
// interface and the URL is a monitor's; lets the monitor's host call the
// commands; for a local profile proves that the default credentials chain
// yields credentials and keeps the chain; records the profile in the run
// state; moves the profile's channel to this instance (or hands the launch to
// the instance that serves it, which ends this process); checks that the
// monitor host answers within 5 seconds; prepares the system-browser sign-in;
// and replaces the page's location with the monitor. No lock is held while
// it waits on the network.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/credentials_chain.h"
#include "commands/host.h"
#include "commands/records.h"
#include "managed_state.h"
#include "platform/async_runtime.h"
#include "utils/url.h"

namespace vorn::commands {

inline constexpr std::chrono::seconds kLaunchProbeTimeout{5};
inline constexpr std::string_view kInvalidCommand = "Invalid Command";

// True when the main window shows the embedded interface: the asset scheme,
// the asset host, or "localhost".
bool shows_local_interface(std::string_view window_url);

// The monitor's host (https only) and the hosts "download-output" and
// "download-file" may call the commands from the main window; every call
// grants all three again.
void grant_monitor_ipc_access(CommandHost& host, const std::string& monitor_host);

// 64 characters of A-Z, a-z and 0-9 from the system's random source.
std::string new_pkce_code_verifier();

// `url` with its whole query replaced by the one pair yvbProfile=<profile>,
// form-encoded.
Url with_profile_query(const Url& url, std::string_view profile);

platform::Task<std::expected<void, std::string>> launch_portal(
    std::shared_ptr<CommandHost> host, LaunchPortalInput input, std::shared_ptr<ConfigState> config,
    std::shared_ptr<HandlerState> handler, std::shared_ptr<LocalCredentialsState> credentials);

}  // namespace vorn::commands
