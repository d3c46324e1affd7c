// Steps shared by the clients' JSON readers: one document object, keys and
// texts unescaped, the wording of their errors, and whole-number checks.
//
//   PeekableJsonTokens t(body.empty() ? "{}" : body);
//   if (auto s = expect_document_start(t); !s) return s.error();   // "expected StartObject"
//   ... members ...
//   if (auto s = expect_document_end(t); !s) return s.error();
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "ozm_tolvek_json/json.h"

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

}  // namespace ozm_sdk_common
