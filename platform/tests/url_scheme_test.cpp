// The URL scheme's desktop entry.
#include "platform/url_scheme.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// One backslash in /x\y becomes two by quoting and four by the string escape. The newline goes
// through the second step alone, so it keeps a single backslash. A percent sign is doubled, or a
// %u inside a path would be read as a field code.
TEST(DesktopExecArgument, QuotesAndEscapesByTheEntryRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/opt/app/bin/app", R"("/opt/app/bin/app")"},
      {"/home/a b/app", R"("/home/a b/app")"},
      // Quoting escapes " ` $ \ with a backslash; then the string escape
      // doubles every backslash.
      {R"(/x/"q")", R"("/x/\\"q\\"")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`")"},
      {R"(/x\y)", R"("/x\\\\y")"},
      {"/x/100%/%u", R"("/x/100%%/%%u")"},
      {"/x/a\nb", R"("/x/a\nb")"},
      {"/x/ünï", "\"/x/ünï\""},
  };
  for (const auto& c : cases) {
    auto got = platform::desktop_exec_argument(c.in);
    // The loop dereferences the result next, so a refused input has to stop the test here.
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // Control character 1 has no escape in the entry format, so the whole argument is refused. The
  // byte \xff below is refused with a different code, because there the text is not UTF-8.
  EXPECT_EQ(platform::desktop_exec_argument("/x/\x01").error(),
            std::make_error_code(std::errc::invalid_argument));
  EXPECT_EQ(platform::desktop_exec_argument("/x/\xff").error(),
            std::make_error_code(std::errc::illegal_byte_sequence));
}

TEST(SchemeHandlerEntry, IsAHiddenHandlerThatPassesTheLinkAsOneArgument) {
  // The program path holds a space, which makes its quotes matter. %u stays outside them, since
  // the entry rules do not allow field codes inside a quoted argument.
  platform::UrlSchemeHandler h{"morvane-cloud-monitor", "id-handler.desktop",
                               "Morvane Cloud monitor", "/opt/my app/morvane-cloud-monitor"};
  auto text = platform::scheme_handler_entry(h);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Morvane Cloud monitor\n"
            "Exec=\"/opt/my app/morvane-cloud-monitor\" handle-url --url %u\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            "MimeType=x-scheme-handler/morvane-cloud-monitor;\n");
}

TEST(SchemeHandlerEntry, IsWrittenIntoTheUsersApplicationsFolder) {
  // mkdtemp writes the chosen name over the X's in this buffer, so the folder path is taken from
  // it only afterwards.
  std::string tmpl = fs::temp_directory_path() / "url-scheme-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  fs::path dir = tmpl;
  // Copied into a string before setenv, which may invalidate the pointer getenv gave.
  std::string old = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);

  platform::UrlSchemeHandler h{"s-x", "a-handler.desktop", "A", "/bin/a"};
  auto path = platform::write_scheme_handler_entry(h);
  ASSERT_TRUE(path) << path.error().message();
  // Only the temporary folder exists before the call, so the writer has to create
  // data/applications itself.
  EXPECT_EQ(*path, dir / "data/applications/a-handler.desktop");
  std::ifstream in(*path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), *platform::scheme_handler_entry(h));
  // The same text again leaves the file alone; another program path replaces it.
  // (An atomic rewrite would give the file a new inode.)
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat(path->c_str(), &before), 0);
  EXPECT_TRUE(platform::write_scheme_handler_entry(h));
  ASSERT_EQ(::stat(path->c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  h.program = "/bin/b";
  ASSERT_TRUE(platform::write_scheme_handler_entry(h));
  std::ifstream again(*path);
  std::stringstream ss2;
  ss2 << again.rdbuf();
  EXPECT_NE(ss2.str().find("Exec=\"/bin/b\" handle-url --url %u\n"), std::string::npos);

  if (old.empty())
    ::unsetenv("XDG_DATA_HOME");
  else
    ::setenv("XDG_DATA_HOME", old.c_str(), 1);
  fs::remove_all(dir);
}

}  // namespace
