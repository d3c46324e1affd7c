/*
 * Cuts XML held in memory into tokens, one for each call of next(), which picks the reader by the
 * current state. A document goes from Prolog, by way of Subset if its DTD has one, to StartTag and
 * Content, then to Epilog once the last open element closes, and to Done. Position, state and the
 * stack of open names live in the tokenizer, while Step is only a short-lived handle on them.
 * Errors go through Step::fail, which sets Done, so the calls after one give the end of input.
 */
#include "ozm_tolvek_xml/tokenizer.h"

#include "platform/ascii.h"

namespace ozm_tolvek_xml {
namespace {

using Result = std::expected<std::optional<RawToken>, XmlTokenizeError>;

// XmlTokenizeError keeps a view of its message, so messages must have static storage like these
// literals.
constexpr std::string_view kEnd = "unexpected end of input";
constexpr std::string_view kBadName = "invalid name";

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Bytes of multi-byte characters count as letters: the input is known to be
// UTF-8, and a name is only ever compared byte for byte.
bool name_start(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would fail the last comparison
  // without the cast.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
}
// The colon is let through so that qname() can scan a qualified name in one run and split it
// afterwards.
bool name_char(char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// The unsplit form is kept beside the parts because start and end tags are matched on the whole
// name as written.
struct QName {
  std::string_view qualified;
  Name name;
};

RawToken token(XmlTokenKind kind, std::size_t offset, Name name = {}, std::string_view value = {},
               ElementEnd end = ElementEnd::Open) {
  return RawToken{kind, offset, name, value, end};
}

}  // namespace

void debug_fmt(ozm_tolvek_types::DebugWriter& w, const Name& n) {
  w.record("Name").field("prefix", n.prefix).field("local", n.local).finish();
}

void XmlTokenizeError::display(std::string& out) const {
  out += what_;
  out += " at byte ";
  out += std::to_string(offset_);
}

void XmlTokenizeError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("XmlTokenizeError").field("what", what_).field("offset", offset_).finish();
}

// The order of the members matters: begin_ copies pos_, which must be declared, and so
// initialized, before it.
XmlTokenizer::XmlTokenizer(std::string_view input)
    : in_(input), pos_(input.starts_with("\xEF\xBB\xBF") ? 3 : 0), begin_(pos_) {}

// Nested in the tokenizer to reach its private state. The readers keep pos_ no greater than the
// input's size, which looking_at() needs, because substr throws beyond it.
struct XmlTokenizer::Step {
  XmlTokenizer& t;

  std::string_view in() const { return t.in_; }
  std::size_t& pos() { return t.pos_; }
  bool at_end() const { return t.pos_ >= t.in_.size(); }
  // Call only when at_end() is false; there is no bounds check.
  char cur() const { return t.in_[t.pos_]; }
  bool looking_at(std::string_view s) const { return t.in_.substr(t.pos_).starts_with(s); }
  void skip_ws() {
    while (!at_end() && is_ws(cur())) ++pos();
  }
  // Consumes the white space as well as testing for it, so callers go on at the next character.
  bool require_ws() {
    const std::size_t before = pos();
    skip_ws();
    return pos() != before;
  }

  // The one way out for errors: Done makes next() give the end of input from here on, which the
  // loops in the decoder rely on to finish after an error.
  std::unexpected<XmlTokenizeError> fail(std::string_view what, std::size_t at) {
    t.state_ = State::Done;
    t.open_.clear();
    return std::unexpected(XmlTokenizeError(what, at));
  }
  std::unexpected<XmlTokenizeError> fail(std::string_view what) { return fail(what, pos()); }
  // Reports the length of the input as the offset, not the place where the unfinished construct
  // began.
  std::unexpected<XmlTokenizeError> eoi() { return fail(kEnd, in().size()); }

  // A name with at most one colon, neither side empty.
  std::optional<QName> qname() {
    // Takes the longest run of name characters and splits it at the first colon. "a:b" gives
    // prefix "a" and local "b"; ":b", "a:", "a:1" and "a:b:c" are refused.
    const std::size_t start = pos();
    while (!at_end() && name_char(cur())) ++pos();
    const std::string_view q = in().substr(start, pos() - start);
    const std::size_t colon = q.find(':');
    const std::string_view local = colon == std::string_view::npos ? q : q.substr(colon + 1);
    if (q.empty() || !name_start(q.front()) || local.empty() || !name_start(local.front()) ||
        local.find(':') != std::string_view::npos) {
      pos() = start;  // errors point at the name
      return std::nullopt;
    }
    if (colon == std::string_view::npos) return QName{q, Name{{}, q}};
    return QName{q, Name{q.substr(0, colon), local}};
  }

  // Steps to just past the '>' that ends a declaration, over quoted literals.
  bool skip_declaration() {
    while (!at_end()) {
      const char c = cur();
      // A quoted literal is jumped over whole, since it may hold a '>' that does not end the
      // declaration, as in <!ATTLIST a b CDATA ">">.
      if (c == '"' || c == '\'') {
        const std::size_t close = in().find(c, pos() + 1);
        if (close == std::string_view::npos) return false;
        pos() = close + 1;
      } else {
        ++pos();
        if (c == '>') return true;
      }
    }
    return false;
  }

  Result processing_instruction(std::size_t o) {
    pos() += 2;
    auto target = qname();
    if (!target) return fail(kBadName);
    const std::string_view q = target->qualified;
    const bool reserved = platform::ascii_iequals(q, "xml");
    // The target "xml" is reserved in any letter case. Only the lower-case form right at the start
    // is accepted, so "<?XML?>" fails, and so does "<?xml?>" after a single leading space.
    if (reserved && !(q == "xml" && o == t.begin_)) return fail("misplaced XML declaration", o);
    std::string_view content;
    if (!looking_at("?>")) {
      if (!require_ws()) return fail("malformed processing instruction");
      // The search starts after the white space, so "<?a b ?>" has the content "b " with only its
      // trailing space kept.
      const std::size_t close = in().find("?>", pos());
      if (close == std::string_view::npos) return eoi();
      content = in().substr(pos(), close - pos());
      pos() = close;
    }
    pos() += 2;
    return token(reserved ? XmlTokenKind::Declaration : XmlTokenKind::ProcessingInstruction, o,
                 reserved ? Name{} : target->name, content);
  }

  Result comment(std::size_t o) {
    pos() += 4;
    const std::size_t dashes = in().find("--", pos());
    // The character after the dashes is read below, so input that stops right behind them has to
    // be caught first.
    if (dashes == std::string_view::npos || dashes + 2 >= in().size()) return eoi();
    // The first "--" must be the one that closes the comment: "<!--a--b-->" fails at its inner
    // dashes, while "<!---->" is an empty comment.
    if (in()[dashes + 2] != '>') return fail("'--' inside a comment", dashes);
    const std::string_view content = in().substr(pos(), dashes - pos());
    pos() = dashes + 3;
    return token(XmlTokenKind::Comment, o, {}, content);
  }

  Result cdata(std::size_t o) {
    pos() += 9;
    // Only "]]>" ends the section, so '<' and '&' inside it are plain content.
    const std::size_t close = in().find("]]>", pos());
    if (close == std::string_view::npos) return eoi();
    const std::string_view content = in().substr(pos(), close - pos());
    pos() = close + 3;
    return token(XmlTokenKind::Cdata, o, {}, content);
  }

  Result doctype(std::size_t o) {
    pos() += 9;
    if (!require_ws()) return fail("malformed DTD");
    auto name = qname();
    if (!name) return fail(kBadName);
    t.seen_doctype_ = true;
    skip_ws();
    const std::size_t start = pos();
    // Quoted identifiers are stepped over, so the '>' in <!DOCTYPE a SYSTEM "x>y"> does not end
    // the DTD early and the value is SYSTEM "x>y" with its quotes.
    while (!at_end() && cur() != '[' && cur() != '>') {
      if (cur() == '"' || cur() == '\'') {
        const std::size_t close = in().find(cur(), pos() + 1);
        if (close == std::string_view::npos) return eoi();
        pos() = close;
      }
      ++pos();
    }
    if (at_end()) return eoi();
    std::string_view external = in().substr(start, pos() - start);
    while (!external.empty() && is_ws(external.back())) external.remove_suffix(1);
    const bool subset = cur() == '[';
    ++pos();
    // Without a subset the state stays Prolog, and the root element may follow at once.
    if (subset) t.state_ = State::Subset;
    return token(subset ? XmlTokenKind::DtdStart : XmlTokenKind::EmptyDtd, o, name->name, external);
  }

  Result entity(std::size_t o) {
    pos() += 8;
    if (!require_ws()) return fail("malformed DTD");
    // A lone '%' marks a parameter entity; its token looks the same as that of a general one.
    if (!at_end() && cur() == '%') {
      ++pos();
      if (!require_ws()) return fail("malformed DTD");
    }
    auto name = qname();
    if (!name) return fail(kBadName);
    if (!require_ws()) return fail("malformed DTD");
    if (at_end()) return eoi();
    std::string_view value;
    // A quote right after the name opens a literal value. For an external entity a keyword stands
    // here instead, value stays empty, and skip_declaration() passes over the rest.
    if (cur() == '"' || cur() == '\'') {
      const std::size_t close = in().find(cur(), pos() + 1);
      if (close == std::string_view::npos) return eoi();
      value = in().substr(pos() + 1, close - pos() - 1);
      pos() = close + 1;
    }
    if (!skip_declaration()) return eoi();
    return token(XmlTokenKind::EntityDeclaration, o, name->name, value);
  }

  Result end_tag(std::size_t o) {
    pos() += 2;
    auto name = qname();
    if (!name) return fail(kBadName);
    skip_ws();
    if (at_end()) return eoi();
    if (cur() != '>') return fail("expected '>'");
    ++pos();
    // Compared as written with the innermost open element, so "<p:a></a>" fails even though the
    // local names agree. The error points at the "</", not at the position reached.
    if (t.open_.empty() || t.open_.back() != name->qualified)
      return fail("end tag does not match its start tag", o);
    t.open_.pop_back();
    // Closing the outermost element ends the content; after that a further element or text is
    // refused.
    t.state_ = t.open_.empty() ? State::Epilog : State::Content;
    return token(XmlTokenKind::ElementEnd, o, name->name, {}, ElementEnd::Close);
  }

  Result markup() {
    const std::size_t o = pos();
    // The order counts: the longer "<!" forms must come before the bare "<!" that rejects whatever
    // is left, and "</" before the case that takes '<' as an element start.
    if (looking_at("<?")) return processing_instruction(o);
    if (looking_at("<!--")) return comment(o);
    if (looking_at("<![CDATA[")) {
      if (t.state_ != State::Content) return fail("CDATA outside the root element");
      return cdata(o);
    }
    if (looking_at("<!DOCTYPE")) {
      if (t.state_ != State::Prolog || t.seen_doctype_) return fail("misplaced DTD");
      return doctype(o);
    }
    if (looking_at("<!")) return fail("unknown markup");
    if (looking_at("</")) {
      if (t.state_ != State::Content) return fail("end tag outside the root element");
      return end_tag(o);
    }
    if (t.state_ == State::Epilog) return fail("a second root element");
    ++pos();
    auto name = qname();
    if (!name) return fail(kBadName);
    // Pushed before the attributes are read, so that "/>" has an entry to pop and an end tag has a
    // name to match.
    t.open_.push_back(name->qualified);
    t.state_ = State::StartTag;
    return token(XmlTokenKind::ElementStart, o, name->name);
  }

  Result in_start_tag() {
    // White space is optional before ">" and "/>" but needed before an attribute, so it is noted
    // here and judged only when an attribute follows: <a b="1"c="2"> fails at c.
    const bool spaced = require_ws();
    if (at_end()) return eoi();
    const std::size_t o = pos();
    if (looking_at("/>")) {
      pos() += 2;
      t.open_.pop_back();
      t.state_ = t.open_.empty() ? State::Epilog : State::Content;
      // The "/>" token carries no name, unlike an end tag; whoever needs it must remember the
      // ElementStart.
      return token(XmlTokenKind::ElementEnd, o, {}, {}, ElementEnd::Empty);
    }
    if (cur() == '>') {
      ++pos();
      t.state_ = State::Content;
      return token(XmlTokenKind::ElementEnd, o, {}, {}, ElementEnd::Open);
    }
    if (!spaced) return fail("expected white space before an attribute");
    auto name = qname();
    if (!name) return fail(kBadName);
    skip_ws();
    if (at_end()) return eoi();
    if (cur() != '=') return fail("expected '='");
    ++pos();
    skip_ws();
    if (at_end()) return eoi();
    const char quote = cur();
    if (quote != '"' && quote != '\'') return fail("expected a quoted attribute value");
    const std::size_t start = pos() + 1;
    // Only the same kind of quote ends the value, so 'a"b' is whole. References in it stay raw.
    const std::size_t close = in().find(quote, start);
    if (close == std::string_view::npos) return eoi();
    const std::string_view value = in().substr(start, close - start);
    if (const auto lt = value.find('<'); lt != std::string_view::npos)
      return fail("'<' in an attribute value", start + lt);
    pos() = close + 1;
    return token(XmlTokenKind::Attribute, o, name->name, value);
  }

  Result in_content() {
    // In this state an element is still open, so the end of input is an error.
    if (at_end()) return eoi();
    if (cur() == '<') return markup();
    const std::size_t o = pos();
    std::size_t lt = in().find('<', o);
    // The text up to the end is still handed out and the error comes with the next call: "<a>hi"
    // gives the text "hi", then fails at byte 5.
    if (lt == std::string_view::npos) lt = in().size();
    pos() = lt;
    return token(XmlTokenKind::Text, o, {}, in().substr(o, lt - o));
  }

  // Outside the root only white space, comments, processing instructions
  // and (before it) the DTD may stand.
  Result outside_root() {
    // White space here makes no token. Input without an element ends normally too; it is
    // xml_root_element that reports the absent root.
    skip_ws();
    if (at_end()) {
      t.state_ = State::Done;
      return std::nullopt;
    }
    if (cur() != '<') return fail("text outside the root element");
    return markup();
  }

  // Markup declarations other than entities carry nothing the decoder uses;
  // parameter-entity references are stepped over, never expanded.
  Result in_subset() {
    // Skipped declarations go round the loop; the others return a token and leave the state at
    // Subset, so the next call resumes behind them.
    while (true) {
      skip_ws();
      if (at_end()) return eoi();
      const std::size_t o = pos();
      if (cur() == ']') {
        ++pos();
        skip_ws();
        if (at_end()) return eoi();
        if (cur() != '>') return fail("expected '>'");
        ++pos();
        // Back to Prolog for the root element; seen_doctype_ keeps a second DTD from being
        // accepted there.
        t.state_ = State::Prolog;
        return token(XmlTokenKind::DtdEnd, o);
      }
      if (cur() == '%') {
        ++pos();
        // A reference must be complete, as in "%name;". Its name is checked for form only and
        // never looked up.
        if (!qname() || at_end() || cur() != ';') return fail("malformed DTD");
        ++pos();
        continue;
      }
      if (looking_at("<!--")) return comment(o);
      if (looking_at("<?")) return processing_instruction(o);
      if (looking_at("<!ENTITY")) return entity(o);
      if (looking_at("<!ELEMENT") || looking_at("<!ATTLIST") || looking_at("<!NOTATION")) {
        if (!skip_declaration()) return eoi();
        continue;
      }
      return fail("malformed DTD");
    }
  }
};

std::expected<std::optional<RawToken>, XmlTokenizeError> XmlTokenizer::next() {
  Step s{*this};
  switch (state_) {
    case State::Prolog:
    case State::Epilog:
      return s.outside_root();
    case State::StartTag:
      return s.in_start_tag();
    case State::Content:
      return s.in_content();
    case State::Subset:
      return s.in_subset();
    case State::Done:
      break;
  }
  return std::nullopt;
}

}  // namespace ozm_tolvek_xml
