/*
 * Pulls typed values out of the token service's XML replies by walking the document forward with
 * scoped decoders. A success body goes through read_result_children, which checks the two outer
 * elements and passes the inner ones to a callback; the element parsers here turn such elements
 * into credentials, a role user or a number, and take their text from try_data. An error body
 * enters through sts_error_scope instead. Decoders are consumed as they are read, so an element
 * can be parsed once, and failures come back as XmlDecodeError values.
 */
#include "xml_read.h"

namespace ozm_sdk_sts {

using ozm_tolvek_xml::XmlDecodeError;
using ozm_tolvek_xml::XmlTokenKind;

std::expected<std::string, XmlDecodeError> try_data(ozm_tolvek_xml::ScopedDecoder& element) {
  for (;;) {
    auto t = ozm_tolvek_xml::xml_scoped_next(element);
    if (!t) return std::unexpected(std::move(t.error()));
    // End of the element with no text seen: an empty element is a valid empty string, not an
    // error.
    if (!*t) return std::string();
    switch ((*t)->token.kind) {
      case XmlTokenKind::Text: {
        auto text = ozm_tolvek_xml::xml_unescape((*t)->token.value);
        if (!text) return std::unexpected(std::move(text.error()));
        // Returns at the first text token, so later content is not looked at: "a<b/>" gives "a",
        // while "<b/>a" fails on the child element.
        return std::move(*text).into_string();
      }
      case XmlTokenKind::ElementStart:
        return std::unexpected(XmlDecodeError::custom("looking for a data element, found: " +
                                                      ozm_tolvek_types::to_debug(**t)));
      default:
        break;
    }
  }
}

std::expected<ozm_tolvek_xml::ScopedDecoder, XmlDecodeError> sts_error_scope(
    ozm_tolvek_xml::XmlDocument& doc) {
  auto root = ozm_tolvek_xml::xml_find_root(doc);
  if (!root) return std::unexpected(XmlDecodeError::custom("no root found searching for an Error"));
  if (!ozm_tolvek_xml::xml_start_el_matches(*root, "ErrorResponse"))
    return std::unexpected(XmlDecodeError::custom("expected ErrorResponse as root"));
  // The document keeps its position, so calling xml_find_root again yields the next start element
  // after the root rather than the root itself.
  while (auto el = ozm_tolvek_xml::xml_find_root(doc)) {
    // Depth 1 means a direct child of the root; an Error nested further down is passed over. The
    // returned scope goes on reading from doc, which must therefore outlive it.
    if (el->depth == 1 && ozm_tolvek_xml::xml_start_el_matches(*el, "Error"))
      return ozm_tolvek_xml::ScopedDecoder(doc, std::move(*el));
  }
  return std::unexpected(XmlDecodeError::custom("no error found inside of ErrorResponse"));
}

}  // namespace ozm_sdk_sts

#include "ozm_tolvek_types/primitive.h"
#include "ozm_types/values.h"

namespace ozm_sdk_sts {

using ozm_tolvek_xml::xml_next_tag;
using ozm_tolvek_xml::xml_start_el_matches;

// Fields are filled in whatever order the children come, and a repeated element overwrites the
// earlier value. An absent element is no error: its field keeps the value it had in a fresh
// Credentials.
std::expected<Credentials, XmlDecodeError> parse_sts_credentials_xml(
    ozm_tolvek_xml::ScopedDecoder& element) {
  Credentials c;
  while (auto child = xml_next_tag(element)) {
    const auto& el = child->start_el();
    bool key = xml_start_el_matches(el, "AccessKeyId");
    bool secret = xml_start_el_matches(el, "SecretAccessKey");
    bool token = xml_start_el_matches(el, "SessionToken");
    bool expiration = xml_start_el_matches(el, "Expiration");
    // Unknown children are skipped before try_data, which would fail on one that holds nested
    // elements.
    if (!key && !secret && !token && !expiration) continue;
    auto text = try_data(*child);
    if (!text) return std::unexpected(std::move(text.error()));
    if (key) {
      c.access_key_id = std::move(*text);
    } else if (secret) {
      c.secret_access_key = Secret(std::move(*text));
    } else if (token) {
      c.session_token = Secret(std::move(*text));
    } else {
      // The timestamp must be in the date-time form with an offset, such as 2030-01-02T03:04:05Z;
      // a parse failure is replaced by a message naming the expected type.
      auto t = ozm_tolvek_types::date_time_parse(
          *text, ozm_tolvek_types::DateTimeFormat::DateTimeWithOffset);
      if (!t)
        return std::unexpected(
            XmlDecodeError::custom("expected (timestamp: `com.zentariozm.sts#dateType`)"));
      c.expiration = *t;
    }
  }
  return c;
}

std::expected<AssumedRoleUser, XmlDecodeError> parse_assumed_role_user_xml(
    ozm_tolvek_xml::ScopedDecoder& element) {
  AssumedRoleUser u;
  while (auto child = xml_next_tag(element)) {
    // Picks the destination field by name; a null slot marks a child this parser doesn't know,
    // which is skipped without reading its text.
    std::string* slot = xml_start_el_matches(child->start_el(), "AssumedRoleId")
                            ? &u.assumed_role_id
                        : xml_start_el_matches(child->start_el(), "Zrn") ? &u.zrn
                                                                         : nullptr;
    if (!slot) continue;
    auto text = try_data(*child);
    if (!text) return std::unexpected(std::move(text.error()));
    *slot = std::move(*text);
  }
  return u;
}

std::expected<std::int32_t, XmlDecodeError> parse_packed_policy_size(
    ozm_tolvek_xml::ScopedDecoder& element) {
  auto text = try_data(element);
  if (!text) return std::unexpected(std::move(text.error()));
  // An empty element reaches this as an empty string, since try_data doesn't treat missing text as
  // a failure.
  auto v = ozm_tolvek_types::parse_tolvek_i32(*text);
  if (!v)
    return std::unexpected(
        XmlDecodeError::custom("expected (integer: `com.zentariozm.sts#nonNegativeIntegerType`)"));
  return *v;
}

std::expected<void, XmlDecodeError> read_result_children(std::string_view body,
                                                         std::string_view root_name,
                                                         std::string_view result_name,
                                                         const ResultChild& child) {
  auto doc = ozm_tolvek_xml::xml_document_new(body);
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto root = ozm_tolvek_xml::xml_root_element(*doc);
  if (!root) return std::unexpected(std::move(root.error()));
  if (!xml_start_el_matches(root->start_el(), root_name))
    return std::unexpected(XmlDecodeError::custom("invalid root, expected " +
                                                  std::string(root_name) + " got " +
                                                  ozm_tolvek_types::to_debug(root->start_el())));
  // Only the first child of the root is considered as the result element; a different element
  // ahead of it is an error, not something to skip.
  auto result = xml_next_tag(*root);
  if (!result)
    return std::unexpected(XmlDecodeError::custom("expected " + std::string(result_name) + " tag"));
  if (!xml_start_el_matches(result->start_el(), result_name))
    return std::unexpected(XmlDecodeError::custom("invalid result, expected " +
                                                  std::string(result_name) + " got " +
                                                  ozm_tolvek_types::to_debug(result->start_el())));
  // The first error from the callback ends the walk and is returned as it is, leaving later
  // children unread.
  while (auto c = xml_next_tag(*result))
    if (auto r = child(*c); !r) return r;
  return {};
}

// Copies the id into its own string, so the result stays usable after the headers are gone.
std::optional<std::string> request_id_text(const ozm_tolvek_runtime_api::Headers& headers) {
  auto id = ozm_types::request_id_from_headers(headers);
  if (!id) return std::nullopt;
  return std::string(*id);
}

}  // namespace ozm_sdk_sts
