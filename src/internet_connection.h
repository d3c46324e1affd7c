// Whether the monitor's host can still be reached, and the periodic check
// that swaps the main window to the offline page and back.
//
//   auto r = co_await vorn::probe_url("studio.example.com", 5s);   // inside a task
//   vorn::start_internet_check(app, host);   // once, after the main window exists
//
// A probe is one HEAD request to "https://<host>". Unreachable means no
// answer within the time-out, a failed name lookup, or a refused or
// unreachable connection; any HTTP answer and a TLS failure mean reachable.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/host.h"
#include "commands/records.h"
#include "config.h"
#include "framework/app.h"
#include "managed_state.h"
#include "platform/async_runtime.h"
#include "net/http_client.h"
#include "utils/url_utilities.h"

namespace vorn {

inline constexpr std::chrono::seconds kInternetCheckPeriod{10};
inline constexpr std::chrono::seconds kInternetCheckTimeout{5};
inline constexpr std::chrono::seconds kNetworkStatusTimeout{1};

struct ProbeError {
  std::string text;  // "Connection failed", or why the request could not be formed
  const std::string& message() const { return text; }
};

// The one client of every probe, built on first use.
net::HttpClient& probe_client();

// What an exchange that ended within the time-out says about the host.
bool counts_as_reachable(const net::HttpResult& result);

platform::Task<std::expected<void, ProbeError>> probe_url(std::string host,
                                                          std::chrono::nanoseconds timeout);

// One run of the periodic check. The titles, tray and menu follow through
// `host`, called under the configuration lock.
platform::Task<void> check_internet_connection(framework::App& app, commands::CommandHost& host);
// Every 10 s on the wall clock (:00, :10, ...), never overlapping, for the
// life of the process.
void start_internet_check(framework::App& app, std::shared_ptr<commands::CommandHost> host);

// The offline page's "try again": online with the address to show, or
// offline with "/offline". `host` re-applies the titles when the state was
// Offline; it may be null.
platform::Task<commands::NetworkStatus> check_network_status(
    std::shared_ptr<ConfigState> config, std::shared_ptr<commands::CommandHost> host);

// What the titles showed before the connection was lost (Disconnected when
// nothing was lost). Read and written under the configuration's write lock.
ConnectionState state_before_offline();

}  // namespace vorn
