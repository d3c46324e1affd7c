#include "utils/shared_config.h"

#include <algorithm>
#include <optional>

#include "ozm_runtime/env_config/parse.h"
#include "ozm_runtime/env_config/section.h"

namespace vorn::shared_config {
namespace {

namespace env = ozm_runtime::env_config;

struct Line {
  std::string_view text;  // without its line end
  std::string_view eol;   // "\n", "\r\n" or "" (a last line without one)
  env::ProfileLineKind kind;
};

// Split as the SDK's parser splits: at each LF, one CR before it dropped.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> out;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && end > pos && text[end - 1] == '\r') --end;
    std::string_view body = text.substr(pos, end - pos);
    out.push_back(Line{body, text.substr(end, next - end), env::profile_line_kind(body)});
    pos = next;
  }
  return out;
}

// The profile a header's name stands for in the shared config file, as the
// SDK reads it: "profile" and the name, blanks around either allowed. A
// bare "[default]" is left out: it is the user's own form, and the SDK
// sets it aside once "[profile default]" is there.
std::optional<std::string_view> profile_of(std::string_view header_name) {
  auto parts = env::validate_section_name(env::split_section_header(header_name),
                                          env::ConfigFileKind::Config);
  if (!parts || parts->prefix != "profile") return std::nullopt;
  return parts->name;
}

std::expected<void, Refusal> check_readable(std::string_view text) {
  auto parsed = env::parse_profile_text(text, "");
  if (!parsed)
    return std::unexpected(Refusal{true, "line " +
                                             std::to_string(parsed.error().location().line_number) +
                                             ": " + parsed.error().message()});
  return {};
}

bool last_line_is_blank(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  std::size_t nl = text.rfind('\n');
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  return env::profile_line_kind(last) == env::ProfileLineKind::Blank;
}

// A header of the one reading of the file that every operation takes: the
// SDK's headers, and an indented one too, which the SDK reads as more of the
// value above it but the list shows as a section of its own.
bool is_header(const Line& line) {
  return line.kind == env::ProfileLineKind::Header ||
         (line.kind == env::ProfileLineKind::Continuation && ini::header_name(line.text));
}

// Whether a header line stands for one of the named profiles: by the name
// the list gives it, or by the SDK's, which merges "[profile  alpha]" into
// alpha.
bool names_one_of(std::string_view line, const std::vector<std::string>& names) {
  auto named = [&](std::optional<std::string_view> profile) {
    return profile && std::find(names.begin(), names.end(), *profile) != names.end();
  };
  constexpr std::string_view kPrefix = "profile ";
  auto listed = ini::header_name(line);
  if (listed && listed->starts_with(kPrefix) && named(listed->substr(kPrefix.size()))) return true;
  // The file parsed: every header of the SDK has its name.
  return named(profile_of(env::section_header_name(line).value_or("")));
}

// The text without the named profiles' sections, in a file the SDK reads.
// Fails where a section that goes runs on, for the SDK, into an indented
// header that stays: its lines would become part of what is above. An
// indented section of nothing but indented lines hands nothing on: for the
// SDK, what follows it is more of the value above it already.
std::expected<std::string, Refusal> without_sdk_sections(std::string_view text,
                                                         const std::vector<std::string>& names,
                                                         std::size_t* removed) {
  std::vector<Line> lines = split_lines(text);
  std::vector<bool> drop(lines.size(), false);
  std::vector<std::size_t> ends;  // just past each section that goes and hands on
  std::size_t count = 0;
  auto is_blank = [&](std::size_t i) { return lines[i].kind == env::ProfileLineKind::Blank; };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_header(lines[i])) continue;
    std::size_t last = i;
    bool hands_on = lines[i].kind == env::ProfileLineKind::Header;
    for (std::size_t k = i + 1; k < lines.size() && !is_header(lines[k]); ++k) {
      if (lines[k].kind == env::ProfileLineKind::Property) hands_on = true;
      if (lines[k].kind == env::ProfileLineKind::Property ||
          lines[k].kind == env::ProfileLineKind::Continuation)
        last = k;
    }
    if (!names_one_of(lines[i].text, names)) continue;
    ++count;
    std::fill(drop.begin() + static_cast<std::ptrdiff_t>(i),
              drop.begin() + static_cast<std::ptrdiff_t>(last + 1), true);
    if (hands_on) ends.push_back(last + 1);
    // A blank line that only kept this section apart from the one before
    // goes with it, so removals leave no growing gaps. At the end of the
    // file it stays: it parts what is left from the section written next.
    if (i > 0 && is_blank(i - 1) && last + 1 < lines.size() && is_blank(last + 1))
      drop[i - 1] = true;
  }
  for (std::size_t k : ends) {
    while (k < lines.size() &&
           (drop[k] || is_blank(k) || lines[k].kind == env::ProfileLineKind::Comment))
      ++k;
    if (k < lines.size() && lines[k].kind == env::ProfileLineKind::Continuation)
      return std::unexpected(
          Refusal{false, "line " + std::to_string(k + 1) +
                             ": an indented header that the cloud's tools read as more of the "
                             "section above it, which would go, and once it is gone they would "
                             "read the header's lines differently"});
  }
  if (removed != nullptr) *removed = count;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (drop[i]) continue;
    out += lines[i].text;
    out += lines[i].eol;
  }
  return out;
}

}  // namespace

std::expected<std::string, Refusal> without_profiles(std::string_view text,
                                                     const std::vector<std::string>& names,
                                                     std::size_t* removed) {
  if (auto ok = check_readable(text); !ok) {
    // The SDK refuses the file (a "key: value" line, say): the sections go
    // by the plain reading that lists them, as a write places them; a file
    // that this reading refuses too keeps every section.
    auto doc = ini::Document::parse(text);
    if (!doc) return std::unexpected(ok.error());
    std::size_t count = 0;
    for (const auto& name : names)
      count += doc->remove_sections(std::string("profile ").append(name));
    if (removed != nullptr) *removed = count;
    return doc->render();
  }
  return without_sdk_sections(text, names, removed);
}

std::expected<std::string, Refusal> with_profile(std::string_view text, std::string_view name,
                                                 const ini::Entries& entries) {
  // Appended rather than a literal plus a temporary: GCC 12 at -O3 reports
  // a false overlap in the inlined insert at the front of that temporary.
  std::string header = std::string("profile ").append(name);
  if (profile_of(header) != name)
    return std::unexpected(Refusal{
        false, std::string("\"").append(name).append("\" cannot be a profile name in the file")});
  for (const auto& [key, value] : entries)
    if (!reads_back(value))
      return std::unexpected(
          Refusal{false, "The value of " + key + " would not read back as written"});
  if (auto ok = check_readable(text); !ok) {
    // The SDK refuses the file whatever we write (a "key: value" line, say),
    // so our own reading of it places the section; a file that this reading
    // refuses too is left alone.
    auto doc = ini::Document::parse(text);
    if (!doc) return std::unexpected(ok.error());
    doc->remove_sections(header);
    doc->append_section(header, entries);
    return doc->render();
  }
  auto rest = without_sdk_sections(text, {std::string(name)}, nullptr);
  if (!rest) return std::unexpected(rest.error());
  std::string out = std::move(*rest);
  // The file's own line end: that of its first line. A last line without
  // one gets it; a CR that line ends in stays its own (the reader would
  // take a CR before the LF for part of the line end).
  auto first_end = [](std::string_view t) -> std::string {
    std::size_t nl = t.find('\n');
    if (nl == std::string_view::npos) return "\n";
    return nl > 0 && t[nl - 1] == '\r' ? "\r\n" : "\n";
  };
  if (!out.empty() && out.back() != '\n') out += out.back() == '\r' ? "\r\n" : first_end(out);
  std::string eol = first_end(out);
  if (!out.empty() && !last_line_is_blank(out)) out += eol;
  out += "[" + header + "]" + eol;
  for (const auto& [key, value] : entries) out += key + "=" + value + eol;
  return out;
}

bool reads_back(std::string_view value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return false;
  std::string line = "k=" + std::string(value);
  auto read = env::parse_property_line(line);
  return read && read->name == "k" && read->value == value;
}

}  // namespace vorn::shared_config
