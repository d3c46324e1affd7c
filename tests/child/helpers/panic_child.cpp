// A process that takes the panic path, or the restart after an update, with
// telemetry live, for the child tests: `panic_child held|free|restart
// LOG_FILE [QUEUED]`. "held" panics on the thread that holds the telemetry
// lock; "free" panics with it free; "restart" restarts from a task on the
// async runtime, as the update flow does, and prints "restarted" where a
// real restart would start the program anew. "free" and "restart" first
// record QUEUED error events (type "queued"). Telemetry has the bounds of a
// run that went on to the window; the endpoint comes from
// MORVANE_TEST_TELEMETRY_ENDPOINT.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <thread>

#include "framework/app_handle.h"
#include "logging.h"
#include "panic.h"
#include "platform/async_runtime.h"
#include "telemetry.h"
#include "utils/url_utilities.h"

namespace {

class RestartOnly : public framework::AppHandle {
 public:
  void cleanup_before_exit() override {}
  [[noreturn]] void restart() override {
    std::puts("restarted");
    std::fflush(stdout);
    ::_exit(0);
  }
  [[noreturn]] void restart_with(const std::vector<std::string>&) override { restart(); }
};

platform::Task<void> restart_from_task(framework::AppHandle& app) {
  vorn::restart_app_from_task(app);
  co_return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  std::string_view mode = argv[1];
  int queued = argc == 4 ? std::atoi(argv[3]) : 0;
  auto logger = std::make_shared<vorn::QueueLogger>(argv[2]);
  vorn::flush_queue_logger(*logger);
  vorn::install_logger(logger);
  {
    auto t = vorn::lock_telemetry();
    vorn::start_telemetry(*t);
    vorn::configure_telemetry(*t, "1.1.7", "3f2b1c9e-8d4a-4e6f-9b7c-1a2d3e4f5a6b", true);
    vorn::use_window_post_bounds(*t);
    for (int i = 0; i < queued; ++i)
      vorn::send_error_event(*t, vorn::ErrorEvent{.message = "queued", .type = "queued"});
  }
  // The parent times the path from this line on.
  std::puts(mode == "restart" ? "restarting" : "panicking");
  std::fflush(stdout);
  if (mode == "restart") {
    static RestartOnly app;
    auto task = platform::runtime().spawn(restart_from_task(app));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (mode == "held") {
    auto t = vorn::lock_telemetry();
    vorn::panic("fault while the telemetry lock is held");
  }
  vorn::panic("fault with the telemetry lock free");
}
