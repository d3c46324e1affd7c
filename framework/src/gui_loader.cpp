/*
 * Loads the GUI backend from a shared module at run time and hands the caller ownership of it. The
 * module is the test hook's if one is set, else the one beside the executable, and its exported
 * factory function makes the backend.
 */
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "framework/backend.h"
#include "framework/test_hooks.h"

namespace framework {

std::expected<std::unique_ptr<Backend>, std::string> load_gui_backend() {
  std::filesystem::path module;
  if (auto test_module = test_hooks::gui_module()) {
    module = *test_module;
  } else {
    // If the link cannot be read, the current directory is used instead of throwing.
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    module = (ec ? std::filesystem::path(".") : exe.parent_path()) / kGuiModuleName;
  }
  // Kept loaded for the rest of the process: the backend's code lives there.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = dlerror();
    return std::unexpected(std::string(err != nullptr ? err : "unknown loader error"));
  }
  using Create = Backend* (*)();
  // dlsym matches the literal name, so the module must export it without C++ mangling.
  auto create = reinterpret_cast<Create>(dlsym(handle, "morvane_gui_create_backend"));
  if (create == nullptr) {
    const char* err = dlerror();
    return std::unexpected(
        std::string(err != nullptr ? err : "morvane_gui_create_backend missing"));
  }
  Backend* backend = create();
  if (backend == nullptr) return std::unexpected("the GUI module made no backend");
  return std::unique_ptr<Backend>(backend);
}

}  // namespace framework
