// The access token of an sso-session: held in memory, read again from the
// cache file once it is within five minutes of expiry, renewed through the
// OIDC service when the file holds a refresh token and a live registration,
// and written back to the file.
//
//   SsoTokenProvider p = sso_token_provider_builder_build(
//       {.session_name = "dev", .start_url = url, .region = Region("eu-west-1"),
//        .sdk_config = sdk}, env, fs);
//   auto token = co_await p.resolve_sso_token(time_source->now());
//
// Copies share the memory copy and the refresh bookkeeping; one load runs
// at a time, the others wait for it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ozm_config/sso/cache.h"
#include "ozm_tolvek_runtime/expiring_cache.h"
#include "ozm_types/sdk_config.h"

namespace ozm_config::sso {

inline constexpr std::string_view kTokenTarget = "ozm_config::sso::token";

class SsoTokenProviderError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { BadExpirationTimeFromSsoOidc, FailedToLoadToken, ExpiredToken };
  static SsoTokenProviderError bad_expiration() {
    return SsoTokenProviderError(Kind::BadExpirationTimeFromSsoOidc);
  }
  static SsoTokenProviderError expired() { return SsoTokenProviderError(Kind::ExpiredToken); }
  static SsoTokenProviderError failed_to_load(SsoTokenCacheError e) {
    SsoTokenProviderError out(Kind::FailedToLoadToken);
    out.source_ = std::make_shared<const SsoTokenCacheError>(std::move(e));
    return out;
  }
  Kind kind() const { return kind_; }
  void display(std::string& out) const override;
  void debug(DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override { return source_.get(); }

 private:
  explicit SsoTokenProviderError(Kind k) : kind_(k) {}
  Kind kind_;
  std::shared_ptr<const SsoTokenCacheError> source_;
};

struct SsoTokenProviderBuilder {
  std::optional<std::string> session_name;
  std::optional<std::string> start_url;
  std::optional<ozm_types::Region> region;
  std::optional<ozm_types::SdkConfig> sdk_config;
};

class SsoTokenProvider {
 public:
  using Result = std::expected<CachedSsoToken, SsoTokenProviderError>;

  // The token from memory while it is more than five minutes from expiry,
  // else from a load (and a refresh where due).
  ozm_tolvek_async::Future<Result> resolve_sso_token(SystemTime now) const;
  // SsoTokenProvider { inner: Inner { .. }, token_cache: ExpiringCache { .. } }
  void debug(DebugWriter& w) const;

  struct Inner {
    ozm_types::Env env;
    ozm_types::Fs fs;
    ozm_types::Region region;
    std::string session_name;
    std::string start_url;
    ozm_types::SdkConfig sdk_config;
    mutable std::mutex m;
    mutable std::optional<SystemTime> last_refresh_attempt;
  };

 private:
  friend SsoTokenProvider sso_token_provider_builder_build(SsoTokenProviderBuilder b,
                                                           ozm_types::Env env, ozm_types::Fs fs,
                                                           ozm_tolvek_async::SharedTimeSource time);
  SsoTokenProvider(std::shared_ptr<const Inner> inner, ozm_tolvek_async::SharedTimeSource time)
      : inner_(std::move(inner)), time_(std::move(time)), token_cache_(std::chrono::seconds(300)) {}
  std::shared_ptr<const Inner> inner_;
  ozm_tolvek_async::SharedTimeSource time_;
  // Shared, so copies of the cache hand out one record; callers get clones.
  ozm_tolvek_runtime::ExpiringCache<std::shared_ptr<const CachedSsoToken>> token_cache_;
};

// Stops without any of the four settings; `time` serves the loads.
SsoTokenProvider sso_token_provider_builder_build(SsoTokenProviderBuilder b, ozm_types::Env env,
                                                  ozm_types::Fs fs,
                                                  ozm_tolvek_async::SharedTimeSource time);

// One load: the file, the decision, a refresh where due.
ozm_tolvek_async::Future<
    std::expected<std::pair<CachedSsoToken, SystemTime>, SsoTokenProviderError>>
sso_token_provider_load(std::shared_ptr<const SsoTokenProvider::Inner> inner,
                        ozm_tolvek_async::SharedTimeSource time_source);

}  // namespace ozm_config::sso
