// Header values and the header map of SDK messages. Values are always UTF-8
// text; names are lower case and matched without regard to case; a name
// keeps the place of its first insertion and its values their order.
//
//   Headers h;
//   h.append("Content-Type", "application/json");   // stored as content-type
//   h.get("CONTENT-TYPE");                           // "application/json"
//   h.insert("x-a", "1");                            // replaces every x-a value
//   auto v = HeaderValue::from_text(user_agent);     // run-time text, checked
//   t->set_sensitive();                              // its Debug shows Sensitive
//   auto all = Headers::from_wire(parsed_fields);    // NonUtf8Header on bad bytes
//
// `append` and `insert` are for names and values the caller knows are valid
// (literals of the SDK, checked text): anything else stops the program. Text
// from outside goes through `try_append` or `HeaderValue::from_text`.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ozm_tolvek_runtime_api/http/http_error.h"

namespace ozm_tolvek_runtime_api {

class HeaderValue {
 public:
  // Run-time text: any UTF-8 but control characters other than tab.
  static std::expected<HeaderValue, HttpError> from_text(std::string text);
  // A literal of the program: tab and visible ASCII only.
  static std::expected<HeaderValue, HttpError> from_literal(std::string_view text);
  // Bytes as read from the wire: NonUtf8Header (without name) when not UTF-8.
  static std::expected<HeaderValue, HttpError> from_bytes(std::string bytes);

  // A sensitive value's text is overwritten with zeros when it goes.
  HeaderValue(const HeaderValue&) = default;
  HeaderValue(HeaderValue&&) noexcept = default;
  HeaderValue& operator=(const HeaderValue& o) {
    if (this != &o) *this = HeaderValue(o);
    return *this;
  }
  HeaderValue& operator=(HeaderValue&& o) noexcept {
    if (this == &o) return *this;
    if (sensitive_) wipe();
    text_ = std::move(o.text_);
    sensitive_ = o.sensitive_;
    return *this;
  }
  ~HeaderValue() {
    if (sensitive_) wipe();
  }

  std::string_view as_str() const { return text_; }
  std::string into_string() && { return std::move(text_); }
  bool is_sensitive() const { return sensitive_; }
  HeaderValue& set_sensitive(bool on = true) {
    sensitive_ = on;
    return *this;
  }
  void debug(DebugWriter& w) const;  // the quoted text, or Sensitive

 private:
  // The map builds values it has checked already.
  friend class Headers;
  explicit HeaderValue(std::string t) : text_(std::move(t)) {}
  void wipe() noexcept;
  std::string text_;
  bool sensitive_ = false;
};

// The lower-case form of a header name, or InvalidHeaderName.
std::expected<std::string, HttpError> header_name(std::string_view name);

class Headers {
 public:
  Headers() = default;
  // A copy shares the fields until either side changes them, so the copy a
  // retry keeps of its request costs no allocation.
  Headers(const Headers& o) : fields_(o.fields_), shared_(o.fields_ != nullptr) {
    if (fields_) o.shared_.store(true, std::memory_order_relaxed);
  }
  Headers(Headers&& o) noexcept
      : fields_(std::move(o.fields_)), shared_(o.shared_.load(std::memory_order_relaxed)) {}
  Headers& operator=(const Headers& o) {
    if (this != &o) *this = Headers(o);
    return *this;
  }
  Headers& operator=(Headers&& o) noexcept {
    fields_ = std::move(o.fields_);
    shared_.store(o.shared_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // True when the name already had a value.
  bool append(std::string_view name, std::string_view value);
  bool append(std::string_view name, HeaderValue value);
  std::expected<bool, HttpError> try_append(std::string_view name, std::string_view value);
  // The first replaced value, or nullopt when the name was absent.
  std::optional<std::string> insert(std::string_view name, std::string_view value);
  std::optional<std::string> insert(std::string_view name, HeaderValue value);
  std::optional<std::string> remove(std::string_view name);

  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  const HeaderValue* get_value(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  bool empty() const { return !fields_ || fields_->empty(); }
  // Number of values.
  std::size_t size() const { return fields_ ? fields_->size() : 0; }

  // (name, value) pairs: each name with each of its values, in map order.
  std::vector<std::pair<std::string_view, std::string_view>> iter() const;
  template <typename F>
  void for_each(F&& f) const {
    if (fields_)
      for (const auto& field : *fields_) f(std::string_view(field.name), field.value);
  }

  // Fields read from the wire; the first value that is not UTF-8 fails the
  // whole map with NonUtf8Header naming its header. Given as an rvalue, the
  // names and values are moved into the map and the vector keeps its
  // elements, their strings moved from.
  using WireFields = std::vector<std::pair<std::string, std::string>>;
  static std::expected<Headers, HttpError> from_wire(const WireFields& fields);
  static std::expected<Headers, HttpError> from_wire(WireFields&& fields);

  void debug(DebugWriter& w) const;  // Headers { headers: {"a": "1", "a": "2"} }

 private:
  // One field per value; the values of a name stand together, in the place
  // of the name's first insertion.
  struct Field {
    std::string name;
    HeaderValue value;
  };
  using Fields = std::vector<Field>;
  // The fields to change: copied first when another map still shares them.
  // Fields once shared are never changed again, whoever holds them.
  Fields& own();
  bool append_checked(std::string name, HeaderValue value);
  template <typename Wire>
  static std::expected<Headers, HttpError> take_wire(Wire& fields);
  std::shared_ptr<Fields> fields_;
  mutable std::atomic<bool> shared_{false};
};

}  // namespace ozm_tolvek_runtime_api
