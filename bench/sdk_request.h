// What the SDK operation benches share: the request they send, a small
// JSON POST like a token request's. They count heap allocations with the
// test support's counting_new.
//
//   long before = testsupport::allocations();
//   auto r = sdk_bench::token_request("/token", SdkBody::from_string(sdk_bench::token_body()));
//   r = sdk_bench::token_request("https://api.example.test/json", SdkBody::from_str(body));
#pragma once

#include <string>
#include <string_view>

#include "ozm_tolvek_runtime_api/http/message.h"

namespace sdk_bench {

inline constexpr std::string_view kClientId = "client-id-0123456789";
inline constexpr std::string_view kDeviceCode = "device-code-abcdefghij";

// {"clientId":"..","deviceCode":".."}
std::string token_body(std::string_view client_id = kClientId,
                       std::string_view device_code = kDeviceCode);

// A POST of `body` as application/json to `target`, a path or a whole URL.
ozm_tolvek_runtime_api::Request token_request(std::string_view target,
                                              ozm_tolvek_types::SdkBody body);

}  // namespace sdk_bench
