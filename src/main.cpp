#include <cstdio>

#include "app_info.h"
#include "logging.h"
#include "utils/url_utilities.h"

int main() {
  vorn::init_logging();
  std::printf("%.*s %.*s\n", int(vorn::kDescription.size()), vorn::kDescription.data(),
              int(vorn::kAppVersion.size()), vorn::kAppVersion.data());
  vorn::exit_process(0);
}
