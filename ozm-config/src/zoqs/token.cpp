#include "ozm_config/zoqs/token.h"

#include <limits>

#include "ozm_tolvek_runtime_api/http/http_error.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_config::zoqs {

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
  static constexpr std::string_view kNames[] = {
      "InvalidToken", "NoTtl", "InvalidTtl", "InvalidParameters", "Forbidden", "UnexpectedStatus"};
  std::string kind(kNames[static_cast<int>(kind_)]);
  if (kind_ == Kind::UnexpectedStatus) kind += "(" + std::to_string(status_) + ")";
  w.record("TokenError").field_raw("kind", kind).finish();
}

std::optional<std::uint64_t> parse_token_ttl(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

ozm_tolvek_runtime_api::Request token_request(std::chrono::nanoseconds ttl) {
  auto req =
      ozm_tolvek_runtime_api::Request::make("PUT", *ozm_tolvek_runtime_api::Uri::parse(kTokenPath));
  req.headers.insert(kTokenTtlHeader,
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ttl).count()));
  return req;
}

std::expected<TtlToken, TokenError> read_token_response(
    const ozm_tolvek_runtime_api::Response& response) {
  using K = TokenError::Kind;
  const auto status = response.status.as_u16();
  if (status == 400) return std::unexpected(TokenError(K::InvalidParameters));
  if (status == 403) return std::unexpected(TokenError(K::Forbidden));
  if (!response.status.is_success())
    return std::unexpected(TokenError(K::UnexpectedStatus, status));
  std::string_view body = response.body.bytes().value_or(std::string_view());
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
  return TtlToken{std::move(*value), std::chrono::seconds(static_cast<std::int64_t>(*ttl))};
}

std::optional<std::chrono::system_clock::time_point> token_expiry(
    std::chrono::system_clock::time_point now, std::chrono::seconds ttl) {
  using Clock = std::chrono::system_clock;
  const auto headroom = Clock::time_point::max() - now;
  if (ttl.count() < 0 || std::chrono::duration_cast<std::chrono::seconds>(headroom) < ttl)
    return std::nullopt;
  return now + std::chrono::duration_cast<Clock::duration>(ttl);
}

ozm_tolvek_runtime_api::VoidResult TokenSigner::sign_http_request(
    ozm_tolvek_runtime_api::Request& request, const ozm_tolvek_runtime_api::Identity& identity,
    ozm_tolvek_runtime_api::EndpointAuthConfig, const ozm_tolvek_runtime_api::RuntimeComponents&,
    const ozm_tolvek_types::ConfigBag&) const {
  const Token* token = identity.data<Token>();
  if (!token) ozm_tolvek_types::invariant("correct type");
  auto value = token->value;
  value.set_sensitive();
  request.headers.insert(kTokenHeader, std::move(value));
  return {};
}

}  // namespace ozm_config::zoqs
