// The folder of a test source, for the scripts and fixtures kept beside it:
//
//   auto script = testsupport::source_dir(__FILE__) / "fake_files.py";
//
// __FILE__ is absolute in a plain build, but a compiler cache may rewrite it
// relative to the build root, which is not the folder a test runs in: such a
// path is looked up from the working folder and each folder above it.
#ifndef MORVANE_TESTS_SUPPORT_SOURCE_PATH_H
#define MORVANE_TESTS_SUPPORT_SOURCE_PATH_H

#include <filesystem>
#include <system_error>

namespace testsupport {

inline std::filesystem::path source_dir(const char* file) {
  std::filesystem::path path(file);
  if (path.is_absolute()) return path.parent_path();
  std::error_code ec;
  for (auto dir = std::filesystem::current_path(ec); !ec; dir = dir.parent_path()) {
    if (std::filesystem::exists(dir / path, ec))
      return (dir / path).lexically_normal().parent_path();
    if (dir == dir.parent_path()) break;
  }
  return path.parent_path();
}

}  // namespace testsupport

#endif
