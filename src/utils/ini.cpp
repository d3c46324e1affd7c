/*
 * Splits INI text into Line records that keep the original bytes, so joining them again gives
 * untouched lines back unchanged. Parsing classifies each line once and stores its name and value
 * offsets; lookups and edits work from those and must keep them in step with the text. Section
 * methods compute line ranges afresh on each call, because the indexes go stale once lines_
 * changes. Only the last line may lack a line end, so code that adds after it calls end_last_line
 * first. The free functions that decode or escape values are left to the caller: a Document stores
 * values raw.
 */
#include "utils/ini.h"

#include <fmt/format.h>

#include "platform/utf8.h"

namespace vorn::ini {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && is_blank(s[i])) ++i;
  return i;
}

// A CR is cut only at the end. It can still be there when the last line has no LF, or when two CRs
// stood before one.
std::string_view trim(std::string_view s) {
  std::size_t b = skip_blanks(s, 0);
  std::size_t e = s.size();
  while (e > b && (is_blank(s[e - 1]) || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::string ParseError::message() const {
  return fmt::format("line {}, column {}: {}", line, column, reason);
}

// Stops at the first line it cannot classify and returns no partial document. Empty text gives a
// document without lines, and a final LF does not start another line. Error columns count bytes,
// not characters.
std::expected<Document, ParseError> Document::parse(std::string_view text) {
  Document doc;
  std::size_t pos = 0;
  std::size_t number = 0;
  while (pos < text.size()) {
    ++number;
    std::size_t nl = text.find('\n', pos);
    Line line;
    if (nl == std::string_view::npos) {
      line.text = std::string(text.substr(pos));
      pos = text.size();
    } else {
      std::size_t end = nl;
      if (end > pos && text[end - 1] == '\r') {
        --end;
        line.eol = "\r\n";
      } else {
        line.eol = "\n";
      }
      line.text = std::string(text.substr(pos, end - pos));
      pos = nl + 1;
    }

    std::string_view body = line.text;
    std::size_t offset = 0;
    // The byte order mark stays in the line's text, so render gives it back, but is skipped here.
    // Otherwise a first-line header would start with the mark instead of '[' and be taken for an
    // entry.
    if (number == 1 && body.starts_with(kBom)) offset = kBom.size();
    std::size_t first = skip_blanks(body, offset);
    std::string_view rest = trim(body.substr(first));
    if (rest.empty()) {
      line.kind = Kind::Blank;
    } else if (rest.front() == ';' || rest.front() == '#') {
      line.kind = Kind::Comment;
    } else if (rest.front() == '[') {
      // Whatever follows the first ']' is ignored for the name but kept in the text: "[a] ; note"
      // is section "a".
      auto name = header_name(body.substr(offset));
      if (!name)
        return std::unexpected(
            ParseError{number, body.size() + 1, "expected ']' to close the section name"});
      line.kind = Kind::Header;
      line.name = std::string(*name);
    } else {
      // The first of either separator splits the line, so "a:b=c" has key "a" and value "b=c".
      std::size_t sep = body.find_first_of("=:", first);
      if (sep == std::string_view::npos)
        return std::unexpected(
            ParseError{number, body.size() + 1, "expected '=' or ':' after the key"});
      std::string_view key = trim(body.substr(first, sep - first));
      if (key.empty())
        return std::unexpected(ParseError{number, sep + 1, "missing key before the separator"});
      line.kind = Kind::Entry;
      line.name = std::string(key);
      // The offsets count from the start of the whole line text, mark and indent included. For
      // "key = val " the separator is at 4 and the value runs from 6 to 9; for "key=" both offsets
      // are 4, an empty value.
      std::size_t vb = skip_blanks(body, sep + 1);
      std::size_t ve = body.size();
      while (ve > vb && (is_blank(body[ve - 1]) || body[ve - 1] == '\r')) --ve;
      line.value_begin = vb;
      line.value_end = ve;
    }
    doc.lines_.push_back(std::move(line));
  }
  return doc;
}

std::string Document::render() const {
  std::string out;
  for (const Line& l : lines_) {
    out += l.text;
    out += l.eol;
  }
  return out;
}

// A span's next starts as the line count and is pulled back when another header turns up.
// last_entry starts at the header itself, so a section without entries still has a valid end.
// Lines before the first header belong to no span.
std::vector<Document::Span> Document::all_spans() const {
  std::vector<Span> spans;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind != Kind::Header) continue;
    if (!spans.empty()) spans.back().next = i;
    spans.push_back(Span{i, i, lines_.size()});
  }
  for (Span& s : spans)
    for (std::size_t i = s.header + 1; i < s.next; ++i)
      if (lines_[i].kind == Kind::Entry) s.last_entry = i;
  return spans;
}

std::vector<Document::Span> Document::spans_of(std::string_view name) const {
  std::vector<Span> out;
  for (const Span& s : all_spans())
    if (lines_[s.header].name == name) out.push_back(s);
  return out;
}

std::vector<std::string> Document::section_names() const {
  std::vector<std::string> names;
  for (const Line& l : lines_)
    if (l.kind == Kind::Header) names.push_back(l.name);
  return names;
}

// A key with nothing after its separator gives an empty string, while a missing key or section
// gives nullopt. The loop runs to the end without stopping, which is what lets a later duplicate
// win.
std::optional<std::string> Document::value(std::string_view section, std::string_view key) const {
  std::size_t begin = 0, end = lines_.size();
  if (section.empty()) {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].kind == Kind::Header) {
        end = i;
        break;
      }
  } else {
    auto spans = spans_of(section);
    if (spans.empty()) return std::nullopt;
    begin = spans.front().header + 1;
    end = spans.front().next;
  }
  std::optional<std::string> found;
  for (std::size_t i = begin; i < end; ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Entry && l.name == key)
      found = l.text.substr(l.value_begin, l.value_end - l.value_begin);
  }
  return found;
}

std::optional<std::string> Document::value_at(std::size_t section_index,
                                              std::string_view key) const {
  auto spans = all_spans();
  if (section_index >= spans.size()) return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = spans[section_index].header + 1; i < spans[section_index].next; ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Entry && l.name == key)
      found = l.text.substr(l.value_begin, l.value_end - l.value_begin);
  }
  return found;
}

// The first line that has an end decides, so a file with mixed ends gets additions in the style of
// its first line.
std::string Document::eol() const {
  for (const Line& l : lines_)
    if (!l.eol.empty()) return l.eol;
  return "\n";
}

void Document::end_last_line() {
  if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol();
}

Document::Line Document::entry_line(std::string_view key, std::string_view value,
                                    const std::string& eol) {
  Line l;
  l.kind = Kind::Entry;
  l.name = std::string(key);
  l.text = fmt::format("{}={}", key, value);
  // The offsets must match the text built above: "region=us-west-2" has its value from 7 to 16.
  // set_value cuts the line at these positions later.
  l.value_begin = key.size() + 1;
  l.value_end = l.text.size();
  l.eol = eol;
  return l;
}

std::size_t Document::remove_sections(std::string_view name) {
  auto spans = spans_of(name);
  // Goes from the last section to the first, so that erasing one leaves the indexes of those still
  // to go valid.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    std::size_t from = it->header;
    std::size_t to = it->last_entry + 1;
    // A blank line that only kept this section apart from the one before
    // goes with it, so removals leave no growing gaps.
    bool blank_after = to == lines_.size() || lines_[to].kind == Kind::Blank;
    if (from > 0 && lines_[from - 1].kind == Kind::Blank && blank_after) --from;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from),
                 lines_.begin() + static_cast<std::ptrdiff_t>(to));
  }
  return spans.size();
}

void Document::append_section(std::string_view name, const Entries& entries) {
  std::string e = eol();
  // Must come before anything is pushed, or the new text would run on from an unfinished last line
  // when rendered.
  end_last_line();
  if (!lines_.empty() && lines_.back().kind != Kind::Blank) {
    Line blank;
    blank.eol = e;
    lines_.push_back(std::move(blank));
  }
  Line header;
  header.kind = Kind::Header;
  header.name = std::string(name);
  header.text = fmt::format("[{}]", name);
  header.eol = e;
  lines_.push_back(std::move(header));
  for (const auto& [k, v] : entries) lines_.push_back(entry_line(k, v, e));
}

void Document::set_value(std::string_view section, std::string_view key,
                         std::string_view raw_value) {
  auto spans = spans_of(section);
  if (spans.empty()) {
    append_section(section, {{std::string(key), std::string(raw_value)}});
    return;
  }
  const Span& s = spans.front();
  // Walks backwards to change the last duplicate, the one value() returns. The test compares
  // before it decrements, so the index stops at the line after the header and cannot wrap below
  // zero.
  for (std::size_t i = s.next; i-- > s.header + 1;) {
    Line& l = lines_[i];
    if (l.kind != Kind::Entry || l.name != key) continue;
    // Keeps what stands before and after the value, trailing blanks included. The old value_end is
    // needed for the cut, so it is updated only afterwards: "k = old " set to "longer" moves it
    // from 7 to 10.
    l.text = l.text.substr(0, l.value_begin) + std::string(raw_value) + l.text.substr(l.value_end);
    l.value_end = l.value_begin + raw_value.size();
    return;
  }
  // Without entries this is the line right after the header. Otherwise the new entry goes ahead of
  // the comments and blanks that trail the section.
  std::size_t at = s.last_entry + 1;
  std::string e = eol();
  if (at == lines_.size()) end_last_line();
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), entry_line(key, raw_value, e));
}

bool Document::remove_key(std::string_view section, std::string_view key) {
  auto spans = spans_of(section);
  if (spans.empty()) return false;
  const Span& s = spans.front();
  bool removed = false;
  // Removes each duplicate, since leaving one would bring an older value back. Going backwards, an
  // erase shifts only lines already visited.
  for (std::size_t i = s.next; i-- > s.header + 1;) {
    if (lines_[i].kind == Kind::Entry && lines_[i].name == key) {
      lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
      removed = true;
    }
  }
  return removed;
}

std::optional<std::string_view> header_name(std::string_view line) {
  std::size_t first = skip_blanks(line, 0);
  if (first == line.size() || line[first] != '[') return std::nullopt;
  std::size_t close = line.find(']', first);
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(first + 1, close - first - 1));
}

// Quoted parts may stand anywhere: a"b c"d gives ab cd. A quote with no partner is kept as an
// ordinary character, and the other kind of quote inside a pair is kept too.
std::string unquote(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"' || c == '\'') {
      std::size_t close = raw.find(c, i + 1);
      if (close != std::string_view::npos) {
        out.append(raw.substr(i + 1, close - i - 1));
        i = close;
        continue;
      }
    }
    out.push_back(c);
  }
  return out;
}

std::string decode_escapes(std::string_view raw) {
  // The size test keeps a lone quote, which is both first and last character, from being taken as
  // a pair and making the length wrap.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
    raw = raw.substr(1, raw.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    char n = raw[++i];
    switch (n) {
      case '\\':
      case '"':
      case '\'':
      case ';':
      case '#':
      case '=':
      case ':':
        out.push_back(n);
        break;
      case '0':
        out.push_back('\0');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'x': {
        unsigned long cp = 0;
        // Here i is at the 'x', so four more characters must follow it. In \x00e9 the digits add
        // up to 0xE9, and i then moves to the last digit for the loop to step past.
        bool ok = i + 4 < raw.size();
        for (std::size_t k = 1; ok && k <= 4; ++k) {
          int d = hex_digit(raw[i + k]);
          if (d < 0)
            ok = false;
          else
            cp = cp * 16 + static_cast<unsigned long>(d);
        }
        // Surrogate values have no UTF-8 form. They and malformed digits keep the backslash and
        // 'x', and the characters after them are read as usual.
        if (ok && (cp < 0xD800 || cp > 0xDFFF)) {
          platform::append_utf8(out, static_cast<char32_t>(cp));
          i += 4;
        } else {
          out.push_back('\\');
          out.push_back('x');
        }
        break;
      }
      default:
        // Unknown escapes keep their backslash, so \d stays \d.
        out.push_back('\\');
        out.push_back(n);
    }
  }
  return out;
}

// Without the doubling, C:\temp would read back through decode_escapes with a tab in place of \t.
std::string escape_backslashes(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

bool has_control_characters(std::string_view value) {
  // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would be negative
  // and count as control characters. A tab counts as one too.
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace vorn::ini
