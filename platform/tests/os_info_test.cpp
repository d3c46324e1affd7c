/*
 * Checks that the name and version come from an os-release file, each replaced by uname()'s value
 * when the file does not give it.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include "../../tests/support/temp_dir.h"

using testsupport::TempDir;

TEST(OsInfo, NameAndVersionFromOsReleaseElseFromTheKernel) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  TempDir t;
  struct Case {
    const char* file;  // nullptr: no file
    // NAME=Bare comes without a VERSION_ID, so its version is the kernel's release while the name
    // stays Bare.
    std::string name, version;
  } cases[] = {
      {"PRETTY_NAME=\"Debian 12\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
       "Debian GNU/Linux", "12"},
      {"NAME='Single Quoted'\nVERSION_ID=3.1\n", "Single Quoted", "3.1"},
      {"NAME=Bare\n", "Bare", u.release},
      {"VERSION_ID=9\nNAME=No line end", "No line end", "9"},
      {"# nothing of use\nID=x\n", u.sysname, u.release},
      {nullptr, u.sysname, u.release},
  };
  for (const auto& c : cases) {
    auto path = t / "os-release";
    // The cases share one path: without this, the nullptr case would read the previous case's
    // file.
    std::filesystem::remove(path);
    if (c.file) testsupport::write_file(path, c.file);
    auto info = platform::os_info(path);
    EXPECT_EQ(info.name, c.name) << (c.file ? c.file : "no file");
    EXPECT_EQ(info.version, c.version) << (c.file ? c.file : "no file");
  }
}
