// A size-limited tmpfs made by the test, in a mount namespace of the test
// program's own: what a test writes there never reaches the machine's disks,
// and no other process sees the mount. Needs root (the sandbox is); where the
// namespace is refused a test skips, and fails under CI.
//
//   // once, from a global environment, while the program has one thread:
//   testsupport::enter_own_mount_namespace();
//   testsupport::SmallFileSystem small(dir / "small", 64 << 20);
//   if (!small.ok()) return small.skip_or_fail();   // in the test body
//   ... write below small.path() ...
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/thread_count.h"

namespace testsupport {

// Why the namespace could not be had; none once it was entered.
inline std::optional<std::string>& mount_namespace_refusal() {
  static std::optional<std::string> why = std::string("no mount namespace was asked for");
  return why;
}

// The mount points this process sees, and what /proc/self/mountinfo says
// of each: its optional fields ("shared:N", "master:N"), empty for a
// private mount.
inline std::vector<std::pair<std::string, std::string>> visible_mounts() {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point, options, field, optional;
    fields >> id >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") optional += (optional.empty() ? "" : " ") + field;
    std::string unescaped;  // spaces and the like come as \ooo
    for (std::size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    out.emplace_back(unescaped, optional);
  }
  return out;
}

// The mount namespace this thread is in, as the kernel names it.
inline std::string mount_namespace_of(const std::string& task) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(task + "/ns/mnt", ec);
  return ec ? std::string() : target.string();
}

// Every thread must be in the namespace, or one of them would write through
// the mount point onto the disk beneath: entered before any thread starts.
// A file of the program may not grow past `file_cap` either, so a test gone
// wrong cannot fill a disk.
inline void enter_own_mount_namespace(std::uint64_t file_cap = 256ull << 20) {
  auto& why = mount_namespace_refusal();
  struct rlimit cap {
    file_cap, file_cap
  };
  std::signal(SIGXFSZ, SIG_IGN);
  if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) {
    why = std::string("setrlimit: ") + std::strerror(errno);
    return;
  }
  if (const std::size_t threads = thread_count(); threads != 1) {
    why = "the program already runs " + std::to_string(threads) + " threads";
    return;
  }
  if (::unshare(CLONE_NEWNS) != 0) {
    why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    return;
  }
  // Nothing mounted here may reach the namespace the program came from.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno != EINVAL) {
      why = std::string("making the mounts private: ") + std::strerror(errno);
      return;
    }
    // In a chroot "/" is no mount of its own: each mount seen from here is
    // made private, and the one holding "/" is judged by what a mount on it
    // becomes (SmallFileSystem).
    for (const auto& [point, optional] : visible_mounts())
      ::mount(nullptr, point.c_str(), nullptr, MS_PRIVATE, nullptr);
  }
  why.reset();
}

class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path at, std::uint64_t bytes) : path_(std::move(at)) {
    if (auto& refused = mount_namespace_refusal()) {
      why_ = *refused;
      return;
    }
    std::filesystem::create_directories(path_);
    path_ = std::filesystem::canonical(path_);
    const std::string own = mount_namespace_of("/proc/self");
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task"))
      if (mount_namespace_of(task.path().string()) != own) {
        why_ = "thread " + task.path().filename().string() + " is in another mount namespace";
        fatal_ = true;
        return;
      }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = std::string("mounting a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    // A mount that joined a peer group is seen outside the namespace too.
    for (const auto& [point, optional] : visible_mounts())
      if (point == path_.string() && !optional.empty()) {
        ::umount2(path_.c_str(), MNT_DETACH);
        mounted_ = false;
        why_ = "a mount at " + path_.string() + " would be seen outside the program (" + optional +
               ")";
        fatal_ = true;
      }
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool ok() const { return mounted_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  // Bytes free on it now, as an unprivileged writer may use them.
  std::uint64_t free_bytes() const {
    struct statvfs s {};
    if (::statvfs(path_.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
  }
  std::uint64_t size_bytes() const {
    struct statvfs s {};
    if (::statvfs(path_.c_str(), &s) != 0) return 0;
    return static_cast<std::uint64_t>(s.f_blocks) * s.f_frsize;
  }

  // A thread outside the namespace, or CI, fails the test; elsewhere a
  // refused namespace (not root) skips it.
  void skip_or_fail() const {
    if (fatal_ || std::getenv("CI") != nullptr)
      GTEST_FAIL() << "no small file system of the test's own: " << why_;
    GTEST_SKIP() << "no small file system of the test's own: " << why_;
  }

 private:
  std::filesystem::path path_;
  std::string why_;
  bool mounted_ = false;
  bool fatal_ = false;
};

}  // namespace testsupport
