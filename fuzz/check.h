// A property a fuzz target holds: on failure it names itself and aborts, so
// the finding says which property broke.
#pragma once

#include <cstdio>
#include <cstdlib>

inline void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}
