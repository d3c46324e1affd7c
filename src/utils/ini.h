// An INI document that keeps the user's bytes. Parse a file, change only
// what this program owns, render it back: every line we did not touch comes
// out exactly as it went in (comments, spacing, quoting, order, line ends).
//
//   auto doc = vorn::ini::Document::parse(text);
//   if (!doc) return doc.error().message();
//   doc->remove_sections("profile alpha");
//   doc->append_section("profile alpha", {{"region", "us-west-2"}});
//   write(doc->render());
//
// Values are handled raw: `value()` gives the text after the separator as
// written (blanks trimmed). Each file's own reading rules sit on top:
// `unquote` for the cloud's shared config, `decode_escapes` for the job
// service's file. Lines this program adds end with the file's line end
// (CR LF when the file already uses it, else LF).
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::ini {

struct ParseError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based
  std::string reason;
  std::string message() const;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

class Document {
 public:
  // Lines are: blank, comments (';' or '#' first), "[name]" headers, and
  // "key = value" or "key: value" entries. Anything else is refused.
  static std::expected<Document, ParseError> parse(std::string_view text);

  std::string render() const;
  bool empty() const { return lines_.empty(); }

  // Section names in file order, the unnamed general section left out;
  // a name that occurs twice is listed twice.
  std::vector<std::string> section_names() const;
  // The raw value of `key` in the first section called `section` ("" is the
  // general section); the last entry wins within that section.
  std::optional<std::string> value(std::string_view section, std::string_view key) const;
  // The same, looked up in the n-th named section (index into section_names()).
  std::optional<std::string> value_at(std::size_t section_index, std::string_view key) const;

  // Drops every section of that name: its header and lines up to its last
  // entry. Comments and blank lines after the last entry stay (they are the
  // user's notes on what follows). Returns how many sections went.
  std::size_t remove_sections(std::string_view name);
  // Adds "[name]" and the entries at the end, after one blank line when the
  // document does not end with one already. Values are written as given.
  void append_section(std::string_view name, const Entries& entries);
  // Replaces the value of the key in the first section of that name, keeping
  // the line's key and spacing; adds the entry after the section's last entry
  // when missing, and the section at the end when missing.
  void set_value(std::string_view section, std::string_view key, std::string_view raw_value);
  // Removes the key's lines from the first section of that name; true when
  // there was one.
  bool remove_key(std::string_view section, std::string_view key);

 private:
  enum class Kind { Blank, Comment, Header, Entry };
  struct Line {
    std::string text;  // without its line end
    std::string eol;   // "\n", "\r\n" or "" (last line without one)
    Kind kind = Kind::Blank;
    std::string name;                            // section name (Header) or key (Entry)
    std::size_t value_begin = 0, value_end = 0;  // raw value within text (Entry)
  };
  struct Span {
    std::size_t header;      // index of the header line
    std::size_t last_entry;  // index of the last line that belongs to it
    std::size_t next;        // index of the next header, or lines_.size()
  };

  std::vector<Span> spans_of(std::string_view name) const;
  std::vector<Span> all_spans() const;
  std::string eol() const;
  void end_last_line();
  static Line entry_line(std::string_view key, std::string_view value, const std::string& eol);

  std::vector<Line> lines_;
};

// The name of a "[name]" header line as `Document::parse` reads it: '['
// first after any blanks, the name trimmed, up to the first ']'. None when
// the line is no header or has no ']'.
std::optional<std::string_view> header_name(std::string_view line);

// Reading rule of the cloud's shared config for listing: quoted parts
// ("..." or '...') lose their quotes; backslashes are ordinary characters.
std::string unquote(std::string_view raw);
// Reading rule of the job service's file: a value wholly enclosed in
// matching quotes loses them, then backslash escapes are decoded
// (\\ \" \' \0 \a \b \t \r \n \; \# \= \: and \xHHHH).
std::string decode_escapes(std::string_view raw);
// Writing rule of the job service's file: each backslash doubled.
std::string escape_backslashes(std::string_view value);
// True when the text holds CR, LF or any other control character: such a
// value would break the line structure of the file.
bool has_control_characters(std::string_view value);

}  // namespace vorn::ini
