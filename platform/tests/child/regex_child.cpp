// Compiles the pattern it is given and matches the text against it, whole
// and in part: "full 1 partial 1", or "error: <why>" when it cannot compile.
#include <cstdio>

#include "platform/regex.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: regex_child <pattern> <text>\n", stderr);
    return 2;
  }
  auto re = platform::Regex::compile(argv[1]);
  if (!re) {
    std::printf("error: %s\n", re.error().c_str());
    return 1;
  }
  std::printf("full %d partial %d\n", re->full_match(argv[2]) ? 1 : 0,
              re->partial_match(argv[2]) ? 1 : 0);
  return 0;
}
