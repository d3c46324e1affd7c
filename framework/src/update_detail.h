// What the updater's files share: the error they make and the base64 and
// header checks of its inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/updater.h"

namespace framework::update_detail {

inline std::unexpected<UpdaterError> fail(UpdaterError::Kind k, std::string text) {
  return std::unexpected(UpdaterError{k, std::move(text)});
}

// A header a caller adds to the update requests: a token name and a value
// of visible characters, spaces and tabs.
std::expected<void, UpdaterError> check_header(const std::string& name, const std::string& value);

// Standard base64, line ends allowed; none when anything else is there.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace framework::update_detail
