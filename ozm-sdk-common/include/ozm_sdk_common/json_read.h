// Steps shared by the clients' JSON readers: one document object, keys and
// texts unescaped, the wording of their errors, and whole-number checks.
//
//   return read_json_output<CreateTokenOutput, CreateTokenError>(body, headers,
//       [](std::string_view key, PeekableJsonTokens& t, CreateTokenOutput& out)
//           -> std::expected<bool, DeserializeError> {
//         if (key != "tokenType") return false;   // skipped whole
//         auto v = token_to_optional_string(t.next());
//         if (!v) return std::unexpected(std::move(v.error()));
//         out.token_type = std::move(*v);
//         return true;
//       });
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ozm_tolvek_json/json.h"
#include "ozm_types/values.h"

namespace ozm_sdk_common {

using ozm_tolvek_json::DeserializeError;

// What the debug form of a record shows for a secret, set or not.
inline constexpr std::string_view kRedacted = "*** Sensitive Data Redacted ***";

// The first token opens an object, else "expected StartObject" with the
// token's offset (none at the end of input).
std::expected<void, DeserializeError> expect_document_start(ozm_tolvek_json::PeekableJsonTokens& t);
// Nothing may follow the object, not even a reader error.
std::expected<void, DeserializeError> expect_document_end(ozm_tolvek_json::PeekableJsonTokens& t);

// "expected object key or end object, found: None" / "...: Some(StartArray { .. })"
DeserializeError expected_key_or_end(const std::optional<ozm_tolvek_json::JsonToken>& found);

std::expected<ozm_tolvek_types::MaybeOwnedText, DeserializeError> unescape_key(
    ozm_tolvek_json::EscapedStr key);

// A string (owned, unescaped) or null; else "expected ValueString or ValueNull".
std::expected<std::optional<std::string>, DeserializeError> token_to_optional_string(
    ozm_tolvek_json::JsonNext next);

// A number or null as a whole number of the width: integers in range, and
// floats whose clamped truncation reads back as the same number.
std::expected<std::optional<std::int32_t>, DeserializeError> expect_i32_or_null(
    ozm_tolvek_json::JsonNext next);
std::expected<std::optional<std::int64_t>, DeserializeError> expect_i64_or_null(
    ozm_tolvek_json::JsonNext next);

// The members of an object whose start was read, up to its end: each key,
// unescaped, goes to `member(key, tokens)`, which reads the value and
// answers true, or answers false to have the value skipped whole.
template <typename Member>
std::expected<void, DeserializeError> read_object_members(ozm_tolvek_json::PeekableJsonTokens& t,
                                                          Member&& member) {
  using ozm_tolvek_json::JsonTokenKind;
  while (true) {
    ozm_tolvek_json::JsonNext n = t.next();
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n && (*n)->kind == JsonTokenKind::EndObject) return {};
    if (!*n || (*n)->kind != JsonTokenKind::ObjectKey)
      return std::unexpected(expected_key_or_end(*n));
    auto key = unescape_key((*n)->str);
    if (!key) return std::unexpected(std::move(key.error()));
    std::expected<bool, DeserializeError> read = member(key->view(), t);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read)
      if (auto s = ozm_tolvek_json::json_skip_value(t); !s) return s;
  }
}

// A whole document of one object; an empty body reads as "{}".
template <typename Member>
std::expected<void, DeserializeError> read_json_document(std::string_view body, Member&& member) {
  ozm_tolvek_json::PeekableJsonTokens t(body.empty() ? std::string_view("{}") : body);
  if (auto s = expect_document_start(t); !s) return s;
  if (auto s = read_object_members(t, member); !s) return s;
  return expect_document_end(t);
}

// An operation's output `O` from its document, then `_request_id` from the
// headers; any fault of the body is `E`'s `Unhandled` with the reader's error.
template <typename O, typename E, typename Member>
std::expected<O, E> read_json_output(std::string_view body,
                                     const ozm_tolvek_runtime_api::Headers& headers,
                                     Member&& member) {
  O out;
  auto read =
      read_json_document(body, [&](std::string_view key, ozm_tolvek_json::PeekableJsonTokens& t) {
        return member(key, t, out);
      });
  if (!read) return std::unexpected(E::unhandled_from_error(std::move(read.error())));
  if (auto id = ozm_types::request_id_from_headers(headers)) out._request_id = std::string(*id);
  return out;
}

}  // namespace ozm_sdk_common
