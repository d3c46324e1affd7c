// Any bytes as a partitions document, given as text and as the file that
// TOLVEK_CLIENT_SDK_CUSTOM_PARTITION names: neither reader stops, both agree,
// a refusal says why, and a region that finds no partition is told so.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "ozm_sdk_common/partition.h"
#include "ozm_tolvek_types/utf8.h"

namespace {

// One file for the whole run, rewritten for each input.
const std::string& document_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/partitions-XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return tmpl;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto parsed = ozm_sdk_common::parse_partitions_json(doc);

  const std::string& path = document_path();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto env = ozm_types::Env::fake({{"TOLVEK_CLIENT_SDK_CUSTOM_PARTITION", path}});
  auto loaded = ozm_sdk_common::load_partitions_json("fuzz", env);

  if (!ozm_tolvek_types::is_valid_utf8(doc)) {
    check(!loaded, "a file that is not UTF-8 is refused");
  } else if (!parsed) {
    check(!loaded, "the file and the text agree");
    std::string why = ozm_tolvek_types::error_with_sources(parsed.error());
    check(!why.empty(), "a refusal says why");
    check(ozm_tolvek_types::error_with_sources(loaded.error()).find(why) != std::string::npos,
          "the file's refusal carries the reader's");
  } else {
    check(loaded.has_value(), "the file and the text agree");
  }
  if (!parsed) return 0;
  for (std::string_view region : {"us-east-1", "cn-north-1", "ozm-global", ""}) {
    ozm_sdk_common::RuleDiagnostics diag;
    auto p = ozm_sdk_common::partition_for_region(*parsed, region, diag);
    if (!p) check(!diag.empty(), "a region without a partition is told so");
  }
  return 0;
}
