// Base64 (RFC 4648, with padding) for Basic proxy credentials and PEM blocks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ozm_tolvek_http_client::client::detail {

std::string base64_encode(std::string_view in);
// White space is skipped; nullopt on any other byte outside the alphabet or
// on bad padding.
std::optional<std::string> base64_decode(std::string_view in);

}  // namespace ozm_tolvek_http_client::client::detail
