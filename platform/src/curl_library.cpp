/*
 * Loads libcurl at run time and gathers the functions the program calls in one table. The first
 * call to curl_library() runs load(), which opens the library and binds each entry by its exported
 * name; later calls return the same stored result. That result can be an error text instead of a
 * table, so it has to be checked before an entry is used.
 */
#include "platform/curl_library.h"

#include <cstdlib>

#include "platform/shared_library.h"
#include "platform/test_hooks.h"

namespace platform {
namespace {

// The soname of the libcurl 7.x/8.x ABI the header describes.
constexpr const char* kCurlSoname = "libcurl.so.4";

// A file named by the test hook takes the place of the soname.
std::expected<CurlLibrary, std::string> load() {
  std::string file = test_hooks::curl_library().value_or(kCurlSoname);
  return platform::load_library<CurlLibrary>(
      file.c_str(), [](platform::SymbolBinder& bind, CurlLibrary& lib) {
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
      });
}

}  // namespace

// The static is initialised once even when several threads arrive together. A failed load is
// stored too, so it is not tried again in this process.
const std::expected<CurlLibrary, std::string>& curl_library() {
  // Never destroyed: engine threads may still call in while the process exits.
  static const auto& lib = *new std::expected<CurlLibrary, std::string>(load());
  return lib;
}

}  // namespace platform
