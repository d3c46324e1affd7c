// The walk over one JSON object of credentials that the credentials document
// and the process output readers share: the opening `{`, each key unescaped
// and handed over with its value token, the value then skipped whole, and
// nothing but white space after the object.
//
//   auto r = walk_credentials_object(body, [&](std::string_view key, const JsonToken& value)
//                                              -> std::expected<void, CredentialsDocumentError> {
//     if (platform::ascii_iequals(key, "Code")) ...;
//     return {};
//   });
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "ozm_config/json_credentials.h"
#include "ozm_tolvek_json/json.h"
#include "platform/ascii.h"

namespace ozm_config::detail {

inline CredentialsDocumentError json_error(ozm_tolvek_json::DeserializeError e) {
  return CredentialsDocumentError::json_error(ozm_tolvek_types::BoxError(std::move(e)));
}

// `on_key(key, value)` sees each key that has a value after it; its error
// ends the walk.
template <typename OnKey>
std::expected<void, CredentialsDocumentError> walk_credentials_object(std::string_view body,
                                                                      OnKey&& on_key) {
  using Error = CredentialsDocumentError;
  using ozm_tolvek_json::JsonTokenKind;
  ozm_tolvek_json::PeekableJsonTokens tokens(body);
  auto first = tokens.next();
  if (!first) return std::unexpected(json_error(std::move(first.error())));
  if (!*first || (*first)->kind != JsonTokenKind::StartObject)
    return std::unexpected(Error::json_error(
        ozm_tolvek_types::BoxError::text("expected a JSON document starting with `{`")));
  for (;;) {
    auto t = tokens.next();
    if (!t) return std::unexpected(json_error(std::move(t.error())));
    if (*t && (*t)->kind == JsonTokenKind::EndObject) break;
    if (!*t || (*t)->kind != JsonTokenKind::ObjectKey)
      return std::unexpected(Error::other(
          "expected object key, found: " +
          (*t ? "Some(" + ozm_tolvek_types::to_debug(**t) + ")" : std::string("None"))));
    const auto& ahead = tokens.peek();
    if (ahead && *ahead) {
      auto key = ozm_tolvek_json::escaped_str_unescape((*t)->str);
      if (!key) return std::unexpected(box_json_credentials_error(std::move(key.error())));
      if (auto r = on_key(key->view(), **ahead); !r) return r;
    }
    if (auto r = ozm_tolvek_json::json_skip_value(tokens); !r)
      return std::unexpected(json_error(std::move(r.error())));
  }
  if (auto t = tokens.next(); !t || *t)
    return std::unexpected(Error::other("found more JSON tokens after completing parsing"));
  return {};
}

}  // namespace ozm_config::detail
