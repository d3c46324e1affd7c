// The kernel harness's register-checking trampoline, for every assembly
// kernel: ozm_lc_abi_check_call calls |fn| with args[0..5] in the argument
// registers and args[6..7] as its first stack arguments, after loading
// canaries into RBX, RBP and R12-R15 and setting MXCSR and the x87 control
// word to values other than the defaults. It then sets |*broken| to the mask
// of rules the callee broke (bits below) and returns the callee's RAX.
#ifndef OZM_LC_TESTS_ABI_CHECK_H
#define OZM_LC_TESTS_ABI_CHECK_H

#include <stdint.h>

#include <initializer_list>

extern "C" {
uint64_t ozm_lc_abi_check_call(const void *fn, const uint64_t args[8], uint64_t *broken);
// Breaks the rule of bit |which| and returns |which|; another value breaks
// none.
int ozm_lc_abi_check_breaker(int which);
// Calls |fn| with args as above and then copies the |n| bytes below the
// stack pointer of the call (zeroed before it) to dst[0..n), and XMM0-XMM15
// as |fn| left them to dst[n..n+256).
void ozm_lc_abi_snapshot_call(const void *fn, const uint64_t args[8], uint8_t *dst, size_t n);
}

namespace ozm_lc_test {

enum AbiRule : uint64_t {
  kAbiRbx = 1 << 0,
  kAbiRbp = 1 << 1,
  kAbiR12 = 1 << 2,
  kAbiR13 = 1 << 3,
  kAbiR14 = 1 << 4,
  kAbiR15 = 1 << 5,
  kAbiRsp = 1 << 6,
  kAbiMxcsr = 1 << 7,
  kAbiX87 = 1 << 8,
};

// Calls |fn| through the trampoline with integer or pointer arguments.
template <typename Fn>
uint64_t abi_checked_call(Fn *fn, uint64_t *broken, std::initializer_list<uint64_t> args) {
  uint64_t a[8] = {};
  size_t i = 0;
  for (uint64_t v : args) a[i++] = v;
  return ozm_lc_abi_check_call(reinterpret_cast<const void *>(fn), a, broken);
}

template <typename T>
uint64_t abi_arg(T *p) {
  return reinterpret_cast<uint64_t>(p);
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_ABI_CHECK_H
