#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* SymbolBinder::lookup(const char* name, bool required) {
  void* sym = ::dlsym(handle_, name);
  if (sym == nullptr && required && missing_.empty()) missing_ = name;
  return sym;
}

namespace detail {

std::expected<void*, std::string> open_library(const char* file) {
  // RTLD_LOCAL: what the library brings along stays out of the program's
  // own symbol lookups.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* err = ::dlerror();
    return std::unexpected(std::string("cannot load ") + file + ": " +
                           (err != nullptr ? err : "unknown loader error"));
  }
  return handle;
}

std::string reject_library(void* handle, const char* file, const std::string& missing) {
  ::dlclose(handle);
  return std::string("cannot use ") + file + ": it has no " + missing;
}

}  // namespace detail
}  // namespace platform
