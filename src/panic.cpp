#include "panic.h"

#include <exception>
#include <string>

#include "logging.h"
#include "telemetry.h"
#include "utils/url_utilities.h"

namespace vorn {

void panic(std::string_view message) {
  log::error("vorn", "panic: {}", message);
  {
    auto t = lock_telemetry();
    send_error_event(*t, ErrorEvent{.message = std::string(message), .type = "panic"});
  }
  exit_process(kPanicExitStatus);
}

void install_panic_hook() {
  std::set_terminate([] {
    std::string what = "terminate called";
    if (auto e = std::current_exception()) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        what = std::string("uncaught exception: ") + ex.what();
      } catch (...) {
        what = "uncaught exception of unknown type";
      }
    }
    panic(what);
  });
}

}  // namespace vorn
