// Any bytes as the body of a CreateToken answer: the reader never stops, a
// refusal says why, and the Debug form of what it read shows none of the
// three tokens, only the fields that are no secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "ozm_sdk_ssooidc/create_token_data.h"
#include "ozm_tolvek_types/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  ozm_tolvek_runtime_api::Headers headers;
  headers.insert("x-ztrn-requestid", "req-1");
  auto out = ozm_sdk_ssooidc::parse_create_token_output(200, headers, body);
  if (!out) {
    check(!ozm_tolvek_types::error_with_sources(out.error()).empty(), "a refusal says why");
    return 0;
  }
  check(out->_request_id == "req-1", "the request id comes from the header");
  const std::string redacted = "\"*** Sensitive Data Redacted ***\"";
  const std::string want = "CreateTokenOutput { access_token: " + redacted +
                           ", token_type: " + ozm_tolvek_types::to_debug(out->token_type) +
                           ", expires_in: " + std::to_string(out->expires_in) +
                           ", refresh_token: " + redacted + ", id_token: " + redacted +
                           ", _request_id: Some(\"req-1\") }";
  check(ozm_tolvek_types::to_debug(*out) == want, "the Debug form shows no token");
  return 0;
}
