/*
 * Turns the input into a path and a token header, and a JSON body back into the output. The two
 * request helpers report bad input as a BuildError. On the way back, nested member readers share
 * one token stream: each must either consume the value of a key it knows and return true, or
 * return false with the stream untouched.
 */
#include "ozm_sdk_sso/get_role_credentials_data.h"

#include "ozm_sdk_common/json_read.h"
#include "ozm_tolvek_http/query_writer.h"

namespace ozm_sdk_sso {

namespace json = ozm_tolvek_json;
using ozm_sdk_common::kRedacted;
using ozm_tolvek_runtime_api::BuildError;

// The redaction mark is written whether or not a token is set, so the text does not even tell if
// one was given.
void GetRoleCredentialsInput::debug(DebugWriter& w) const {
  w.record("GetRoleCredentialsInput")
      .field("role_name", role_name)
      .field("account_id", account_id)
      .field("access_token", kRedacted)
      .finish();
}

void GetRoleCredentialsOutput::debug(DebugWriter& w) const {
  w.record("GetRoleCredentialsOutput")
      .field("role_credentials", kRedacted)
      .field("_request_id", _request_id)
      .finish();
}

std::expected<std::string, BuildError> get_role_credentials_uri(const GetRoleCredentialsInput& in) {
  std::string uri = "/federation/credentials";
  ozm_tolvek_http::QueryParamWriter q(uri);
  // Role name is checked first, so when both fields are missing the error names role_name. The
  // partly built path is dropped on failure.
  if (!in.role_name || in.role_name->empty())
    return std::unexpected(BuildError::missing_field("role_name", "cannot be empty or unset"));
  q.append("role_name", ozm_tolvek_http::encode_query(*in.role_name));
  if (!in.account_id || in.account_id->empty())
    return std::unexpected(BuildError::missing_field("account_id", "cannot be empty or unset"));
  q.append("account_id", ozm_tolvek_http::encode_query(*in.account_id));
  return uri;
}

std::expected<void, BuildError> get_role_credentials_token_header(
    const GetRoleCredentialsInput& in, ozm_tolvek_runtime_api::Headers& headers) {
  // An unset token is not an error here: no header is added and the request is still built.
  if (!in.access_token) return {};
  auto v =
      ozm_tolvek_runtime_api::HeaderValue::from_text(std::string(in.access_token->expose_secret()));
  // The message carries the redaction mark in place of the token, since errors tend to end up in
  // logs.
  if (!v)
    return std::unexpected(BuildError::invalid_field(
        "access_token", std::string("`") + std::string(kRedacted) +
                            "` cannot be used as a header value: failed to parse header value"));
  // Must come before the move into the headers, because the mark travels with the value.
  v->set_sensitive();
  headers.append("x-ztr-sso_bearer_token", std::move(*v));
  return {};
}

namespace {

using Read = std::expected<bool, json::DeserializeError>;

// Has three outcomes: an error, an empty optional for JSON null, or a filled record whose absent
// members keep their defaults.
std::expected<std::optional<RoleCredentials>, json::DeserializeError> parse_role_credentials(
    json::PeekableJsonTokens& t) {
  using Fail = std::unexpected<json::DeserializeError>;
  json::JsonNext first = t.next();
  if (!first) return Fail(std::move(first.error()));
  if (*first && (*first)->kind == json::JsonTokenKind::ValueNull) return std::nullopt;
  // An empty token means the input ended early, and it fails in the same way as a value of the
  // wrong kind.
  if (!*first || (*first)->kind != json::JsonTokenKind::StartObject)
    return Fail(json::DeserializeError::custom("expected start object or null"));
  RoleCredentials rc;
  auto read = ozm_sdk_common::read_object_members(t, [&](std::string_view k, auto& tokens) -> Read {
    // The three string members differ only in their destination, so the key picks a slot and one
    // branch reads them all. A null slot means the key is not one of these.
    std::optional<std::string>* slot = k == "accessKeyId"       ? &rc.access_key_id
                                       : k == "secretAccessKey" ? &rc.secret_access_key
                                       : k == "sessionToken"    ? &rc.session_token
                                                                : nullptr;
    if (slot) {
      auto v = ozm_sdk_common::token_to_optional_string(tokens.next());
      if (!v) return std::unexpected(std::move(v.error()));
      *slot = std::move(*v);
      return true;
    }
    // Returns before taking a token, leaving an unknown key's value for the caller to deal with.
    if (k != "expiration") return false;
    auto v = ozm_sdk_common::expect_i64_or_null(tokens.next());
    if (!v) return std::unexpected(std::move(v.error()));
    // An explicit null becomes 0, the same as a missing expiration.
    rc.expiration = v->value_or(0);
    return true;
  });
  if (!read) return Fail(std::move(read.error()));
  return rc;
}

}  // namespace

std::expected<GetRoleCredentialsOutput, GetRoleCredentialsError> parse_get_role_credentials_output(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return ozm_sdk_common::read_json_output<GetRoleCredentialsOutput, GetRoleCredentialsError>(
      body, headers, [](std::string_view k, auto& t, GetRoleCredentialsOutput& out) -> Read {
        if (k != "roleCredentials") return false;
        auto rc = parse_role_credentials(t);
        if (!rc) return std::unexpected(std::move(rc.error()));
        // A null roleCredentials leaves this empty and still counts as success, so callers must
        // test it before use.
        out.role_credentials = std::move(*rc);
        return true;
      });
}

}  // namespace ozm_sdk_sso
