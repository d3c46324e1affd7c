// What the single-sign-on tests share: a temporary home whose token cache
// files they write and read, and a future run to its end on a loop of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "../../ozm-runtime/tests/run_future.h"
#include "ozm_config/sso/cache.h"
#include "ozm_tolvek_async/time.h"

namespace sso_home {

template <typename T>
T run(ozm_tolvek_async::Future<T> f) {
  return test_support::run_future(std::move(f));
}

class Home {
 public:
  // Without `cache_folder` the home is bare: the cache folder is not made.
  explicit Home(bool cache_folder = true) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base ? base : "/tmp") + "/sso-home-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    if (cache_folder) std::filesystem::create_directories(cache_dir());
  }
  ~Home() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;

  std::filesystem::path cache_dir() const { return std::filesystem::path(dir) / ".ozm/sso/cache"; }
  std::string path(std::string_view id) const {
    return ozm_config::sso::sso_token_cache_path(id, dir);
  }
  void write(std::string_view id, const std::string& text) const {
    std::ofstream(path(id)) << text;
  }
  std::string read(std::string_view id) const {
    std::ifstream in(path(id));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir;
};

}  // namespace sso_home
