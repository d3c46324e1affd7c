// Any bytes as an error response body, with and without a code header: the
// metadata reader and the exception reader never stop, and a code they find
// is already trimmed. The exception reader matches keys to fields whatever
// their order, and a refusal always says why.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_sdk_common/json_errors.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  for (bool with_header : {false, true}) {
    ozm_tolvek_runtime_api::Headers headers;
    if (with_header) headers.insert("x-ztrn-errortype", "ns#Modeled:tail");
    auto meta = ozm_sdk_common::json_error_metadata(body, headers);
    if (meta) {
      auto built = meta->build();
      if (built.code) {
        check(built.code->find(':') == std::string::npos);
        if (with_header) check(*built.code == "Modeled");
      }
    }
    auto start = ozm_sdk_common::start_error_mapping(body, headers);
    if (start) check(!start->code.empty() || !with_header);
  }
  std::optional<std::string> a, b;
  auto read = ozm_sdk_common::read_exception_json(body, {{"message", &a}, {"Message", &b}});
  if (!read) {
    check(!read.error().to_string().empty());
    return 0;
  }
  std::optional<std::string> a2, b2;
  auto again = ozm_sdk_common::read_exception_json(body, {{"Message", &b2}, {"message", &a2}});
  check(again.has_value());
  check(a2 == a && b2 == b);
  return 0;
}
