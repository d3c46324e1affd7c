/*
 * Runs a probe program as a child process under different HOME values and tells from its output
 * which credentials file it read. The test writes one file under the child's working folder and
 * one under a separate home, each with its own region, so the printed region names the source.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../tests/support/run_capture.h"

namespace {

// Runs the probe in `dir` with HOME set to `home` (nullopt: unset) and
// returns what it printed.
std::string run_probe(const std::filesystem::path& dir, std::optional<std::string> home) {
  // Dropped from the child's environment so that settings of the shell running the tests cannot
  // change what the probe reads.
  std::vector<std::string> unset = {"OZM_CONFIG_FILE", "OZM_SHARED_CREDENTIALS_FILE",
                                    "OZM_PROFILE"};
  std::map<std::string, std::string> set;
  if (home)
    set["HOME"] = *home;
  else
    unset.push_back("HOME");
  auto r = testsupport::run({.argv = {PROFILE_PROBE},
                             .env = testsupport::child_environment(set, unset),
                             .dir = dir,
                             .show_err = true});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  return r.out;
}

}  // namespace

TEST(HomeChild, OnlyAnAbsoluteHomeIsRead) {
  char tmpl[] = "/tmp/ozm-home-child-XXXXXX";
  // mkdtemp writes the final name over the X characters, so tmpl has to be a writable array.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  // A file planted in the working folder, and one in a real home.
  std::filesystem::create_directories(dir / "work/.ozm");
  std::ofstream(dir / "work/.ozm/credentials") << "[default]\nregion = planted\n";
  std::filesystem::create_directories(dir / "home/.ozm");
  std::ofstream(dir / "home/.ozm/credentials") << "[default]\nregion = from-home\n";
  EXPECT_EQ(run_probe(dir / "work", (dir / "home").string()), "from-home\n");
  // With "." the home resolves to the child's working folder, where the planted file lies.
  for (std::optional<std::string> home :
       {std::optional<std::string>(""), std::optional<std::string>("."),
        std::optional<std::string>("work")})
    EXPECT_NE(run_probe(dir / "work", home), "planted\n") << *home;
  std::filesystem::remove_all(dir);
}
