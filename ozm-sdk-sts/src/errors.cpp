/*
 * Reads the service's XML error document into typed operation errors. The body is read in two
 * independent passes: one takes the code and message for the general metadata, the other fills the
 * message of a modeled exception. `parse_error` joins the two for both operations, which differ
 * only in the error type they pass as template argument.
 */
#include "ozm_sdk_sts/errors.h"

#include "xml_read.h"

namespace ozm_sdk_sts {

using ozm_tolvek_xml::ScopedDecoder;
using ozm_tolvek_xml::xml_next_tag;
using ozm_tolvek_xml::xml_start_el_matches;

std::expected<ozm_tolvek_types::ErrorMetadataBuilder, XmlDecodeError> parse_sts_error_metadata(
    std::string_view body) {
  auto doc = ozm_tolvek_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = ozm_tolvek_xml::xml_root_element(*doc);
  if (!root) return std::unexpected(std::move(root.error()));
  std::optional<std::string> code, message;
  // Other children of the root are passed over without error. Code and message are gathered
  // outside the loop, so with several "Error" elements they may come from different ones.
  while (auto child = xml_next_tag(*root)) {
    if (!xml_start_el_matches(child->start_el(), "Error")) continue;
    while (auto field = xml_next_tag(*child)) {
      std::optional<std::string>* slot = xml_start_el_matches(field->start_el(), "Code") ? &code
                                         : xml_start_el_matches(field->start_el(), "Message")
                                             ? &message
                                             : nullptr;
      // Skipping unknown fields before `try_data` matters: their content isn't read as text and so
      // can't fail the whole parse.
      if (!slot) continue;
      auto text = try_data(*field);
      if (!text) return std::unexpected(std::move(text.error()));
      *slot = std::move(*text);
    }
  }
  ozm_tolvek_types::ErrorMetadataBuilder b;
  // A missing element leaves its metadata unset, which stays distinct from an element that is
  // there but empty.
  if (code) b.code(std::move(*code));
  if (message) b.message(std::move(*message));
  return b;
}

std::expected<void, XmlDecodeError> parse_sts_exception_xml(std::string_view body,
                                                            std::optional<std::string>& message) {
  // An empty body counts as success, and returning before any parsing leaves `message` untouched.
  if (body.empty()) return {};
  auto doc = ozm_tolvek_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto scope = sts_error_scope(*doc);
  if (!scope) return std::unexpected(std::move(scope.error()));
  while (auto field = xml_next_tag(*scope)) {
    if (!xml_start_el_matches(field->start_el(), "message")) continue;
    auto text = try_data(*field);
    if (!text) return std::unexpected(std::move(text.error()));
    // Assigned only after the text was read, so a failed read does not clear what the caller had.
    message = std::move(*text);
  }
  return {};
}

namespace {

// The metadata is parsed first and its result, even a failure, is handed on unopened, so no error
// is handled here. The callback takes the record as `auto&` because the exceptions are different
// types; each one it is used with must have a `message` of type optional string.
template <typename E>
E parse_error(const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return ozm_sdk_common::map_error_response<E>(
      ozm_sdk_common::start_error_mapping(parse_sts_error_metadata(body), headers), body,
      [](std::string_view b, auto& r) { return parse_sts_exception_xml(b, r.message); });
}

}  // namespace

AssumeRoleError parse_assume_role_error(std::uint16_t,
                                        const ozm_tolvek_runtime_api::Headers& headers,
                                        std::string_view body) {
  return parse_error<AssumeRoleError>(headers, body);
}

AssumeRoleWithWebIdentityError parse_assume_role_with_web_identity_error(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return parse_error<AssumeRoleWithWebIdentityError>(headers, body);
}

}  // namespace ozm_sdk_sts
