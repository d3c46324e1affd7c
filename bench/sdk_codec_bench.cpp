// The SDK's JSON reader walking a 4 KiB service-like response, beside the
// application's JSON library parsing the same text through its event
// interface. Both see every token and every string's text; the SDK's reader
// copies nothing unless a string holds an escape.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ozm_tolvek_json/json.h"

namespace {

// A page of an account listing: ids, names, addresses, a few escapes, a
// number or two, and a continuation token.
std::string response() {
  std::string out = "{\"accountList\":[";
  // Entries are added until the text reaches 3900 bytes. One entry is under 140 bytes, so the last
  // can end no further than about 4036, which leaves room for the token field and its padding.
  for (int i = 0; out.size() < 3900; ++i) {
    if (i) out += ',';
    // The literal does not fit in an int, so the sum is done in a wider type and each id has
    // twelve digits: i = 1 gives 100000007919.
    const std::string n = std::to_string(100000000000 + i * 7919);
    out += "{\"accountId\":\"" + n + "\",\"accountName\":\"team-" + std::to_string(i) +
           (i % 5 == 0 ? " caf\\u00e9" : "") + "\",\"emailAddress\":\"owner+" + std::to_string(i) +
           "@example.com\",\"enabled\":" + (i % 3 ? "true" : "false") +
           ",\"sessionMinutes\":" + std::to_string(60 + i) + "}";
  }
  // The padding stops at 4094 bytes and the closing quote and brace add two, so the text is
  // exactly 4096 bytes long.
  out += "],\"nextToken\":\"";
  while (out.size() < 4096 - 2) out += 'Q';
  out += "\"}";
  return out;
}

// Built once, on the first call. Both benchmarks call it before their timed loops, so they read
// the same bytes and neither is charged for making them.
const std::string& body() {
  static const std::string b = response();
  return b;
}

void TolvekJsonWalk(benchmark::State& state) {
  using namespace ozm_tolvek_json;
  const std::string& text = body();
  for (auto _ : state) {
    std::size_t chars = 0, numbers = 0, ids = 0;
    auto it = json_token_iter(text);
    while (true) {
      // The outer test catches a reader error, the inner one the end of the input; either ends the
      // walk.
      auto t = json_token_iter_next(it);
      if (!t || !*t) break;
      const JsonToken& k = **t;
      if (k.kind == JsonTokenKind::ObjectKey || k.kind == JsonTokenKind::ValueString) {
        // Keys are unescaped as well as values, because the library hands its key() callback
        // decoded text and the two loops should do like work.
        auto s = escaped_str_unescape(k.str);
        if (!s) break;
        if (k.kind == JsonTokenKind::ObjectKey && s->view() == "accountId") ++ids;
        chars += s->view().size();
      } else if (k.kind == JsonTokenKind::ValueNumber) {
        ++numbers;
      }
    }
    // Without these uses the compiler could see that the counts are never read and drop the work
    // that produces them.
    benchmark::DoNotOptimize(chars);
    benchmark::DoNotOptimize(numbers);
    benchmark::DoNotOptimize(ids);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TolvekJsonWalk);

// Gathers the same three counts as the walk above. The parser goes on while a callback returns
// true, so each one does its counting and then yields true through the comma operator; only
// parse_error stops the parse.
struct CountingSax {
  std::size_t chars = 0, numbers = 0, ids = 0;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(nlohmann::json::number_integer_t) { return ++numbers, true; }
  bool number_unsigned(nlohmann::json::number_unsigned_t) { return ++numbers, true; }
  bool number_float(nlohmann::json::number_float_t, const std::string&) { return ++numbers, true; }
  bool string(std::string& s) { return chars += s.size(), true; }
  bool binary(nlohmann::json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(std::string& s) {
    if (s == "accountId") ++ids;
    return chars += s.size(), true;
  }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception&) {
    return false;
  }
};

void LibrarySaxParse(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) {
    CountingSax sax;
    nlohmann::json::sax_parse(text, &sax);
    benchmark::DoNotOptimize(sax.chars);
    benchmark::DoNotOptimize(sax.numbers);
    benchmark::DoNotOptimize(sax.ids);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(LibrarySaxParse);

}  // namespace
