/*
 * Builds a JSON value from the parser's events, so that a repeated key can be refused before it
 * overwrites the first one. parse_strict_json runs one StrictSax over the text, and each value
 * goes straight into the tree, at the place the innermost open object or array gives it. An event
 * that returns false stops the parse, and the first error text recorded is the one the caller
 * gets.
 */
#include "utils/strict_json.h"

#include <set>

#include <fmt/format.h>

namespace vorn {
namespace {

using json = nlohmann::json;

// Serves one parse only: the frames, the completion flag and the error text are not reset. It
// keeps a view of the text and a reference to the predicate, so both must outlive it.
class StrictSax : public nlohmann::json_sax<json> {
 public:
  StrictSax(std::string_view text, const std::function<bool(const JsonKeyPath&)>& refuse)
      : text_(text), refuse_(refuse) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(std::move(v))); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    json* slot = place(json::object());
    if (!slot) return false;
    // place() has already added this object's key to path_, so the predicate sees the full path,
    // and its answer holds until the object closes.
    frames_.push_back(Frame{slot, {}, {}, refuse_(path_)});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    // Keys are recorded only where repeats are refused; elsewhere a second key overwrites the slot
    // the first one filled.
    if (f.refuse && !f.seen.insert(k).second) {
      error_ = fmt::format("duplicate field `{}`", k);
      return false;
    }
    f.pending = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    json* slot = place(json::array());
    if (!slot) return false;
    frames_.push_back(Frame{slot, {}, {}, false});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (!error_.empty()) return false;
    if (complete_) {
      auto [line, column] = line_column(position == 0 ? 0 : position - 1);
      error_ = fmt::format("trailing characters at line {} column {}", line, column);
      return false;
    }
    std::string what = ex.what();
    if (auto p = what.find("] "); what.starts_with("[json.exception") && p != std::string::npos)
      what = what.substr(p + 2);
    error_ = what;
    return false;
  }

  json take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    // Points into the tree under root_. It stays valid because a parent array or object gets no
    // new element while a child in it is open.
    json* value;
    std::string pending;
    std::set<std::string> seen;
    bool refuse;
  };

  // Where a new value goes; records the key path for objects opened there.
  json* place(json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      path_.clear();
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.value->is_array()) {
      f.value->push_back(std::move(v));
      // Array elements share the step "[]", so the inner object in {"a":[{}]} has the path "a",
      // "[]".
      path_.push_back("[]");
      return &f.value->back();
    }
    json& slot = (*f.value)[f.pending];
    slot = std::move(v);
    path_.push_back(f.pending);
    return &slot;
  }
  bool put(json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      // A bare value such as 5 is a whole document, with no closing event to mark it complete.
      complete_ = true;
      return true;
    }
    Frame& f = frames_.back();
    if (f.value->is_array())
      f.value->push_back(std::move(v));
    else
      (*f.value)[f.pending] = std::move(v);
    return true;
  }
  bool close() {
    frames_.pop_back();
    // The root added no step to path_, so only a nested close takes one off.
    if (frames_.empty())
      complete_ = true;
    else if (!path_.empty())
      path_.pop_back();
    return true;
  }
  std::pair<std::size_t, std::size_t> line_column(std::size_t pos) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < pos && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return {line, column};
  }

  std::string_view text_;
  const std::function<bool(const JsonKeyPath&)>& refuse_;
  json root_;
  std::vector<Frame> frames_;
  JsonKeyPath path_;
  std::string error_;
  bool complete_ = false;
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_strict_json(
    std::string_view text, const std::function<bool(const JsonKeyPath&)>& refuse_duplicates_at) {
  StrictSax sax(text, refuse_duplicates_at);
  // The two flags make the parser report anything after the first value and refuse comments.
  bool ok =
      json::sax_parse(text.begin(), text.end(), &sax, json::input_format_t::json, true, false);
  if (!ok || !sax.error().empty())
    return std::unexpected(sax.error().empty() ? "invalid JSON" : sax.error());
  return sax.take();
}

std::string json_type_text(const nlohmann::json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::string:
      return "a string";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::object:
      return "a map";
    case json::value_t::array:
      return "a sequence";
    default:
      return "a value";
  }
}

}  // namespace vorn
