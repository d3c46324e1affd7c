/*
 * Supplies the default signing settings, which differ from a plain SigningSettings only in the
 * list of excluded headers, and renders settings as one line of debug text.
 */
#include <fmt/format.h>

#include "ozm_sigv4/settings.h"

namespace ozm_sigv4 {

SigningSettings signing_settings_default() {
  SigningSettings s;
  s.excluded_headers = std::vector<std::string>{"authorization", "user-agent", "x-ztrn-trace-id",
                                                "transfer-encoding"};
  return s;
}

std::string debug_string(const SigningSettings& s) {
  std::string excluded = "None";
  if (s.excluded_headers) {
    // A missing list prints as None and an empty one as Some([]), so the two stay distinguishable.
    excluded = "Some([";
    for (std::size_t i = 0; i < s.excluded_headers->size(); ++i)
      excluded += fmt::format("{}\"{}\"", i ? ", " : "", (*s.excluded_headers)[i]);
    excluded += "])";
  }
  std::string expires = "None";
  if (s.expires_in)
    expires = fmt::format("Some({}.{:09}s)", s.expires_in->secs, s.expires_in->nanos);
  return fmt::format(
      "SigningSettings {{ percent_encoding_mode: {}, payload_checksum_kind: {}, "
      "signature_location: {}, "
      "expires_in: {}, excluded_headers: {}, uri_path_normalization_mode: {}, session_token_mode: "
      "{}, "
      "session_token_name_override: {} }}",
      s.percent_encoding_mode == PercentEncodingMode::Double ? "Double" : "Single",
      s.payload_checksum_kind == PayloadChecksumKind::XZtrSha256 ? "XZtrSha256" : "NoHeader",
      s.signature_location == SignatureLocation::Headers ? "Headers" : "QueryParams", expires,
      excluded,
      s.uri_path_normalization_mode == UriPathNormalizationMode::Enabled ? "Enabled" : "Disabled",
      s.session_token_mode == SessionTokenMode::Include ? "Include" : "Exclude",
      s.session_token_name_override ? fmt::format("Some(\"{}\")", *s.session_token_name_override)
                                    : "None");
}

}  // namespace ozm_sigv4
