// Any bytes as a config file and a credentials file (split at the first NUL
// byte), parsed and merged into a profile set: nothing stops, a merge gives
// the same set every time, and every kept key follows the naming rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ozm_runtime/env_config/section.h"
#include "ozm_tolvek_types/utf8.h"

namespace {

using namespace ozm_runtime::env_config;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool lower_case(std::string_view s) {
  for (char c : s)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t nul = in.find('\0');
  std::string config(in.substr(0, nul));
  std::string credentials(nul == std::string_view::npos ? "" : in.substr(nul + 1));
  // The loader hands only UTF-8 text on.
  if (!ozm_tolvek_types::is_valid_utf8(config)) config.clear();
  if (!ozm_tolvek_types::is_valid_utf8(credentials)) credentials.clear();
  LoadedProfileFiles files{{{ConfigFileKind::Config, std::nullopt, config},
                            {ConfigFileKind::Credentials, std::string("/c"), credentials}},
                           "default"};
  auto first = parse_profile_sources(files);
  auto second = parse_profile_sources(files);
  check(first.has_value() == second.has_value());
  if (!first) {
    check(first.error().to_string() == second.error().to_string());
    check(first.error().location().line_number >= 1);
    return 0;
  }
  check(ozm_tolvek_types::to_debug(*first) == ozm_tolvek_types::to_debug(*second));
  for (const auto& [name, profile] : first->profiles()) {
    check(name == profile.name());
    check(is_valid_identifier(name) || name == "default");
    for (const auto& [key, p] : profile.properties()) {
      check(lower_case(key) && is_valid_identifier(key) && key == p.key);
      check(profile.get(key) != nullptr);
    }
  }
  for (const auto& [key, value] : first->other_sections()) {
    check(key.sub_property_name.has_value());
    check(is_valid_identifier(key.property_name) && lower_case(key.property_name));
    check(value.find('\n') == std::string::npos);
  }
  return 0;
}
