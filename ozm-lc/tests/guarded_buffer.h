// Buffers of the kernel harness that end where an inaccessible page begins,
// so a kernel that reads or writes one byte past the end faults.
#ifndef OZM_LC_TESTS_GUARDED_BUFFER_H
#define OZM_LC_TESTS_GUARDED_BUFFER_H

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cipher_oracle.h"

namespace ozm_lc_test {

// |len| bytes that end where an inaccessible page begins.
class GuardedBuffer {
 public:
  GuardedBuffer(const GuardedBuffer &) = delete;
  GuardedBuffer &operator=(const GuardedBuffer &) = delete;
  explicit GuardedBuffer(size_t len) : len_(len) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    pages_ = (len + page - 1) / page + 1;
    size_ = pages_ * page;
    void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(p, MAP_FAILED);
    base_ = static_cast<uint8_t *>(p);
    EXPECT_EQ(mprotect(base_ + size_ - page, page, PROT_NONE), 0);
    data_ = base_ + size_ - page - len;
  }
  ~GuardedBuffer() { munmap(base_, size_); }
  uint8_t *data() { return data_; }
  void fill(const Bytes &b) {
    if (len_ != 0) memcpy(data_, b.data(), len_);
  }
  template <typename T>
  T *as() {
    return reinterpret_cast<T *>(data_);
  }
  Bytes bytes() const { return Bytes(data_, data_ + len_); }

 private:
  size_t len_, pages_, size_;
  uint8_t *base_, *data_;
};

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_GUARDED_BUFFER_H
