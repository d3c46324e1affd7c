// The one Debug writer of the SDK: every value that shows up in a log field,
// an error text or a test expectation prints through it, so all of them share
// one shape.
//
//   std::string s = ozm_tolvek_types::to_debug(value);
//
//   // A type gives its form by an ADL `debug_fmt` or a `debug` member:
//   void debug_fmt(DebugWriter& w, const Endpoint& e) {
//     w.record("Endpoint").field("url", e.url).field("headers", e.headers).finish();
//   }                                 // Endpoint { url: "https://h", headers: {} }
//   w.tuple("Set").field(value).finish();   // Set(..)
//   w.list().entries(items).finish();       // [a, b]
//
// Built in: bool, integers, floating point, text (quoted and escaped),
// optional (Some(..) / None), sequences ([..]), maps ({k: v}), shared
// pointers (the pointee) and durations (2s, 1.5s, 250ms, 12.5µs, 800ns).
// A type with neither form but an ADL `debug_string(const T&)` prints that
// text. A record without fields prints its bare name.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace ozm_tolvek_types {

class DebugWriter;

namespace detail {

template <typename T>
concept HasDebugFmt = requires(DebugWriter& w, const T& v) {
  debug_fmt(w, v);
};
template <typename T>
concept HasDebugMember = requires(DebugWriter& w, const T& v) {
  v.debug(w);
};
template <typename T>
concept HasDebugString = requires(const T& v) {
  { debug_string(v) } -> std::convertible_to<std::string>;
};
template <typename T>
concept TextLike = std::convertible_to<const T&, std::string_view>;
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsDuration : std::false_type {};
template <typename R, typename P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <typename T>
struct IsSharedPtr : std::false_type {};
template <typename T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
template <typename T>
concept MapLike = std::ranges::range<T> && requires {
  typename T::mapped_type;
};

}  // namespace detail

// "2s", "1.5s", "250ms", "1.5ms", "12.5µs", "800ns", "0ns": the exact digits,
// trailing zeros dropped.
std::string duration_text(std::chrono::nanoseconds d);

// Text in double quotes with `"`, `\` and control characters escaped; other
// characters, non-ASCII included, stay as they are.
void write_quoted(std::string& out, std::string_view text);

class DebugWriter {
 public:
  explicit DebugWriter(std::string& out) : out_(out) {}

  std::string& out() { return out_; }
  DebugWriter& raw(std::string_view text) {
    out_ += text;
    return *this;
  }
  DebugWriter& quoted(std::string_view text) {
    write_quoted(out_, text);
    return *this;
  }
  template <typename T>
  DebugWriter& value(const T& v);

  class Record {
   public:
    template <typename T>
    Record& field(std::string_view name, const T& v) {
      w_.raw(any_ ? ", " : " { ").raw(name).raw(": ").value(v);
      any_ = true;
      return *this;
    }
    // A field whose value is already text in its final form.
    Record& field_raw(std::string_view name, std::string_view text) {
      w_.raw(any_ ? ", " : " { ").raw(name).raw(": ").raw(text);
      any_ = true;
      return *this;
    }
    void finish() {
      if (any_) w_.raw(" }");
    }

   private:
    friend class DebugWriter;
    explicit Record(DebugWriter& w) : w_(w) {}
    DebugWriter& w_;
    bool any_ = false;
  };

  class Tuple {
   public:
    template <typename T>
    Tuple& field(const T& v) {
      w_.raw(any_ ? ", " : "(").value(v);
      any_ = true;
      return *this;
    }
    void finish() {
      if (any_) w_.raw(")");
    }

   private:
    friend class DebugWriter;
    explicit Tuple(DebugWriter& w) : w_(w) {}
    DebugWriter& w_;
    bool any_ = false;
  };

  class List {
   public:
    template <typename T>
    List& entry(const T& v) {
      if (any_) w_.raw(", ");
      w_.value(v);
      any_ = true;
      return *this;
    }
    template <typename R>
    List& entries(const R& range) {
      for (const auto& v : range) entry(v);
      return *this;
    }
    void finish() { w_.raw("]"); }

   private:
    friend class DebugWriter;
    explicit List(DebugWriter& w) : w_(w) { w_.raw("["); }
    DebugWriter& w_;
    bool any_ = false;
  };

  class Map {
   public:
    template <typename K, typename V>
    Map& entry(const K& k, const V& v) {
      if (any_) w_.raw(", ");
      w_.value(k).raw(": ").value(v);
      any_ = true;
      return *this;
    }
    void finish() { w_.raw("}"); }

   private:
    friend class DebugWriter;
    explicit Map(DebugWriter& w) : w_(w) { w_.raw("{"); }
    DebugWriter& w_;
    bool any_ = false;
  };

  Record record(std::string_view name) {
    raw(name);
    return Record(*this);
  }
  Tuple tuple(std::string_view name) {
    raw(name);
    return Tuple(*this);
  }
  List list() { return List(*this); }
  Map map() { return Map(*this); }

 private:
  std::string& out_;
};

void write_double(std::string& out, double v);

template <typename T>
DebugWriter& DebugWriter::value(const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::HasDebugFmt<U>) {
    debug_fmt(*this, v);
  } else if constexpr (detail::HasDebugMember<U>) {
    v.debug(*this);
  } else if constexpr (std::same_as<U, bool>) {
    raw(v ? "true" : "false");
  } else if constexpr (std::integral<U>) {
    out_ += std::to_string(v);
  } else if constexpr (std::floating_point<U>) {
    write_double(out_, static_cast<double>(v));
  } else if constexpr (detail::TextLike<U>) {
    quoted(std::string_view(v));
  } else if constexpr (detail::IsOptional<U>::value) {
    if (v)
      tuple("Some").field(*v).finish();
    else
      raw("None");
  } else if constexpr (detail::IsDuration<U>::value) {
    raw(duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(v)));
  } else if constexpr (detail::IsSharedPtr<U>::value) {
    if (v)
      value(*v);
    else
      raw("None");
  } else if constexpr (detail::MapLike<U>) {
    auto m = map();
    for (const auto& [k, x] : v) m.entry(k, x);
    m.finish();
  } else if constexpr (std::ranges::range<U>) {
    list().entries(v).finish();
  } else if constexpr (detail::HasDebugString<U>) {
    raw(debug_string(v));
  } else {
    static_assert(sizeof(U) == 0, "no Debug form: give the type an ADL debug_fmt");
  }
  return *this;
}

template <typename T>
std::string to_debug(const T& v) {
  std::string out;
  DebugWriter(out).value(v);
  return out;
}

}  // namespace ozm_tolvek_types
