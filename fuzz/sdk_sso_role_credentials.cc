// Any bytes as the body of a GetRoleCredentials answer: the reader never
// stops, a refusal says why, and the Debug form of what it read is one fixed
// text, the credentials never shown.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "ozm_sdk_sso/get_role_credentials_data.h"
#include "ozm_tolvek_types/debug.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  ozm_tolvek_runtime_api::Headers headers;
  headers.insert("x-ztrn-requestid", "req-1");
  auto out = ozm_sdk_sso::parse_get_role_credentials_output(200, headers, body);
  if (!out) {
    check(!ozm_tolvek_types::error_with_sources(out.error()).empty(), "a refusal says why");
    return 0;
  }
  check(ozm_tolvek_types::to_debug(*out) ==
            "GetRoleCredentialsOutput { role_credentials: \"*** Sensitive Data Redacted ***\", "
            "_request_id: Some(\"req-1\") }",
        "the Debug form shows no credentials");
  return 0;
}
