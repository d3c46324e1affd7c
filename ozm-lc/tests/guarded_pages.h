// For the probes: |len| bytes that end where an inaccessible page begins, so
// a kernel that reads or writes one byte past the end faults.
#ifndef OZM_LC_TESTS_GUARDED_PAGES_H
#define OZM_LC_TESTS_GUARDED_PAGES_H

#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

namespace ozm_lc_test {

struct Guarded {
  uint8_t *base = nullptr, *data = nullptr;
  size_t size = 0;
  explicit Guarded(size_t len) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size = ((len + page - 1) / page + 1) * page;
    base = static_cast<uint8_t *>(
        mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base + size - page, page, PROT_NONE);
    data = base + size - page - len;
  }
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  ~Guarded() { munmap(base, size); }
};

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_GUARDED_PAGES_H
