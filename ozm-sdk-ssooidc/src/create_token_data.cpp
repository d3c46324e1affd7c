/*
 * Writes the CreateToken request body and reads the answer back into an output record. The writer
 * borrows views of the set input fields, works out an upper bound for the text, reserves it and
 * only then writes. The reader hands a callback to the shared JSON reader, which calls it with a
 * key and the token stream. Both debug forms print a fixed marker in place of the fields held as
 * Secret.
 */
#include "ozm_sdk_ssooidc/create_token_data.h"

#include "ozm_sdk_common/json_read.h"

namespace ozm_sdk_ssooidc {

namespace json = ozm_tolvek_json;
using ozm_sdk_common::kRedacted;

void CreateTokenInput::debug(DebugWriter& w) const {
  w.record("CreateTokenInput")
      .field("client_id", client_id)
      .field("client_secret", kRedacted)
      .field("grant_type", grant_type)
      .field("device_code", device_code)
      .field("code", code)
      .field("refresh_token", kRedacted)
      .field("scope", scope)
      .field("redirect_uri", redirect_uri)
      .field("code_verifier", kRedacted)
      .finish();
}

void CreateTokenOutput::debug(DebugWriter& w) const {
  w.record("CreateTokenOutput")
      .field("access_token", kRedacted)
      .field("token_type", token_type)
      .field("expires_in", expires_in)
      .field("refresh_token", kRedacted)
      .field("id_token", kRedacted)
      .field("_request_id", _request_id)
      .finish();
}

namespace {

// Borrows the text, so the view is good only while the input lives. An unset field stays unset,
// but an empty string becomes a set, empty view and is written as "".
std::optional<std::string_view> view(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  return std::string_view(*v);
}
std::optional<std::string_view> view(const std::optional<Secret>& v) {
  if (!v) return std::nullopt;
  return v->expose_secret();
}

}  // namespace

std::string create_token_body(const CreateTokenInput& in) {
  // The keys stand in the order they are written. Scope is an array and sorts after
  // "refreshToken", so it is handled apart and written last.
  const std::pair<std::string_view, std::optional<std::string_view>> fields[] = {
      {"clientId", view(in.client_id)},
      {"clientSecret", view(in.client_secret)},
      {"code", view(in.code)},
      {"codeVerifier", view(in.code_verifier)},
      {"deviceCode", view(in.device_code)},
      {"grantType", view(in.grant_type)},
      {"redirectUri", view(in.redirect_uri)},
      {"refreshToken", view(in.refresh_token)},
  };
  // At most six bytes for each byte of a value (a backslash-u escape), and the key with
  // its quotes, colon and comma.
  std::size_t bound = 2;
  // For clientId "cid" this counts 8 + 4 + 18 + 2 = 32, while the text with its comma takes 17.
  for (const auto& [key, v] : fields)
    if (v) bound += key.size() + 4 + 6 * v->size() + 2;
  if (in.scope) {
    // The comma, the quoted key, the colon and the brackets take 11 bytes; each item adds two
    // quotes and a comma to its escaped text.
    bound += 12;
    for (const auto& s : *in.scope) bound += 6 * s.size() + 3;
  }
  std::string out;
  // Whatever is written below must also be counted above, or the string could move to a larger
  // buffer and leave secrets in the old one.
  out.reserve(bound);
  auto o = json::json_value_writer_start_object(json::JsonValueWriter{&out});
  for (const auto& [key, v] : fields)
    if (v) json::json_value_writer_string(json::json_object_writer_key(o, key), *v);
  // A scope that is set but empty is still written, as an empty array.
  if (in.scope) {
    auto a = json::json_value_writer_start_array(json::json_object_writer_key(o, "scope"));
    for (const auto& s : *in.scope)
      json::json_value_writer_string(json::json_array_writer_value(a), s);
    json::json_array_writer_finish(a);
  }
  json::json_object_writer_finish(o);
  return out;
}

std::expected<CreateTokenOutput, CreateTokenError> parse_create_token_output(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return ozm_sdk_common::read_json_output<CreateTokenOutput, CreateTokenError>(
      body, headers,
      [](std::string_view k, auto& t,
         CreateTokenOutput& out) -> std::expected<bool, json::DeserializeError> {
        // Null stands both for "tokenType" and for an unknown key, so the key is tested again
        // below.
        std::optional<Secret>* secret = k == "accessToken"    ? &out.access_token
                                        : k == "refreshToken" ? &out.refresh_token
                                        : k == "idToken"      ? &out.id_token
                                                              : nullptr;
        // A JSON null clears the field, so a repeated key with null drops the value read before
        // it.
        if (secret || k == "tokenType") {
          auto v = ozm_sdk_common::token_to_optional_string(t.next());
          if (!v) return std::unexpected(std::move(v.error()));
          if (!secret)
            out.token_type = std::move(*v);
          else if (*v)
            secret->emplace(std::move(**v));  // wipes the text it takes
          else
            secret->reset();
          return true;
        }
        // Returning false tells the reader that the key is unknown; no token has been taken from
        // the stream at that point.
        if (k != "expiresIn") return false;
        auto v = ozm_sdk_common::expect_i32_or_null(t.next());
        if (!v) return std::unexpected(std::move(v.error()));
        // A null gives 0, the same as a missing key.
        out.expires_in = v->value_or(0);
        return true;
      });
}

}  // namespace ozm_sdk_ssooidc
