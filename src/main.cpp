#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "get_credentials.h"

namespace {

// Everything but the plain get-credentials start (the full command line, the
// window, requests, telemetry) lives in this module beside the executable: a
// credential_process call then maps and relocates only its own path.
constexpr const char* kAppModuleName = "libmorvane-app.so";

[[noreturn]] void refuse_module(const std::string& module, const char* why) {
  std::fprintf(stderr, "Could not load the program module %s: %s\n", module.c_str(),
               why != nullptr ? why : "unknown loader error");
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  vorn::answer_plain_get_credentials(argc, argv);

  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string module(n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x"));
  module.replace(module.rfind('/') + 1, std::string::npos, kAppModuleName);
  // Kept loaded for the rest of the process: the program's code lives there.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) refuse_module(module, ::dlerror());
  using Run = void (*)(int, char**);
  auto run = reinterpret_cast<Run>(::dlsym(handle, "morvane_app_run"));
  if (run == nullptr) refuse_module(module, ::dlerror());
  run(argc, argv);
}
