// What the readers name but never call, standing in for modules that would
// bring far more along.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_sdk_common/partition.h"
#include "telemetry.h"

// The settings' fresh instance id comes from the telemetry module, which
// would bring the HTTP client along; no reader calls it.
std::string vorn::new_uuid_v4() {
  return "00000000-0000-4000-8000-000000000000";
}

// The region-name pattern engine is built against the other C++ library, so
// the partitions reader runs over this one: a pattern is its text between
// the anchors, and matches that text whole.
namespace re2 {
class RE2 {
 public:
  explicit RE2(std::string pattern) : pattern_(std::move(pattern)) {}
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};
}  // namespace re2

std::optional<ozm_sdk_common::RegionRegex> ozm_sdk_common::RegionRegex::compile(
    std::string_view pattern) {
  return RegionRegex(std::make_shared<const re2::RE2>(std::string(pattern)));
}

bool ozm_sdk_common::RegionRegex::matches(std::string_view region) const {
  std::string_view p = re_->pattern();
  if (p.starts_with('^')) p.remove_prefix(1);
  if (p.ends_with('$')) p.remove_suffix(1);
  return region == p;
}

const std::string& ozm_sdk_common::RegionRegex::pattern() const {
  return re_->pattern();
}
