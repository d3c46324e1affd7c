// The pattern engine behind a partition's region names, apart from the
// document's reader so that a build without the engine can stand in for it.
#include <re2/re2.h>

#include "ozm_sdk_common/partition.h"

namespace ozm_sdk_common {

std::optional<RegionRegex> RegionRegex::compile(std::string_view pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
  if (!re->ok()) return std::nullopt;
  return RegionRegex(std::move(re));
}

bool RegionRegex::matches(std::string_view region) const {
  return RE2::PartialMatch(re2::StringPiece(region.data(), region.size()), *re_);
}

const std::string& RegionRegex::pattern() const {
  return re_->pattern();
}

}  // namespace ozm_sdk_common
