// The argument records read from JSON (object and array forms, defaults,
// exact error texts) and the result records written as JSON.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/records.h"
#include "credentials.h"

namespace {

using namespace vorn::commands;
using nlohmann::json;

// Reads `text` as record R and renders what came out, or "error: <text>".
template <class R>
std::string read_as(const std::string& text, std::function<std::string(const R&)> show) {
  // json::parse throws on malformed text, so a table row must hold valid JSON; only a failure
  // inside read_record turns into an "error: " string. The parsed object keeps one value per key,
  // the last one, so a repeated key is already gone when read_record runs. That is why the
  // ProfileSettings row with two profileName keys yields "second".
  auto r = read_record<R>(json::parse(text));
  return r ? show(*r) : "error: " + r.error();
}

std::string b(bool v) {
  return v ? "true" : "false";
}

// One table row: record picks the branch in read_any, input is the JSON text, and expected is
// either the branch's rendering or "error: " followed by the exact error text.
struct Case {
  std::string record;
  std::string input;
  std::string expected;
};

// Turns a record name into the matching read_as instantiation, since a type cannot be picked from
// a string at run time. Every branch renders its record in its own way, so the expected text of a
// row depends on the branch, and a record new to the table needs a branch here first.
std::string read_any(const std::string& record, const std::string& in) {
  if (record == "ResetUI") return read_as<ResetUI>(in, [](auto& r) { return b(r.credsExpired); });
  if (record == "ValidateStudio")
    return read_as<ValidateStudio>(in, [](auto& r) { return "url=" + r.url; });
  if (record == "IsURLTrusted")
    return read_as<IsURLTrusted>(in, [](auto& r) { return "url=" + r.url; });
  if (record == "OpenFolder")
    return read_as<OpenFolder>(in, [](auto& r) { return "path=" + r.path; });
  if (record == "SaveLog")
    return read_as<SaveLog>(in, [](auto& r) { return r.content + "|" + r.filename; });
  if (record == "StartAnimation")
    return read_as<StartAnimation>(in, [](auto& r) { return b(r.playStartAnimation); });
  // The lambda ignores the record: for this type the rows test only whether the input is accepted,
  // so any successful read renders as "ok".
  if (record == "GetQVLTConfig")
    return read_as<GetQVLTConfig>(in, [](auto&) { return std::string("ok"); });
  if (record == "ProfileSettings")
    return read_as<ProfileSettings>(in, [](auto& r) {
      return r.profileName + "|" + b(r.isAutoLogin) + "|" + b(r.isDefaultMorvaneProfile);
    });
  if (record == "ApplicationSettings")
    return read_as<ApplicationSettings>(in, [](auto& r) {
      return b(r.enableTelemetry) + "|" + b(r.enableUpdates) + "|" +
             b(r.enableJobdownloadOverwriteFiles) + "|" + r.preferredLocale;
    });
  if (record == "LaunchPortalInput")
    return read_as<LaunchPortalInput>(in, [](auto& r) {
      // The optional is dereferenced only when it holds a value. "none" keeps an absent or null
      // key apart from an explicit false, which would render as "false".
      std::string use = r.useAsDefaultMorvaneProfile ? b(*r.useAsDefaultMorvaneProfile) : "none";
      return r.url + "|" + r.profileName + "|" + use + "|" + b(r.profileIsLocal);
    });
  if (record == "SetCredentialsInput")
    return read_as<SetCredentialsInput>(in, [](auto& r) {
      // Twelve fields are joined by eleven bars, so an empty object renders as eleven bars and a
      // value's place shows which field took it. In "|||AK||||||||x" the three leading bars put AK
      // in the fourth field, accessKey, and x lands in the last, extraVar. The three secrets have
      // to be unwrapped with expose_secret() before they can be formatted.
      return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", r.monitorId, r.subdomain,
                         r.monitorUrl, r.accessKey.expose_secret(), r.secretKey.expose_secret(),
                         r.sessionToken.expose_secret(), r.region, r.expiration, r.userId,
                         r.identityStoreId, r.monitorApiUrlBase, r.extraVar);
    });
  if (record == "GetLocalCredentialsInput")
    return read_as<GetLocalCredentialsInput>(in, [](auto&) { return std::string("ok"); });
  if (record == "LogoutAndClearDataInput")
    return read_as<LogoutAndClearDataInput>(in, [](auto&) { return std::string("ok"); });
  if (record == "SetCredentialsEventPayload")
    return read_as<SetCredentialsEventPayload>(
        in, [](auto& r) { return r.profile_name + "|" + r.update_url_base + "|" + r.region; });
  // No row expects this text, so a misspelt record name in the table fails its comparison instead
  // of passing unnoticed.
  return "unknown record";
}

TEST(CommandRecords, ReadEachRecordFromObjectsArraysAndWrongValues) {
  // Objects are matched by key and ignore unknown keys; arrays are matched by position and refuse
  // surplus elements. Whether a left-out field is an error depends on the record: SaveLog fills it
  // with an empty string, ProfileSettings refuses. Null is not the same as left out: {"url":null}
  // fails where {} gives an empty url. The optional field of LaunchPortalInput may be absent from
  // an object, but an array must still hold its place, so ["u","p",true] fails with length 3 while
  // ["u","p",null,false] reads.
  const std::vector<Case> cases = {
      {"ResetUI", R"({"credsExpired":true})", "true"},
      {"ResetUI", R"({})", "error: missing field `credsExpired`"},
      {"ResetUI", R"([true])", "true"},
      {"ResetUI", R"([])", "error: invalid length 0, expected struct ResetUI with 1 element"},
      {"ResetUI", R"(null)", "error: invalid type: null, expected struct ResetUI"},
      {"ResetUI", R"({"credsExpired":"true"})",
       "error: invalid type: string \"true\", expected a boolean"},
      {"ResetUI", R"({"credsExpired":false,"other":5})", "false"},
      {"ValidateStudio", R"({})", "url="},
      {"ValidateStudio", R"([])", "url="},
      {"ValidateStudio", R"({"url":5})", "error: invalid type: integer `5`, expected a string"},
      {"ValidateStudio", R"({"url":-5})", "error: invalid type: integer `-5`, expected a string"},
      {"ValidateStudio", R"({"url":1.5})",
       "error: invalid type: floating point `1.5`, expected a string"},
      {"ValidateStudio", R"({"url":2.0})",
       "error: invalid type: floating point `2.0`, expected a string"},
      {"ValidateStudio", R"({"url":{}})", "error: invalid type: map, expected a string"},
      {"ValidateStudio", R"({"url":[]})", "error: invalid type: sequence, expected a string"},
      {"ValidateStudio", R"("https://a")",
       "error: invalid type: string \"https://a\", expected struct ValidateStudio"},
      {"ValidateStudio", R"(7)",
       "error: invalid type: integer `7`, expected struct ValidateStudio"},
      {"IsURLTrusted", R"({"url":null})", "error: invalid type: null, expected a string"},
      {"IsURLTrusted", R"(["x","y"])", "error: invalid length 2, expected fewer elements in array"},
      {"OpenFolder", R"({"path":"/tmp"})", "path=/tmp"},
      {"SaveLog", R"(["a","b","c"])", "error: invalid length 3, expected fewer elements in array"},
      {"SaveLog", R"(["a"])", "a|"},
      {"SaveLog", R"({"filename":"f.log"})", "|f.log"},
      {"StartAnimation", R"({})", "false"},
      {"StartAnimation", R"([true])", "true"},
      {"GetQVLTConfig", R"({})", "ok"},
      {"GetQVLTConfig", R"({"placeholder":null})", "ok"},
      {"GetQVLTConfig", R"({"placeholder":true})",
       "error: invalid type: boolean `true`, expected unit"},
      {"GetQVLTConfig", R"({"placeholder":3})", "error: invalid type: integer `3`, expected unit"},
      {"ProfileSettings",
       R"({"profileName":"p","isAutoLogin":true,"isDefaultMorvaneProfile":false})", "p|true|false"},
      {"ProfileSettings", R"({"profileName":"p"})", "error: missing field `isAutoLogin`"},
      {"ProfileSettings", R"(["p",false,true])", "p|false|true"},
      {"ProfileSettings", R"(["p",false,true,1])",
       "error: invalid length 4, expected fewer elements in array"},
      {"ProfileSettings", R"(["p",false])",
       "error: invalid length 2, expected struct ProfileSettings with 3 elements"},
      {"ProfileSettings",
       R"({"profileName":"first","profileName":"second","isAutoLogin":true,"isDefaultMorvaneProfile":true})",
       "second|true|true"},
      {"ApplicationSettings",
       R"({"enableTelemetry":true,"enableUpdates":false,"enableJobdownloadOverwriteFiles":true,"preferredLocale":"de"})",
       "true|false|true|de"},
      {"ApplicationSettings",
       R"({"enableTelemetry":true,"enableUpdates":false,"enableJobdownloadOverwriteFiles":true,"preferredLocale":null})",
       "error: invalid type: null, expected a string"},
      {"LaunchPortalInput", R"({"url":"u","profileName":"p","profileIsLocal":false})",
       "u|p|none|false"},
      {"LaunchPortalInput",
       R"({"url":"u","profileName":"p","useAsDefaultMorvaneProfile":null,"profileIsLocal":true})",
       "u|p|none|true"},
      {"LaunchPortalInput",
       R"({"url":"u","profileName":"p","useAsDefaultMorvaneProfile":true,"profileIsLocal":true})",
       "u|p|true|true"},
      {"LaunchPortalInput", R"({"url":"u","profileName":"p"})",
       "error: missing field `profileIsLocal`"},
      {"LaunchPortalInput", R"(["u","p",true])",
       "error: invalid length 3, expected struct LaunchPortalInput with 4 elements"},
      {"LaunchPortalInput", R"(["u","p",null,false])", "u|p|none|false"},
      {"LaunchPortalInput",
       R"({"url":"u","profileName":"p","useAsDefaultMorvaneProfile":"yes","profileIsLocal":true})",
       "error: invalid type: string \"yes\", expected a boolean"},
      {"SetCredentialsInput", R"({})", "|||||||||||"},
      {"SetCredentialsInput", R"({"region":null})", "error: invalid type: null, expected a string"},
      {"SetCredentialsInput", R"(["m","s"])", "m|s||||||||||"},
      {"SetCredentialsInput", R"({"accessKey":"AK","extraVar":"x","unknown":1})", "|||AK||||||||x"},
      {"GetLocalCredentialsInput", R"({})", "ok"},
      {"GetLocalCredentialsInput", R"({"any":1})", "ok"},
      {"GetLocalCredentialsInput", R"([])", "ok"},
      {"GetLocalCredentialsInput", R"(null)",
       "error: invalid type: null, expected struct GetLocalCredentialsInput"},
      {"GetLocalCredentialsInput", R"([1])",
       "error: invalid length 1, expected fewer elements in array"},
      {"LogoutAndClearDataInput", R"(true)",
       "error: invalid type: boolean `true`, expected struct LogoutAndClearDataInput"},
      {"SetCredentialsEventPayload", R"(["p","u","r"])", "p|u|r"},
      {"SetCredentialsEventPayload", R"(["p","u"])",
       "error: invalid length 2, expected struct SetCredentialsEventPayload with 3 elements"},
      {"SetCredentialsEventPayload", R"({"profile_name":"p","region":"r"})",
       "error: missing field `update_url_base`"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
  // record and input tell which row failed.
  for (const auto& c : cases)
    EXPECT_EQ(read_any(c.record, c.input), c.expected) << c.record << " " << c.input;
}

TEST(CommandRecords, TheSignInPayloadReadFromTextRefusesARepeatedKey) {
  // This reader takes the raw text, not a parsed json value. That matters for the repeated key
  // below: once the text is a json object, only one value per key is left and the repeat can no
  // longer be seen.
  auto ok = read_set_credentials_event_payload(
      R"({"profile_name":"p","update_url_base":"u","region":"r","x":1})");
  // Must be ASSERT: the next line dereferences ok, which holds no record when the read failed.
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->profile_name, "p");
  // Here a repeat is an error, whereas read_record, fed from json::parse, takes the last value
  // without complaint.
  auto twice = read_set_credentials_event_payload(
      R"({"profile_name":"p","profile_name":"q","update_url_base":"u","region":"r"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "duplicate field `profile_name`");
  // Text that is not JSON comes back as a failed result; an exception escaping the reader would
  // fail the test.
  EXPECT_FALSE(read_set_credentials_event_payload("not json"));
}

// Records that carry a key, a secret or a token leave no copies behind.
static_assert(!std::is_copy_constructible_v<SetCredentialsInput>);
// These checks run at compile time, so making one of the three records copyable stops this file
// from building.
static_assert(!std::is_copy_constructible_v<OZMCredentials>);
static_assert(!std::is_copy_constructible_v<vorn::CredentialProcessOutput>);

TEST(CommandRecords, ResultRecordsCarryEveryKeyInOrder) {
  // Comparing the dumped text, not parsed values, pins the key order as well. The credentials
  // below put sessionToken before expiration, which is not alphabetical, so a json type that sorts
  // its keys would not pass.
  EXPECT_EQ(to_json(NetworkStatus{"online", "/offline"}).dump(),
            R"({"status":"online","url":"/offline"})");

  using ozm_credential_types::Secret;
  // Only the two keys are set here. The unset session token and expiration must still appear,
  // written as null, so the set of keys does not depend on what the record holds.
  GetLocalCredentialsOutput bare;
  bare.credentials.accessKeyId = Secret("AK");
  bare.credentials.secretAccessKey = Secret("SK");
  EXPECT_EQ(
      to_json(bare).dump(),
      R"({"credentials":{"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":null,"expiration":null}})");
  OZMCredentials full;
  full.accessKeyId = Secret("AK");
  full.secretAccessKey = Secret("SK");
  full.sessionToken.emplace("T");
  // The value is larger than 32 bits can hold (4294967295 at most) and must come out digit for
  // digit as a JSON number, not as a string or a rounded floating point value.
  full.expiration = 1893456000999ULL;
  EXPECT_EQ(
      to_json(full).dump(),
      R"({"accessKeyId":"AK","secretAccessKey":"SK","sessionToken":"T","expiration":1893456000999})");

  // Empty strings and a zero size are written like any other value; none of the keys is dropped
  // for being empty.
  EXPECT_EQ(
      to_json(DownloadEvent{"id1", "https://x/f", "", 0, ""}).dump(),
      R"({"downloadId":"id1","url":"https://x/f","downloadLocation":"","sizeInBytes":0,"error":""})");
  // From here on the text comes from compact() instead of dump(). By default dump() throws on a
  // string that is not valid UTF-8, while compact() puts U+FFFD in place of the bad byte: in the
  // last check the byte ff becomes ef bf bd.
  EXPECT_EQ(compact(to_json(ConfigWriteErrorPayload{"disk full", "~/.ozm/config"})),
            R"({"error":"disk full","path":"~/.ozm/config"})");
  EXPECT_EQ(compact(to_json(SetCredentialsEventPayload{"p", "https://u/", "us-west-2"})),
            R"({"profile_name":"p","update_url_base":"https://u/","region":"us-west-2"})");
  EXPECT_EQ(compact(to_json(LocaleChangedPayload{"de"})), R"({"locale":"de"})");
  // Text that is not UTF-8 is replaced, not a failure.
  EXPECT_EQ(compact(to_json(LocaleChangedPayload{"d\xff"})), "{\"locale\":\"d\xef\xbf\xbd\"}");
}

TEST(CommandRecords, DiagnosticForms) {
  // The diagnostic form uses snake_case field names, prints numbers bare, and quotes and escapes
  // strings. The expected text is a raw literal, so its backslashes are real characters: the quote
  // inside the url appears as a backslash and a quote, and the line break after "bad" as a
  // backslash and an n.
  EXPECT_EQ(
      debug_string(DownloadEvent{"id", "a\"b", "/d/f", 12, "bad\n"}),
      R"(DownloadEvent { download_id: "id", url: "a\"b", download_location: "/d/f", size_in_bytes: 12, error: "bad\n" })");
  // An optional field shows its state as well as its value: Some(true) when set, None when empty.
  // A plain bool such as profile_is_local is printed without a wrapper.
  EXPECT_EQ(
      debug_string(LaunchPortalInput{"u", "p", true, false}),
      R"(LaunchPortalInput { url: "u", profile_name: "p", use_as_default_morvane_profile: Some(true), profile_is_local: false })");
  EXPECT_EQ(
      debug_string(LaunchPortalInput{"u", "p", std::nullopt, true}),
      R"(LaunchPortalInput { url: "u", profile_name: "p", use_as_default_morvane_profile: None, profile_is_local: true })");
}

}  // namespace
