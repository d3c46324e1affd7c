// The built-in updater: asks an endpoint for the release manifest, compares
// versions, downloads the release archive for this platform, checks its
// minisign signature and installs it by swapping the program folder.
//
//   framework::UpdaterSettings s{.current_version = "1.1.7", .public_key = key_b64,
//                                .install_dir = "/opt/morvane"};
//   framework::Updater up(s, transport, events);        // transport: see UpdateTransport
//   up.set_endpoints({url});
//   up.add_header("authorization", value);
//   up.set_timeout(std::chrono::seconds(120));
//   auto r = up.check();                                 // blocking; plain threads
//   if (!r) { if (r.error().kind == framework::UpdaterError::Kind::UpToDate) ...; }
//   else if (r->should_update) { r->add_header(...); auto done = r->download_and_install(); }
//
// Nothing here starts an install by itself: the updater never listens for a
// page's request to install; only the caller's `download_and_install` does.
// Endpoints are requested exactly as given (no decoding, no placeholders).
//
// Release manifest (JSON):
//   {"version": "1.2.0", "notes": "...", "pub_date": "2026-01-02T03:04:05Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../release.tar.gz",
//                                   "signature": "<base64 of the .minisig file>"}}}
// The release archive (tar, optionally compressed) holds the program folder's
// contents at its root, or inside one top folder (`name-1.2.0/...`).
//
// Events to the windows (payloads are JSON objects):
//   "updater-update-available"  {version, date, body}
//   "updater-update-status"     {status: PENDING|DOWNLOADED|DONE|UPTODATE|ERROR, error?}
//   "updater-download-progress" {chunkLength, contentLength|null}: the bytes
//       since the last one; together they add up to the whole download
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace framework {

inline constexpr const char* kUpdaterPlatformKey = "linux-x86_64";
inline constexpr const char* kUpdateAvailableEvent = "updater-update-available";
inline constexpr const char* kUpdateStatusEvent = "updater-update-status";
inline constexpr const char* kDownloadProgressEvent = "updater-download-progress";

struct UpdaterError {
  enum class Kind {
    UpToDate,   // the endpoint answered 204 No Content
    Json,       // a success answer that is not a release manifest
    Network,    // the exchange failed
    Status,     // a status that is neither success nor 204
    Platform,   // no entry for this platform
    Version,    // a version that is not semantic
    Signature,  // missing, malformed or not matching
    Download,
    Install,
    NoEndpoint,
    InvalidHeader,
  };
  Kind kind = Kind::Network;
  std::string text;
  std::string message() const { return text; }
  // The kind with its contents: `Status("403 Forbidden")`.
  std::string debug() const;
};
std::string_view kind_name(UpdaterError::Kind k);

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers after '-'
  std::string build;             // after '+', not compared
  std::string str() const;
};
// "1.2.3", "v1.2.3-rc.1+abc"; a leading 'v' is allowed.
std::expected<SemVer, UpdaterError> parse_semver(std::string_view text);
// Precedence of semantic versioning: build metadata ignored.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

struct PlatformRelease {
  std::string url;
  std::string signature;
};
struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformRelease> platforms;
};
std::expected<ReleaseManifest, UpdaterError> parse_release_manifest(std::string_view json_text);

// `public_key_b64`: base64 of the two-line minisign public key file;
// `signature_b64`: base64 of the four-line .minisig file. Both the
// signature of the data (plain or pre-hashed "ED") and the global signature
// over the trusted comment must hold, under the key's id.
std::expected<void, UpdaterError> verify_minisign(std::string_view data,
                                                  std::string_view signature_b64,
                                                  std::string_view public_key_b64);

struct UpdateHttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds timeout{0};  // 0: none
  // Signed headers must not follow a redirect anywhere.
  bool follow_redirects = true;
  // Called as the body arrives: bytes so far, total when known.
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_progress;
  // A 2xx body goes into this file instead of `body` (other answers stay in
  // memory); it holds at most `max_saved` bytes, a body in memory at most
  // `max_body`: past either the exchange fails. None: no limit.
  std::optional<std::filesystem::path> save_to;
  std::optional<std::uint64_t> max_body;
  std::optional<std::uint64_t> max_saved;
};
struct UpdateHttpResponse {
  int status = 0;
  std::string body;  // empty when saved to `save_to`
};

// The check's manifest and an error page are small; a release is a few
// dozen MB.
inline constexpr std::uint64_t kUpdateManifestLimit = 1024 * 1024;
inline constexpr std::uint64_t kUpdateErrorAnswerLimit = 64 * 1024;
inline constexpr std::uint64_t kUpdateArchiveLimit = 512 * 1024 * 1024;
// Progress events are gathered: at most one per this interval, each with
// the bytes since the one before, and the rest when the body is in.
inline constexpr std::chrono::milliseconds kDownloadProgressInterval{100};
// Sends one GET and waits; the error text of a failed exchange.
using UpdateTransport =
    std::function<std::expected<UpdateHttpResponse, std::string>(const UpdateHttpRequest&)>;
using UpdateEventSink =
    std::function<void(const std::string& event, const nlohmann::json& payload)>;

// What a program folder must hold before it replaces the running one: each
// of `executables` as a regular file with its run bit, each of `files` as a
// regular file; names relative to the folder.
struct InstallRequirements {
  std::vector<std::string> executables;
  std::vector<std::string> files;
};

struct UpdaterSettings {
  std::string current_version;
  std::string public_key;             // base64 of the minisign public key file
  std::filesystem::path install_dir;  // the program folder that an install replaces
  InstallRequirements requirements;
  std::string platform_key = kUpdaterPlatformKey;
  std::string user_agent = "morvane-updater/1";
  bool events = true;
};

// "403 Forbidden"; the number alone for a code without a known phrase.
std::string status_text(int status);

class UpdateResponse {
 public:
  bool should_update = false;
  std::string current_version;  // as the settings gave it, normalised
  std::string latest_version;
  std::optional<std::string> date;
  std::string notes;
  std::string download_url;
  std::string signature;

  // For the download request only.
  std::expected<void, UpdaterError> add_header(std::string name, std::string value);
  // Download, verify and install; sends its status and progress events.
  std::expected<void, UpdaterError> download_and_install();

 private:
  friend class Updater;
  UpdaterSettings settings_;
  UpdateTransport transport_;
  UpdateEventSink events_;
  std::chrono::milliseconds timeout_{0};
  std::vector<std::pair<std::string, std::string>> headers_;
  std::expected<void, UpdaterError> install(std::string_view archive);
  void emit(const std::string& event, const nlohmann::json& payload) const;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, UpdateTransport transport, UpdateEventSink events = {});
  void set_endpoints(std::vector<std::string> endpoints) { endpoints_ = std::move(endpoints); }
  // Names must be tokens and values free of control characters other than tab.
  std::expected<void, UpdaterError> add_header(std::string name, std::string value);
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }
  // The first endpoint that answers decides; blocking.
  std::expected<UpdateResponse, UpdaterError> check();

 private:
  std::expected<UpdateResponse, UpdaterError> check_one(const std::string& url);
  void emit(const std::string& event, const nlohmann::json& payload) const;
  UpdaterSettings settings_;
  UpdateTransport transport_;
  UpdateEventSink events_;
  std::vector<std::string> endpoints_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::chrono::milliseconds timeout_{0};
};

// Unpacks `archive` into a staging folder beside `install_dir`, then swaps
// it into place; the old folder is removed. An archive whose entries all
// sit under one top folder gives that folder's contents. The unpacked tree
// must meet `requirements`. Only files, folders and links come in, without
// setuid, setgid or sticky bits. Entries with absolute paths or "..", links
// whose target leaves the folder (followed through link entries) or passes
// through a link entry, more than 20000 entries or more than 384 MiB are
// refused; on any failure the staged tree is removed and the program
// folder is left as it was.
std::expected<void, UpdaterError> install_release_archive(
    std::string_view archive, const std::filesystem::path& install_dir,
    const InstallRequirements& requirements = {});

}  // namespace framework
