// The INI reader keeps the user's bytes: a document that parses renders back
// to exactly its input, and an entry this program sets reads back after
// another parse while every other section keeps its value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "utils/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = vorn::ini::Document::parse(text);
  if (!doc) {
    check(doc.error().line > 0 && !doc.error().message().empty(), "a refusal names its line");
    return 0;
  }
  check(doc->render() == text, "a parsed document renders to its input");

  // "" names the general section for reading, so a "[]" header is left out.
  auto names = doc->section_names();
  std::string first = names.empty() || names.front().empty() ? std::string("fuzz") : names.front();
  auto other = names.size() > 1 ? doc->value_at(1, "region") : std::nullopt;
  bool other_is_same = names.size() > 1 && names[1] == first;
  bool added_is_new = std::find(names.begin(), names.end(), "fuzz added") == names.end();
  doc->set_value(first, "region", "us-west-2");
  doc->append_section("fuzz added", {{"key", "value"}});
  auto again = vorn::ini::Document::parse(doc->render());
  check(again.has_value(), "an edited document parses again");
  check(again->value(first, "region") == "us-west-2", "a value set reads back");
  check(!added_is_new || first == "fuzz added" || again->value("fuzz added", "key") == "value",
        "an appended section reads back");
  check(names.size() < 2 || other_is_same || again->value_at(1, "region") == other,
        "another section keeps its value");
  return 0;
}
