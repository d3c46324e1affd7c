// Any bytes as a config file and a credentials file (split at the first NUL
// byte), parsed and merged into a profile set: nothing stops, a merge gives
// the same set every time, and every kept key follows the naming rules. The
// comment rule agrees on every line with a plain scan from the line's start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "env_config/text.h"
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

// A '#' or ';' starts a comment (after white space only, when asked):
// stepping over the text one character at a time.
std::string_view reference_strip(std::string_view s, bool only_after_whitespace) {
  s = trim_blanks(s);
  bool prev_space = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if ((c == '#' || c == ';') && (!only_after_whitespace || prev_space))
      return trim_blanks(s.substr(0, i));
    std::size_t n = ozm_runtime::env_config::text::unicode_space_at(s, i);
    prev_space = n > 0;
    i += n > 0 ? n : 1;
  }
  return s;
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
  for (std::size_t pos = 0; pos <= in.size();) {
    std::size_t nl = in.find('\n', pos);
    if (nl == std::string_view::npos) nl = in.size();
    std::string_view line = in.substr(pos, nl - pos);
    pos = nl + 1;
    for (bool after : {true, false})
      check(strip_inline_comment(line, after) == reference_strip(line, after));
  }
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
    check(value.str().find('\n') == std::string::npos);
  }
  return 0;
}
