#include "platform/fs_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../../tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}
size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}
}  // namespace

TEST(AtomicWrite, NewFileGetsRequestedModeAndNoTemporaryIsLeft) {
  TempDir t;
  auto p = t / "settings.json";
  ASSERT_TRUE(platform::write_file_atomic(p, "{}", fs::perms(0600)));
  EXPECT_EQ(read_file(p), "{}");
  EXPECT_EQ(mode_of(p), 0600u);
  EXPECT_EQ(entries(t.path()), 1u);
}

TEST(AtomicWrite, ExistingFileKeepsItsMode) {
  TempDir t;
  auto p = t / "config";
  write_file(p, "old contents that are longer");
  ::chmod(p.c_str(), 0640);
  ASSERT_TRUE(platform::write_file_atomic(p, "new"));
  EXPECT_EQ(read_file(p), "new");
  EXPECT_EQ(mode_of(p), 0640u);
}

TEST(AtomicWrite, SymlinkStaysALinkAndTargetIsReplaced) {
  TempDir t;
  write_file(t / "real/config", "old");
  fs::create_directories(t / "home");
  fs::create_symlink("../real/config", t / "home/config");
  ASSERT_TRUE(platform::write_file_atomic(t / "home/config", "new"));
  EXPECT_TRUE(fs::is_symlink(t / "home/config"));
  EXPECT_EQ(read_file(t / "real/config"), "new");
  EXPECT_EQ(entries(t / "home"), 1u);
  EXPECT_EQ(entries(t / "real"), 1u);
}

TEST(AtomicWrite, FailureLeavesTheOldFileAndNoTemporary) {
  TempDir t;
  // A regular file where the folder should be: the temporary cannot be made.
  write_file(t / "blocker", "x");
  auto r = platform::write_file_atomic(t / "blocker/settings.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(t / "blocker"), "x");
  // A folder in the file's place is refused before anything is written.
  fs::create_directories(t / "dir");
  auto r2 = platform::write_file_atomic(t / "dir", "{}");
  ASSERT_FALSE(r2);
  EXPECT_TRUE(fs::is_directory(t / "dir"));
  EXPECT_EQ(entries(t.path()), 2u);
}
