// Reading JSON that outside programs or users wrote, strictly: one value,
// nothing after it but blanks, and no key given twice where it matters.
//
//   auto j = vorn::parse_strict_json(text, [](const auto& path) { return path.empty(); });
//   if (!j) return j.error();   // e.g. "duplicate field `Version`", "trailing characters at line 2 column 1"
//
// `refuse_duplicates_at` gets the keys leading to an object (empty for the
// top level) and says whether a repeated key there is an error; elsewhere the
// later value wins.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn {

using JsonKeyPath = std::vector<std::string>;

std::expected<nlohmann::json, std::string> parse_strict_json(
    std::string_view text, const std::function<bool(const JsonKeyPath&)>& refuse_duplicates_at);

// "a boolean", "a string", "null", ... for error texts.
std::string json_type_text(const nlohmann::json& value);

}  // namespace vorn
