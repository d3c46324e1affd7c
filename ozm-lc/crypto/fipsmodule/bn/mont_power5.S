// One window step of the constant-time exponentiation without MULX: five
// Montgomery squarings, then the product with an entry of the power table.
//
// void bn_mont_power5_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                            const BN_ULONG *table, const BN_ULONG *np,
//                            const BN_ULONG *n0, size_t num, BN_ULONG *t,
//                            size_t power);
//
// rp = ap^32 * entry(power) / R^32 mod N (in Montgomery form) for num a
// multiple of 8, with |t| a caller's scratch of 3 * num + 8 words that the
// caller wipes; both kernels it runs use its front. rp may alias ap. Inputs
// below R give a result below N. Constant time as the two kernels are: no
// branch or address here depends on anything but num and the pointers.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

GLOBAL_FN bn_mont_power5_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED

  // rbx: rp; rbp: table; r12: np; r13: n0; r14: num; r15: t. The gathered
  // product takes t and power on the stack, kept at [rsp] and [rsp + 8]
  // (the 24 bytes keep the calls 16-byte aligned).
  mov rbx, rdi
  mov rbp, rdx
  mov r12, rcx
  mov r13, r8
  mov r14, r9
  mov r15, [rsp + 56]
  mov rax, [rsp + 64]
  sub rsp, 24
  .cfi_adjust_cfa_offset 24
  mov [rsp], r15
  mov [rsp + 8], rax

  mov rdx, r12
  mov rcx, r13
  mov r8, r14
  mov r9, r15
  call OZM_LC_ASM_NAME(bn_mont_sqr8x_kernel)
  mov rdi, rbx
  mov rsi, rbx
  mov rdx, r12
  mov rcx, r13
  mov r8, r14
  mov r9, r15
  call OZM_LC_ASM_NAME(bn_mont_sqr8x_kernel)
  mov rdi, rbx
  mov rsi, rbx
  mov rdx, r12
  mov rcx, r13
  mov r8, r14
  mov r9, r15
  call OZM_LC_ASM_NAME(bn_mont_sqr8x_kernel)
  mov rdi, rbx
  mov rsi, rbx
  mov rdx, r12
  mov rcx, r13
  mov r8, r14
  mov r9, r15
  call OZM_LC_ASM_NAME(bn_mont_sqr8x_kernel)
  mov rdi, rbx
  mov rsi, rbx
  mov rdx, r12
  mov rcx, r13
  mov r8, r14
  mov r9, r15
  call OZM_LC_ASM_NAME(bn_mont_sqr8x_kernel)

  mov rdi, rbx
  mov rsi, rbx
  mov rdx, rbp
  mov rcx, r12
  mov r8, r13
  mov r9, r14
  call OZM_LC_ASM_NAME(bn_mont_mul_gather5_kernel)

  // The power word leaves the stack with the frame.
  xor eax, eax
  mov [rsp + 8], rax
  add rsp, 24
  .cfi_adjust_cfa_offset -24
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_power5_kernel

.section .note.GNU-stack, "", @progbits
