/*
 * Parses the text of a config or credentials file into raw sections of named properties.
 * Parser::run cuts the text into lines, and profile_line_kind sorts each by its first character
 * into header, property, continuation, comment or blank. Parser remembers the open section and the
 * last property, since the meaning of a line depends on the ones before it, and the first error
 * ends the parse. Names and values are views into the text, or into strings owned by the result
 * where they had to be changed, so the text must outlive the result.
 */
#include "ozm_runtime/env_config/parse.h"

#include <optional>

#include "ozm_runtime/env_config/source.h"
#include "text.h"
#include "platform/ascii.h"
#include "platform/wipe.h"

namespace ozm_runtime::env_config {

namespace {

// Plain loops: the library's searches for a set of characters look each
// character up in the set with a call of its own.
bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t find_comment_sign(std::string_view s, std::size_t from = 0) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] == '#' || s[i] == ';') return i;
  return std::string_view::npos;
}

}  // namespace

// Removes spaces and tabs only; other white space stays. A string of nothing but blanks gives an
// empty view.
std::string_view trim_blanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Scans short lists and uses index_ from kScanLimit properties on. add() fills the index at
// exactly that size, so the two limits must stay the same.
std::size_t RawSection::find(std::string_view name) const {
  if (properties_.size() < kScanLimit) {
    for (std::size_t i = 0; i < properties_.size(); ++i)
      if (properties_[i].name == name) return i;
    return std::string_view::npos;
  }
  auto it = index_.find(name);
  return it == index_.end() ? std::string_view::npos : it->second;
}

// Appends without looking for the name, so the caller must have checked with find() that it is
// new.
void RawSection::add(RawProperty p) {
  if (properties_.empty()) properties_.reserve(4);
  properties_.push_back(p);
  // On reaching the limit, every property so far is indexed, the new one included. After that each
  // addition indexes just itself.
  if (properties_.size() == kScanLimit) {
    for (std::size_t i = 0; i < properties_.size(); ++i) index_.emplace(properties_[i].name, i);
  } else if (properties_.size() > kScanLimit) {
    index_.emplace(p.name, properties_.size() - 1);
  }
}

// The pointer leads into the property list, so a later add() may invalidate it.
const RawProperty* RawSection::get(std::string_view name) const {
  std::size_t i = find(name);
  return i == std::string_view::npos ? nullptr : &properties_[i];
}

const RawSection* RawSections::get(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &sections_[it->second];
}

void EnvConfigParseError::display(std::string& out) const {
  out += "error parsing ";
  out += location_.path;
  out += " on line ";
  out += std::to_string(location_.line_number);
  out += ":\n  ";
  out += message_;
}

void EnvConfigParseError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvConfigParseError");
  w.raw(" { location: ");
  w.record("Location")
      .field("line_number", location_.line_number)
      .field("path", location_.path)
      .finish();
  w.raw(", message: ").quoted(message_).raw(" }");
}

namespace {

// True when a Unicode white-space character ends just before `i`. A sign
// follows white space exactly when one does: the lead byte of such a
// character is never a continuation byte, so reading back from the sign finds
// the same character a scan from the start steps over.
bool space_ends_at(std::string_view s, std::size_t i) {
  // White-space characters take one to three bytes in UTF-8, so those lengths are tried, and a
  // match counts only if it ends right at i.
  for (std::size_t len = 1; len <= 3 && len <= i; ++len)
    if (text::unicode_space_at(s, i - len) == len) return true;
  return false;
}

}  // namespace

// With only_after_whitespace, "a = b # c" becomes "a = b", but "a = b#c" is kept whole. A glued
// sign does not end the search: "a = b#c ;d" is cut at the second sign and gives "a = b#c".
std::string_view strip_inline_comment(std::string_view s, bool only_after_whitespace) {
  s = trim_blanks(s);
  for (std::size_t sign = find_comment_sign(s); sign != std::string_view::npos;
       sign = find_comment_sign(s, sign + 1)) {
    if (!only_after_whitespace || space_ends_at(s, sign)) return trim_blanks(s.substr(0, sign));
  }
  return s;
}

// The comment goes first, so an '=' inside it does not count. The split is at the first '=', so "a
// = b = c" gives the name "a" and the value "b = c". An empty value is allowed, as it opens a list
// of sub-properties.
std::expected<PropertyLine, PropertyLineError> parse_property_line(std::string_view line) {
  std::string_view t = strip_inline_comment(line, true);
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyLineError::NoEquals);
  PropertyLine out{trim_blanks(t.substr(0, eq)), trim_blanks(t.substr(eq + 1))};
  if (out.name.empty()) return std::unexpected(PropertyLineError::NoName);
  return out;
}

ProfileLineKind profile_line_kind(std::string_view line) {
  // Must come first: it makes line.front() valid below and keeps a line of blanks from counting as
  // a continuation. An indented '#' line, on the other hand, is a continuation and not a comment.
  if (trim_blanks(line).empty()) return ProfileLineKind::Blank;
  char first = line.front();
  if (first == '#' || first == ';') return ProfileLineKind::Comment;
  if (first == '[') return ProfileLineKind::Header;
  if (first == ' ' || first == '\t') return ProfileLineKind::Continuation;
  return ProfileLineKind::Property;
}

std::optional<std::string_view> section_header_name(std::string_view line) {
  // Here a comment sign needs no space before it, so "[default]#x" gives "default". It also cuts
  // inside the brackets: "[a#b]" becomes "[a" and is refused.
  std::string_view h = strip_inline_comment(line, false);
  if (h.size() < 2 || h.front() != '[' || h.back() != ']') return std::nullopt;
  return h.substr(1, h.size() - 2);
}

namespace {

std::string property_error_text(PropertyLineError e, bool sub) {
  std::string_view word = sub ? "sub-property" : "property";
  if (e == PropertyLineError::NoEquals)
    return "Expected an '=' sign defining a " + std::string(word);
  return (sub ? "Sub-property" : "Property") + std::string(" did not have a name");
}

}  // namespace

// Builds one result and moves it out at the end, so an object is good for one run. The open
// section and property are kept as positions and not pointers, so they survive growth of the
// lists.
class Parser {
 public:
  Parser(std::string_view text, std::string_view path) : text_(text), path_(path) {}

  std::expected<RawSections, EnvConfigParseError> run() {
    // Every header starts with '[': room for as many sections as there are
    // brackets, so neither the list nor its index grows while parsing.
    std::size_t brackets = 0;
    // The count is an upper bound, as a '[' inside a value is counted too.
    for (std::size_t at = text_.find('['); at != std::string_view::npos;
         at = text_.find('[', at + 1))
      ++brackets;
    out_.sections_.reserve(brackets);
    out_.index_.reserve(brackets);
    std::size_t pos = 0;
    while (pos < text_.size()) {
      std::size_t nl = text_.find('\n', pos);
      std::string_view line;
      if (nl == std::string_view::npos) {
        line = text_.substr(pos);
        pos = text_.size();
      } else {
        line = text_.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = nl + 1;
      }
      // Counted before the line is handled, and for blank and comment lines as well, so errors
      // give the line number from 1 as an editor shows it.
      ++line_;
      if (auto e = one_line(line); !e) return std::unexpected(std::move(e.error()));
    }
    return std::move(out_);
  }

 private:
  std::unexpected<EnvConfigParseError> fail(std::string message) const {
    return std::unexpected(
        EnvConfigParseError(Location{line_, std::string(path_)}, std::move(message)));
  }

  // Callers must have checked that section_ is set.
  RawSection& current() { return out_.sections_[*section_]; }

  std::expected<void, EnvConfigParseError> one_line(std::string_view line) {
    switch (profile_line_kind(line)) {
      case ProfileLineKind::Blank:
      case ProfileLineKind::Comment:
        return {};
      case ProfileLineKind::Header:
        return header(line);
      case ProfileLineKind::Continuation:
        return continuation(line);
      case ProfileLineKind::Property:
        break;
    }
    return property(line);
  }

  std::expected<void, EnvConfigParseError> header(std::string_view line) {
    auto header_name = section_header_name(line);
    if (!header_name) return fail("Profile definition must end with ']'");
    std::string_view name = *header_name;
    // A repeated header reopens the earlier section, so its properties are merged there. For a new
    // name, the size before the append is the position the section will get.
    auto [it, added] = out_.index_.try_emplace(name, out_.sections_.size());
    if (added) {
      out_.sections_.emplace_back();
      out_.sections_.back().name_ = name;
    }
    section_ = it->second;
    // A continuation directly after a header has no property to extend and must fail.
    property_.reset();
    return {};
  }

  std::expected<void, EnvConfigParseError> continuation(std::string_view line) {
    if (!section_) return fail("Expected a profile definition");
    if (!property_) return fail("Expected a property definition, found continuation");
    // After an empty value each continuation must be a name and value pair. The pair is only
    // checked here; the line is stored as text and split later by collect_other_section.
    if (sub_properties_allowed_) {
      auto sub = parse_property_line(line);
      if (!sub) return fail(property_error_text(sub.error(), true));
    }
    RawProperty& p = current().properties_[*property_];
    std::string_view add = trim_blanks(line);
    // The first continuation copies the value into an owned string and later ones extend that
    // string. "k = a" followed by "  b" and "  c" ends as "a\nb\nc".
    if (owned_value_ != nullptr && p.value.data() == owned_value_->data()) {
      owned_value_->push_back('\n').append(add);
    } else {
      // Properties and owned_value_ point at strings in owned_, so it must be a container that
      // leaves its elements in place when it grows.
      platform::WipingString& v = out_.owned_.emplace_back();
      v.reserve(p.value.size() + 1 + add.size());
      v.append(p.value).push_back('\n').append(add);
      owned_value_ = &v;
    }
    // Appending may have moved the buffer and has changed the length, so the view is taken again
    // each time.
    p.value = *owned_value_;
    return {};
  }

  std::expected<void, EnvConfigParseError> property(std::string_view line) {
    if (!section_) return fail("Expected a profile definition");
    auto pl = parse_property_line(line);
    if (!pl) return fail(property_error_text(pl.error(), false));
    std::string_view name = pl->name;
    // Names are stored in lower case. Only a name with capitals needs an owned copy; the others
    // stay views into the text.
    if (text::has_ascii_upper(name))
      name = out_.owned_.emplace_back(platform::ascii_lowered(name)).view();
    RawSection& section = current();
    std::size_t at = section.find(name);
    if (at == std::string_view::npos) {
      at = section.properties_.size();
      section.add(RawProperty{name, pl->value});
    } else {
      // A name repeated in a section keeps its place and takes the later value.
      section.properties_[at].value = pl->value;
    }
    property_ = at;
    sub_properties_allowed_ = pl->value.empty();
    owned_value_ = nullptr;
    return {};
  }

  std::string_view text_;
  std::string_view path_;
  std::size_t line_ = 0;
  RawSections out_;
  std::optional<std::size_t> section_;
  std::optional<std::size_t> property_;
  bool sub_properties_allowed_ = false;
  platform::WipingString* owned_value_ = nullptr;  // the continued value being built
};

std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text,
                                                                   std::string_view path) {
  return Parser(text, path).run();
}

// The result holds views into file.contents, so the file must outlive it. A file without a path
// gives errors with an empty path.
std::expected<RawSections, EnvConfigParseError> parse_profile_file(const LoadedConfigFile& file) {
  return parse_profile_text(file.contents.view(), file.path ? std::string_view(*file.path) : "");
}

}  // namespace ozm_runtime::env_config
