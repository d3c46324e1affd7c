/*
 * Hands each string value of a JSON tree to platform::wipe by reference, recursing through arrays
 * and objects; object keys, numbers and booleans are left as they are.
 */
#include "framework/json_wipe.h"

#include "platform/wipe.h"

namespace framework {
namespace {

template <class Json>
void wipe_all(Json& value) noexcept {
  if (value.is_string()) {
    platform::wipe(value.template get_ref<typename Json::string_t&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_all(element);
  }
}

}  // namespace

void wipe_strings(nlohmann::json& value) noexcept {
  wipe_all(value);
}
void wipe_strings(nlohmann::ordered_json& value) noexcept {
  wipe_all(value);
}

}  // namespace framework
