// Kernel tables for the library's dispatch points (not installed).
//
//   const KernelRow<MyKernel> kRows[] = {
//       {cpu_has_aesni, {"aesni", my_aesni}},
//       {kernel_always, {"portable", my_portable}},
//   };
//   MyKernel my_impl(void) { return kernel_pick(kRows); }
//
// A table lists the kernels in the order of their capability tests; the first
// row whose kernel exists and whose test holds wins, and the last row is the
// portable one. Call kernel_pick from a function-local static: the
// capability record is fixed before main, so the choice is made once per
// process and every later call reads it back. A dispatcher that must choose
// on every call names a constant table in kernel_pick_now, which expands
// into the rows' tests inline:
//
//   MyKernel my_impl(void) { return kernel_pick_now<MyKernel, kRows>(); }
#ifndef OZM_LC_FIPSMODULE_DISPATCH_H
#define OZM_LC_FIPSMODULE_DISPATCH_H

#include <stddef.h>

namespace ozm_lc {

template <typename Kernel>
struct KernelRow {
  int (*test)(void);
  Kernel kernel;
};

static inline int kernel_always(void) {
  return 1;
}

// |Kernel| has a |name| and a |func| field; a row whose |func| is null stands
// for a kernel the library does not carry, and its processors fall through.
template <typename Kernel, size_t N>
Kernel kernel_pick(const KernelRow<Kernel> (&rows)[N]) {
  for (const auto &row : rows) {
    if (row.kernel.func != nullptr && row.test()) return row.kernel;
  }
  return rows[N - 1].kernel;
}

// The same choice with the table known at compile time, made on each call:
// every row's test is a direct call the compiler can inline.
template <typename Kernel, const auto &Rows, size_t I = 0>
inline Kernel kernel_pick_now() {
  constexpr size_t kRows = sizeof(Rows) / sizeof(Rows[0]);
  if constexpr (I + 1 >= kRows) {
    return Rows[kRows - 1].kernel;
  } else {
    if (Rows[I].kernel.func != nullptr && Rows[I].test()) return Rows[I].kernel;
    return kernel_pick_now<Kernel, Rows, I + 1>();
  }
}

}  // namespace ozm_lc

#endif  // OZM_LC_FIPSMODULE_DISPATCH_H
