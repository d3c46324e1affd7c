/*
 * Builds the form text for exchanging a web identity token for temporary credentials, and reads
 * the XML reply. The request side writes the shared members through the helpers in `detail` and
 * unwraps the token itself. The reply side runs one callback over the elements of the result:
 * plain text members go through a single shared path, while credentials, user and size have
 * readers of their own. A failure in any of them ends the reading and comes back as an unhandled
 * operation error.
 */
#include "ozm_sdk_sts/assume_role_with_web_identity.h"

#include "query_members.h"
#include "xml_read.h"

namespace ozm_sdk_sts {

using ozm_tolvek_xml::xml_start_el_matches;

// The token field shows the placeholder whether or not a token was set, so this form can't be used
// to check that one was supplied.
void AssumeRoleWithWebIdentityInput::debug(DebugWriter& w) const {
  w.record("AssumeRoleWithWebIdentityInput")
      .field("role_zrn", role_zrn)
      .field("role_session_name", role_session_name)
      .field("web_identity_token", kSensitive)
      .field("provider_id", provider_id)
      .field("policy_zrns", policy_zrns)
      .field("policy", policy)
      .field("duration_seconds", duration_seconds)
      .finish();
}

// Members are written in the fixed order below, and unset ones are skipped. No member is checked
// for presence here, so an input without a token still gives a text, just without that member.
std::string assume_role_with_web_identity_query_text(const AssumeRoleWithWebIdentityInput& in) {
  std::string out;
  auto w = ozm_tolvek_query::query_body_writer_new(out, "AssumeRoleWithWebIdentity", kApiVersion);
  detail::write_text(w, "RoleZrn", in.role_zrn);
  detail::write_text(w, "RoleSessionName", in.role_session_name);
  // The token is a secret and doesn't fit `write_text`, so it is unwrapped here. The returned text
  // contains it in the clear and needs the same care as the token.
  if (in.web_identity_token)
    ozm_tolvek_query::query_value_write_string(w.prefix("WebIdentityToken"),
                                               in.web_identity_token->expose_secret());
  detail::write_text(w, "ProviderId", in.provider_id);
  detail::write_policy_zrns(w, in.policy_zrns);
  detail::write_text(w, "Policy", in.policy);
  detail::write_number(w, "DurationSeconds", in.duration_seconds);
  return out;
}

std::expected<ozm_tolvek_types::SdkBody, ozm_tolvek_runtime_api::SerializationError>
assume_role_with_web_identity_query_body(const AssumeRoleWithWebIdentityInput& input) {
  return ozm_tolvek_types::SdkBody::from_string(assume_role_with_web_identity_query_text(input));
}

// Subject, provider and audience are printed as they are; only the credentials are hidden.
void AssumeRoleWithWebIdentityOutput::debug(DebugWriter& w) const {
  w.record("AssumeRoleWithWebIdentityOutput")
      .field("credentials", kSensitive)
      .field("subject_from_web_identity_token", subject_from_web_identity_token)
      .field("assumed_role_user", assumed_role_user)
      .field("packed_policy_size", packed_policy_size)
      .field("provider", provider)
      .field("audience", audience)
      .field("source_identity", source_identity)
      .field("_request_id", _request_id)
      .finish();
}

// The status is not looked at: this must be called only for a response already known to be a
// success.
std::expected<AssumeRoleWithWebIdentityOutput, AssumeRoleWithWebIdentityError>
parse_assume_role_with_web_identity_output(std::uint16_t,
                                           const ozm_tolvek_runtime_api::Headers& headers,
                                           std::string_view body) {
  AssumeRoleWithWebIdentityOutput out;
  auto read = read_result_children(
      body, "AssumeRoleWithWebIdentityResponse", "AssumeRoleWithWebIdentityResult",
      [&](ozm_tolvek_xml::ScopedDecoder& c) -> std::expected<void, XmlDecodeError> {
        const auto& el = c.start_el();
        // Maps the element name to the output member that receives its text, or to null for
        // elements that need their own reader. For `Provider` the pointer is `&out.provider`, and
        // the branch below reads the text and stores it there. The pointers are into `out`, which
        // lives in the enclosing function and so outlasts each callback. A further plain text
        // member needs only one more case here.
        std::optional<std::string>* text = xml_start_el_matches(el, "SubjectFromWebIdentityToken")
                                               ? &out.subject_from_web_identity_token
                                           : xml_start_el_matches(el, "Provider") ? &out.provider
                                           : xml_start_el_matches(el, "Audience") ? &out.audience
                                           : xml_start_el_matches(el, "SourceIdentity")
                                               ? &out.source_identity
                                               : nullptr;
        // The text is stored only after the read succeeded, so a failed read never overwrites the
        // member.
        if (text) {
          auto v = try_data(c);
          if (!v) return std::unexpected(std::move(v.error()));
          *text = std::move(*v);
        } else if (xml_start_el_matches(el, "Credentials")) {
          // The decoder itself is passed on, because these readers have to walk the element's own
          // children.
          auto v = parse_sts_credentials_xml(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.credentials = std::move(*v);
        } else if (xml_start_el_matches(el, "AssumedRoleUser")) {
          auto v = parse_assumed_role_user_xml(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.assumed_role_user = std::move(*v);
        } else if (xml_start_el_matches(el, "PackedPolicySize")) {
          // A size that can't be read fails the whole reply, not just this member.
          auto v = parse_packed_policy_size(c);
          if (!v) return std::unexpected(std::move(v.error()));
          out.packed_policy_size = *v;
        }
        return {};
      });
  // The decode error is moved into the operation error, so the cause stays available to the
  // caller.
  if (!read)
    return std::unexpected(
        AssumeRoleWithWebIdentityError::unhandled_from_error(std::move(read.error())));
  out._request_id = request_id_text(headers);
  return out;
}

}  // namespace ozm_sdk_sts
