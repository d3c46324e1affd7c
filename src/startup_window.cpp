#include "logging.h"
#include "startup.h"
#include "utils/url_utilities.h"

namespace vorn {

void continue_to_window(StartState state) {
  log::info("vorn", "The application window is not available in this build");
  if (state.logger) flush_queue_logger(*state.logger);
  exit_process(0);
}

}  // namespace vorn
