// The running application as the program's own code sees it.
#pragma once

#include <string>
#include <vector>

namespace framework {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Closes windows, the tray and the webviews; the process goes on.
  virtual void cleanup_before_exit() = 0;
  // Clean-up as above, then starts the program anew with the same arguments
  // and ends this process.
  [[noreturn]] virtual void restart() = 0;
  // The same with `arguments` (without the program name) in place of this
  // start's.
  [[noreturn]] virtual void restart_with(const std::vector<std::string>& arguments) = 0;
};

}  // namespace framework
