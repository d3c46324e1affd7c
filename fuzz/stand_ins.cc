// What the readers name but never call, standing in for modules that would
// bring far more along.
#include <string>

#include "telemetry.h"

// The settings' fresh instance id comes from the telemetry module, which
// would bring the HTTP client along; no reader calls it.
std::string vorn::new_uuid_v4() {
  return "00000000-0000-4000-8000-000000000000";
}
