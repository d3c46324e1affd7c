// The single-sign-on token cache: one JSON file per sign-on session under
// "~/.ozm/sso/cache", named by the SHA-1 of the session name (or of the
// start URL for a profile without a session). Other tools write these
// files; this program only reads them and rewrites them after a refresh.
//
//   auto token = co_await load_cached_sso_token(env, fs, "my-session");
//   if (!token) return token.error();   // "failed to read `/home/u/.ozm/sso/cache/<40 hex>.json`"
//   token->expires_at;
//   co_await save_cached_sso_token(env, fs, "my-session", *token);
//
// The access token, refresh token and client secret are `Secret`s; the file
// bytes read and the text written are wiped once used, and the rewrite goes
// through a temporary file with mode 0600. Missing folders are not made.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_credential_types/secret.h"
#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_types/env.h"
#include "ozm_types/fs.h"

namespace ozm_config::sso {

using ozm_credential_types::Secret;
using ozm_tolvek_types::DebugWriter;
using SystemTime = std::chrono::system_clock::time_point;

struct CachedSsoToken {
  Secret access_token;
  std::optional<std::string> client_id;
  std::optional<Secret> client_secret;
  SystemTime expires_at;
  std::optional<Secret> refresh_token;
  std::optional<std::string> region;
  std::optional<SystemTime> registration_expires_at;
  std::optional<std::string> start_url;

  CachedSsoToken clone() const;
  // The three secrets show as "** redacted **", set or not.
  void debug(DebugWriter& w) const;
};

class SsoTokenCacheError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind {
    FailedToFormatDateTime,
    InvalidField,
    IoError,
    JsonError,
    MissingField,
    NoHomeDirectory,
    Other
  };
  static SsoTokenCacheError failed_to_format(ozm_tolvek_types::BoxError source);
  static SsoTokenCacheError invalid_field(std::string_view field,
                                          ozm_tolvek_types::BoxError source);
  static SsoTokenCacheError io(std::string_view what, std::string path,
                               ozm_tolvek_types::BoxError source);
  static SsoTokenCacheError json(ozm_tolvek_types::BoxError source);
  static SsoTokenCacheError missing_field(std::string_view field);
  static SsoTokenCacheError no_home_directory();
  static SsoTokenCacheError other(std::string text);

  Kind kind() const { return kind_; }
  // The key name, or "read"/"write" of an I/O error.
  const std::string& field() const { return field_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_ ? &*source_ : nullptr; }

 private:
  explicit SsoTokenCacheError(Kind k) : kind_(k) {}
  Kind kind_;
  std::string field_;
  std::string text_;  // the path, or the text of Other
  std::optional<ozm_tolvek_types::BoxError> source_;
};

// home + "/.ozm/sso/cache/" + hex(sha1(identifier)) + ".json"
std::string sso_token_cache_path(std::string_view identifier, std::string_view home);

std::expected<CachedSsoToken, SsoTokenCacheError> parse_cached_sso_token(std::string_view bytes);
// The compact JSON the cache holds: accessToken, expiresAt, then each of
// refreshToken, clientId, clientSecret, registrationExpiresAt, region,
// startUrl that is set. The caller wipes it.
std::expected<std::string, SsoTokenCacheError> cached_sso_token_json(const CachedSsoToken& token);

ozm_tolvek_async::Future<std::expected<CachedSsoToken, SsoTokenCacheError>> load_cached_sso_token(
    ozm_types::Env env, ozm_types::Fs fs, std::string identifier);
ozm_tolvek_async::Future<std::expected<void, SsoTokenCacheError>> save_cached_sso_token(
    ozm_types::Env env, ozm_types::Fs fs, std::string identifier, const CachedSsoToken& token);

}  // namespace ozm_config::sso
