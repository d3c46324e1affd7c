// Any bytes through the JSON reader: it never stops, an error ends the
// stream, every string's text escapes and unescapes back to itself, and
// every number written and read again is the same number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_json/json.h"
#include "ozm_tolvek_types/primitive.h"

namespace {

using namespace ozm_tolvek_json;
using ozm_tolvek_types::Number;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Compares addresses, not contents: an equal text held in a copy elsewhere fails, while an empty
// view at the very end of `whole` passes.
bool inside(std::string_view view, std::string_view whole) {
  return view.data() >= whole.data() && view.data() + view.size() <= whole.data() + whole.size();
}

// The single token of `doc`, which must be a whole value.
JsonToken only_token(std::string_view doc) {
  // The second call must report the end, so only a lone scalar fits; an array or object would
  // yield further tokens. A string token's text points into `doc`, which must outlive the result.
  auto it = json_token_iter(doc);
  auto t = json_token_iter_next(it);
  check(t && *t);
  auto end = json_token_iter_next(it);
  check(end && !*end);
  return **t;
}

void string_round_trip(EscapedStr s) {
  auto text = escaped_str_unescape(s);
  // A token's text is still in its escaped form, so a bad escape may surface only here and is not
  // a failure of the check.
  if (!text) {
    (void)text.error().to_string();
    return;
  }
  // Text is borrowed exactly when there is nothing to unescape: `abc` stays a view, while `a\nb`
  // with its backslash needs memory of its own.
  check(text->is_borrowed() == (s.text.find('\\') == std::string_view::npos));
  const auto escaped = json_escape(text->view());
  auto back = json_unescape(escaped.view());
  check(back && back->view() == text->view());
  std::string written;
  // The second route back: the value writer adds the quotes itself, so its output goes through the
  // token reader, not straight to the unescaper.
  json_value_writer_string(JsonValueWriter{&written}, text->view());
  const JsonToken again = only_token(written);
  check(again.kind == JsonTokenKind::ValueString);
  auto reread = escaped_str_unescape(again.str);
  check(reread && reread->view() == text->view());
}

void number_round_trip(const Number& n) {
  if (auto* f = std::get_if<Number::Float>(&n.value)) {
    check(std::isfinite(f->value));
    const auto text = ozm_tolvek_types::primitive_encode(f->value);
    auto back = ozm_tolvek_types::parse_tolvek_f64(text.view());
    // Comparing bytes tells -0.0 from 0.0, which `==` would treat as equal.
    check(back && std::memcmp(&*back, &f->value, sizeof(double)) == 0);
    const JsonToken again = only_token(text.view());
    // The written text must also come back as a float, so a whole value such as 1.0 may not be
    // written in a form that reads as an integer.
    const auto* g = std::get_if<Number::Float>(&again.number.value);
    check(g && std::memcmp(&g->value, &f->value, sizeof(double)) == 0);
    return;
  }
  const std::string text = std::holds_alternative<Number::PosInt>(n.value)
                               ? std::to_string(std::get<Number::PosInt>(n.value).value)
                               : std::to_string(std::get<Number::NegInt>(n.value).value);
  const JsonToken again = only_token(text);
  check(again.kind == JsonTokenKind::ValueNumber);
  if (auto* p = std::get_if<Number::PosInt>(&n.value)) {
    const auto* q = std::get_if<Number::PosInt>(&again.number.value);
    check(q && q->value == p->value);
  } else {
    const auto v = std::get<Number::NegInt>(n.value).value;
    if (v == 0) return;  // "-0" reads as a negative zero but writes as "0"
    const auto* q = std::get_if<Number::NegInt>(&again.number.value);
    check(q && q->value == v);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  {
    auto it = json_token_iter(in);
    auto first = json_expect_number_or_null(json_token_iter_next(it));
    if (!first) (void)first.error().to_string();
  }
  auto it = json_token_iter(in);
  while (true) {
    // Two layers: an empty outer result is an error, while an empty inner one is the normal end of
    // the stream.
    auto t = json_token_iter_next(it);
    if (!t) {
      (void)t.error().to_string();
      // After an error the iterator must report a plain end, not the same error again or another
      // token.
      auto after = json_token_iter_next(it);
      check(after && !*after);
      break;
    }
    if (!*t) break;
    const JsonToken& k = **t;
    check(k.offset < in.size());
    switch (k.kind) {
      case JsonTokenKind::ObjectKey:
      case JsonTokenKind::ValueString:
        check(inside(k.str.text, in));
        string_round_trip(k.str);
        break;
      case JsonTokenKind::ValueNumber:
        number_round_trip(k.number);
        break;
      default:
        break;
    }
  }
  return 0;
}
