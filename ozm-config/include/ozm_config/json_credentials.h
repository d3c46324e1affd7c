// The credentials document that the metadata service and the container and
// HTTP credential endpoints answer with: one JSON object, read in one pass.
//
//   auto doc = parse_json_credentials(body);        // body already checked as UTF-8
//   if (!doc) return unhandled(std::move(doc.error()));
//   if (auto* issued = std::get_if<Issued>(&*doc)) use(issued->access_key_id.view());
//   else report(std::get<ErrorReply>(*doc).code);   // "Code" other than "Success"
//
// Keys match without regard to ASCII case; only string values count, the
// last one wins; everything else is skipped whole. Texts without escapes are
// views into `body`, which must outlive the document.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/maybe_owned.h"

namespace ozm_config {

using ozm_tolvek_types::MaybeOwnedText;

struct Issued {
  MaybeOwnedText access_key_id;
  MaybeOwnedText secret_access_key;
  MaybeOwnedText session_token;
  std::optional<MaybeOwnedText> account_id;
  std::chrono::system_clock::time_point expiration;
};

struct ErrorReply {
  MaybeOwnedText code;
  MaybeOwnedText message;  // "no message" when the document had none
};

using CredentialsDocument = std::variant<Issued, ErrorReply>;

class CredentialsDocumentError final : public ozm_tolvek_types::Error {
 public:
  enum class Kind { JsonError, MissingField, InvalidField, Other };

  static CredentialsDocumentError json_error(ozm_tolvek_types::BoxError source) {
    return CredentialsDocumentError(Kind::JsonError, {}, std::move(source));
  }
  static CredentialsDocumentError missing_field(std::string_view field) {
    return CredentialsDocumentError(Kind::MissingField, std::string(field), std::nullopt);
  }
  static CredentialsDocumentError invalid_field(std::string_view field,
                                                ozm_tolvek_types::BoxError err) {
    return CredentialsDocumentError(Kind::InvalidField, std::string(field), std::move(err));
  }
  static CredentialsDocumentError other(std::string text) {
    return CredentialsDocumentError(Kind::Other, std::move(text), std::nullopt);
  }

  Kind kind() const { return kind_; }
  // The wrapped error of JsonError and InvalidField. Not the chain's source:
  // the Display already holds its text.
  const ozm_tolvek_types::Error* wrapped() const { return source_ ? &*source_ : nullptr; }
  // The field of MissingField and InvalidField, the text of Other.
  const std::string& text() const { return text_; }
  void display(std::string& out) const override;
  // JsonError(..), MissingField("Token"), InvalidField { field: .., err: .. }, Other("..")
  void debug(ozm_tolvek_types::DebugWriter& w) const override;
  const ozm_tolvek_types::Error* source() const override;

 private:
  CredentialsDocumentError(Kind k, std::string text, std::optional<ozm_tolvek_types::BoxError> e)
      : kind_(k), text_(std::move(text)), source_(std::move(e)) {}
  Kind kind_;
  std::string text_;
  std::optional<ozm_tolvek_types::BoxError> source_;
};

// The JsonError of an unescape step, for every reader of such documents.
CredentialsDocumentError box_json_credentials_error(ozm_tolvek_json::EscapeError e);

std::expected<CredentialsDocument, CredentialsDocumentError> parse_json_credentials(
    std::string_view body);

}  // namespace ozm_config
