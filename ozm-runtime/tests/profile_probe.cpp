// Loads the shared profile files as the SDK does in a real process and
// prints the selected profile's region, or "none".
#include <cstdio>

#include "ozm_runtime/env_config/section.h"
#include "run_future.h"

int main() {
  namespace ec = ozm_runtime::env_config;
  auto files = test_support::run_future(ec::load_profile_files(
      ozm_types::Env::real(), ozm_types::Fs::real(), ec::default_env_config_sources()));
  if (!files) return 2;
  auto set = ec::parse_profile_sources(*files);
  if (!set) return 3;
  const std::string* region = set->selected_property("region");
  std::printf("%s\n", region ? region->c_str() : "none");
  return 0;
}
