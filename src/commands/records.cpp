#include "commands/records.h"

#include <array>

#include <fmt/format.h>
#include <ozm_credential_types/secret.h>

#include "utils/strict_json.h"
#include "platform/text.h"

namespace vorn::commands {
namespace {

using json = nlohmann::json;

std::string_view expected_of(FieldType t) {
  switch (t) {
    case FieldType::Bool:
    case FieldType::OptionalBool:
      return "a boolean";
    case FieldType::String:
      return "a string";
    case FieldType::Unit:
      return "unit";
  }
  return "";
}

bool fits(FieldType t, const json& v) {
  switch (t) {
    case FieldType::Bool:
      return v.is_boolean();
    case FieldType::String:
      return v.is_string();
    case FieldType::OptionalBool:
      return v.is_boolean() || v.is_null();
    case FieldType::Unit:
      return v.is_null();
  }
  return false;
}

std::string struct_with(const RecordDesc& d) {
  return fmt::format("struct {} with {} element{}", d.name, d.fields.size(),
                     d.fields.size() == 1 ? "" : "s");
}

const json* present(const FieldDesc& f, const json& v) {
  // An optional field given as null is none, like an absent one.
  if (f.presence == Presence::Optional && v.is_null()) return nullptr;
  if (f.type == FieldType::Unit) return nullptr;
  return &v;
}

}  // namespace

std::string unexpected_text(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float: {
      std::string n = fmt::format("{}", v.get<double>());
      if (n.find_first_of(".eEn") == std::string::npos) n += ".0";
      return fmt::format("floating point `{}`", n);
    }
    case json::value_t::string:
      return "string " + platform::debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unknown value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected_text(found), expected);
}

std::expected<std::vector<const json*>, std::string> decode_fields(const RecordDesc& desc,
                                                                   const json& value) {
  std::vector<const json*> out(desc.fields.size(), nullptr);
  if (value.is_object()) {
    // Wrong types first, then the first missing required field, both in
    // field order (the object's own key order is not kept by the reader).
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const FieldDesc& f = desc.fields[i];
      auto it = value.find(f.key);
      if (it == value.end()) continue;
      if (!fits(f.type, *it)) return std::unexpected(invalid_type(*it, expected_of(f.type)));
      out[i] = present(f, *it);
    }
    for (const FieldDesc& f : desc.fields)
      if (f.presence == Presence::Required && !value.contains(f.key))
        return std::unexpected(fmt::format("missing field `{}`", f.key));
    return out;
  }
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const FieldDesc& f = desc.fields[i];
      if (i >= n) {
        if (f.presence != Presence::Defaulted)
          return std::unexpected(
              fmt::format("invalid length {}, expected {}", n, struct_with(desc)));
        continue;
      }
      const json& v = value[i];
      if (!fits(f.type, v)) return std::unexpected(invalid_type(v, expected_of(f.type)));
      out[i] = present(f, v);
    }
    if (n > desc.fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
    return out;
  }
  return std::unexpected(invalid_type(value, fmt::format("struct {}", desc.name)));
}

std::expected<bool, std::string> read_bool(const json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::string, std::string> read_string(const json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<SetCredentialsEventPayload, std::string> read_set_credentials_event_payload(
    std::string_view text) {
  auto j = parse_strict_json(text, [](const JsonKeyPath& path) { return path.empty(); });
  if (!j) return std::unexpected(j.error());
  return read_record<SetCredentialsEventPayload>(*j);
}

// ---- the record tables -------------------------------------------------------

namespace {
void set(bool& m, const json* v) {
  if (v) m = v->get<bool>();
}
void set(std::string& m, const json* v) {
  if (v) m = v->get<std::string>();
}
void set(std::optional<bool>& m, const json* v) {
  if (v) m = v->get<bool>();
}
void set(ozm_credential_types::Secret& m, const json* v) {
  if (v) m = ozm_credential_types::Secret(v->get_ref<const std::string&>());
}
constexpr auto B = FieldType::Bool;
constexpr auto S = FieldType::String;
constexpr auto Req = Presence::Required;
constexpr auto Def = Presence::Defaulted;
}  // namespace

#define VORN_RECORD(R, ...)                              \
  const RecordDesc& Record<R>::desc() {                  \
    static constexpr FieldDesc fields[] = {__VA_ARGS__}; \
    static const RecordDesc d{#R, fields};               \
    return d;                                            \
  }
#define VORN_EMPTY_RECORD(R)            \
  const RecordDesc& Record<R>::desc() { \
    static const RecordDesc d{#R, {}};  \
    return d;                           \
  }                                     \
  void Record<R>::assign(R&, const std::vector<const json*>&) {}

VORN_RECORD(ResetUI, {"credsExpired", B, Req})
void Record<ResetUI>::assign(ResetUI& r, const std::vector<const json*>& f) {
  set(r.credsExpired, f[0]);
}

VORN_RECORD(ValidateStudio, {"url", S, Def})
void Record<ValidateStudio>::assign(ValidateStudio& r, const std::vector<const json*>& f) {
  set(r.url, f[0]);
}

VORN_RECORD(IsURLTrusted, {"url", S, Def})
void Record<IsURLTrusted>::assign(IsURLTrusted& r, const std::vector<const json*>& f) {
  set(r.url, f[0]);
}

VORN_RECORD(Download, {"url", S, Def})
void Record<Download>::assign(Download& r, const std::vector<const json*>& f) {
  set(r.url, f[0]);
}

VORN_RECORD(OpenFolder, {"path", S, Def})
void Record<OpenFolder>::assign(OpenFolder& r, const std::vector<const json*>& f) {
  set(r.path, f[0]);
}

VORN_RECORD(SaveLog, {"content", S, Def}, {"filename", S, Def})
void Record<SaveLog>::assign(SaveLog& r, const std::vector<const json*>& f) {
  set(r.content, f[0]);
  set(r.filename, f[1]);
}

VORN_RECORD(StartAnimation, {"playStartAnimation", B, Def})
void Record<StartAnimation>::assign(StartAnimation& r, const std::vector<const json*>& f) {
  set(r.playStartAnimation, f[0]);
}

VORN_RECORD(GetQVLTConfig, {"placeholder", FieldType::Unit, Presence::Optional})
void Record<GetQVLTConfig>::assign(GetQVLTConfig&, const std::vector<const json*>&) {}

VORN_RECORD(ProfileSettings, {"profileName", S, Req}, {"isAutoLogin", B, Req},
            {"isDefaultMorvaneProfile", B, Req})
void Record<ProfileSettings>::assign(ProfileSettings& r, const std::vector<const json*>& f) {
  set(r.profileName, f[0]);
  set(r.isAutoLogin, f[1]);
  set(r.isDefaultMorvaneProfile, f[2]);
}

VORN_RECORD(ApplicationSettings, {"enableTelemetry", B, Req}, {"enableUpdates", B, Req},
            {"enableJobdownloadOverwriteFiles", B, Req}, {"preferredLocale", S, Req})
void Record<ApplicationSettings>::assign(ApplicationSettings& r,
                                         const std::vector<const json*>& f) {
  set(r.enableTelemetry, f[0]);
  set(r.enableUpdates, f[1]);
  set(r.enableJobdownloadOverwriteFiles, f[2]);
  set(r.preferredLocale, f[3]);
}

VORN_RECORD(LaunchPortalInput, {"url", S, Req}, {"profileName", S, Req},
            {"useAsDefaultMorvaneProfile", FieldType::OptionalBool, Presence::Optional},
            {"profileIsLocal", B, Req})
void Record<LaunchPortalInput>::assign(LaunchPortalInput& r, const std::vector<const json*>& f) {
  set(r.url, f[0]);
  set(r.profileName, f[1]);
  set(r.useAsDefaultMorvaneProfile, f[2]);
  set(r.profileIsLocal, f[3]);
}

VORN_RECORD(SetCredentialsInput, {"monitorId", S, Def}, {"subdomain", S, Def},
            {"monitorUrl", S, Def}, {"accessKey", S, Def}, {"secretKey", S, Def},
            {"sessionToken", S, Def}, {"region", S, Def}, {"expiration", S, Def},
            {"userId", S, Def}, {"identityStoreId", S, Def}, {"monitorApiUrlBase", S, Def},
            {"extraVar", S, Def})
void Record<SetCredentialsInput>::assign(SetCredentialsInput& r,
                                         const std::vector<const json*>& f) {
  set(r.monitorId, f[0]);
  set(r.subdomain, f[1]);
  set(r.monitorUrl, f[2]);
  set(r.accessKey, f[3]);
  set(r.secretKey, f[4]);
  set(r.sessionToken, f[5]);
  set(r.region, f[6]);
  set(r.expiration, f[7]);
  set(r.userId, f[8]);
  set(r.identityStoreId, f[9]);
  set(r.monitorApiUrlBase, f[10]);
  set(r.extraVar, f[11]);
}

VORN_EMPTY_RECORD(GetLocalCredentialsInput)
VORN_EMPTY_RECORD(LogoutAndClearDataInput)

VORN_RECORD(SetCredentialsEventPayload, {"profile_name", S, Req}, {"update_url_base", S, Req},
            {"region", S, Req})
void Record<SetCredentialsEventPayload>::assign(SetCredentialsEventPayload& r,
                                                const std::vector<const json*>& f) {
  set(r.profile_name, f[0]);
  set(r.update_url_base, f[1]);
  set(r.region, f[2]);
}

#undef VORN_RECORD
#undef VORN_EMPTY_RECORD

// ---- writers ---------------------------------------------------------------

namespace {
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const NetworkStatus& r) {
  nlohmann::ordered_json j;
  j["status"] = r.status;
  j["url"] = r.url;
  return j;
}

nlohmann::ordered_json to_json(const OZMCredentials& r) {
  nlohmann::ordered_json j;
  j["accessKeyId"] = r.accessKeyId.expose_secret();
  j["secretAccessKey"] = r.secretAccessKey.expose_secret();
  j["sessionToken"] = r.sessionToken ? nlohmann::ordered_json(r.sessionToken->expose_secret())
                                     : nlohmann::ordered_json(nullptr);
  j["expiration"] = or_null(r.expiration);
  return j;
}

nlohmann::ordered_json to_json(const GetLocalCredentialsOutput& r) {
  nlohmann::ordered_json j;
  j["credentials"] = to_json(r.credentials);
  return j;
}

nlohmann::ordered_json to_json(const DownloadEvent& r) {
  nlohmann::ordered_json j;
  j["downloadId"] = r.downloadId;
  j["url"] = r.url;
  j["downloadLocation"] = r.downloadLocation;
  j["sizeInBytes"] = r.sizeInBytes;
  j["error"] = r.error;
  return j;
}

nlohmann::ordered_json to_json(const ConfigWriteErrorPayload& r) {
  nlohmann::ordered_json j;
  j["error"] = r.error;
  j["path"] = r.path;
  return j;
}

nlohmann::ordered_json to_json(const SetCredentialsEventPayload& r) {
  nlohmann::ordered_json j;
  j["profile_name"] = r.profile_name;
  j["update_url_base"] = r.update_url_base;
  j["region"] = r.region;
  return j;
}

nlohmann::ordered_json to_json(const LocaleChangedPayload& r) {
  nlohmann::ordered_json j;
  j["locale"] = r.locale;
  return j;
}

std::string compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string debug_string(const DownloadEvent& r) {
  return fmt::format(
      "DownloadEvent {{ download_id: {}, url: {}, download_location: {}, size_in_bytes: {}, error: "
      "{} }}",
      platform::debug_quoted(r.downloadId), platform::debug_quoted(r.url),
      platform::debug_quoted(r.downloadLocation), r.sizeInBytes, platform::debug_quoted(r.error));
}

std::string debug_string(const LaunchPortalInput& r) {
  std::string use = r.useAsDefaultMorvaneProfile
                        ? fmt::format("Some({})", *r.useAsDefaultMorvaneProfile)
                        : "None";
  return fmt::format(
      "LaunchPortalInput {{ url: {}, profile_name: {}, use_as_default_morvane_profile: {}, "
      "profile_is_local: {} }}",
      platform::debug_quoted(r.url), platform::debug_quoted(r.profileName), use, r.profileIsLocal);
}

}  // namespace vorn::commands
