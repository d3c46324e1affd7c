// libmorvane-regex.so: the engine behind the plain interface. Nothing of
// C++ leaves it, exceptions neither.
#include "regex_engine.h"

#include <re2/re2.h>

// Keeps a function visible to dlsym even when the build hides symbols by default.
#define MORVANE_REGEX_EXPORT __attribute__((visibility("default")))

struct morvane_regex {
  RE2 re;
  // RE2 does not throw on a bad pattern; it records the error, which is read later through the
  // handle.
  morvane_regex(re2::StringPiece pattern, const RE2::Options& options) : re(pattern, options) {}
};

extern "C" {

MORVANE_REGEX_EXPORT morvane_regex* morvane_regex_compile(const char* pattern, size_t size,
                                                          int log_errors) {
  RE2::Options options;
  options.set_log_errors(log_errors != 0);
  try {
    // The length is passed on, so a pattern may contain NUL bytes.
    return new morvane_regex(re2::StringPiece(pattern, size), options);
  } catch (...) {
    return nullptr;
  }
}

MORVANE_REGEX_EXPORT const char* morvane_regex_error(const morvane_regex* re) {
  // The text belongs to the handle, so a caller must copy it before freeing.
  return re->re.ok() ? nullptr : re->re.error().c_str();
}

MORVANE_REGEX_EXPORT int morvane_regex_full_match(const morvane_regex* re, const char* text,
                                                  size_t size) {
  return RE2::FullMatch(re2::StringPiece(text, size), re->re) ? 1 : 0;
}

MORVANE_REGEX_EXPORT int morvane_regex_partial_match(const morvane_regex* re, const char* text,
                                                     size_t size) {
  return RE2::PartialMatch(re2::StringPiece(text, size), re->re) ? 1 : 0;
}

MORVANE_REGEX_EXPORT const char* morvane_regex_pattern(const morvane_regex* re, size_t* size) {
  *size = re->re.pattern().size();
  // To be read with the size, since the pattern may hold NUL bytes.
  return re->re.pattern().data();
}

MORVANE_REGEX_EXPORT void morvane_regex_free(morvane_regex* re) {
  // Null is accepted, as delete ignores it.
  delete re;
}

}  // extern "C"
