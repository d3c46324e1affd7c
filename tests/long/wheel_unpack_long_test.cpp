// The wheel unpacker's limits leave room for a real wheel: thousands of
// small files and hundreds of MiB unpack whole. Writes 400 MiB: label `long`.
#include <gtest/gtest.h>

#include <chrono>

#include "pyside_installer.h"
#include "support/resident_growth.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"

namespace {

namespace fs = std::filesystem;
constexpr std::uint32_t kMiB = 1024 * 1024;

TEST(WheelUnpack, FifteenThousandSmallFilesAndFourHundredMiBUnpack) {
  testsupport::TempDir dir;
  testsupport::TestZip zip(dir.path());
  constexpr int kSmallFiles = 15000;
  std::uint64_t expected = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string body(1024, static_cast<char>('a' + i % 26));
    // The index in the file name keeps entries unique, while the remainder spreads them over m0 to
    // m99, 150 files in each.
    zip.add("PySide6/qml/m" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".qml", body,
            testsupport::TestZip::Stored);
    expected += body.size();
  }
  for (int i = 0; i < 5; ++i) {
    zip.add_zeros("PySide6/Qt/lib/libQt6Big" + std::to_string(i) + ".so", 78 * kMiB);
    expected += 78 * kMiB;
  }
  zip.add("shiboken6/__init__.py", "s", testsupport::TestZip::Stored);
  expected += 1;
  // The small files add 15,360,000 bytes, the five libraries 408,944,640 and the last entry 1:
  // 424,304,641 in all, against the 419,430,400 required here. Smaller sizes or counts above can
  // fail this before anything is unpacked.
  ASSERT_GT(expected, 400ull * kMiB);
  const std::string bytes = zip.bytes();

  const fs::path target = dir / "cli";
  // Started once the archive is built, so that building it is not measured. Time and memory are
  // printed, not checked.
  testsupport::ResidentGrowth growth;
  const auto start = std::chrono::steady_clock::now();
  auto r = vorn::pyside::extract_wheel(bytes, target);
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
  ASSERT_TRUE(r) << r.error().message();
  std::printf("[ legit    ] %d files, %.0f MiB: %.1f s, resident memory %+.0f MiB\n",
              kSmallFiles + 6, static_cast<double>(expected) / kMiB, took.count(),
              growth.peak_growth_mib());
  std::uint64_t files = 0, total = 0;
  // The walk also yields directories, which must not enter the count.
  for (auto& e : fs::recursive_directory_iterator(target))
    if (e.is_regular_file()) {
      ++files;
      total += e.file_size();
    }
  // The six beyond the small files are the five libraries and shiboken6/__init__.py.
  EXPECT_EQ(files, static_cast<std::uint64_t>(kSmallFiles + 6));
  EXPECT_EQ(total, expected);
  EXPECT_TRUE(fs::is_directory(target / "PySide6/qml/m99"));
}

}  // namespace
