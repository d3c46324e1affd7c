// Naming downloads, and the character removal the command line uses.
#include <gtest/gtest.h>

#include "utils/webview_utilities.h"

namespace {

// Needs https, in either letter case, and a path with more than slashes in it. The path is judged
// after dot segments are resolved: /a/.. and /%2e/ both shrink to a lone slash and are refused.
TEST(DownloadUrl, Validity) {
  struct Case {
    const char* url;
    bool valid;
  } cases[] = {
      {"https://out.example.com/", false},
      {"https://out.example.com//", false},
      {"https://out.example.com", false},
      {"https://out.example.com/a", true},
      {"https://out.example.com/a/..", false},
      {"https://out.example.com/%2e/", false},
      {"https://out.example.com/files/report.txt?sig=1", true},
      {"http://out.example.com/a", false},
      {"HTTPS://OUT.example.com/a", true},
      {"ftp://out.example.com/a", false},
      {"not a url", false},
      {"/relative/a", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::is_valid_download_url(c.url), c.valid) << c.url;
}

// Takes what follows the last slash of the parsed path, leaving out query and fragment, so a path
// ending in a slash gives an empty name. %2F stays encoded and does not split the name.
TEST(DownloadUrl, FileNameIsTheLastPieceOfThePath) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"https://out.example.com/files/report.txt", "report.txt"},
      {"https://out.example.com/files/", ""},
      {"https://out.example.com/report.txt?name=other.bin#x", "report.txt"},
      {"https://out.example.com/a/b/../c.txt", "c.txt"},
      // Dot segments are resolved by the parser, so the name is never "..".
      {"https://out.example.com/a/..", ""},
      {"https://out.example.com/a/%2e%2e", ""},
      {"https://out.example.com/a/.", ""},
      {"https://out.example.com/a/%2E./b/x.bin", "x.bin"},
      {"https://out.example.com/a/..b", "..b"},
      {"https://out.example.com/a%2Fb", "a%2Fb"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::download_file_name(c.url), c.name) << c.url;
}

// The number goes before the last dot, or at the end if there is none. In .profile that dot comes
// first, so the number leads the name. Negative numbers and the largest 32-bit int are printed as
// they are.
TEST(NumberedFileName, GoesBeforeTheLastExtension) {
  struct Case {
    const char* name;
    int n;
    const char* want;
  } cases[] = {
      {"report.txt", 1, "report(1).txt"},
      {"archive.tar.gz", 2, "archive.tar(2).gz"},
      {"notes", 3, "notes(3)"},
      {".profile", 1, "(1).profile"},
      {"name.", 1, "name(1)."},
      {"", 4, "(4)"},
      {"a.b", -1, "a(-1).b"},
      {"x", 2147483647, "x(2147483647)"},
  };
  for (const auto& c : cases) EXPECT_EQ(vorn::numbered_file_name(c.name, c.n), c.want) << c.name;
}

// Neighbouring matches are removed too, and text made only of the character becomes empty.
TEST(ReplaceStr, RemovesEveryOccurrence) {
  EXPECT_EQ(vorn::replace_str("\"alpha\"", '"'), "alpha");
  EXPECT_EQ(vorn::replace_str("a\"b\"\"c", '"'), "abc");
  EXPECT_EQ(vorn::replace_str("alpha", '"'), "alpha");
  EXPECT_EQ(vorn::replace_str("//", '/'), "");
}

}  // namespace
