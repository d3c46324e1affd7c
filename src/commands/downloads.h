// The webview's file commands: `download` fetches an https URL into the
// user's download folder, `save_log` writes a text the page hands over into
// the same folder. Neither overwrites a file: a taken name becomes
// report(1).pdf, report(2).pdf, ... Progress goes to the window "main" as
// "download-started", "download-saving", then "download-complete" or
// "download-failed", each with the call's whole DownloadEvent record; the
// command itself always succeeds.
//
//   auto emit = vorn::commands::host_emitter(host);           // or main_window_emitter(app)
//   Download file{.url = "https://host/report.pdf"};   // named: the coroutine rule
//   co_await vorn::commands::download(emit, std::move(file));
//   SaveLog log{.content = text, .filename = "monitor.log"};
//   co_await vorn::commands::save_log(emit, std::move(log));
//
// A download streams into a hidden file beside its target and takes its
// name only when the body arrived whole, so an interrupted transfer leaves
// nothing under the final name.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/host.h"
#include "commands/records.h"
#include "platform/async_runtime.h"
#include "net/http_client.h"

namespace framework {
class App;
}

namespace vorn::commands {

// Where the call's events go: the window "main" only. A lost event is ignored.
using DownloadEmitter =
    std::function<void(const std::string& event, const nlohmann::ordered_json& payload)>;
DownloadEmitter main_window_emitter(framework::App& app);
DownloadEmitter host_emitter(std::shared_ptr<CommandHost> host);

// 20 characters of A-Z, a-z, 0-9.
std::string new_download_id();

platform::Task<void> download(DownloadEmitter emit, Download input,
                              net::TransferLimits limits = {});
platform::Task<void> save_log(DownloadEmitter emit, SaveLog input);

}  // namespace vorn::commands
