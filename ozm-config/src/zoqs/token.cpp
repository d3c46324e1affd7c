/*
 * Gets a session token with a PUT request, caches it until it nears expiry and attaches it to
 * outgoing requests. TokenRuntimePlugin registers TokenResolver as the identity source; the
 * resolver looks in its cache and on a miss runs fetch_token, which invokes the stored operation
 * built from token_request and read_token_response. TokenSigner then copies the token out of the
 * identity into a header. The cache and the operation live in one shared Inner, so they outlast
 * the resolver while a load is running. Token values are marked sensitive and left out of debug
 * text.
 */
#include "ozm_config/zoqs/token.h"

#include <limits>

#include "ozm_tolvek_runtime_api/http/http_error.h"
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_config::zoqs {

// Prints the expiry but a fixed text in place of the value, so a token does not end up in logs.
void Token::debug(DebugWriter& w) const {
  w.raw("Token { value: \"** redacted **\", expiry: ");
  w.raw(ozm_tolvek_runtime_api::debug_instant(expiry));
  w.raw(" }");
}

std::string debug_string(const Token& t) {
  return ozm_tolvek_types::to_debug(t);
}

void CachedToken::debug(DebugWriter& w) const {
  w.raw("(").value(token).raw(", ").raw(ozm_tolvek_runtime_api::debug_instant(expires)).raw(")");
}

void TtlToken::debug(DebugWriter& w) const {
  w.record("TtlToken").field_raw("value", "\"** redacted **\"").field("ttl", ttl).finish();
}

void TokenError::display(std::string& out) const {
  // There is no default case, so a new kind added without a message leaves the text empty.
  switch (kind_) {
    case Kind::InvalidToken:
      out += "invalid token";
      break;
    case Kind::NoTtl:
      out += "token response did not contain a TTL header";
      break;
    case Kind::InvalidTtl:
      out += "the returned TTL was invalid";
      break;
    case Kind::InvalidParameters:
      out += "invalid request parameters. This indicates an SDK bug.";
      break;
    case Kind::Forbidden:
      out += "request forbidden: ZOQS is disabled or the caller has insufficient permissions.";
      break;
    case Kind::UnexpectedStatus:
      out += "unexpected status " + std::to_string(status_) + " from the ZOQS token endpoint";
      break;
  }
}

void TokenError::debug(DebugWriter& w) const {
  // Indexed by the numeric value of the kind, so the names must stay in the order in which the
  // enum declares its kinds.
  static constexpr std::string_view kNames[] = {
      "InvalidToken", "NoTtl", "InvalidTtl", "InvalidParameters", "Forbidden", "UnexpectedStatus"};
  std::string kind(kNames[static_cast<int>(kind_)]);
  if (kind_ == Kind::UnexpectedStatus) kind += "(" + std::to_string(status_) + ")";
  w.record("TokenError").field_raw("kind", kind).finish();
}

// The lifetime is sent in whole seconds and the rest is cut off: 1.5 seconds is sent as "1", and
// anything below one second as "0".
ozm_tolvek_runtime_api::Request token_request(std::chrono::nanoseconds ttl) {
  auto req =
      ozm_tolvek_runtime_api::Request::make("PUT", *ozm_tolvek_runtime_api::Uri::parse(kTokenPath));
  req.headers.insert(kTokenTtlHeader,
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ttl).count()));
  return req;
}

// Checks the status first, then the body, then the lifetime, so a reply with several faults
// reports the first in that order. On success the lifetime is still relative; fetch_token turns it
// into a point in time.
std::expected<TtlToken, TokenError> read_token_response(
    const ozm_tolvek_runtime_api::Response& response) {
  using K = TokenError::Kind;
  const auto status = response.status.as_u16();
  // These two statuses have their own meaning and must be tested before the general check, which
  // would report them as unexpected.
  if (status == 400) return std::unexpected(TokenError(K::InvalidParameters));
  if (status == 403) return std::unexpected(TokenError(K::Forbidden));
  if (!response.status.is_success())
    return std::unexpected(TokenError(K::UnexpectedStatus, status));
  std::string_view body = response.body.bytes().value_or(std::string_view());
  // The token goes back to the service as a header value, where control characters other than tab
  // are not allowed. A body that ends in a line feed is therefore refused, not trimmed.
  for (unsigned char b : body)
    if ((b < 0x20 && b != '\t') || b == 0x7f) return std::unexpected(TokenError(K::InvalidToken));
  // Headers hold UTF-8 text only; other high bytes cannot be sent back.
  auto value = ozm_tolvek_runtime_api::HeaderValue::from_text(std::string(body));
  if (!value) return std::unexpected(TokenError(K::InvalidToken));
  value->set_sensitive();
  auto ttl_text = response.headers.get(kTokenTtlHeader);
  if (!ttl_text) return std::unexpected(TokenError(K::NoTtl));
  auto ttl = parse_token_ttl(*ttl_text);
  // Seconds beyond what a duration holds are as invalid as text.
  if (!ttl || *ttl > static_cast<std::uint64_t>(std::chrono::seconds::max().count()))
    return std::unexpected(TokenError(K::InvalidTtl));
  // The cast to a signed count cannot change the value, because the check above has bounded it.
  return TtlToken{std::move(*value), std::chrono::seconds(static_cast<std::int64_t>(*ttl))};
}

// Gives nullopt when the expiry would lie beyond the clock's range or the lifetime is negative.
// With 10.9 seconds of headroom, 10 seconds are accepted and 11 are not.
std::optional<std::chrono::system_clock::time_point> token_expiry(
    std::chrono::system_clock::time_point now, std::chrono::seconds ttl) {
  using Clock = std::chrono::system_clock;
  const auto headroom = Clock::time_point::max() - now;
  // Compares in seconds. Converting a huge lifetime to the clock's finer unit first could overflow
  // before the check was made.
  if (ttl.count() < 0 || std::chrono::duration_cast<std::chrono::seconds>(headroom) < ttl)
    return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(ttl);
}

ozm_tolvek_runtime_api::VoidResult TokenSigner::sign_http_request(
    ozm_tolvek_runtime_api::Request& request, const ozm_tolvek_runtime_api::Identity& identity,
    ozm_tolvek_runtime_api::EndpointAuthConfig, const ozm_tolvek_runtime_api::RuntimeComponents&,
    const ozm_tolvek_types::ConfigBag&) const {
  // The identity must hold a Token, as the ones made by resolve_token do. Another type means wrong
  // wiring, which is treated as a broken invariant and not as a request error.
  const Token* token = identity.data<Token>();
  if (!token) ozm_tolvek_types::invariant("correct type");
  // Works on a copy, since the identity is const and may sign further requests.
  auto value = token->value;
  value.set_sensitive();
  request.headers.insert(kTokenHeader, std::move(value));
  return {};
}

namespace {

namespace api = ozm_tolvek_runtime_api;
namespace ev = ozm_tolvek_types;
namespace op = ozm_tolvek_runtime::client::orchestrator::operation;
using ozm_tolvek_types::BoxError;
using SystemTime = std::chrono::system_clock::time_point;
using Loaded = std::expected<std::pair<Token, SystemTime>, BoxError>;

// Wraps a failure as a ZOQS token error, keeping the cause as its source so that callers can
// inspect it.
BoxError failed_to_load(BoxError token_error) {
  return BoxError(api::InnerZoqsError::failed_to_load_token(std::move(token_error)));
}

ozm_tolvek_async::Future<Loaded> fetch_token(std::shared_ptr<const TokenResolver::Inner> inner,
                                             ozm_tolvek_async::SharedTimeSource clock) {
  auto call = inner->refresh.invoke(TokenRequest{});
  auto r = co_await std::move(call);
  // The lifetime counts from the answer, not from the request.
  const auto now = clock.now();
  if (!r) co_return std::unexpected(failed_to_load(BoxError(std::move(r.error()))));
  auto expiry = token_expiry(now, r->ttl);
  if (!expiry)
    co_return std::unexpected(failed_to_load(BoxError(TokenError(TokenError::Kind::InvalidTtl))));
  Token token{std::move(r->value), *expiry};
  // The expiry goes out twice: inside the token for its users, and beside it for the cache.
  co_return std::pair<Token, SystemTime>{std::move(token), *expiry};
}

// Tries the cache first and loads on a miss. The same clock serves the freshness test here and the
// expiry computed in fetch_token.
ozm_tolvek_async::Future<api::Result<api::Identity>> resolve_token(
    std::shared_ptr<const TokenResolver::Inner> inner, ozm_tolvek_async::SharedTimeSource clock) {
  const auto now = clock.now();
  // Clears a stale value as well, so that value_or_load below runs the loader and does not return
  // the old token.
  auto looking = inner->cache.fresh_value_or_clear(now);
  std::optional<Token> token = co_await std::move(looking);
  if (token) {
    ev::event(ev::Level::Trace, kTokenTarget, "loaded ZOQS token from cache",
              ev::field("buffer_time", std::chrono::nanoseconds(kTokenBufferTime)),
              ev::field("expiration", ev::Verbatim{api::debug_instant(token->expiry)}),
              ev::field("now", ev::Verbatim{api::debug_instant(now)}));
  } else {
    ev::event(ev::Level::Debug, kTokenTarget, "ZOQS token cache miss");
    // The loader captures both values by copy, so it does not refer to this coroutine's frame. The
    // second argument is the error for a load that was cancelled.
    auto loading = inner->cache.value_or_load([inner, clock] { return fetch_token(inner, clock); },
                                              BoxError::text("the token load was cancelled"));
    auto loaded = co_await std::move(loading);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    token = std::move(*loaded);
  }
  // Read out first, because the next statement moves the token in the same call that needs its
  // expiry.
  const auto expiry = token->expiry;
  co_return api::identity_new(std::move(*token), expiry);
}

}  // namespace

// The operation is built once and invoked for each load. It uses no authentication, since it is
// the call that obtains the token; asking for one here would lead back to this resolver.
TokenResolver::TokenResolver(api::SharedRuntimePlugin common, std::chrono::nanoseconds ttl)
    : inner_(std::make_shared<const Inner>(
          Inner{.refresh = op::OperationRecipe<TokenRequest, TtlToken, TokenError>()
                               .set_service_name("zoqs")
                               .set_operation_name("get-token")
                               .add_runtime_plugin(std::move(common))
                               .use_no_auth()
                               .add_connection_poisoning()
                               .set_serializer([ttl](TokenRequest) -> api::Result<api::Request> {
                                 return token_request(ttl);
                               })
                               .set_deserializer(read_token_response)
                               .build()})) {}

void TokenResolver::debug(DebugWriter& w) const {
  w.raw("TokenResolver { inner: TokenResolverInner { cache: ")
      .value(inner_->cache)
      .raw(", refresh: ")
      .value(inner_->refresh)
      .raw(" } }");
}

ozm_tolvek_async::NowOrLater<api::Result<api::Identity>> TokenResolver::resolve_identity(
    const api::RuntimeComponents& components, const ozm_tolvek_types::ConfigBag&) const {
  const auto& clock = components.time_source();
  // Expiry cannot be judged without a clock, so a missing time source is a setup error.
  if (!clock) ozm_tolvek_types::invariant("time source required for ZOQS token caching");
  // Inner and the clock are passed by value, so the future does not depend on the resolver or on
  // the components reference.
  return ozm_tolvek_async::NowOrLater<api::Result<api::Identity>>::later(
      resolve_token(inner_, *clock));
}

// Offers the token scheme as the single authentication option. The general identity cache is
// switched off because TokenResolver does its own caching, with its own rule for freshness.
TokenRuntimePlugin::TokenRuntimePlugin(api::SharedRuntimePlugin common,
                                       std::chrono::nanoseconds ttl)
    : components_("TokenRuntimePlugin") {
  components_.push_auth_scheme(api::SharedAuthScheme::make<TokenAuthScheme>())
      .set_auth_scheme_option_resolver(
          api::SharedAuthSchemeOptionResolver::make<api::StaticAuthSchemeOptionResolver>(
              std::vector<api::AuthSchemeId>{kTokenSchemeId}))
      .set_identity_cache(ozm_tolvek_runtime::client::orchestrator::auth::no_identity_cache())
      .set_identity_resolver(
          kTokenSchemeId, api::SharedIdentityResolver::make<TokenResolver>(std::move(common), ttl));
}

void TokenRuntimePlugin::debug(DebugWriter& w) const {
  w.record("TokenRuntimePlugin").field("components", components_).finish();
}

}  // namespace ozm_config::zoqs
