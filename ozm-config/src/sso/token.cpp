/*
 * Supplies SSO access tokens from memory, from the on-disk cache, or by refreshing them through
 * SSO OIDC. resolve_sso_token asks the in-memory cache first and, on a miss, runs
 * sso_token_provider_load, which reads the cached file and decides whether to call
 * refresh_cached_sso_token. A refreshed token is written back to disk before it is returned. Inner
 * is shared by these coroutines; its mutex guards last_refresh_attempt, which spaces refreshes at
 * least 30 seconds apart.
 */
#include "ozm_config/sso/token.h"

#include "ozm_sdk_ssooidc/client.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_config::sso {

namespace ev = ozm_tolvek_types;
using namespace std::chrono_literals;

void SsoTokenProviderError::display(std::string& out) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      out += "SSO OIDC responded with a negative expiration duration";
      break;
    case Kind::FailedToLoadToken:
      out += "failed to load the cached SSO token";
      break;
    case Kind::ExpiredToken:
      out += "the SSO token has expired and cannot be refreshed";
      break;
  }
}

// FailedToLoadToken dereferences source_, so an error of that kind must be built with a source.
void SsoTokenProviderError::debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::BadExpirationTimeFromSsoOidc:
      w.raw("BadExpirationTimeFromSsoOidc");
      break;
    case Kind::FailedToLoadToken:
      w.record("FailedToLoadToken").field("source", *source_).finish();
      break;
    case Kind::ExpiredToken:
      w.raw("ExpiredToken");
      break;
  }
}

void SsoTokenProvider::debug(DebugWriter& w) const {
  w.record("SsoTokenProvider")
      .field_raw("inner", "Inner { .. }")
      .field("token_cache", token_cache_)
      .finish();
}

// The four checks must come first, because the optionals are dereferenced right after them.
SsoTokenProvider sso_token_provider_builder_build(SsoTokenProviderBuilder b, ozm_types::Env env,
                                                  ozm_types::Fs fs,
                                                  ozm_tolvek_async::SharedTimeSource time) {
  ev::invariant_if(!b.region, "region is required");
  ev::invariant_if(!b.session_name, "session_name is required");
  ev::invariant_if(!b.start_url, "start_url is required");
  ev::invariant_if(!b.sdk_config, "sdk_config is required");
  // Inner is built in place with new because it holds a mutex, which cannot be moved; the empty
  // braces initialize it. No refresh has been attempted yet, hence the nullopt.
  auto inner = std::shared_ptr<SsoTokenProvider::Inner>(
      new SsoTokenProvider::Inner{std::move(env),
                                  std::move(fs),
                                  std::move(*b.region),
                                  std::move(*b.session_name),
                                  std::move(*b.start_url),
                                  std::move(*b.sdk_config),
                                  {},
                                  std::nullopt});
  return SsoTokenProvider(std::move(inner), std::move(time));
}

namespace {

using Inner = SsoTokenProvider::Inner;
using Refreshed = std::expected<std::optional<CachedSsoToken>, SsoTokenProviderError>;

// cached is a reference, so the caller must keep the token alive until this coroutine finishes;
// sso_token_provider_load holds it in its own frame. client_secret and refresh_token are
// dereferenced unchecked, so call this only when the token was found refreshable.
ozm_tolvek_async::Future<Refreshed> refresh_cached_sso_token(std::shared_ptr<const Inner> inner,
                                                             const CachedSsoToken& cached,
                                                             SystemTime now) {
  auto sdk =
      inner->sdk_config.to_builder()
          .region(inner->region)
          .identity_cache(ozm_tolvek_runtime::client::orchestrator::auth::no_identity_cache())
          .build();
  auto client = ozm_sdk_ssooidc::ssooidc_client_new(sdk);
  ozm_sdk_ssooidc::CreateTokenInput in;
  in.grant_type = "refresh_token";
  in.client_id = cached.client_id;
  // cached must stay intact here, as its secrets are read again when the fresh token is filled in.
  in.client_secret.emplace(cached.client_secret->expose_secret());
  in.refresh_token.emplace(cached.refresh_token->expose_secret());
  auto call = ozm_sdk_ssooidc::create_token(client, std::move(in));
  auto out = co_await std::move(call);
  if (!out) {
    ev::event(ev::Level::Debug, kTokenTarget, [&] {
      return "call to SSO OIDC CreateToken for SSO token refresh failed: " +
             ev::error_with_sources(out.error()) + " (" + ev::to_debug(out.error()) + ")";
    });
    co_return std::optional<CachedSsoToken>();
  }
  if (!out->access_token) {
    ev::event(ev::Level::Debug, kTokenTarget,
              "SSO OIDC CreateToken responded without an access token");
    co_return std::optional<CachedSsoToken>();
  }
  // A negative lifetime is a hard error, unlike the two soft failures above. Zero passes and gives
  // a token that expires at now.
  if (out->expires_in < 0) co_return std::unexpected(SsoTokenProviderError::bad_expiration());
  CachedSsoToken fresh;
  fresh.access_token = std::move(*out->access_token);
  fresh.client_id = cached.client_id;
  fresh.client_secret.emplace(cached.client_secret->expose_secret());
  fresh.expires_at = now + std::chrono::seconds(out->expires_in);
  // The service may leave out a new refresh token; the old one is then carried over so that a
  // later refresh remains possible.
  if (out->refresh_token)
    fresh.refresh_token.emplace(std::move(*out->refresh_token));
  else if (cached.refresh_token)
    fresh.refresh_token.emplace(cached.refresh_token->expose_secret());
  fresh.region = std::string(inner->region.as_str());
  fresh.registration_expires_at = cached.registration_expires_at;
  fresh.start_url = inner->start_url;
  // The new token is returned only after it has been saved; a failed write fails the refresh.
  auto save = save_cached_sso_token(inner->env, inner->fs, inner->session_name, fresh);
  auto saved = co_await std::move(save);
  if (!saved)
    co_return std::unexpected(SsoTokenProviderError::failed_to_load(std::move(saved.error())));
  ev::event(ev::Level::Debug, kTokenTarget, "saved refreshed SSO token");
  co_return std::optional<CachedSsoToken>(std::move(fresh));
}

}  // namespace

ozm_tolvek_async::Future<
    std::expected<std::pair<CachedSsoToken, SystemTime>, SsoTokenProviderError>>
sso_token_provider_load(std::shared_ptr<const SsoTokenProvider::Inner> inner,
                        ozm_tolvek_async::SharedTimeSource time_source) {
  ev::event(ev::Level::Debug, kTokenTarget, "expiring cache asked for an updated SSO token");
  auto load = load_cached_sso_token(inner->env, inner->fs, inner->session_name);
  auto loaded = co_await std::move(load);
  if (!loaded)
    co_return std::unexpected(SsoTokenProviderError::failed_to_load(std::move(loaded.error())));
  ev::event(ev::Level::Debug, kTokenTarget, "loaded cached SSO token");
  CachedSsoToken token = std::move(*loaded);
  const SystemTime now = time_source.now();
  std::optional<SystemTime> last;
  {
    // The lock covers just the copy, so it is not held across a co_await.
    std::lock_guard lock(inner->m);
    last = inner->last_refresh_attempt;
  }
  const bool expired = token.expires_at <= now;
  // A token counts as expiring soon in its last 300 seconds. One that expires at 12:04 is due at
  // 12:00, since 11:59 is not after now, but not yet at 11:58.
  const bool expires_soon = token.expires_at - 300s <= now;
  // A recorded attempt after now (the clock set back) counts as long past.
  const bool min_time_passed = !last || *last > now || now - *last >= 30s;
  // A missing registration expiry counts as expired, which rules out a refresh.
  const bool registration_expired =
      !token.registration_expires_at || *token.registration_expires_at <= now;
  const bool refreshable = token.client_id && token.client_secret && token.refresh_token &&
                           min_time_passed && !registration_expired;
  const bool will_refresh = expires_soon && refreshable;
  ev::event(ev::Level::Debug, kTokenTarget, "cached SSO token refresh decision",
            ev::field("expired", expired), ev::field("expires_soon", expires_soon),
            ev::field("min_time_passed", min_time_passed),
            ev::field("registration_expired", registration_expired),
            ev::field("refreshable", refreshable), ev::field("will_refresh", will_refresh));
  // An expired token also satisfies expires_soon, so if it gets past this check it is bound to
  // enter the refresh branch. One that expired less than 30 seconds after the last recorded
  // attempt ends here, because min_time_passed makes it not refreshable.
  if (expired && !refreshable) {
    ev::event(ev::Level::Debug, kTokenTarget,
              "cached SSO token is expired and cannot be refreshed");
    co_return std::unexpected(SsoTokenProviderError::expired());
  }
  if (will_refresh) {
    ev::event(ev::Level::Debug, kTokenTarget, "attempting to refresh SSO token");
    auto refresh = refresh_cached_sso_token(inner, token, now);
    auto r = co_await std::move(refresh);
    if (!r) co_return std::unexpected(std::move(r.error()));
    {
      std::lock_guard lock(inner->m);
      // The attempt is recorded even when the refresh came back empty, so a failing service is not
      // called on each load. Errors return above and leave the old time in place.
      inner->last_refresh_attempt = now;
    }
    if (*r) token = std::move(**r);
  }
  // Read before token is moved into the pair.
  const SystemTime expiry = token.expires_at;
  co_return std::pair<CachedSsoToken, SystemTime>(std::move(token), expiry);
}

ozm_tolvek_async::Future<SsoTokenProvider::Result> SsoTokenProvider::resolve_sso_token(
    SystemTime now) const {
  // These copies live in the coroutine frame, so nothing after a suspension reads this.
  auto cache = token_cache_;
  auto inner = inner_;
  auto time = time_;
  auto fresh = cache.fresh_value_or_clear(now);
  if (auto hit = co_await std::move(fresh)) {
    ev::event(ev::Level::Debug, kTokenTarget, "using cached SSO token");
    co_return (*hit)->clone();
  }
  using Pair = std::pair<std::shared_ptr<const CachedSsoToken>, SystemTime>;
  // A coroutine lambda reaches its captures through the closure object, so loader is a named local
  // that stays alive until the co_await below is done.
  auto loader = [inner,
                 time]() -> ozm_tolvek_async::Future<std::expected<Pair, SsoTokenProviderError>> {
    auto load = sso_token_provider_load(inner, time);
    auto r = co_await std::move(load);
    if (!r) co_return std::unexpected(std::move(r.error()));
    SystemTime expiry = r->second;
    co_return Pair(std::make_shared<const CachedSsoToken>(std::move(r->first)), expiry);
  };
  auto got = cache.value_or_load(loader, SsoTokenProviderError::expired());
  auto r = co_await std::move(got);
  if (!r) co_return std::unexpected(std::move(r.error()));
  // The cache shares one const token among callers; each caller receives a clone of its own.
  co_return (*r)->clone();
}

}  // namespace ozm_config::sso
