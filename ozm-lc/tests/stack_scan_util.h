// What an operation leaves on the stack: the region below the caller is
// zeroed, the operation runs there, and the region is searched for any 16
// bytes of a secret, in either byte order.
//
//   auto region = stack_after([&] { agree(...); });
//   EXPECT_EQ(joined(found_in(region, {{"shared secret", secret}})), "");
#ifndef OZM_LC_TESTS_STACK_SCAN_UTIL_H
#define OZM_LC_TESTS_STACK_SCAN_UTIL_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ozm_lc_test {

constexpr std::size_t kRegion = 96 * 1024;
// The top of the region, nearest the caller, lies in the padding frame; what
// the zeroing frame's layout kept from before (the test's own key loading)
// may sit there.
constexpr std::size_t kTop = 512;
constexpr std::size_t kWindow = 16;

__attribute__((noinline)) inline void zero_region() {
  unsigned char region[kRegion];
  std::memset(region, 0, sizeof(region));
  asm volatile("" : : "r"(region) : "memory");
}

// The padding frame puts the operation's frames below the top of the region
// that copy_region later reads from its own frame.
__attribute__((noinline)) inline void run_below_pad(const std::function<void()> &op) {
  volatile unsigned char pad[1024];
  pad[0] = 0;
  op();
  asm volatile("" : : "r"(pad) : "memory");
}

__attribute__((noinline)) inline void copy_region(std::vector<unsigned char> *out) {
  unsigned char region[kRegion];
  // The region holds what the operation left; the compiler must not assume
  // it unwritten.
  asm volatile("" : : "r"(region) : "memory");
  out->assign(region, region + kRegion - kTop);
}

// The test's own copies (the secrets' bytes among them) may still sit in
// vector registers, which the dynamic linker saves on the stack at the first
// call of a library function; the operation starts with them clear, so that
// what the scan finds is the operation's.
__attribute__((noinline)) inline void clear_vector_registers() {
  if (__builtin_cpu_supports("avx")) {
    asm volatile("vzeroall"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  } else {
    asm volatile(
        "pxor %%xmm0, %%xmm0\n pxor %%xmm1, %%xmm1\n pxor %%xmm2, %%xmm2\n pxor %%xmm3, %%xmm3\n"
        "pxor %%xmm4, %%xmm4\n pxor %%xmm5, %%xmm5\n pxor %%xmm6, %%xmm6\n pxor %%xmm7, %%xmm7\n"
        "pxor %%xmm8, %%xmm8\n pxor %%xmm9, %%xmm9\n pxor %%xmm10, %%xmm10\n"
        "pxor %%xmm11, %%xmm11\n pxor %%xmm12, %%xmm12\n pxor %%xmm13, %%xmm13\n"
        "pxor %%xmm14, %%xmm14\n pxor %%xmm15, %%xmm15\n"
        :
        :
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
          "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  }
}

inline std::vector<unsigned char> stack_after(const std::function<void()> &op) {
  std::vector<unsigned char> seen;
  seen.reserve(kRegion);
  zero_region();
  clear_vector_registers();
  run_below_pad(op);
  copy_region(&seen);
  return seen;
}

struct Secret {
  std::string name;
  std::vector<uint8_t> be;  // big-endian, as many bytes as the value's field needs
};

// Names of the secrets any 16-byte window of which (either byte order) the
// region holds.
inline std::vector<std::string> found_in(const std::vector<unsigned char> &region,
                                         const std::vector<Secret> &secrets) {
  std::vector<std::string> found;
  for (const Secret &s : secrets) {
    std::vector<uint8_t> le(s.be.rbegin(), s.be.rend());
    bool hit = false;
    for (const std::vector<uint8_t> *form : {static_cast<const std::vector<uint8_t> *>(&s.be),
                                             static_cast<const std::vector<uint8_t> *>(&le)}) {
      for (std::size_t at = 0; !hit && at + kWindow <= form->size(); at++) {
        // A window of zero bytes matches any cleared stack.
        if (std::all_of(form->begin() + at, form->begin() + at + kWindow,
                        [](unsigned char b) { return b == 0; })) {
          continue;
        }
        hit = std::search(region.begin(), region.end(), form->begin() + at,
                          form->begin() + at + kWindow) != region.end();
      }
    }
    if (hit) found.push_back(s.name);
  }
  return found;
}

inline std::string joined(const std::vector<std::string> &names) {
  std::string out;
  for (const auto &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_STACK_SCAN_UTIL_H
