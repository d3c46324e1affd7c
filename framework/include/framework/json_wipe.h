// Zeros every string inside a JSON value (object keys excepted) once the
// value has carried a secret, such as a page's sign-in record.
//
//   nlohmann::json args = nlohmann::json::parse(body);
//   auto record = read(args);
//   framework::wipe_strings(args);   // the value keeps its shape, its texts are empty
#pragma once

#include <nlohmann/json.hpp>

namespace framework {

void wipe_strings(nlohmann::json& value) noexcept;
void wipe_strings(nlohmann::ordered_json& value) noexcept;

}  // namespace framework
