// The signed update check and install flow that runs after every sign-in.
//
//   // the sign-in event's thread (never a runtime worker):
//   vorn::run_update_check(app, payload);
//   // or, inside a task:
//   co_await vorn::check_and_install_update(app, profile, base, region);
//
// The flow signs a GET of the update URL with the profile's stored
// credentials, asks the framework's updater, offers a newer release in the
// main window, and installs it only after the user's yes in that dialog.
// Every failure ends in one log line and one telemetry event; nothing is
// retried before the next sign-in. The signed request is sent only to an
// https URL on the host of the profile's management endpoint or monitor
// session URL.
//
// The release's public key (base64 of the minisign public key file) is the
// application context's key, else the build setting MORVANE_UPDATER_PUBLIC_KEY;
// a test build takes MORVANE_TEST_UPDATER_PUBLIC_KEY before both (test_hooks.h).
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records.h"  // SetCredentialsEventPayload
#include "credentials.h"
#include "framework/app.h"
#include "framework/updater.h"
#include "platform/async_runtime.h"

namespace vorn {

inline constexpr const char* kUpdateAvailableNotice = "qvlt-update-available";
inline constexpr const char* kUpdateReportPrefix = "authenticated_check_for_updates.";
extern const char* const kDefaultUpdaterPublicKey;

struct SignedUpdateHeaders {
  std::string authorization;
  std::string security_token;
  std::string date;
};

// "{base}applications/morvane-cloud-monitor/version/linux/x86_64/{version}";
// the base is used verbatim.
std::string update_url(std::string_view base, std::string_view version);

// Whether the update URL, as it will be requested, may receive the signed
// request: https, and the host (and port) of the management endpoint or
// monitor session URL of `monitor_url`. The URL is checked, not the base: a
// base without its final "/" runs into the path and makes another host.
std::expected<void, std::string> check_update_url(std::string_view url,
                                                  const std::optional<std::string>& monitor_url);

platform::Task<std::expected<SignedUpdateHeaders, std::string>> signed_update_headers(
    std::string url, CredentialProcessOutput credentials, std::string region);

void report_update_credentials_error();
void report_update_request_error(const std::string& url, const std::string& error);
void report_update_base_error(const std::string& url, const std::string& error);
void report_update_check_error(const std::string& url, const framework::UpdaterError& error);
void report_update_install_error(const std::string& url, const std::string& latest_version,
                                 const framework::UpdaterError& error,
                                 const std::string& response_timestamp,
                                 const std::string& download_timestamp);
// "2026-01-02 03:04:05.120 UTC"; the fraction only when not zero.
std::string update_timestamp(std::chrono::system_clock::time_point t);

// Whether an install can work: a file can be made in the program folder
// and a new entry beside it. Leaves nothing behind.
bool is_install_folder_writable();
bool is_install_folder_writable(const std::filesystem::path& program_folder);

// Blocks until answered; true for the first button ("Yes").
bool ask_install_update(framework::App& app, const framework::Window& main,
                        const std::string& app_name, const std::string& current_version,
                        const std::string& latest_version);
bool ask_restart(framework::App& app, const framework::Window& main);

nlohmann::ordered_json update_available_payload(const std::string& current_version,
                                                const std::string& latest_version,
                                                bool automatic_install_failed);
void emit_update_available(const framework::Window& main, const std::string& current_version,
                           const std::string& latest_version, bool automatic_install_failed);

// The framework updater's requests, over the program's HTTP client: a
// saved release keeps the client's free-space reserve.
framework::UpdateTransport http_transport();

// What a run may use in place of the real program's surroundings.
struct UpdateFlowOptions {
  std::optional<std::filesystem::path> install_dir;      // default: the executable's folder
  std::optional<std::filesystem::path> credentials_dir;  // default: the local data folder
  std::function<void()> restart;                         // default: restart_app_from_task
};

// The public key the release must be signed with (see above).
std::string updater_public_key(const framework::App& app);

platform::Task<void> check_and_install_update(framework::App& app, std::string profile_name,
                                              std::string update_url_base, std::string region,
                                              UpdateFlowOptions options = {});
// Plain threads: runs the flow on the async runtime and waits for its end.
void run_update_check(framework::App& app, const commands::SetCredentialsEventPayload& payload,
                      UpdateFlowOptions options = {});

}  // namespace vorn
