// A partition's region names through the platform's pattern engine, apart
// from the document's reader. A pattern that does not compile is only
// reported, as "invalid regex", never logged.
#include "ozm_sdk_common/partition.h"

namespace ozm_sdk_common {

std::optional<RegionRegex> RegionRegex::compile(std::string_view pattern) {
  auto re = platform::Regex::compile(pattern, {.log_errors = false});
  if (!re) return std::nullopt;
  return RegionRegex(std::move(*re));
}

bool RegionRegex::matches(std::string_view region) const {
  return re_.partial_match(region);
}

const std::string& RegionRegex::pattern() const {
  return re_.pattern();
}

}  // namespace ozm_sdk_common
