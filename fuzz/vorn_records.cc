// The stored records read from files: the credentials record and
// settings.json. What a reader accepts is written again, and what is written
// reads back and writes to the same bytes; a refusal has a text. The first
// byte picks the reader, the rest is the file's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "config.h"
#include "credentials.h"

namespace {

void credentials_record(std::string_view text) {
  auto record = vorn::read_credentials_record(text);
  if (!record) {
    check(!record.error().empty(), "a refused record has a text");
    return;
  }
  std::string written = vorn::credential_process_json(*record);
  auto again = vorn::read_credentials_record(written);
  check(again.has_value(), "a written record reads back");
  check(vorn::credential_process_json(*again) == written, "a record writes to the same bytes");
}

void utc_time(std::string_view text) {
  auto t = vorn::parse_rfc3339(text);
  if (!t) {
    check(!t.error().empty(), "a refused time has a text");
    return;
  }
  std::string written = vorn::format_rfc3339(*t);
  auto again = vorn::parse_rfc3339(written);
  check(again && *again == *t, "a written time reads back to the same instant");
}

void settings(std::string_view text) {
  auto config = vorn::read_settings_file(text);
  if (!config) {
    check(!config.error().empty(), "refused settings have a text");
    return;
  }
  std::string written = vorn::settings_json(*config);
  auto again = vorn::read_settings_file(written);
  check(again && *again == *config, "written settings read back to the same settings");
  check(vorn::settings_json(*again) == written, "settings write to the same bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      credentials_record(text);
      break;
    case 1:
      utc_time(text);
      break;
    default:
      settings(text);
      break;
  }
  return 0;
}
