// Formatted output to a channel.
#include <stdio.h>

#include "../internal.h"
#include "ozm_lc/bio.h"

namespace ozm_lc {

// Formats into a 256-byte stack buffer first and repeats the work in an exactly sized heap buffer
// when the text is longer, so output is not cut short.
int bio_vformat(Bio *bio, const char *format, va_list args) {
  char buf[256];
  va_list copy;
  // vsnprintf consumes its argument list, so each pass takes a copy and args is still usable for
  // the second one.
  va_copy(copy, args);
  int n = vsnprintf(buf, sizeof(buf), format, copy);
  va_end(copy);
  if (n < 0) return -1;
  // n leaves out the terminating NUL: 255 characters fit here, 256 go to the heap.
  if (static_cast<size_t>(n) < sizeof(buf)) return bio_write(bio, buf, n);
  char *big = static_cast<char *>(mem_alloc(static_cast<size_t>(n) + 1));
  if (big == nullptr) return -1;
  va_copy(copy, args);
  int again = vsnprintf(big, static_cast<size_t>(n) + 1, format, copy);
  va_end(copy);
  int ret = again == n ? bio_write(bio, big, n) : -1;
  mem_free(big);
  return ret;
}

int bio_format(Bio *bio, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int r = bio_vformat(bio, format, args);
  va_end(args);
  return r;
}

}  // namespace ozm_lc
