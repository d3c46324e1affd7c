// The program's entry in libmorvane-app.so, which the executable loads for
// every start it does not answer itself.
#include "startup.h"

extern "C" __attribute__((visibility("default"))) void morvane_app_run(int argc, char** argv) {
  vorn::run_startup(argc, argv);
}
