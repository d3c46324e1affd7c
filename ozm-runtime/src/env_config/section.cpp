/*
 * Turns the raw sections of the parsed files into one set of profiles, SSO sessions and other
 * sections, and answers lookups in it. merge_profile_files parses each file in turn and passes it
 * to normalize_profile_sections, which splits and checks the headers, drops bad sections with a
 * warning and merges the rest. Files are merged in list order, so a later file overrides single
 * properties of an earlier one. Property names are kept in lower case, which SectionInner::get
 * relies on.
 */
#include "ozm_runtime/env_config/section.h"

#include <vector>

#include "ozm_tolvek_types/event.h"
#include "text.h"
#include "platform/ascii.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

namespace ev = ozm_tolvek_types;

namespace {

// A set holds a few sections and a section a few properties. Up to this
// many entries the map's own find compares the keys in turn as well, so a
// name is compared where it is instead of first being copied into a key.
constexpr std::size_t kScannedUpTo = 20;

// The entry of `name` among a few, or `map.end()` when there are more.
template <typename Map>
typename Map::const_iterator scanned(const Map& map, std::string_view name) {
  if (map.size() > kScannedUpTo) return map.end();
  auto it = map.begin();
  while (it != map.end() && it->first != name) ++it;
  return it;
}

template <typename Map>
const typename Map::mapped_type* find_named(const Map& map, std::string_view name) {
  // The size is tested here as well, since scanned() returns end() both for a missing name and for
  // a map that is too large.
  auto it = map.size() <= kScannedUpTo ? scanned(map, name) : map.find(std::string(name));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Finds a name whatever its case by lowering it, as the stored keys are lower case. "Region" and
// "region" give the same entry, and the pointer leads into the stored property, not the probe.
const std::string* SectionInner::get(std::string_view key) const {
  const bool upper = text::has_ascii_upper(key);
  // The scan compares exactly, so a name with capitals has to take the path that lowers it, even
  // in a small section.
  if (!upper && properties_.size() <= kScannedUpTo) {
    auto it = scanned(properties_, key);
    return it == properties_.end() ? nullptr : &it->second.value.str();
  }
  // One probe buffer per thread: a lookup allocates nothing once it has grown.
  thread_local std::string probe;
  if (upper)
    probe = platform::ascii_lowered(key);
  else
    probe.assign(key);
  auto it = properties_.find(probe);
  return it == properties_.end() ? nullptr : &it->second.value.str();
}

// Lowers the key itself and replaces the whole property, unlike insert_lower, which changes only
// the value of an existing one.
void SectionInner::insert(std::string_view key, Property p) {
  properties_.insert_or_assign(platform::ascii_lowered(key), std::move(p));
}

// The key must already be in lower case; get() lowers what it is asked for and would never find an
// entry stored with capitals.
void SectionInner::insert_lower(std::string_view key, std::string_view value) {
  auto [it, added] = properties_.try_emplace(std::string(key));
  if (added) it->second.key = it->first;
  it->second.value.assign(value);
}

void SectionInner::debug(ozm_tolvek_types::DebugWriter& w) const {
  std::map<std::string_view, std::string_view> sorted;
  for (const auto& [k, p] : properties_) sorted.emplace(k, p.value);
  w.record("Section").field("name", name_).field("properties", sorted).finish();
}

const ProfileSection* EnvConfigSections::get_profile(std::string_view name) const {
  return find_named(profiles_, name);
}

const SsoSessionSection* EnvConfigSections::get_sso_session(std::string_view name) const {
  return find_named(sso_sessions_, name);
}

// Null means either that the selected profile does not exist or that it lacks the property;
// callers cannot tell which.
const std::string* EnvConfigSections::selected_property(std::string_view key) const {
  const ProfileSection* p = get_profile(selected_profile_);
  return p ? p->get(key) : nullptr;
}

void EnvConfigSections::debug(ozm_tolvek_types::DebugWriter& w) const {
  // Sorted so that one set always prints one way.
  std::map<std::string_view, const ProfileSection*> profiles;
  for (const auto& [k, v] : profiles_) profiles.emplace(k, &v);
  std::map<std::string_view, const SsoSessionSection*> sessions;
  for (const auto& [k, v] : sso_sessions_) sessions.emplace(k, &v);
  // These keys are built on the fly, so the map owns them, while the two maps above can hold views
  // of names stored in the set.
  std::map<std::string, std::string_view> other;
  for (const auto& [k, v] : other_sections_) other.emplace(k.to_string(), v);
  w.record("EnvConfigSections");
  std::string p, s;
  ozm_tolvek_types::DebugWriter pw(p), sw(s);
  pw.raw("{");
  bool first = true;
  for (const auto& [k, v] : profiles) {
    pw.raw(first ? "" : ", ").quoted(k).raw(": ").value(*v);
    first = false;
  }
  pw.raw("}");
  sw.raw("{");
  first = true;
  for (const auto& [k, v] : sessions) {
    sw.raw(first ? "" : ", ").quoted(k).raw(": ").value(*v);
    first = false;
  }
  sw.raw("}");
  w.raw(" { profiles: ").raw(p).raw(", selected_profile: ").quoted(selected_profile_);
  w.raw(", sso_sessions: ").raw(s).raw(", other_sections: ").value(other).raw(" }");
}

// Splits at the first blank only: "profile my dev" gives the prefix "profile" and the name "my
// dev", and "default" gives a name without a prefix. Further blanks around either part are
// trimmed.
HeaderParts split_section_header(std::string_view header) {
  std::string_view t = trim_blanks(header);
  std::size_t at = 0;
  while (at < t.size() && t[at] != ' ' && t[at] != '\t') ++at;
  if (at == t.size()) return HeaderParts{std::nullopt, text::trim_unicode(t)};
  return HeaderParts{text::trim_unicode(t.substr(0, at)), text::trim_unicode(t.substr(at + 1))};
}

// Returns the parts unchanged if the section is accepted, or else the text of the warning. The two
// kinds of file have nearly opposite rules: a config file wants a prefix on everything but
// [default], a credentials file accepts no prefix at all.
std::expected<HeaderParts, std::string> validate_section_name(HeaderParts parts,
                                                              ConfigFileKind kind) {
  std::string name(parts.name);
  if (kind == ConfigFileKind::Config) {
    if (!parts.prefix) {
      if (parts.name == "default") return parts;
      return std::unexpected("profile [" + name +
                             "] ignored; sections in the OZM config file (other than [default]) "
                             "must have a prefix i.e. [profile my-profile]");
    }
    // The prefix itself is not checked here, so an unfamiliar one passes and its section ends up
    // among the other sections.
    if (is_valid_identifier(parts.name)) return parts;
    return std::unexpected("section [" + std::string(*parts.prefix) + " " + name + "] ignored; `" +
                           name + "` is not a valid identifier");
  }
  if (!parts.prefix) {
    if (is_valid_identifier(parts.name)) return parts;
    return std::unexpected("profile [" + name + "] ignored because `" + name +
                           "` is not a valid identifier");
  }
  // The outcome is the same as for other prefixes, but this case gets a message of its own.
  if (*parts.prefix == "profile")
    return std::unexpected("profile `" + name +
                           "` ignored because credential profiles must NOT begin with `profile`");
  return std::unexpected("section [" + std::string(*parts.prefix) + " " + name +
                         "] ignored; config must be in the OZM config file rather than the "
                         "credentials file");
}

namespace {

void warn(const std::string& message) {
  ev::event(ev::Level::Warn, kNormalizeTarget, message);
}

// Adds to what the target already holds. A bad name costs only that property; the rest of the
// section is still merged.
void merge_properties(SectionInner& target, const RawSection& raw) {
  target.reserve(raw.properties().size());
  for (const RawProperty& p : raw.properties()) {
    if (!is_valid_identifier(p.name)) {
      ev::event(
          ev::Level::Warn, kNormalizeTarget,
          [&] {
            return "key ignored because `" + std::string(p.name) + "` was not a valid identifier";
          },
          ev::field("profile", target.name()), ev::field("key", p.name));
      continue;
    }
    // The parser hands names over in lower case already.
    target.insert_lower(p.name, p.value);
  }
}

void collect_other_section(OtherSections& out, std::string_view prefix, std::string_view name,
                           const RawSection& raw) {
  for (const RawProperty& p : raw.properties()) {
    if (!is_valid_identifier(p.name)) {
      ev::event(ev::Level::Warn, kNormalizeTarget, [&] {
        return "`[" + std::string(prefix) + " " + std::string(name) + "]." + std::string(p.name) +
               "` ignored because `" + std::string(p.name) + "` was not a valid identifier";
      });
      continue;
    }
    // A value is read as lines of sub-properties. For "\na = 1\nb = 2", the empty first piece is
    // skipped and two entries follow, "a" with "1" and "b" with "2". A plain value without '=' is
    // dropped with a warning.
    std::string_view v = p.value;
    for (std::size_t pos = 0; pos <= v.size();) {
      std::size_t nl = v.find('\n', pos);
      // The last piece runs to the end of the value, which sets pos to one past the size and so
      // ends the loop.
      if (nl == std::string_view::npos) nl = v.size();
      std::string_view piece = v.substr(pos, nl - pos);
      pos = nl + 1;
      if (piece.empty()) continue;
      std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        ev::event(ev::Level::Warn, kNormalizeTarget, [&] {
          return "`" + std::string(piece) + "` ignored because it is not a valid sub-property";
        });
        continue;
      }
      other_sections_insert(
          out,
          PropertiesKey{std::string(prefix), std::string(name), std::string(p.name),
                        std::string(trim_blanks(piece.substr(0, eq)))},
          platform::WipingString(trim_blanks(piece.substr(eq + 1))));
    }
  }
}

}  // namespace

// Works in two passes: whether [default] counts depends on a [profile default] that may come later
// in the same file, so all headers are checked before anything is merged.
void normalize_profile_sections(EnvConfigSections& set, const RawSections& raw,
                                ConfigFileKind kind) {
  struct Valid {
    HeaderParts parts;
    // Points into raw, as do the views in parts, so raw must stay unchanged until the second pass
    // is done.
    const RawSection* section;
  };
  std::vector<Valid> valid;
  valid.reserve(raw.sections().size());
  bool has_profile_default = false;
  for (const RawSection& s : raw.sections()) {
    auto parts = validate_section_name(split_section_header(s.name()), kind);
    if (!parts) {
      warn(parts.error());
      continue;
    }
    // Covers this call only, and so a single file. In a credentials file it stays false, because
    // prefixed sections are refused there.
    if (parts->prefix == "profile" && parts->name == "default") has_profile_default = true;
    valid.push_back(Valid{*parts, &s});
  }
  // Room for every section at once, so the map is not rebuilt as it grows.
  set.profiles_.reserve(set.profiles_.size() + valid.size());
  for (const Valid& v : valid) {
    if (has_profile_default && !v.parts.prefix && v.parts.name == "default") {
      warn(
          "profile `[default]` ignored because `[profile default]` was found which takes priority");
      continue;
    }
    std::string name(v.parts.name);
    if (!v.parts.prefix || *v.parts.prefix == "profile") {
      // try_emplace keeps a profile that an earlier file created, so the properties are merged
      // into it and not into a fresh one.
      auto it = set.profiles_.try_emplace(name, name).first;
      merge_properties(it->second, *v.section);
    } else if (*v.parts.prefix == "sso-session") {
      auto it = set.sso_sessions_.try_emplace(name, name).first;
      merge_properties(it->second, *v.section);
    } else {
      collect_other_section(set.other_sections_, *v.parts.prefix, v.parts.name, *v.section);
    }
  }
}

std::expected<EnvConfigSections, EnvConfigParseError> parse_profile_sources(
    const LoadedProfileFiles& files) {
  EnvConfigSections set;
  // The selected name is stored without a check that such a profile exists; a missing one shows up
  // later as a null from the lookups.
  set.set_selected_profile(files.profile);
  if (auto merged = merge_profile_files(set, files); !merged)
    return std::unexpected(std::move(merged.error()));
  return set;
}

std::expected<void, EnvConfigParseError> merge_profile_files(EnvConfigSections& set,
                                                             const LoadedProfileFiles& files) {
  for (const LoadedConfigFile& f : files.files) {
    // An empty file, as a missing one reads, has nothing to merge.
    if (f.contents.empty()) continue;
    auto raw = parse_profile_file(f);
    // Stops at the first file that does not parse. What earlier files added stays in the set,
    // which parse_profile_sources then discards.
    if (!raw) return std::unexpected(std::move(raw.error()));
    normalize_profile_sections(set, *raw, f.kind);
  }
  return {};
}

}  // namespace ozm_runtime::env_config
