/*
 * Handles the keys and values of sections that are stored flat, one entry for each section,
 * property and optional sub-property. PropertiesKeyFields::build makes a key once its required
 * parts are set, PropertiesKeyHash lets keys index the map, and other_sections_insert stores
 * values so that a later one replaces an earlier one.
 */
#include "ozm_runtime/env_config/property.h"

#include <functional>

#include "ozm_tolvek_types/event.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

namespace ev = ozm_tolvek_types;

std::string PropertiesKey::to_string() const {
  std::string out = "[" + section_key + " " + section_name + "]." + property_name;
  if (sub_property_name) out += "." + *sub_property_name;
  return out;
}

void PropertiesKey::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("PropertiesKey")
      .field("section_key", section_key)
      .field("section_name", section_name)
      .field("property_name", property_name)
      .field("sub_property_name", sub_property_name)
      .finish();
}

std::size_t PropertiesKeyHash::operator()(const PropertiesKey& k) const {
  std::hash<std::string_view> h;
  std::size_t s = h(k.section_key);
  // The running hash is part of each step, so the order counts: swapping section name and property
  // name normally gives another hash.
  auto mix = [&](std::size_t v) { s ^= v + 0x9e3779b97f4a7c15ULL + (s << 6) + (s >> 2); };
  mix(h(k.section_name));
  mix(h(k.property_name));
  // The added 1 sets an empty sub-property name apart from a missing one, which mixes in 0.
  mix(k.sub_property_name ? h(*k.sub_property_name) + 1 : 0);
  return s;
}

// Checks in a fixed order, so the first missing part is the one reported. The sub-property name
// may be absent.
std::expected<PropertiesKey, std::string> PropertiesKeyFields::build() const {
  if (!section_key_) return std::unexpected("A section_key is required");
  if (!section_name_) return std::unexpected("A section_name is required");
  if (!property_name_) return std::unexpected("A property_name is required");
  return PropertiesKey{*section_key_, *section_name_, *property_name_, sub_property_name_};
}

void other_sections_insert(OtherSections& map, PropertiesKey key, platform::WipingString value) {
  auto it = map.find(key);
  if (it == map.end()) {
    // The key is moved only on this path, which returns; below it is still needed for the event.
    map.emplace(std::move(key), std::move(value));
    return;
  }
  ev::event(ev::Level::Trace, kPropertyTarget, [&] {
    return "overwriting " + key.to_string() + ": was " + it->second.str() + ", now " + value.str();
  });
  it->second = std::move(value);
}

// An empty string passes, as there is no character to refuse. Blanks are not in the set.
bool is_valid_identifier(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == '_' || c == '+' || c == ':' || c == '@' || c == '%' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace ozm_runtime::env_config
