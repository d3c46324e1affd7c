#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Runs the probe in `dir` with HOME set to `home` (nullopt: unset) and
// returns what it printed.
std::string run_probe(const std::filesystem::path& dir, std::optional<std::string> home) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    if (::chdir(dir.c_str()) != 0) ::_exit(9);
    ::unsetenv("OZM_CONFIG_FILE");
    ::unsetenv("OZM_SHARED_CREDENTIALS_FILE");
    ::unsetenv("OZM_PROFILE");
    if (home)
      ::setenv("HOME", home->c_str(), 1);
    else
      ::unsetenv("HOME");
    ::execl(PROFILE_PROBE, PROFILE_PROBE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

}  // namespace

TEST(HomeChild, OnlyAnAbsoluteHomeIsRead) {
  char tmpl[] = "/tmp/ozm-home-child-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = tmpl;
  // A file planted in the working folder, and one in a real home.
  std::filesystem::create_directories(dir / "work/.ozm");
  std::ofstream(dir / "work/.ozm/credentials") << "[default]\nregion = planted\n";
  std::filesystem::create_directories(dir / "home/.ozm");
  std::ofstream(dir / "home/.ozm/credentials") << "[default]\nregion = from-home\n";
  EXPECT_EQ(run_probe(dir / "work", (dir / "home").string()), "from-home\n");
  for (std::optional<std::string> home :
       {std::optional<std::string>(""), std::optional<std::string>("."),
        std::optional<std::string>("work")})
    EXPECT_NE(run_probe(dir / "work", home), "planted\n") << *home;
  std::filesystem::remove_all(dir);
}
