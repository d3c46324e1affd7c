// Keys of the sub-properties of other config sections, such as
//
//   [services corp]
//   sts =
//     endpoint_url = https://localhost:4443
//
// which is the key [services corp].sts.endpoint_url.
//
//   auto key = PropertiesKeyFields{}.section_key("services").section_name("corp")
//                  .property_name("sts").sub_property_name("endpoint_url").build();
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ozm_tolvek_types/debug.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

inline constexpr std::string_view kPropertyTarget = "ozm_runtime::env_config::property";

struct PropertiesKey {
  std::string section_key;  // the prefix, case kept
  std::string section_name;
  std::string property_name;                     // lower case
  std::optional<std::string> sub_property_name;  // as written
  friend bool operator==(const PropertiesKey&, const PropertiesKey&) = default;
  // "[services corp].sts.endpoint_url"
  std::string to_string() const;
  void debug(ozm_tolvek_types::DebugWriter& w) const;
};

struct PropertiesKeyHash {
  std::size_t operator()(const PropertiesKey& k) const;
};

class PropertiesKeyFields {
 public:
  PropertiesKeyFields& section_key(std::string v) {
    section_key_ = std::move(v);
    return *this;
  }
  PropertiesKeyFields& section_name(std::string v) {
    section_name_ = std::move(v);
    return *this;
  }
  PropertiesKeyFields& property_name(std::string v) {
    property_name_ = std::move(v);
    return *this;
  }
  PropertiesKeyFields& sub_property_name(std::string v) {
    sub_property_name_ = std::move(v);
    return *this;
  }
  // "A section_key is required", then section_name, then property_name.
  std::expected<PropertiesKey, std::string> build() const;

 private:
  std::optional<std::string> section_key_, section_name_, property_name_, sub_property_name_;
};

// The values may hold secrets, as a profile's own do.
using OtherSections = std::unordered_map<PropertiesKey, platform::WipingString, PropertiesKeyHash>;

// Replaces an earlier value, with a trace event naming both.
void other_sections_insert(OtherSections& map, PropertiesKey key, platform::WipingString value);

// ASCII letters and digits and - / _ + : @ % . only; the empty text is valid.
bool is_valid_identifier(std::string_view s);

}  // namespace ozm_runtime::env_config
