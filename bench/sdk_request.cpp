/*
 * Makes the JSON body and the POST that carries it. The two functions do not call each other: a
 * caller wraps the text from token_body in an SdkBody and hands it to token_request.
 */
#include "sdk_request.h"

#include "ozm_tolvek_json/json.h"

namespace sdk_bench {

std::string token_body(std::string_view client_id, std::string_view device_code) {
  namespace json = ozm_tolvek_json;
  std::string body;
  // The writer is given the address of body, so body has to stay in place until finish ends the
  // object.
  auto o = json::json_value_writer_start_object({&body});
  json::json_value_writer_string(json::json_object_writer_key(o, "clientId"), client_id);
  json::json_value_writer_string(json::json_object_writer_key(o, "deviceCode"), device_code);
  json::json_object_writer_finish(o);
  return body;
}

ozm_tolvek_runtime_api::Request token_request(std::string_view target,
                                              ozm_tolvek_types::SdkBody body) {
  namespace api = ozm_tolvek_runtime_api;
  // target has to parse as a URI, because the result is dereferenced at once.
  auto r = api::Request::make("POST", *api::Uri::parse(target), std::move(body));
  r.headers.append("content-type", "application/json");
  return r;
}

}  // namespace sdk_bench
