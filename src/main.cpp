#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "app_info.h"
#include "get_credentials.h"

namespace {

[[noreturn]] void refuse_module(const char* why) {
  std::fprintf(stderr, "Could not load the program module %s: %s\n", vorn::kAppModuleName,
               why != nullptr ? why : "unknown loader error");
  std::fflush(stderr);
  ::_exit(1);
}

// A standard descriptor the caller closed is held by /dev/null, so no file
// or socket the run opens takes its number and receives what is printed
// there (the record included). Standard output is held read-only: printing
// still fails as on a closed descriptor, and the record's failure is told.
void hold_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      (void)::open("/dev/null", fd == 2 ? O_WRONLY : O_RDONLY);
}

}  // namespace

// Everything but the plain get-credentials start (the full command line, the
// window, requests, telemetry) lives in the program module: a
// credential_process call then maps and relocates only its own path.
int main(int argc, char** argv) {
  hold_closed_standard_descriptors();
  vorn::answer_plain_get_credentials(argc, argv);

  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string module = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string();
  module.erase(module.find('/') == std::string::npos ? 0 : module.rfind('/') + 1);
  module = (module.empty() ? std::string("./") : module) + vorn::kAppModuleName;
  // Kept loaded for the rest of the process: the program's code lives there.
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) refuse_module(::dlerror());
  using Run = void (*)(int, char**);
  auto run = reinterpret_cast<Run>(::dlsym(handle, "morvane_app_run"));
  if (run == nullptr) refuse_module(::dlerror());
  run(argc, argv);
}
