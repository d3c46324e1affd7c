// Reading a JSON error response: the code (header first, then the body's
// "code" or "__type"), the message, and the fallback error of an operation.
//
//   auto b = json_error_metadata(body, headers);   // builder, or the reader's error
//   if (!b) return Unhandled::from_error(std::move(b.error()));
//   ozm_types::add_request_id_to_error_metadata(*b, headers);
//   ErrorMetadata meta = b->build();   // code "ExpiredTokenException" from "ns#ExpiredTokenException:x"
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_types/error.h"
#include "ozm_tolvek_types/error_metadata.h"

namespace ozm_sdk_common {

using ozm_tolvek_types::BoxError;
using ozm_tolvek_types::DebugWriter;
using ozm_tolvek_types::ErrorMetadata;

// Before the first ':', then after the first '#'.
std::string_view trim_error_code(std::string_view code);

// Body keys are compared as written, unescaped only for their values.
std::expected<ozm_tolvek_types::ErrorMetadataBuilder, ozm_tolvek_json::DeserializeError>
json_error_metadata(std::string_view body, const ozm_tolvek_runtime_api::Headers& headers);

// Metadata held as an error value, so it can be the source of another.
class MetadataError final : public ozm_tolvek_types::Error {
 public:
  explicit MetadataError(ErrorMetadata meta) : meta_(std::move(meta)) {}
  const ErrorMetadata& meta() const { return meta_; }
  void display(std::string& out) const override;  // Error { code: "x", message: "y" }
  void debug(DebugWriter& w) const override { meta_.debug(w); }

 private:
  ErrorMetadata meta_;
};

// What no modeled error of an operation describes.
struct Unhandled {
  BoxError source;
  ErrorMetadata meta;

  static Unhandled from_error(BoxError e) { return Unhandled{std::move(e), {}}; }
  static Unhandled from_metadata(ErrorMetadata m) {
    BoxError src = MetadataError(m);
    return Unhandled{std::move(src), std::move(m)};
  }
  // "unhandled error (Code)" or "unhandled error"
  void display(std::string& out) const;
  void debug(DebugWriter& w) const;  // Unhandled { source: .., meta: .. }
};

// The first steps of mapping an error response: the metadata with the
// request id, or the `Unhandled` error when the body cannot be read or names
// no code. The caller matches `code` against its modeled errors.
struct ModeledErrorStart {
  std::string code;
  ErrorMetadata meta;
};
std::expected<ModeledErrorStart, Unhandled> start_error_mapping(
    ozm_tolvek_types::ErrorMetadataBuilder metadata,
    const ozm_tolvek_runtime_api::Headers& headers);
// From any reader of the metadata: its failure is the source of `Unhandled`.
template <typename ReadError>
std::expected<ModeledErrorStart, Unhandled> start_error_mapping(
    std::expected<ozm_tolvek_types::ErrorMetadataBuilder, ReadError> metadata,
    const ozm_tolvek_runtime_api::Headers& headers) {
  if (!metadata) return std::unexpected(Unhandled::from_error(std::move(metadata.error())));
  return start_error_mapping(std::move(*metadata), headers);
}
// From a JSON error body (`json_error_metadata`).
std::expected<ModeledErrorStart, Unhandled> start_error_mapping(
    std::string_view body, const ozm_tolvek_runtime_api::Headers& headers);

// Reads an exception record's text fields from the body (empty reads as
// "{}"): keys unescaped and matched exactly, null clears, others skipped.
struct ExceptionField {
  std::string_view key;
  std::optional<std::string>* slot;
};
std::expected<void, ozm_tolvek_json::DeserializeError> read_exception_json(
    std::string_view body, std::initializer_list<ExceptionField> fields);

// The fixed text of the deprecated description of every operation error.
inline constexpr std::string_view kDeprecatedDescription =
    "description() is deprecated; use Display";

}  // namespace ozm_sdk_common
