/*
 * Checks the next tokens of a JSON stream and turns them into values or a DeserializeError, as
 * building blocks for larger readers. A JsonNext has two layers: the outer one holds a tokenizer
 * error, the inner one is empty at the end of the input, so the outer must be tested before the
 * inner is read. The string and integer readers turn null into an empty optional, which keeps it
 * apart from a value of the wrong type.
 */
#include "ozm_sdk_common/json_read.h"

#include <cmath>
#include <limits>

namespace ozm_sdk_common {

using ozm_tolvek_json::JsonNext;
using ozm_tolvek_json::JsonTokenKind;

std::expected<void, DeserializeError> expect_document_start(
    ozm_tolvek_json::PeekableJsonTokens& t) {
  JsonNext n = t.next();
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::unexpected(DeserializeError::custom("expected StartObject"));
  if ((*n)->kind != JsonTokenKind::StartObject)
    return std::unexpected(DeserializeError::custom("expected StartObject", (*n)->offset));
  return {};
}

// Passes only when the input ends without an error; a tokenizer error here gets the same message
// as an extra token.
std::expected<void, DeserializeError> expect_document_end(ozm_tolvek_json::PeekableJsonTokens& t) {
  JsonNext n = t.next();
  if (n && !*n) return {};
  return std::unexpected(
      DeserializeError::custom("found more JSON tokens after completing parsing"));
}

DeserializeError expected_key_or_end(const std::optional<ozm_tolvek_json::JsonToken>& found) {
  std::string text = "expected object key or end object, found: ";
  if (!found) {
    text += "None";
  } else {
    text += "Some(";
    ozm_tolvek_types::DebugWriter w(text);
    ozm_tolvek_json::debug_fmt(w, *found);
    text += ")";
  }
  return DeserializeError::custom(std::move(text));
}

std::expected<ozm_tolvek_types::MaybeOwnedText, DeserializeError> unescape_key(
    ozm_tolvek_json::EscapedStr key) {
  auto k = ozm_tolvek_json::escaped_str_unescape(key);
  if (!k) return std::unexpected(DeserializeError(DeserializeError::Kind::UnescapeFailed, {}));
  return std::move(*k);
}

// An empty string and null stay distinct: "" gives an optional that holds an empty string, null
// gives nullopt. The end of the input is an error, just like a wrong kind of token.
std::expected<std::optional<std::string>, DeserializeError> token_to_optional_string(
    JsonNext next) {
  if (!next) return std::unexpected(std::move(next.error()));
  if (*next && (*next)->kind == JsonTokenKind::ValueNull) return std::nullopt;
  if (!*next || (*next)->kind != JsonTokenKind::ValueString)
    return std::unexpected(DeserializeError::custom("expected ValueString or ValueNull"));
  auto s = ozm_tolvek_json::escaped_str_unescape((*next)->str);
  if (!s) return std::unexpected(DeserializeError(DeserializeError::Kind::UnescapeFailed, {}));
  return std::move(*s).into_string();
}

namespace {

template <typename I>
std::expected<std::optional<I>, DeserializeError> expect_int_or_null(JsonNext next) {
  auto n = ozm_tolvek_json::json_expect_number_or_null(std::move(next));
  if (!n) return std::unexpected(std::move(n.error()));
  if (!*n) return std::nullopt;
  const DeserializeError invalid(DeserializeError::Kind::InvalidNumber, std::nullopt);
  using L = std::numeric_limits<I>;
  const auto& v = (*n)->value;
  // Compared as unsigned 64-bit before the cast, so nothing wraps: for int32_t, 2147483647 is kept
  // and 2147483648 is rejected.
  if (const auto* p = std::get_if<ozm_tolvek_types::Number::PosInt>(&v)) {
    if (p->value > static_cast<std::uint64_t>(L::max())) return std::unexpected(invalid);
    return static_cast<I>(p->value);
  }
  if (const auto* m = std::get_if<ozm_tolvek_types::Number::NegInt>(&v)) {
    if (m->value < static_cast<std::int64_t>(L::min()) ||
        m->value > static_cast<std::int64_t>(L::max()))
      return std::unexpected(invalid);
    return static_cast<I>(m->value);
  }
  double d = std::get<ozm_tolvek_types::Number::Float>(v).value;
  I i;
  if (std::isnan(d))
    i = 0;
  else if (d <= static_cast<double>(L::min()))
    i = L::min();
  else if (d >= static_cast<double>(L::max()))
    i = L::max();
  else
    i = static_cast<I>(d);
  // Converting back exposes a changed value. 3.0 passes as 3, but 3.5 became 3 and fails; for
  // int32_t, 1e10 became 2147483647 and fails. NaN equals nothing, so its 0 fails too.
  if (static_cast<double>(i) != d) return std::unexpected(invalid);
  return i;
}

}  // namespace

std::expected<std::optional<std::int32_t>, DeserializeError> expect_i32_or_null(JsonNext next) {
  return expect_int_or_null<std::int32_t>(std::move(next));
}

std::expected<std::optional<std::int64_t>, DeserializeError> expect_i64_or_null(JsonNext next) {
  return expect_int_or_null<std::int64_t>(std::move(next));
}

}  // namespace ozm_sdk_common
