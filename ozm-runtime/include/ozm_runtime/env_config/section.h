// The profile set: every profile, sso-session and other section of the
// loaded files, merged in file order, with the selected profile's name.
//
//   auto set = parse_profile_sources(std::move(files));   // LoadedProfileFiles
//   set->selected_property("region");                     // the selected profile's value
//   set->get_profile("dev")->get("credential_process");
//
// Sections and keys that break the naming rules of their file are dropped
// with a warning; only a syntax error fails. A finished set never changes:
// share it as std::shared_ptr<const EnvConfigSections>.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/property.h"
#include "ozm_runtime/env_config/source.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

inline constexpr std::string_view kNormalizeTarget = "ozm_runtime::env_config::normalize";

struct Property {
  std::string key;  // lower case
  platform::WipingString value;
  friend bool operator==(const Property&, const Property&) = default;
};

// The values may hold secrets: each wipes itself when the section goes, and
// when it or the whole section is replaced.
class SectionInner {
 public:
  SectionInner() = default;
  explicit SectionInner(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const std::unordered_map<std::string, Property>& properties() const { return properties_; }
  // ASCII letters of `key` are matched without case.
  const std::string* get(std::string_view key) const;
  bool is_empty() const { return properties_.empty(); }
  void insert(std::string_view key, Property p);
  // `key` already in lower case.
  void insert_lower(std::string_view key, std::string_view value);
  // Room for `more` properties besides those held.
  void reserve(std::size_t more) { properties_.reserve(properties_.size() + more); }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  std::string name_;
  std::unordered_map<std::string, Property> properties_;
};

class ProfileSection : public SectionInner {
  using SectionInner::SectionInner;
};
class SsoSessionSection : public SectionInner {
  using SectionInner::SectionInner;
};

class EnvConfigSections {
 public:
  EnvConfigSections() = default;
  // Empty, with the selected profile's name taken over: a set built where it
  // is shared gets its name without a "default" first.
  explicit EnvConfigSections(std::string&& selected_profile)
      : selected_profile_(std::move(selected_profile)) {}
  const std::string& selected_profile() const { return selected_profile_; }
  void set_selected_profile(std::string name) { selected_profile_ = std::move(name); }
  // Exact names.
  const ProfileSection* get_profile(std::string_view name) const;
  const SsoSessionSection* get_sso_session(std::string_view name) const;
  const std::string* selected_property(std::string_view key) const;
  bool has_profiles() const { return !profiles_.empty(); }
  const std::unordered_map<std::string, ProfileSection>& profiles() const { return profiles_; }
  const std::unordered_map<std::string, SsoSessionSection>& sso_sessions() const {
    return sso_sessions_;
  }
  const OtherSections& other_sections() const { return other_sections_; }
  // EnvConfigSections { profiles: .., selected_profile: .., sso_sessions: .., other_sections: .. }
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  friend void normalize_profile_sections(EnvConfigSections&, const RawSections&, ConfigFileKind);
  std::string selected_profile_ = "default";
  std::unordered_map<std::string, ProfileSection> profiles_;
  std::unordered_map<std::string, SsoSessionSection> sso_sessions_;
  OtherSections other_sections_;
};

inline EnvConfigSections empty_env_config_sections() {
  return {};
}

std::expected<EnvConfigSections, EnvConfigParseError> parse_profile_sources(
    const LoadedProfileFiles& files);
// The same files merged into `set`, whose selected profile stays as it is:
// a caller that shares the set builds it where it is shared. After a syntax
// error `set` holds what came before it.
std::expected<void, EnvConfigParseError> merge_profile_files(EnvConfigSections& set,
                                                             const LoadedProfileFiles& files);

// Merges one parsed file, sections in the order their headers first appear.
void normalize_profile_sections(EnvConfigSections& set, const RawSections& raw,
                                ConfigFileKind kind);

struct HeaderParts {
  std::optional<std::string_view> prefix;
  std::string_view name;
  friend bool operator==(const HeaderParts&, const HeaderParts&) = default;
};
HeaderParts split_section_header(std::string_view header);
// The parts back, or the warning text that drops the section.
std::expected<HeaderParts, std::string> validate_section_name(HeaderParts parts,
                                                              ConfigFileKind kind);

}  // namespace ozm_runtime::env_config
