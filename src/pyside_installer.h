// The job service's command-line client, copied per application version,
// and the PySide6 packages its job-bundle submitter needs.
//
//   auto dir = vorn::pyside::versioned_data_dir();        // created
//   if (!dir) return dir.error().message();
//   if (!vorn::pyside::is_pyside_installed(*dir)) {
//     auto lock = vorn::pyside::lock_installation(*dir); // one installation at a time
//     if (!vorn::pyside::is_pyside_installed(*dir))
//       if (auto r = co_await vorn::pyside::install_pyside(*dir); !r) fail(r.error().message());
//   }
//   platform::spawn_detached(vorn::pyside::client_program_path(*dir), {...});
//
// Layout: $XDG_DATA_HOME/<identifier>/<version>/morvane-client/ holds the
// copy of the resource folder `morvane-client`; its `cli` folder receives
// the wheels; `cli/PySide6` and `cli/shiboken6` both present mean installed.
//
// Each wheel is checked against the index's SHA-256 digest and unpacked
// into a staging folder inside `cli`; only a whole package is moved into
// place, the two presence folders last. Entries that are absolute, climb
// above the target, or are symbolic links are skipped; a wheel of more
// than 512 MiB, or that unpacks to more than 768 MiB or 50000 entries,
// fails and leaves nothing of it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/async_runtime.h"
#include "net/http_client.h"

namespace vorn::pyside {

struct InstallError {
  std::string text;
  const std::string& message() const { return text; }
};

template <typename T>
using Result = std::expected<T, InstallError>;

struct Package {
  std::string_view name;
  std::string_view version;
};
inline constexpr Package kPackages[] = {{"PySide6-Essentials", "6.9.3"}, {"shiboken6", "6.9.3"}};

// The Linux x86-64 wheels' platform tag.
std::string_view platform_tag();

// The index's base address: the public index, or in a test build
// MORVANE_TEST_PYPI_ENDPOINT when set (test_hooks.h).
std::string index_base_url();

Result<std::filesystem::path> versioned_data_dir();
bool is_pyside_installed(const std::filesystem::path& versioned_dir);
std::filesystem::path client_program_path(const std::filesystem::path& versioned_dir);

// Held while an installation runs; other processes of this user wait too.
class InstallLock {
 public:
  explicit InstallLock(int fd) : fd_(fd) {}
  InstallLock(InstallLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  InstallLock& operator=(InstallLock&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~InstallLock();

 private:
  int fd_;
};
// Blocks until the lock is free; call it off the runtime's workers.
Result<InstallLock> lock_installation(const std::filesystem::path& versioned_dir);

Result<void> copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);
Result<void> copy_client_resource(const std::filesystem::path& versioned_dir);

struct PyPIFile {
  std::string filename;
  std::string url;
  std::string packagetype;
  std::string sha256;  // "" when the record has none
};
// The first bdist_wheel whose file name holds the platform tag.
Result<PyPIFile> choose_wheel(const nlohmann::json& document, std::string_view version);

// Unpacks the zip archive `bytes` into `target` (see above).
Result<void> extract_wheel(std::string_view bytes, const std::filesystem::path& target);

platform::Task<Result<void>> install_package(net::HttpClient& client, const Package& package,
                                             const std::filesystem::path& target);
platform::Task<Result<void>> install_pyside_packages(const std::filesystem::path& versioned_dir);
// Copies the client, then installs both packages.
platform::Task<Result<void>> install_pyside(const std::filesystem::path& versioned_dir);

}  // namespace vorn::pyside
