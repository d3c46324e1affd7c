/*
 * Checks, with HOME pointed at a temporary folder, which source decides a per-user folder: an
 * absolute XDG variable, the user-dirs.dirs file or a default under HOME.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "../../tests/support/temp_dir.h"

using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(KnownFolders, XdgVariablesWinAndRelativeValuesAreIgnored) {
  TempDir t;
  ScopedEnv home("HOME", t.path().string());
  {
    ScopedEnv c("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv d("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(platform::roaming_app_data(), std::filesystem::path("/x/config"));
    // The relative value counts as unset.
    EXPECT_EQ(platform::local_app_data(), t.path() / ".local/share");
  }
  ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(platform::roaming_app_data(), t.path() / ".config");
}

TEST(KnownFolders, DownloadFolderFromUserDirsFile) {
  TempDir t;
  ScopedEnv home("HOME", t.path().string());
  ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv d("XDG_DOWNLOAD_DIR", std::nullopt);
  EXPECT_EQ(platform::download_dir(), t.path() / "Downloads");
  testsupport::write_file(
      t / ".config/user-dirs.dirs",
      "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  // The same call answered Downloads before the file existed, so the file is read anew and its
  // $HOME expanded.
  EXPECT_EQ(platform::download_dir(), t.path() / "Fetched");
  // The variable now outranks the file, which still names Fetched.
  ScopedEnv d2("XDG_DOWNLOAD_DIR", "/elsewhere");
  EXPECT_EQ(platform::download_dir(), std::filesystem::path("/elsewhere"));
}
