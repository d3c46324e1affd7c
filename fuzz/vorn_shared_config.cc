// The program's writer of the shared config file against the SDK's reader:
// any bytes as a user's file (after a first byte that picks the profile and
// a value up to the first NUL byte), the profile written into it. Where the
// SDK reads the file, the writer takes it unless a section that goes runs
// on into an indented header, and the SDK then reads back exactly the
// written profile and every other profile, sso-session and other section
// as before (as without the profile's sections, where an indented header
// names it: those leave the values the SDK read them into); removing the
// profile again leaves the others as they were. Where the SDK refuses the
// file, the writer and the remover take it exactly when the plain INI
// reading does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "ozm_runtime/env_config/section.h"
#include "ozm_tolvek_types/utf8.h"
#include "utils/shared_config.h"

namespace {

namespace env = ozm_runtime::env_config;
using Properties = std::map<std::string, std::string>;

std::expected<env::EnvConfigSections, env::EnvConfigParseError> read(const std::string& text) {
  env::LoadedProfileFiles files;
  files.files.push_back(env::LoadedConfigFile{env::ConfigFileKind::Config, std::nullopt, text});
  files.profile = "default";
  return env::parse_profile_sources(files);
}

std::map<std::string, Properties> profiles(const env::EnvConfigSections& set,
                                           std::string_view except) {
  std::map<std::string, Properties> out;
  for (const auto& [name, profile] : set.profiles()) {
    if (name == except) continue;
    Properties& p = out[name];
    for (const auto& [key, property] : profile.properties()) p[key] = property.value;
  }
  return out;
}

std::map<std::string, Properties> sso_sessions(const env::EnvConfigSections& set) {
  std::map<std::string, Properties> out;
  for (const auto& [name, session] : set.sso_sessions()) {
    Properties& p = out[name];
    for (const auto& [key, property] : session.properties()) p[key] = property.value;
  }
  return out;
}

// Whether a line of the text is an indented header (a section of its own to
// the list, more of a value to the SDK), one naming `profile` when given.
bool has_indented_header(std::string_view text, std::string_view profile = {}) {
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t nl = std::min(text.find('\n', pos), text.size());
    std::string_view line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = nl + 1;
    if (env::profile_line_kind(line) != env::ProfileLineKind::Continuation) continue;
    auto listed = vorn::ini::header_name(line);
    if (!listed) continue;
    if (profile.empty()) return true;
    if (*listed == "profile " + std::string(profile)) return true;
    if (auto sdk = env::section_header_name(line)) {
      auto parts =
          env::validate_section_name(env::split_section_header(*sdk), env::ConfigFileKind::Config);
      if (parts && parts->prefix == "profile" && parts->name == profile) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kNames[] = {"alpha", "default", "a-b_c", "Alpha"};
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string_view name = kNames[data[0] % 4];
  std::size_t nul = in.find('\0');
  std::string value(nul == std::string_view::npos ? std::string_view("m-1") : in.substr(0, nul));
  std::string text(nul == std::string_view::npos ? in : in.substr(nul + 1));
  // The writer takes only UTF-8 files, and values it reads back as written.
  if (!ozm_tolvek_types::is_valid_utf8(text)) return 0;
  if (!vorn::shared_config::reads_back(value)) value = "m-1";
  const vorn::ini::Entries entries = {{"region", "us-west-2"},
                                      {"credential_process", "\"/opt/x\" get-credentials"},
                                      {"user_id", ""},
                                      {"monitor_id", value}};

  auto before = read(text);
  auto written = vorn::shared_config::with_profile(text, name, entries);
  if (!before) {
    // The plain INI reading places the section in a file the SDK refuses,
    // and takes it out again.
    auto doc = vorn::ini::Document::parse(text);
    check(doc.has_value() == written.has_value(),
          "the writer takes every file the plain reading takes");
    auto rest = vorn::shared_config::without_profiles(text, {std::string(name)});
    check(doc.has_value() == rest.has_value(),
          "the remover takes every file the plain reading takes");
    if (!rest) return 0;
    auto left = vorn::ini::Document::parse(*rest);
    check(left.has_value(), "the file without the profile reads");
    std::vector<std::string> others;
    for (auto& section : doc->section_names())
      if (section != "profile " + std::string(name)) others.push_back(std::move(section));
    check(left->section_names() == others, "only the profile's sections are removed");
    return 0;
  }
  auto without = vorn::shared_config::without_profiles(text, {std::string(name)});
  check(without.has_value() == written.has_value(),
        "the writer and the remover refuse the same files");
  if (!written) {
    check(has_indented_header(text), "only a kept indented header refuses a file the SDK reads");
    return 0;
  }
  auto left = read(*without);
  check(left.has_value(), "the file without the profile reads");
  const env::EnvConfigSections& unchanged = has_indented_header(text, name) ? *left : *before;

  auto after = read(*written);
  check(after.has_value(), "the written file reads");
  const env::ProfileSection* ours = after->get_profile(name);
  check(ours != nullptr, "the written profile is there");
  Properties expected;
  for (const auto& [k, v] : entries) expected[k] = v;
  check(profiles(*after, "").at(std::string(name)) == expected,
        "the profile reads back exactly as written");
  check(profiles(*after, name) == profiles(unchanged, name), "every other profile is unchanged");
  check(sso_sessions(*after) == sso_sessions(unchanged) &&
            after->other_sections() == unchanged.other_sections(),
        "sso-sessions and other sections are unchanged");

  auto again = vorn::shared_config::with_profile(*written, name, entries);
  check(again.has_value() && *again == *written, "writing again changes nothing");

  std::size_t removed = 0;
  auto rest = vorn::shared_config::without_profiles(*written, {std::string(name)}, &removed);
  check(rest.has_value() && removed == 1, "the one written section is removed");
  auto read_rest = read(*rest);
  check(read_rest.has_value(), "the file without it reads");
  check(profiles(*read_rest, name) == profiles(unchanged, name),
        "removing it leaves the other profiles");
  return 0;
}
