/*
 * Loads libcurl at run time and fills a table of its functions, so a missing library becomes an
 * error text instead of a program that cannot start. curl_library() runs load() on its first call
 * and keeps the outcome for the life of the process. A failure is kept too: later callers get the
 * same text and no second attempt is made.
 */
#include "runtime/curl_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <type_traits>

#include <fmt/format.h>

namespace vorn {
namespace {

// The soname of the libcurl 7.x/8.x ABI the header describes.
constexpr const char* kCurlSoname = "libcurl.so.4";

std::expected<CurlLibrary, std::string> load() {
  const char* file = kCurlSoname;
  if (const char* p = std::getenv("MORVANE_TEST_CURL_LIBRARY"); p != nullptr && *p != '\0') file = p;
  // Never closed: engine threads and handles live until the process ends.
  void* handle = ::dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror() clears its message as it returns it, so it is read once into a local; a second
    // call would give null.
    const char* err = ::dlerror();
    return std::unexpected(fmt::format("cannot load {}: {}", file, err != nullptr ? err : "unknown loader error"));
  }
  CurlLibrary lib{};
  std::string missing;
  // The cast takes its type from the slot, so a field whose type differs from the C function
  // compiles and breaks at the call. Binding continues after a miss but keeps the first name:
  // without curl_multi_poll and curl_multi_wakeup, the error names curl_multi_poll.
  auto bind = [&](auto& slot, const char* name) {
    void* sym = ::dlsym(handle, name);
    if (sym == nullptr && missing.empty()) missing = name;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(sym);
  };
  bind(lib.global_init, "curl_global_init");
  bind(lib.free, "curl_free");
  bind(lib.slist_append, "curl_slist_append");
  bind(lib.slist_free_all, "curl_slist_free_all");
  bind(lib.easy_init, "curl_easy_init");
  bind(lib.easy_cleanup, "curl_easy_cleanup");
  bind(lib.easy_reset, "curl_easy_reset");
  bind(lib.easy_setopt, "curl_easy_setopt");
  bind(lib.easy_getinfo, "curl_easy_getinfo");
  bind(lib.easy_strerror, "curl_easy_strerror");
  bind(lib.multi_init, "curl_multi_init");
  bind(lib.multi_setopt, "curl_multi_setopt");
  bind(lib.multi_add_handle, "curl_multi_add_handle");
  bind(lib.multi_remove_handle, "curl_multi_remove_handle");
  bind(lib.multi_perform, "curl_multi_perform");
  bind(lib.multi_info_read, "curl_multi_info_read");
  bind(lib.multi_poll, "curl_multi_poll");
  bind(lib.multi_wakeup, "curl_multi_wakeup");
  bind(lib.url, "curl_url");
  bind(lib.url_cleanup, "curl_url_cleanup");
  bind(lib.url_set, "curl_url_set");
  bind(lib.url_get, "curl_url_get");
  if (!missing.empty()) {
    // A library too old (or not libcurl at all): nothing of it is used.
    ::dlclose(handle);
    return std::unexpected(fmt::format("cannot use {}: it has no {}", file, missing));
  }
  return lib;
}

}  // namespace

const std::expected<CurlLibrary, std::string>& curl_library() {
  // Initialised once even when several threads arrive together; the others wait for load() to
  // finish.
  static const std::expected<CurlLibrary, std::string> lib = load();
  return lib;
}

}  // namespace vorn
