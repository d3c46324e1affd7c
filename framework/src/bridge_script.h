// The page side of the invoke bridge, injected at document start into the
// top frame of every window.
#pragma once

#include <string>

namespace framework::detail {

std::string bridge_script(const std::string& channel, const std::string& key);
// Delivers an event to the page's listeners.
std::string dispatch_script(const std::string& event, const std::string& payload_json);

}  // namespace framework::detail
