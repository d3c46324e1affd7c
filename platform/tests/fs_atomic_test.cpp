/*
 * Exercises atomic replacement and locked read-modify-write of files against a real file system,
 * with a fresh temporary folder for each test. Most tests put files in place, make one or more
 * platform calls, then check contents, permission bits and what else is left in the folder, since
 * a leftover temporary shows up only there. Staleness is simulated by moving modification times
 * back instead of waiting. Interrupted writes come from a forked child that is killed, and
 * contention comes from threads or from an edit callback that changes the file under its own
 * update.
 */
#include "platform/fs_atomic.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "../../tests/support/run_capture.h"
#include "../../tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {
// Follows symlinks and keeps the permission bits plus setuid, setgid and sticky. The zeroed struct
// makes a failed stat read as mode 0, which matches none of the expected modes.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}
// Counts direct children only, dotfiles included, so a leftover hidden temporary raises the
// number.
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
  // Longer than the replacement, so overwriting in place without truncating would leave a visible
  // tail.
  write_file(p, "old contents that are longer");
  ::chmod(p.c_str(), 0640);
  // No mode is passed. 0640 differs from the 0644 a new file gets by default, so it can only have
  // come from the existing file.
  ASSERT_TRUE(platform::write_file_atomic(p, "new"));
  EXPECT_EQ(read_file(p), "new");
  EXPECT_EQ(mode_of(p), 0640u);
}

TEST(AtomicWrite, SymlinkStaysALinkAndTargetIsReplaced) {
  TempDir t;
  write_file(t / "real/config", "old");
  fs::create_directories(t / "home");
  // The link text is relative to the link's own folder, home, not to the working directory.
  fs::create_symlink("../real/config", t / "home/config");
  ASSERT_TRUE(platform::write_file_atomic(t / "home/config", "new"));
  EXPECT_TRUE(fs::is_symlink(t / "home/config"));
  EXPECT_EQ(read_file(t / "real/config"), "new");
  // Both folders are counted, because a temporary could be left beside the link or beside its
  // target.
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
  // The two entries are blocker and dir.
  EXPECT_EQ(entries(t.path()), 2u);
}

namespace {
// The prefix has to match the names the writer really uses: if the two drift apart, this returns
// an empty list and the checks for no leftovers pass without testing anything.
std::vector<std::string> temporaries_of(const fs::path& dir, const std::string& name) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.starts_with("." + name + ".tmp-")) out.push_back(n);
  }
  return out;
}
// Shifts the time relative to the file's current one, so 120 seconds puts a just-written file past
// the one-minute limit.
void age(const fs::path& p, std::chrono::seconds by) {
  fs::last_write_time(p, fs::last_write_time(p) - by);
}
}  // namespace

TEST(AtomicWrite, AStaleTemporaryOfTheTargetGoesAtTheNextWrite) {
  TempDir t;
  write_file(t / ".credentials_a.json.tmp-Ab12Cd", "a whole record");
  age(t / ".credentials_a.json.tmp-Ab12Cd", std::chrono::seconds(120));
  // One younger than a minute may be a live writer's; another target's is not ours.
  write_file(t / ".credentials_a.json.tmp-Zz99Yy", "in progress");
  write_file(t / ".credentials_b.json.tmp-Ab12Cd", "b");
  age(t / ".credentials_b.json.tmp-Ab12Cd", std::chrono::seconds(120));
  ASSERT_TRUE(platform::write_file_atomic(t / "credentials_a.json", "new", fs::perms(0600)));
  EXPECT_EQ(temporaries_of(t.path(), "credentials_a.json"),
            std::vector<std::string>{".credentials_a.json.tmp-Zz99Yy"});
  EXPECT_TRUE(fs::exists(t / ".credentials_b.json.tmp-Ab12Cd"));

  // The explicit removal has no age limit: it also takes the young temporary that the write
  // spared, but not the target.
  platform::remove_temporary_files(t / "credentials_a.json");
  EXPECT_TRUE(temporaries_of(t.path(), "credentials_a.json").empty());
  EXPECT_EQ(read_file(t / "credentials_a.json"), "new");
}

// A writer killed in the middle leaves its temporary file, 0600 from the
// start even for a target that ends up 0644; the next write clears it once stale.
TEST(AtomicWrite, AKilledWritersTemporaryIsPrivateAndGoesAtTheNextWrite) {
  TempDir t;
  const fs::path target = t / "settings.json";
  // 8 MiB makes each write slow enough for the kill to have a good chance of landing inside it.
  const std::string big(8 << 20, 'x');
  std::vector<std::string> left;
  // The kill may land between two writes; then the writer runs again.
  for (int attempt = 0; attempt < 5 && left.empty(); ++attempt) {
    // The child loops until it is killed, so its return is never reached.
    auto child = testsupport::Child::fork([&] {
      while (true) (void)platform::write_file_atomic(target, big);
      return 0;
    });
    ASSERT_TRUE(child.started()) << child.error();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries_of(t.path(), "settings.json").empty() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    child.kill();
    // Listed again after the kill, because the temporary seen while polling may have been renamed
    // onto the target since.
    left = temporaries_of(t.path(), "settings.json");
  }
  ASSERT_FALSE(left.empty()) << "the writer left no temporary file";
  for (const auto& name : left) {
    // Cut short means it was killed before its mode was set for the target.
    if (fs::file_size(t / name) < big.size()) {
      EXPECT_EQ(mode_of(t / name), 0600u) << name;
    }
    // Without this the leftover would be seconds old and the next write would spare it as possibly
    // live.
    age(t / name, std::chrono::seconds(120));
  }
  ASSERT_TRUE(platform::write_file_atomic(target, "{}"));
  EXPECT_TRUE(temporaries_of(t.path(), "settings.json").empty());
  EXPECT_EQ(mode_of(target), 0644u);
}

// Eight threads append ten lines each to one file. An update based on outdated contents would drop
// another thread's line and bring the count below 80.
TEST(LockedUpdate, WritersOfOneFileNeverLoseEachOthersLines) {
  TempDir t;
  const fs::path target = t / "config";
  constexpr int kWriters = 8, kEach = 10;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(platform::update_file_locked(
            target, [&](const platform::FileContents& now) -> std::optional<std::string> {
              // The edit returns the whole new text, not just the addition. The file does not
              // exist for the first writer, hence the fallback to an empty string.
              return now.value_or("") + std::to_string(w) + "." + std::to_string(i) + "\n";
            }));
    });
  for (auto& w : writers) w.join();
  std::string text = read_file(target);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kWriters * kEach);
  for (int w = 0; w < kWriters; ++w)
    EXPECT_NE(text.find(std::to_string(w) + "." + std::to_string(kEach - 1) + "\n"),
              std::string::npos);
}

// Another program that takes no lock changes the file between our read and
// our rename: the edit runs again on its contents.
TEST(LockedUpdate, AChangeByAnotherProgramIsReadAndMerged) {
  TempDir t;
  const fs::path target = t / "config";
  write_file(target, "[theirs]\n");
  int calls = 0;
  auto r = platform::update_file_locked(
      target, [&](const platform::FileContents& now) -> std::optional<std::string> {
        // Only the first call interferes. Its result, built on the single line, is discarded, and
        // the second call sees both lines and appends to them.
        if (++calls == 1) write_file(target, "[theirs]\n[also theirs]\n");
        return *now + "[ours]\n";
      });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(read_file(target), "[theirs]\n[also theirs]\n[ours]\n");

  // One that never stops changing it is an error, and its last text stays.
  auto busy = platform::update_file_locked(
      target, [&](const platform::FileContents& now) -> std::optional<std::string> {
        // Every call changes the file after it was read, so no attempt can succeed and the update
        // has to give up with an error.
        write_file(target, *now + "x");
        return std::string("ours");
      });
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), std::errc::resource_unavailable_try_again);
  EXPECT_TRUE(read_file(target).ends_with("x"));
  EXPECT_TRUE(temporaries_of(t.path(), "config").empty());
}

TEST(LockedUpdate, AnEditThatDeclinesLeavesTheFileAndAMissingFolderFails) {
  TempDir t;
  write_file(t / "config", "keep");
  // An empty optional means "write nothing" and still counts as success.
  ASSERT_TRUE(platform::update_file_locked(
      t / "config", [](const platform::FileContents&) { return std::optional<std::string>(); }));
  EXPECT_EQ(read_file(t / "config"), "keep");
  auto missing = platform::update_file_locked(t / "none/config", [](const platform::FileContents&) {
    return std::optional<std::string>("x");
  });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}
