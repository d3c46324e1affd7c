// One profile file's text as raw sections: the text between the brackets of
// each header, and under it the properties as the lines give them.
//
//   auto raw = parse_profile_file(loaded);        // LoadedConfigFile
//   if (!raw) log(raw.error().to_string());       // "error parsing <path> on line 3:\n  ..."
//   for (const RawSection& s : raw->sections()) s.name(); s.get("region");
//
// Sections keep the order in which their headers first appear; a header
// seen again reopens its section. Names and values borrow from the file
// text, which must outlive the result; a text is copied only when a name is
// lower-cased or a value is continued on the next line, and such copies are
// wiped when the result goes.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ozm_tolvek_types/error.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

struct LoadedConfigFile;

struct RawProperty {
  std::string_view name;   // lower case
  std::string_view value;  // trimmed; continuation lines after a line feed
};

class RawSection {
 public:
  std::string_view name() const { return name_; }
  // In the order each name was first defined.
  const std::vector<RawProperty>& properties() const { return properties_; }
  const RawProperty* get(std::string_view name) const;

 private:
  friend class RawSections;
  friend class Parser;
  // The position of `name` in properties_, or npos. Sections hold a few
  // properties: a scan is cheaper than an index until they hold many.
  std::size_t find(std::string_view name) const;
  void add(RawProperty p);
  static constexpr std::size_t kScanLimit = 16;
  std::string_view name_;
  std::vector<RawProperty> properties_;
  std::unordered_map<std::string_view, std::size_t> index_;  // from kScanLimit properties on
};

class RawSections {
 public:
  const std::vector<RawSection>& sections() const { return sections_; }
  const RawSection* get(std::string_view name) const;

 private:
  friend class Parser;
  std::vector<RawSection> sections_;
  std::unordered_map<std::string_view, std::size_t> index_;
  // The parser's copies, which the names and values above may borrow: a
  // deque, so that none moves while more are added.
  std::deque<platform::WipingString> owned_;
};

struct Location {
  std::size_t line_number = 0;
  std::string path;  // empty for text given in memory
  friend bool operator==(const Location&, const Location&) = default;
};

class EnvConfigParseError final : public ozm_tolvek_types::Error {
 public:
  EnvConfigParseError(Location location, std::string message)
      : location_(std::move(location)), message_(std::move(message)) {}
  const Location& location() const { return location_; }
  const std::string& message() const { return message_; }
  // "error parsing {path} on line {n}:\n  {message}"
  void display(std::string& out) const override;
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  Location location_;
  std::string message_;
};

std::expected<RawSections, EnvConfigParseError> parse_profile_file(const LoadedConfigFile& file);
// The same over a bare text; `path` shows in errors only.
std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text,
                                                                   std::string_view path);

// The text before its first comment, trimmed of blanks and tabs. With
// `only_after_whitespace` a '#' or ';' starts a comment only after white space.
std::string_view strip_inline_comment(std::string_view text, bool only_after_whitespace);

enum class PropertyLineError { NoEquals, NoName };
struct PropertyLine {
  std::string_view name;  // as written; lower-cased by the caller when needed
  std::string_view value;
};
std::expected<PropertyLine, PropertyLineError> parse_property_line(std::string_view line);

// Blanks and tabs only.
std::string_view trim_blanks(std::string_view s);

// How the parser reads one line, given without its line end (the text is
// split at each LF, one CR before it dropped). The one reading of a profile
// file's lines: a writer that keeps the other sections of such a file
// decides by it which lines belong to which section.
//   Blank         nothing but blanks and tabs
//   Comment       '#' or ';' first
//   Header        '[' first: a section header (see `section_header_name`)
//   Continuation  a blank or tab first: more of the property above
//   Property      anything else: "name = value"
enum class ProfileLineKind { Blank, Comment, Header, Continuation, Property };
ProfileLineKind profile_line_kind(std::string_view line);
// The text between the brackets of a Header line, or none when the line,
// its comment cut off, does not end with ']' (which fails the file).
std::optional<std::string_view> section_header_name(std::string_view line);

}  // namespace ozm_runtime::env_config
