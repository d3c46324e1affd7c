// Small helpers of the webview commands: moving the single-instance channel
// to the profile a launch opens, and naming downloaded files.
//
//   std::scoped_lock lock(config_state->lock, handler_state->lock);   // both held by the launch
//   vorn::switch_ipc_listener(app, handler_state->value, config_state->value, "alpha");  // may end the process
//
//   if (!vorn::is_valid_download_url(url)) return "invalid URL";
//   std::string name = vorn::download_file_name(url);           // "report.txt"
//   vorn::numbered_file_name("report.txt", 2);                   // "report(2).txt"
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config.h"
#include "protocol.h"

namespace framework {
class App;
}

namespace vorn {

// Stops this instance's listener, hands the launch to another instance that
// serves `profile` (this process then ends with status 0, without the
// telemetry shutdown), or else listens for `profile`. A failed start is
// logged and sent as a telemetry error; the launch goes on without a listener.
void switch_ipc_listener(framework::App& app, protocol::IPCProtocolHandler& handler,
                         const AggregateConfig& config, const std::string& profile);
void switch_ipc_listener(std::shared_ptr<protocol::ServingApp> app,
                         protocol::IPCProtocolHandler& handler, const AggregateConfig& config,
                         const std::string& profile);

// An https URL with a host and a path that is more than slashes.
bool is_valid_download_url(std::string_view text);
// The last piece of the URL's path ("" when it ends with "/").
std::string download_file_name(std::string_view url);
// n before the last extension: report(1).txt, archive.tar(2).gz, notes(3).
std::string numbered_file_name(std::string_view name, std::int32_t n);
// The text without any `c`.
std::string replace_str(std::string_view text, char c);

}  // namespace vorn
