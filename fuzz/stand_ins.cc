// What the readers name but never call, standing in for modules that would
// bring far more along.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ozm_sdk_common/partition.h"
#include "platform/regex.h"
#include "telemetry.h"

// The settings' fresh instance id comes from the telemetry module, which
// would bring the HTTP client along; no reader calls it.
std::string vorn::new_uuid_v4() {
  return "00000000-0000-4000-8000-000000000000";
}

// The pattern engine is a library of the other C++ library's build, so the
// partitions reader runs over this one: a pattern is its text between the
// anchors, and matches that text whole.
struct platform::Regex::Compiled {
  std::string pattern;
};

std::expected<platform::Regex, std::string> platform::Regex::compile(std::string_view pattern,
                                                                     Options) {
  return Regex(std::make_shared<const Compiled>(Compiled{std::string(pattern)}));
}

bool platform::Regex::partial_match(std::string_view text) const {
  std::string_view p = compiled_->pattern;
  if (p.starts_with('^')) p.remove_prefix(1);
  if (p.ends_with('$')) p.remove_suffix(1);
  return text == p;
}

const std::string& platform::Regex::pattern() const {
  return compiled_->pattern;
}
