/*
 * Turns a failed CreateToken response into its typed error: the error metadata is started from
 * body and headers, then the shared mapper uses the callback to fill a record's own fields from
 * the JSON body.
 */
#include "ozm_sdk_ssooidc/errors.h"

namespace ozm_sdk_ssooidc {

CreateTokenError parse_create_token_error(std::uint16_t,
                                          const ozm_tolvek_runtime_api::Headers& headers,
                                          std::string_view body) {
  return ozm_sdk_common::map_error_response<CreateTokenError>(
      ozm_sdk_common::start_error_mapping(body, headers), body, [](std::string_view b, auto& r) {
        return ozm_sdk_common::read_exception_json(b, {{"error", &r.error},
                                                       {"error_description", &r.error_description},
                                                       {"Message", &r.message}});
      });
}

}  // namespace ozm_sdk_ssooidc
