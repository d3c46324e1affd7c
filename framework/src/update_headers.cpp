/*
 * Checks a caller's extra request header, the name first and then the value, and reports the first
 * failure as InvalidHeader.
 */
#include <algorithm>

#include "update_detail.h"
#include "platform/ascii.h"

namespace framework::update_detail {
namespace {

bool is_header_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 would be negative and fail the range test; the
    // cast lets UTF-8 text through while CR and LF stay refused.
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

}  // namespace

std::expected<void, UpdaterError> check_header(const std::string& name, const std::string& value) {
  if (!platform::is_http_token(name))
    return fail(UpdaterError::Kind::InvalidHeader, "invalid header name: " + name);
  if (!is_header_value(value))
    return fail(UpdaterError::Kind::InvalidHeader, "invalid value for header " + name);
  return {};
}

}  // namespace framework::update_detail
