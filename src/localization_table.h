// The compiled-in native texts, generated at build time.
#pragma once

#include <cstddef>

namespace vorn {
struct NativeText {
  const char* key;  // "<locale>.<text key>"
  const char* text;
};
extern const NativeText kNativeTexts[];
extern const std::size_t kNativeTextCount;
}  // namespace vorn
