#include "ozm_runtime/env_config/parse.h"

#include <optional>

#include "ozm_runtime/env_config/source.h"
#include "text.h"

namespace ozm_runtime::env_config {

std::string_view trim_blanks(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

const RawProperty* RawSection::get(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &properties_[it->second];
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

std::string_view strip_inline_comment(std::string_view s, bool only_after_whitespace) {
  s = trim_blanks(s);
  bool prev_space = false;
  for (std::size_t i = 0; i < s.size();) {
    char c = s[i];
    if ((c == '#' || c == ';') && (!only_after_whitespace || prev_space))
      return trim_blanks(s.substr(0, i));
    std::size_t n = text::unicode_space_at(s, i);
    prev_space = n > 0;
    i += n > 0 ? n : 1;
  }
  return s;
}

std::expected<PropertyLine, PropertyLineError> parse_property_line(std::string_view line) {
  std::string_view t = strip_inline_comment(line, true);
  std::size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::unexpected(PropertyLineError::NoEquals);
  PropertyLine out{trim_blanks(t.substr(0, eq)), trim_blanks(t.substr(eq + 1))};
  if (out.name.empty()) return std::unexpected(PropertyLineError::NoName);
  return out;
}

namespace {

std::string property_error_text(PropertyLineError e, bool sub) {
  std::string_view word = sub ? "sub-property" : "property";
  if (e == PropertyLineError::NoEquals)
    return "Expected an '=' sign defining a " + std::string(word);
  return (sub ? "Sub-property" : "Property") + std::string(" did not have a name");
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view text, std::string_view path) : text_(text), path_(path) {}

  std::expected<RawSections, EnvConfigParseError> run() {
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

  std::expected<void, EnvConfigParseError> one_line(std::string_view line) {
    if (trim_blanks(line).empty()) return {};
    char first = line.front();
    if (first == '#' || first == ';') return {};
    if (first == '[') return header(line);
    if (first == ' ' || first == '\t') return continuation(line);
    return property(line);
  }

  std::expected<void, EnvConfigParseError> header(std::string_view line) {
    std::string_view h = strip_inline_comment(line, false);
    if (h.size() < 2 || h.back() != ']') return fail("Profile definition must end with ']'");
    std::string_view name = h.substr(1, h.size() - 2);
    auto [it, added] = out_.index_.try_emplace(name, out_.sections_.size());
    if (added) {
      out_.sections_.emplace_back();
      out_.sections_.back().name_ = name;
    }
    section_ = &out_.sections_[it->second];
    property_.reset();
    return {};
  }

  std::expected<void, EnvConfigParseError> continuation(std::string_view line) {
    if (!section_) return fail("Expected a profile definition");
    if (!property_) return fail("Expected a property definition, found continuation");
    if (sub_properties_allowed_) {
      auto sub = parse_property_line(line);
      if (!sub) return fail(property_error_text(sub.error(), true));
    }
    RawProperty& p = section_->properties_[*property_];
    std::string_view add = trim_blanks(line);
    if (owned_value_ != nullptr && p.value.data() == owned_value_->data()) {
      owned_value_->push_back('\n');
      owned_value_->append(add);
    } else {
      std::string& v = out_.owned_.emplace_back();
      v.reserve(p.value.size() + 1 + add.size());
      v.append(p.value).push_back('\n');
      v.append(add);
      owned_value_ = &v;
    }
    p.value = *owned_value_;
    return {};
  }

  std::expected<void, EnvConfigParseError> property(std::string_view line) {
    if (!section_) return fail("Expected a profile definition");
    auto pl = parse_property_line(line);
    if (!pl) return fail(property_error_text(pl.error(), false));
    std::string_view name = pl->name;
    if (text::has_ascii_upper(name)) name = out_.owned_.emplace_back(text::ascii_lower(name));
    auto [it, added] = section_->index_.try_emplace(name, section_->properties_.size());
    if (added)
      section_->properties_.push_back(RawProperty{name, pl->value});
    else
      section_->properties_[it->second].value = pl->value;
    property_ = it->second;
    sub_properties_allowed_ = pl->value.empty();
    owned_value_ = nullptr;
    return {};
  }

  std::string_view text_;
  std::string_view path_;
  std::size_t line_ = 0;
  RawSections out_;
  RawSection* section_ = nullptr;
  std::optional<std::size_t> property_;
  bool sub_properties_allowed_ = false;
  std::string* owned_value_ = nullptr;  // the continued value being built
};

std::expected<RawSections, EnvConfigParseError> parse_profile_text(std::string_view text,
                                                                   std::string_view path) {
  return Parser(text, path).run();
}

std::expected<RawSections, EnvConfigParseError> parse_profile_file(const LoadedConfigFile& file) {
  return parse_profile_text(file.contents, file.path ? std::string_view(*file.path) : "");
}

}  // namespace ozm_runtime::env_config
