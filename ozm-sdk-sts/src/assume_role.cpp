/*
 * Turns an `AssumeRoleInput` into the form text of a query request, and the XML of a successful
 * reply into an `AssumeRoleOutput`. The text is built in one place, `assume_role_query_text`,
 * which serves both the body function here and the request builder in the client. Replies go the
 * other way through `read_result_children`, which hands over the elements inside the result one at
 * a time to a callback that picks a reader by element name. Both debug forms put a fixed
 * placeholder where a secret would stand.
 */
#include "ozm_sdk_sts/assume_role.h"

#include "query_members.h"
#include "xml_read.h"

namespace ozm_sdk_sts {

using ozm_tolvek_query::query_value_write_string;
using ozm_tolvek_query::query_value_writer_prefix;
using ozm_tolvek_query::QueryValueWriter;
using ozm_tolvek_xml::xml_start_el_matches;

// The token code is replaced before the record is written: the placeholder shows that a code was
// set, while an unset one stays an empty optional. A log can thus tell the two cases apart without
// holding the code.
void AssumeRoleInput::debug(DebugWriter& w) const {
  std::optional<std::string_view> code;
  if (token_code) code = kSensitive;
  w.record("AssumeRoleInput")
      .field("role_zrn", role_zrn)
      .field("role_session_name", role_session_name)
      .field("policy_zrns", policy_zrns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .field("tags", tags)
      .field("transitive_tag_keys", transitive_tag_keys)
      .field("external_id", external_id)
      .field("serial_number", serial_number)
      .field("token_code", code)
      .field("source_identity", source_identity)
      .field("provided_contexts", provided_contexts)
      .finish();
}

// The writer fills `out` by reference, so `out` is declared first and must outlive it. Unset
// members are left out of the text altogether, not sent as empty values.
std::string assume_role_query_text(const AssumeRoleInput& in) {
  std::string out;
  auto w = ozm_tolvek_query::query_body_writer_new(out, "AssumeRole", kApiVersion);
  detail::write_text(w, "RoleZrn", in.role_zrn);
  detail::write_text(w, "RoleSessionName", in.role_session_name);
  detail::write_policy_zrns(w, in.policy_zrns);
  detail::write_text(w, "Policy", in.policy);
  detail::write_number(w, "DurationSeconds", in.duration_seconds);
  // The entry writer is copied for the key and moved for the value, since the value is its last
  // use. Swapping the two calls without swapping copy and move would use a moved-from writer.
  detail::write_list(w, "Tags", in.tags, [](QueryValueWriter e, const Tag& t) {
    query_value_write_string(query_value_writer_prefix(e, "Key"), t.key);
    query_value_write_string(query_value_writer_prefix(std::move(e), "Value"), t.value);
  });
  detail::write_list(
      w, "TransitiveTagKeys", in.transitive_tag_keys,
      [](QueryValueWriter e, const std::string& k) { query_value_write_string(std::move(e), k); });
  detail::write_text(w, "ExternalId", in.external_id);
  detail::write_text(w, "SerialNumber", in.serial_number);
  // `write_text` takes a plain string, so the secret is unwrapped here by hand. From this point
  // the returned text holds the code in the clear and must not be logged.
  if (in.token_code)
    query_value_write_string(w.prefix("TokenCode"), in.token_code->expose_secret());
  detail::write_text(w, "SourceIdentity", in.source_identity);
  detail::write_list(
      w, "ProvidedContexts", in.provided_contexts,
      [](QueryValueWriter e, const ProvidedContext& c) {
        // Both fields are optional and tested separately, so an entry can carry one without the
        // other.
        if (c.provider_zrn)
          query_value_write_string(query_value_writer_prefix(e, "ProviderZrn"), *c.provider_zrn);
        if (c.context_assertion)
          query_value_write_string(query_value_writer_prefix(std::move(e), "ContextAssertion"),
                                   *c.context_assertion);
      });
  return out;
}

std::expected<ozm_tolvek_types::SdkBody, ozm_tolvek_runtime_api::SerializationError>
assume_role_query_body(const AssumeRoleInput& input) {
  return ozm_tolvek_types::SdkBody::from_string(assume_role_query_text(input));
}

// The credentials field shows the placeholder even when the reply held none, so it says nothing
// about their presence.
void AssumeRoleOutput::debug(DebugWriter& w) const {
  w.record("AssumeRoleOutput")
      .field("credentials", kSensitive)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("source_identity", source_identity)
      .field("_request_id", _request_id)
      .finish();
}

// The status is ignored, so the caller must already have decided that the response is a success.
std::expected<AssumeRoleOutput, AssumeRoleError> parse_assume_role_output(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  AssumeRoleOutput out;
  auto read = read_result_children(
      body, "AssumeRoleResponse", "AssumeRoleResult",
      [&](ozm_tolvek_xml::ScopedDecoder& c) -> std::expected<void, XmlDecodeError> {
        const auto& el = c.start_el();
        // An element with none of these names stores nothing and counts as success, so new members
        // in a reply do no harm. If a name is repeated, the later value replaces the earlier one.
        if (xml_start_el_matches(el, "Credentials")) {
          auto v = parse_sts_credentials_xml(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.credentials = std::move(*v);
        } else if (xml_start_el_matches(el, "AssumedRoleUser")) {
          auto v = parse_assumed_role_user_xml(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.assumed_role_user = std::move(*v);
        } else if (xml_start_el_matches(el, "PackedPolicySize")) {
          auto v = parse_packed_policy_size(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.packed_policy_size = *v;
        } else if (xml_start_el_matches(el, "SourceIdentity")) {
          auto v = try_data(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.source_identity = std::move(*v);
        }
        return {};
      });
  // One unreadable member fails the whole reply: the partly filled `out` is dropped, even if
  // credentials had already been read into it.
  if (!read) return std::unexpected(AssumeRoleError::unhandled_from_error(std::move(read.error())));
  // The request id comes from the headers, not from the XML, and is set only once the body has
  // been read.
  out._request_id = request_id_text(headers);
  return out;
}

}  // namespace ozm_sdk_sts
