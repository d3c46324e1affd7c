/* The pattern engine's plain interface, in a shared library of its own
 * (libmorvane-regex.so): the engine needs the shared C++ runtime, which a
 * start that never matches a pattern should not load. Only C types cross
 * it; platform/regex.h opens it on first use. */
#ifndef MORVANE_REGEX_ENGINE_H
#define MORVANE_REGEX_ENGINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct morvane_regex morvane_regex;

/* Always a handle to free, unless memory ran out (NULL); a pattern that
 * does not compile has an error text. `log_errors` 0 keeps the engine from
 * writing that text to the standard error too. */
morvane_regex* morvane_regex_compile(const char* pattern, size_t size, int log_errors);
/* NULL when the pattern compiled. */
const char* morvane_regex_error(const morvane_regex* re);
/* The whole text must match; 1 or 0. */
int morvane_regex_full_match(const morvane_regex* re, const char* text, size_t size);
/* A match anywhere in the text (anchors in the pattern still hold); 1 or 0. */
int morvane_regex_partial_match(const morvane_regex* re, const char* text, size_t size);
/* The pattern as given; valid until the handle is freed. */
const char* morvane_regex_pattern(const morvane_regex* re, size_t* size);
void morvane_regex_free(morvane_regex* re);

#ifdef __cplusplus
}
#endif

#endif
