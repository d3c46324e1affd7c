// A process that takes the panic path with telemetry live, for the child
// tests: `panic_child held|free LOG_FILE`. "held" panics on the thread that
// holds the telemetry lock. The endpoint comes from
// MORVANE_TEST_TELEMETRY_ENDPOINT.
#include <cstdio>
#include <memory>
#include <string_view>

#include "logging.h"
#include "panic.h"
#include "telemetry.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto logger = std::make_shared<vorn::QueueLogger>(argv[2]);
  vorn::flush_queue_logger(*logger);
  vorn::install_logger(logger);
  {
    auto t = vorn::lock_telemetry();
    vorn::start_telemetry(*t);
    vorn::configure_telemetry(*t, "1.1.7", "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b", true);
  }
  // The parent times the panic path from this line on.
  std::puts("panicking");
  std::fflush(stdout);
  if (std::string_view(argv[1]) == "held") {
    auto t = vorn::lock_telemetry();
    vorn::panic("fault while the telemetry lock is held");
  }
  vorn::panic("fault with the telemetry lock free");
}
