/*
 * Maps an error response to a typed error from its headers and body, ignoring the status; the JSON
 * reader fills just the message.
 */
#include "ozm_sdk_sso/errors.h"

namespace ozm_sdk_sso {

GetRoleCredentialsError parse_get_role_credentials_error(
    std::uint16_t, const ozm_tolvek_runtime_api::Headers& headers, std::string_view body) {
  return ozm_sdk_common::map_error_response<GetRoleCredentialsError>(
      ozm_sdk_common::start_error_mapping(body, headers), body, [](std::string_view b, auto& r) {
        return ozm_sdk_common::read_exception_json(b, {{"message", &r.message}});
      });
}

}  // namespace ozm_sdk_sso
