/*
 * Keeps an SSO token as a JSON file under the home directory and reads it back. Loading derives
 * the path from a hash of the identifier, reads the bytes and parses them; saving makes the text
 * first, then derives the same path and writes. Buffers that hold secrets are wiped by scope
 * guards, so early returns are covered too. Failures of these steps come back as
 * SsoTokenCacheError values.
 */
#include "ozm_config/sso/cache.h"

#include <type_traits>
#include <utility>

#include "ozm_runtime/fs_util.h"
#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_runtime_api/digests.h"
#include "ozm_tolvek_types/date_time.h"
#include "platform/ascii.h"

namespace ozm_config::sso {

namespace json = ozm_tolvek_json;
using ozm_tolvek_types::BoxError;

namespace {

constexpr std::string_view kRedacted = "** redacted **";

Secret copy_secret(const Secret& s) {
  return Secret(s.expose_secret());
}

std::optional<Secret> copy_secret(const std::optional<Secret>& s) {
  if (!s) return std::nullopt;
  return Secret(s->expose_secret());
}

// Overwrites the bytes when it goes, whatever path leaves the scope.
struct WipeOnExit {
  // Only a reference is held, so the string has to be declared before its guard and outlive it.
  std::string& text;
  ~WipeOnExit() { ozm_credential_types::wipe(text); }
};

}  // namespace

// The initialisers are positional and must follow the member order of the struct. `client_id` and
// `region` have the same type, so swapping them would compile.
CachedSsoToken CachedSsoToken::clone() const {
  return CachedSsoToken{
      copy_secret(access_token),  client_id, copy_secret(client_secret), expires_at,
      copy_secret(refresh_token), region,    registration_expires_at,    start_url};
}

void CachedSsoToken::debug(DebugWriter& w) const {
  // A time that cannot be formatted shows as "?", so debug output has no failure path of its own.
  auto at = [](SystemTime t) {
    return ozm_tolvek_types::format_rfc3339(ozm_tolvek_types::date_time_from_system_time(t))
        .value_or("?");
  };
  std::optional<std::string> reg;
  if (registration_expires_at) reg = at(*registration_expires_at);
  // Secrets print as redacted even when absent, so this output does not tell whether a refresh
  // token exists.
  w.record("CachedSsoToken")
      .field("access_token", kRedacted)
      .field("client_id", client_id)
      .field("client_secret", kRedacted)
      .field("expires_at", at(expires_at))
      .field("refresh_token", kRedacted)
      .field("region", region)
      .field("registration_expires_at", reg)
      .field("start_url", start_url)
      .finish();
}

SsoTokenCacheError SsoTokenCacheError::failed_to_format(BoxError source) {
  SsoTokenCacheError e(Kind::FailedToFormatDateTime);
  e.source_.emplace(std::move(source));
  return e;
}
SsoTokenCacheError SsoTokenCacheError::invalid_field(std::string_view field, BoxError source) {
  SsoTokenCacheError e(Kind::InvalidField);
  e.field_ = field;
  e.source_.emplace(std::move(source));
  return e;
}
// `what` is a verb that display puts after "failed to": io("read", path, ...) reads as "failed to
// read" and then the path. It shares `field_` with the kinds that store a field name there.
SsoTokenCacheError SsoTokenCacheError::io(std::string_view what, std::string path,
                                          BoxError source) {
  SsoTokenCacheError e(Kind::IoError);
  e.field_ = what;
  e.text_ = std::move(path);
  e.source_.emplace(std::move(source));
  return e;
}
SsoTokenCacheError SsoTokenCacheError::json(BoxError source) {
  SsoTokenCacheError e(Kind::JsonError);
  e.source_.emplace(std::move(source));
  return e;
}
SsoTokenCacheError SsoTokenCacheError::missing_field(std::string_view field) {
  SsoTokenCacheError e(Kind::MissingField);
  e.field_ = field;
  return e;
}
SsoTokenCacheError SsoTokenCacheError::no_home_directory() {
  return SsoTokenCacheError(Kind::NoHomeDirectory);
}
SsoTokenCacheError SsoTokenCacheError::other(std::string text) {
  SsoTokenCacheError e(Kind::Other);
  e.text_ = std::move(text);
  return e;
}

// The source is not part of this text; only debug writes it.
void SsoTokenCacheError::display(std::string& out) const {
  switch (kind_) {
    case Kind::FailedToFormatDateTime:
      out += "failed to format date time";
      break;
    case Kind::InvalidField:
      out += "invalid value for the `" + field_ + "` field in the cached SSO token file";
      break;
    case Kind::IoError:
      out += "failed to " + field_ + " `" + text_ + "`";
      break;
    case Kind::JsonError:
      out += "invalid JSON in cached SSO token file";
      break;
    case Kind::MissingField:
      out += "missing field `" + field_ + "` in cached SSO token file";
      break;
    case Kind::NoHomeDirectory:
      out += "couldn't resolve a home directory";
      break;
    case Kind::Other:
      out += text_;
      break;
  }
}

void SsoTokenCacheError::debug(DebugWriter& w) const {
  // Indexed by the numeric value of the kind, so the order must match the enum's declaration; a
  // new kind needs its name in the same place.
  static constexpr std::string_view kNames[] = {
      "FailedToFormatDateTime", "InvalidField",    "IoError", "JsonError",
      "MissingField",           "NoHomeDirectory", "Other"};
  auto r = w.record(kNames[static_cast<int>(kind_)]);
  if (!field_.empty()) r.field("field", field_);
  if (!text_.empty()) r.field("text", text_);
  if (source_) r.field("source", *source_);
  r.finish();
}

// For the home "/home/u" the result is "/home/u/.ozm/sso/cache/", forty hex digits of the SHA-1
// and ".json". The identifier is hashed byte for byte, so a change of case gives another file. An
// empty home gives a relative path.
std::string sso_token_cache_path(std::string_view identifier, std::string_view home) {
  auto digest = ozm_tolvek_runtime_api::sha1(identifier);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string path(home);
  if (!path.empty() && path.back() != '/') path += '/';
  path += ".ozm/sso/cache/";
  for (auto b : digest) {
    // High half first: the byte 0xA7 becomes "a7".
    path += kHex[b >> 4];
    path += kHex[b & 15];
  }
  path += ".json";
  return path;
}

// Strict about the outer object but lenient about its members: unknown keys and values that are
// not strings are skipped. An `expiresAt` given as a number is therefore reported as missing, not
// as invalid.
std::expected<CachedSsoToken, SsoTokenCacheError> parse_cached_sso_token(std::string_view bytes) {
  using Fail = std::unexpected<SsoTokenCacheError>;
  auto json_error = [](json::DeserializeError e) {
    return Fail(SsoTokenCacheError::json(std::move(e)));
  };
  // The position in this table is the slot in `values`, and the structured binding further down
  // names the slots in the same order. Change all of them together, along with the count of 8.
  static constexpr std::string_view kKeys[] = {
      "accessToken",  "clientId", "clientSecret",          "expiresAt",
      "refreshToken", "region",   "registrationExpiresAt", "startUrl"};
  std::optional<std::string> values[8];
  // Declared after `values`, so it runs before they are destroyed, on error returns as well.
  struct WipeValues {
    std::optional<std::string> (&v)[8];
    ~WipeValues() {
      for (auto& s : v)
        if (s) ozm_credential_types::wipe(*s);
    }
  } wipe_values{values};

  json::PeekableJsonTokens t(bytes);
  json::JsonNext first = t.next();
  if (!first) return json_error(std::move(first.error()));
  if (!*first || (*first)->kind != json::JsonTokenKind::StartObject)
    return Fail(SsoTokenCacheError::other("expected a JSON document starting with `{`"));
  while (true) {
    json::JsonNext n = t.next();
    if (!n) return json_error(std::move(n.error()));
    if (*n && (*n)->kind == json::JsonTokenKind::EndObject) break;
    if (!*n || (*n)->kind != json::JsonTokenKind::ObjectKey) {
      std::string text = "expected object key, found: ";
      DebugWriter w(text);
      w.value(*n);
      return Fail(SsoTokenCacheError::other(std::move(text)));
    }
    auto key = json::escaped_str_unescape((*n)->str);
    if (!key) return Fail(SsoTokenCacheError::json(std::move(key.error())));
    // Peeking leaves the token in the stream, for json_skip_value to consume below.
    const json::JsonNext& ahead = t.peek();
    if (ahead && *ahead && (*ahead)->kind == json::JsonTokenKind::ValueString) {
      for (std::size_t i = 0; i < 8; ++i) {
        // Case is ignored, so "AccessToken" fills the `accessToken` slot.
        if (!platform::ascii_iequals(key->view(), kKeys[i])) continue;
        auto v = json::escaped_str_unescape((*ahead)->str);
        if (!v) return Fail(SsoTokenCacheError::json(std::move(v.error())));
        // For a repeated key the last string wins. The earlier one is wiped first, because
        // assigning over it could free its buffer with the bytes still in it.
        if (values[i]) ozm_credential_types::wipe(*values[i]);
        values[i] = std::move(*v).into_string();
      }
    }
    // Runs for string values and all others, nested objects and arrays included, so the loop comes
    // back at the next key or the closing brace.
    if (auto s = json::json_skip_value(t); !s) return json_error(std::move(s.error()));
  }
  // Both a further token and a tokenizer error after the closing brace end in this one message.
  if (json::JsonNext after = t.next(); !after || *after)
    return Fail(SsoTokenCacheError::other("found more JSON tokens after completing parsing"));

  auto& [access, client_id, client_secret, expires, refresh, region, registration, start_url] =
      values;
  // Only absence counts: an empty access token passes this test.
  if (!access) return Fail(SsoTokenCacheError::missing_field("accessToken"));
  if (!expires) return Fail(SsoTokenCacheError::missing_field("expiresAt"));
  // Two failures are kept apart: text that is no RFC 3339 date is an invalid field, while a valid
  // date outside the range of SystemTime gives `range_text`.
  auto instant = [](std::string_view field, const std::string& text,
                    std::string_view range_text) -> std::expected<SystemTime, SsoTokenCacheError> {
    auto dt = ozm_tolvek_types::parse_rfc3339(text, false);
    if (!dt)
      return std::unexpected(SsoTokenCacheError::invalid_field(field, std::move(dt.error())));
    auto st = ozm_tolvek_types::date_time_to_system_time(*dt);
    if (!st) return std::unexpected(SsoTokenCacheError::other(std::string(range_text)));
    return *st;
  };
  auto exp = instant("expiresAt", *expires,
                     "SSO token expiration time cannot be represented by a SystemTime");
  if (!exp) return Fail(std::move(exp.error()));
  std::optional<SystemTime> reg;
  // The registration date may be absent, but one that is present and malformed fails the whole
  // parse.
  if (registration) {
    auto r = instant("registrationExpiresAt", *registration,
                     "SSO registration expiration time cannot be represented by a SystemTime");
    if (!r) return Fail(std::move(r.error()));
    reg = *r;
  }
  auto secret = [](std::optional<std::string>& s) -> std::optional<Secret> {
    if (!s) return std::nullopt;
    return Secret(std::move(*s));
  };
  // Positional again, in the struct's member order. The expiry is not compared with the clock, so
  // an expired token is returned like any other and the caller has to check.
  CachedSsoToken token{Secret(std::move(*access)),
                       std::move(client_id),
                       secret(client_secret),
                       *exp,
                       secret(refresh),
                       std::move(region),
                       reg,
                       std::move(start_url)};
  return token;
}

std::expected<std::string, SsoTokenCacheError> cached_sso_token_json(const CachedSsoToken& t) {
  auto format = [](SystemTime at) -> std::expected<std::string, SsoTokenCacheError> {
    auto s = ozm_tolvek_types::format_rfc3339(ozm_tolvek_types::date_time_from_system_time(at));
    if (!s) return std::unexpected(SsoTokenCacheError::failed_to_format(std::move(s.error())));
    return std::move(*s);
  };
  // Both dates are formatted before the output buffer exists, so a date that fails leaves no
  // partial text with secrets.
  auto expires = format(t.expires_at);
  if (!expires) return std::unexpected(std::move(expires.error()));
  std::optional<std::string> registration;
  if (t.registration_expires_at) {
    auto r = format(*t.registration_expires_at);
    if (!r) return std::unexpected(std::move(r.error()));
    registration = std::move(*r);
  }
  // The views borrow from `t` and from the local date strings, which must stay unchanged until the
  // writing is done.
  auto view = [](const auto& v) -> std::optional<std::string_view> {
    if (!v) return std::nullopt;
    if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, Secret>)
      return v->expose_secret();
    else
      return std::string_view(*v);
  };
  // An absent value leaves its key out entirely; no null is written.
  const std::pair<std::string_view, std::optional<std::string_view>> members[] = {
      {"accessToken", t.access_token.expose_secret()},
      {"expiresAt", std::string_view(*expires)},
      {"refreshToken", view(t.refresh_token)},
      {"clientId", view(t.client_id)},
      {"clientSecret", view(t.client_secret)},
      {"registrationExpiresAt", view(registration)},
      {"region", view(t.region)},
      {"startUrl", view(t.start_url)},
  };
  // The text holds the secrets: it is written into one buffer of its final
  // capacity (at most six bytes for each byte of a value, and the key with
  // its quotes, colon and comma), so its growth leaves no copy behind.
  std::size_t bound = 2;
  // For "region" with a nine-byte value this adds 6 + 4 + 54 + 2 = 66 bytes, while the member
  // takes 21 when nothing is escaped. The initial 2 pays for the braces.
  for (const auto& [key, value] : members)
    if (value) bound += key.size() + 4 + 6 * value->size() + 2;
  std::string out;
  out.reserve(bound);
  auto o = json::json_value_writer_start_object(json::JsonValueWriter{&out});
  for (const auto& [key, value] : members)
    if (value) json::json_value_writer_string(json::json_object_writer_key(o, key), *value);
  json::json_object_writer_finish(o);
  return out;
}

// A file that does not exist is reported as a failed read, not as an empty result.
ozm_tolvek_async::Future<std::expected<CachedSsoToken, SsoTokenCacheError>> load_cached_sso_token(
    ozm_types::Env env, ozm_types::Fs fs, std::string identifier) {
  auto home = ozm_runtime::fs_util::home_dir(env);
  if (!home) co_return std::unexpected(SsoTokenCacheError::no_home_directory());
  std::string path = sso_token_cache_path(identifier, *home);
  auto read = fs.read_to_end(path);
  auto bytes = co_await std::move(read);
  if (!bytes)
    co_return std::unexpected(SsoTokenCacheError::io("read", path, std::move(bytes.error())));
  // The parsed token owns its strings, so wiping the file's bytes afterwards does not affect it.
  WipeOnExit wipe{*bytes};
  co_return parse_cached_sso_token(*bytes);
}

namespace {

// Takes the text as an expected, so a formatting error from before the coroutine reaches the
// caller through the same future as a write error.
ozm_tolvek_async::Future<std::expected<void, SsoTokenCacheError>> save_text(
    ozm_types::Env env, ozm_types::Fs fs, std::string identifier,
    std::expected<std::string, SsoTokenCacheError> text) {
  if (!text) co_return std::unexpected(std::move(text.error()));
  // Placed before the home lookup, so the text is wiped on that early return too.
  WipeOnExit wipe{*text};
  auto home = ozm_runtime::fs_util::home_dir(env);
  if (!home) co_return std::unexpected(SsoTokenCacheError::no_home_directory());
  std::string path = sso_token_cache_path(identifier, *home);
  // The shim takes its own copy and wipes it.
  auto write = fs.write_secret_file(path, *text);
  auto written = co_await std::move(write);
  if (!written)
    co_return std::unexpected(SsoTokenCacheError::io("write", path, std::move(written.error())));
  co_return std::expected<void, SsoTokenCacheError>{};
}

}  // namespace

// The text is made before the coroutine starts, so `token` need not outlive
// the returned future.
ozm_tolvek_async::Future<std::expected<void, SsoTokenCacheError>> save_cached_sso_token(
    ozm_types::Env env, ozm_types::Fs fs, std::string identifier, const CachedSsoToken& token) {
  return save_text(std::move(env), std::move(fs), std::move(identifier),
                   cached_sso_token_json(token));
}

}  // namespace ozm_config::sso
