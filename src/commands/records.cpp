/*
 * Turns JSON from the pages into typed records and typed results back into JSON. Reading takes two
 * passes: decode_fields checks a value against the record's table and returns one pointer per
 * field, then the record's assign copies the non-null ones into a default-constructed struct.
 * Table and assignment come from the same field list, so index i means the same field in both.
 * Writing is separate: hand-written to_json functions fix the keys and their order, and compact
 * makes the text.
 */
#include "commands/records.h"

#include <array>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>
#include <ozm_credential_types/secret.h>

#include "utils/strict_json.h"
#include "platform/text.h"

namespace vorn::commands {
namespace {

using json = nlohmann::json;

// OptionalBool shares the text of Bool, so an error for such a field does not mention that null is
// accepted too.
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

// Nothing is converted: the number 1 does not fit a Bool, nor does the string "true". Null fits
// only OptionalBool and Unit.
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

// Expects a value that has already passed fits. A null result tells the assignment to leave the
// member alone.
const json* present(const FieldDesc& f, const json& v) {
  // An optional field given as null is none, like an absent one.
  if (f.presence == Presence::Optional && v.is_null()) return nullptr;
  if (f.type == FieldType::Unit) return nullptr;
  return &v;
}

}  // namespace

// The JSON parser stores non-negative integers as unsigned and negative ones as signed, so 5 and
// -5 take different branches but read alike.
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
      // fmt prints 2.0 as "2", which would look like an integer, so it becomes "2.0". Text such as
      // "1.5" or "1e+30" is kept, and the "n" also keeps "inf" and "nan" unchanged.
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

// The returned pointers point into `value`, which must outlive them and stay unmodified until the
// fields are assigned.
std::expected<std::vector<const json*>, std::string> decode_fields(const RecordDesc& desc,
                                                                   const json& value) {
  std::vector<const json*> out(desc.fields.size(), nullptr);
  if (value.is_object()) {
    // Wrong types first, then the first missing required field, both in
    // field order (the object's own key order is not kept by the reader).
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const FieldDesc& f = desc.fields[i];
      auto it = value.find(f.key);
      // An absent key is left to the second loop, so a wrong type wins over a missing field: for
      // LaunchPortalInput, {"profileName": 5} gives "invalid type: integer `5`, expected a
      // string", although `url` is missing too.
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
    // Elements match fields by position, and each is checked before a shortage is noticed. For
    // LaunchPortalInput, two strings pass and the third field then fails with "invalid length 2,
    // expected struct LaunchPortalInput with 4 elements".
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      const FieldDesc& f = desc.fields[i];
      if (i >= n) {
        if (f.presence != Presence::Defaulted)
          return std::unexpected(
              fmt::format("invalid length {}, expected {}", n, struct_with(desc)));
        // Only Defaulted fields may be cut off at the end: for SaveLog, ["x"] sets content and
        // leaves filename empty.
        continue;
      }
      const json& v = value[i];
      if (!fits(f.type, v)) return std::unexpected(invalid_type(v, expected_of(f.type)));
      out[i] = present(f, v);
    }
    // Checked last, so a wrong type among the known fields is reported before the excess. A record
    // without fields accepts [] and refuses [1] here.
    if (n > desc.fields.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", n));
    return out;
  }
  // Null is not taken for an empty record: it gives "invalid type: null, expected struct ResetUI",
  // even where every field has a default.
  return std::unexpected(invalid_type(value, fmt::format("struct {}", desc.name)));
}

// Takes a bare value rather than a record; 1 is refused with "invalid type: integer `1`, expected
// a boolean".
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
  // Duplicates have to be caught while parsing, because a parsed object holds a single value per
  // key. The empty path stands for the top level.
  auto j = parse_strict_json(text, [](const JsonKeyPath& path) { return path.empty(); });
  if (!j) return std::unexpected(j.error());
  return read_record<SetCredentialsEventPayload>(*j);
}

// ---- the record tables -------------------------------------------------------

namespace {

// Derives the JSON type from the member's C++ type, so a table entry cannot contradict its struct.
// A member of another type stops the build at the static_assert until it gets a branch here and a
// matching `set` overload.
template <class M>
constexpr FieldType field_type_of() {
  if constexpr (std::is_same_v<M, bool>)
    return FieldType::Bool;
  else if constexpr (std::is_same_v<M, std::optional<bool>>)
    return FieldType::OptionalBool;
  else {
    static_assert(std::is_same_v<M, std::string> || std::is_same_v<M, ozm_credential_types::Secret>,
                  "a record field is a bool, a string or a secret");
    return FieldType::String;
  }
}

// The `set` overloads rely on the type check in decode_fields; get throws when the JSON type is
// wrong.
void set(bool& m, const json& v) {
  m = v.get<bool>();
}
void set(std::string& m, const json& v) {
  m = v.get<std::string>();
}
// Null must not arrive here, as get<bool> would throw. Declaring such members Presence::Optional
// ensures that, since `present` then turns null into a null pointer.
void set(std::optional<bool>& m, const json& v) {
  m = v.get<bool>();
}
void set(ozm_credential_types::Secret& m, const json& v) {
  m = ozm_credential_types::Secret(v.get_ref<const std::string&>());
}

// One field: its key, the member it fills and whether it may be left out.
// The member's type gives the JSON type.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;

  constexpr FieldDesc desc() const { return {key, field_type_of<M>(), presence}; }
  void assign(R& r, const json* v) const {
    // A null pointer keeps the value the struct was constructed with.
    if (v) set(r.*member, *v);
  }
};

// A key that only null fills; nothing receives it.
struct UnitField {
  std::string_view key;

  // Being Optional, the key may be missing from an object but not from the array form: [] for
  // GetQVLTConfig gives "invalid length 0, expected struct GetQVLTConfig with 1 element".
  constexpr FieldDesc desc() const { return {key, FieldType::Unit, Presence::Optional}; }
  template <class R>
  void assign(R&, const json*) const {}
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member, Presence presence) {
  return {key, member, presence};
}

// R is needed as a template argument though no parameter uses it. Records without fields have the
// same empty tuple type, and without R they would share one set of statics and thus the name of
// whichever was described first.
template <class R, class... F>
const RecordDesc& describe(std::string_view name, const std::tuple<F...>& fields) {
  // Built on the first call and kept; later calls ignore their arguments. The descriptor below
  // only holds a span over this array, so the array must be static too and be initialised first.
  static const std::array<FieldDesc, sizeof...(F)> descs = std::apply(
      [](const auto&... f) { return std::array<FieldDesc, sizeof...(F)>{f.desc()...}; }, fields);
  static const RecordDesc d{name, descs};
  return d;
}

template <class R, class... F>
void assign_fields(R& r, const std::tuple<F...>& fields, const std::vector<const json*>& values) {
  [[maybe_unused]] std::size_t i = 0;
  // The comma fold runs left to right, so i follows the field order. `values` needs one entry per
  // field, as decode_fields returns it; the index is not checked.
  std::apply([&](const auto&... f) { (f.assign(r, values[i++]), ...); }, fields);
}

constexpr auto Req = Presence::Required;
constexpr auto Defaulted = Presence::Defaulted;

}  // namespace

// One list per record gives both the table and the assignment, so the two
// cannot drift apart.
#define VORN_RECORD(R, ...)                                              \
  const RecordDesc& Record<R>::desc() {                                  \
    return describe<R>(#R, std::make_tuple(__VA_ARGS__));                \
  }                                                                      \
  void Record<R>::assign(R& r, const std::vector<const json*>& values) { \
    assign_fields(r, std::make_tuple(__VA_ARGS__), values);              \
  }

// The order of the fields is part of the format, because the array form is read by position:
// moving or inserting an entry changes what existing arrays mean. The struct's name appears in
// error texts through #R, so renaming a record changes those as well.
VORN_RECORD(ResetUI, field("credsExpired", &ResetUI::credsExpired, Req))
VORN_RECORD(ValidateStudio, field("url", &ValidateStudio::url, Defaulted))
VORN_RECORD(IsURLTrusted, field("url", &IsURLTrusted::url, Defaulted))
VORN_RECORD(Download, field("url", &Download::url, Defaulted))
VORN_RECORD(OpenFolder, field("path", &OpenFolder::path, Defaulted))
VORN_RECORD(SaveLog, field("content", &SaveLog::content, Defaulted),
            field("filename", &SaveLog::filename, Defaulted))
VORN_RECORD(StartAnimation,
            field("playStartAnimation", &StartAnimation::playStartAnimation, Defaulted))
VORN_RECORD(GetQVLTConfig, UnitField{"placeholder"})
VORN_RECORD(ProfileSettings, field("profileName", &ProfileSettings::profileName, Req),
            field("isAutoLogin", &ProfileSettings::isAutoLogin, Req),
            field("isDefaultMorvaneProfile", &ProfileSettings::isDefaultMorvaneProfile, Req))
VORN_RECORD(ApplicationSettings,
            field("enableTelemetry", &ApplicationSettings::enableTelemetry, Req),
            field("enableUpdates", &ApplicationSettings::enableUpdates, Req),
            field("enableJobdownloadOverwriteFiles",
                  &ApplicationSettings::enableJobdownloadOverwriteFiles, Req),
            field("preferredLocale", &ApplicationSettings::preferredLocale, Req))
VORN_RECORD(LaunchPortalInput, field("url", &LaunchPortalInput::url, Req),
            field("profileName", &LaunchPortalInput::profileName, Req),
            field("useAsDefaultMorvaneProfile", &LaunchPortalInput::useAsDefaultMorvaneProfile,
                  Presence::Optional),
            field("profileIsLocal", &LaunchPortalInput::profileIsLocal, Req))
VORN_RECORD(SetCredentialsInput, field("monitorId", &SetCredentialsInput::monitorId, Defaulted),
            field("subdomain", &SetCredentialsInput::subdomain, Defaulted),
            field("monitorUrl", &SetCredentialsInput::monitorUrl, Defaulted),
            field("accessKey", &SetCredentialsInput::accessKey, Defaulted),
            field("secretKey", &SetCredentialsInput::secretKey, Defaulted),
            field("sessionToken", &SetCredentialsInput::sessionToken, Defaulted),
            field("region", &SetCredentialsInput::region, Defaulted),
            field("expiration", &SetCredentialsInput::expiration, Defaulted),
            field("userId", &SetCredentialsInput::userId, Defaulted),
            field("identityStoreId", &SetCredentialsInput::identityStoreId, Defaulted),
            field("monitorApiUrlBase", &SetCredentialsInput::monitorApiUrlBase, Defaulted),
            field("extraVar", &SetCredentialsInput::extraVar, Defaulted))
VORN_RECORD(GetLocalCredentialsInput)
VORN_RECORD(LogoutAndClearDataInput)
VORN_RECORD(SetCredentialsEventPayload,
            field("profile_name", &SetCredentialsEventPayload::profile_name, Req),
            field("update_url_base", &SetCredentialsEventPayload::update_url_base, Req),
            field("region", &SetCredentialsEventPayload::region, Req))

#undef VORN_RECORD

// ---- writers ---------------------------------------------------------------

namespace {
// Both arms are wrapped in ordered_json because the conditional operator needs a common type.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// ordered_json keeps insertion order, so in these writers the order of the assignments is the
// order of the keys in the text.
nlohmann::ordered_json to_json(const NetworkStatus& r) {
  nlohmann::ordered_json j;
  j["status"] = r.status;
  j["url"] = r.url;
  return j;
}

// The result holds the secrets as plain text, without the Secret wrapper, and so does any text
// made from it.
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

// These keys must match the record table above: all three are Required there, so a key renamed
// only here makes the event's reader fail with "missing field".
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

// An indent of -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
// The replace handler matters for text that is not valid UTF-8, on which dump would throw by
// default.
std::string compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The names are spelled out by hand and differ from the JSON keys, so a new member has to be added
// here separately. Doubled braces are fmt's escape for a literal one.
std::string debug_string(const DownloadEvent& r) {
  return fmt::format(
      "DownloadEvent {{ download_id: {}, url: {}, download_location: {}, size_in_bytes: {}, error: "
      "{} }}",
      platform::debug_quoted(r.downloadId), platform::debug_quoted(r.url),
      platform::debug_quoted(r.downloadLocation), r.sizeInBytes, platform::debug_quoted(r.error));
}

// Keeps the three states of the optional apart: "None" when the page gave no choice, "Some(false)"
// when it chose no.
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
