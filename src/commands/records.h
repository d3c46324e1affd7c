// The JSON records between the pages and the webview commands: the argument
// records a page sends (read leniently, by one table per record), and the
// result records and event payloads the program writes (every key, in
// declaration order, absent values as null).
//
//   auto r = vorn::commands::read_record<ResetUI>(args["input"]);
//   if (!r) return r.error();          // "missing field `credsExpired`"
//   nlohmann::ordered_json j = vorn::commands::to_json(output);
//   std::string text = vorn::commands::compact(j);   // for event payloads
//
// A record is an object (unknown keys ignored, defaults for absent keys) or
// an array of the values in field order. Error texts:
//   "missing field `credsExpired`", "duplicate field `region`",
//   "invalid type: integer `5`, expected a string",
//   "invalid length 0, expected struct ResetUI with 1 element",
//   "invalid length 3, expected fewer elements in array".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>
#include <ozm_credential_types/secret.h>

#include "commands/trusted_url.h"  // IsURLTrusted

namespace vorn::commands {

// ---- argument records ------------------------------------------------------

struct ResetUI {
  bool credsExpired = false;
};
struct ValidateStudio {
  std::string url;
};
struct Download {
  std::string url;
};
struct OpenFolder {
  std::string path;
};
struct SaveLog {
  std::string content;
  std::string filename;
};
struct StartAnimation {
  bool playStartAnimation = false;
};
struct GetQVLTConfig {};
struct ProfileSettings {
  std::string profileName;
  bool isAutoLogin = false;
  bool isDefaultMorvaneProfile = false;
};
struct ApplicationSettings {
  bool enableTelemetry = false;
  bool enableUpdates = false;
  bool enableJobdownloadOverwriteFiles = false;
  std::string preferredLocale;
};
struct LaunchPortalInput {
  std::string url;
  std::string profileName;
  std::optional<bool> useAsDefaultMorvaneProfile;
  bool profileIsLocal = false;
};
struct SetCredentialsInput {
  std::string monitorId;
  std::string subdomain;
  std::string monitorUrl;
  ozm_credential_types::Secret accessKey;
  ozm_credential_types::Secret secretKey;
  ozm_credential_types::Secret sessionToken;
  std::string region;
  std::string expiration;
  std::string userId;
  std::string identityStoreId;
  std::string monitorApiUrlBase;
  std::string extraVar;
};
// What a sign-in hands the update check, as the event's payload.
inline constexpr const char* kSetCredentialsEvent = "set-credentials-event";
struct SetCredentialsEventPayload {
  std::string profile_name;
  std::string update_url_base;
  std::string region;
};
struct GetLocalCredentialsInput {};
struct LogoutAndClearDataInput {};

// ---- the table every record is read by --------------------------------------

enum class FieldType {
  Bool,          // JSON true or false
  String,        // a JSON string
  OptionalBool,  // true, false or null
  Unit,          // null only
};
enum class Presence {
  Required,
  Defaulted,  // absent: the member keeps its default
  Optional,   // absent or null: none; required in the array form
};

struct FieldDesc {
  std::string_view key;
  FieldType type;
  Presence presence;
};

struct RecordDesc {
  std::string_view name;
  std::span<const FieldDesc> fields;
};

// Checks `value` against the table; on success one entry per field, null
// when the field takes its default or is none.
std::expected<std::vector<const nlohmann::json*>, std::string> decode_fields(
    const RecordDesc& desc, const nlohmann::json& value);

// The "found" part of a type error: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string unexpected_text(const nlohmann::json& value);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

template <class R>
struct Record;  // specialised per record below: `desc` and `assign`

template <class R>
std::expected<R, std::string> read_record(const nlohmann::json& value) {
  auto fields = decode_fields(Record<R>::desc(), value);
  if (!fields) return std::unexpected(std::move(fields.error()));
  R record;
  Record<R>::assign(record, *fields);
  return record;
}

// Plain arguments: `autoLogin` and `profileName`.
std::expected<bool, std::string> read_bool(const nlohmann::json& value);
std::expected<std::string, std::string> read_string(const nlohmann::json& value);

// The sign-in event's payload read from its JSON text: as a record, but a
// key given twice at the top level is "duplicate field `<key>`". The one
// reader of the event, for its listener too.
std::expected<SetCredentialsEventPayload, std::string> read_set_credentials_event_payload(
    std::string_view text);

#define VORN_DECLARE_RECORD(R)                                                  \
  template <>                                                                   \
  struct Record<R> {                                                            \
    static const RecordDesc& desc();                                            \
    static void assign(R& r, const std::vector<const nlohmann::json*>& fields); \
  };
VORN_DECLARE_RECORD(ResetUI)
VORN_DECLARE_RECORD(ValidateStudio)
VORN_DECLARE_RECORD(IsURLTrusted)
VORN_DECLARE_RECORD(Download)
VORN_DECLARE_RECORD(OpenFolder)
VORN_DECLARE_RECORD(SaveLog)
VORN_DECLARE_RECORD(StartAnimation)
VORN_DECLARE_RECORD(GetQVLTConfig)
VORN_DECLARE_RECORD(ProfileSettings)
VORN_DECLARE_RECORD(ApplicationSettings)
VORN_DECLARE_RECORD(LaunchPortalInput)
VORN_DECLARE_RECORD(SetCredentialsInput)
VORN_DECLARE_RECORD(GetLocalCredentialsInput)
VORN_DECLARE_RECORD(LogoutAndClearDataInput)
VORN_DECLARE_RECORD(SetCredentialsEventPayload)
#undef VORN_DECLARE_RECORD

// ---- result records and event payloads --------------------------------------

struct NetworkStatus {
  std::string status;  // "online" or "offline"
  std::string url;
};
struct OZMCredentials {
  ozm_credential_types::Secret accessKeyId;
  ozm_credential_types::Secret secretAccessKey;
  std::optional<ozm_credential_types::Secret> sessionToken;
  std::optional<std::uint64_t> expiration;  // milliseconds since the Unix epoch
};
struct GetLocalCredentialsOutput {
  OZMCredentials credentials;
};
struct DownloadEvent {
  std::string downloadId;
  std::string url;
  std::string downloadLocation;
  std::int32_t sizeInBytes = 0;
  std::string error;
};
struct ConfigWriteErrorPayload {
  std::string error;
  std::string path;
};
struct LocaleChangedPayload {
  std::string locale;
};

nlohmann::ordered_json to_json(const NetworkStatus& r);
nlohmann::ordered_json to_json(const OZMCredentials& r);
nlohmann::ordered_json to_json(const GetLocalCredentialsOutput& r);
nlohmann::ordered_json to_json(const DownloadEvent& r);
nlohmann::ordered_json to_json(const ConfigWriteErrorPayload& r);
nlohmann::ordered_json to_json(const SetCredentialsEventPayload& r);
nlohmann::ordered_json to_json(const LocaleChangedPayload& r);

// Compact JSON text; bytes that are not UTF-8 become U+FFFD.
std::string compact(const nlohmann::ordered_json& j);

// The log form: `DownloadEvent { download_id: "...", url: "...", ... }`,
// `LaunchPortalInput { url: "...", ..., use_as_default_morvane_profile: Some(true), ... }`.
std::string debug_string(const DownloadEvent& r);
std::string debug_string(const LaunchPortalInput& r);

}  // namespace vorn::commands
