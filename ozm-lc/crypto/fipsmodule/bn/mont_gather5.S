// Montgomery multiplication by an entry of the power table, without MULX.
//
// void bn_mont_mul_gather5_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                                 const BN_ULONG *table, const BN_ULONG *np,
//                                 const BN_ULONG *n0, size_t num,
//                                 BN_ULONG *t, size_t power);
//
// rp = ap * entry(power) / R mod N for num a multiple of 4 and at least 8,
// the table laid out as the store5 kernel writes it (word j of entry k at
// 32j + k). |t| is the caller's scratch of num + 2 words, used and left as
// bn_mont_mul4x_kernel's. Each pass gathers its multiplier word from all 32
// entries under masks built once from |power| (a power outside 0..31 gives
// a zero multiplier), then runs that kernel's product and reduction steps.
// The result is below N, within the almost-reduced bound the window code
// asks for. rp may alias ap.
//
// Constant time: loop counts depend on num alone, no branch or address
// depends on |power| or the values, and the final subtraction is kept or
// dropped through a mask. The masks are wiped from the stack and the vector
// registers before returning.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

GLOBAL_FN bn_mont_mul_gather5_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // Registers as in bn_mont_mul4x_kernel, with r11 walking the table one
  // word row (32 entries, 256 bytes) per pass; the masks sit at [rsp].
  mov rbx, [rsp + 64]
  mov r14, [rsp + 72]
  sub rsp, 256
  .cfi_adjust_cfa_offset 256
  lea rsi, [rsi + 8 * r9]
  lea rbp, [rcx + 8 * r9]
  lea rbx, [rbx + 8 * r9 + 8]
  mov r11, rdx
  mov r8, [r8]
  mov rdi, r9

  // Mask k at [rsp + 8k]: all ones when k == power, else zero.
  xor r13d, r13d
.Lmg5_masks:
  mov rax, r13
  xor rax, r14
  neg rax
  sbb rax, rax
  not rax
  mov [rsp + 8 * r13], rax
  add r13, 1
  cmp r13, 32
  jne .Lmg5_masks

  xor eax, eax
  mov rcx, r9
  neg rcx
.Lmg5_clear:
  mov [rbx + 8 * rcx], rax
  mov [rbx + 8 * rcx + 8], rax
  mov [rbx + 8 * rcx + 16], rax
  mov [rbx + 8 * rcx + 24], rax
  add rcx, 4
  jnz .Lmg5_clear
  mov [rbx], rax

.Lmg5_outer:
  // The multiplier word of this pass, from all 32 entries.
  pxor xmm0, xmm0
  movdqu xmm1, [r11]
  movdqu xmm2, [rsp]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 16]
  movdqu xmm2, [rsp + 16]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 32]
  movdqu xmm2, [rsp + 32]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 48]
  movdqu xmm2, [rsp + 48]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 64]
  movdqu xmm2, [rsp + 64]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 80]
  movdqu xmm2, [rsp + 80]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 96]
  movdqu xmm2, [rsp + 96]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 112]
  movdqu xmm2, [rsp + 112]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 128]
  movdqu xmm2, [rsp + 128]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 144]
  movdqu xmm2, [rsp + 144]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 160]
  movdqu xmm2, [rsp + 160]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 176]
  movdqu xmm2, [rsp + 176]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 192]
  movdqu xmm2, [rsp + 192]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 208]
  movdqu xmm2, [rsp + 208]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 224]
  movdqu xmm2, [rsp + 224]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 240]
  movdqu xmm2, [rsp + 240]
  pand xmm1, xmm2
  por xmm0, xmm1
  pshufd xmm1, xmm0, 0x4e
  por xmm0, xmm1
  movq r10, xmm0
  lea r11, [r11 + 256]

  // t += ap * b.
  mov rcx, r9
  neg rcx
  xor r12d, r12d
.Lmg5_product:
  mov rax, [rsi + 8 * rcx]
  mul r10
  add rax, [rbx + 8 * rcx]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx], rax
  mov r12, rdx
  mov rax, [rsi + 8 * rcx + 8]
  mul r10
  add rax, [rbx + 8 * rcx + 8]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 8], rax
  mov r12, rdx
  mov rax, [rsi + 8 * rcx + 16]
  mul r10
  add rax, [rbx + 8 * rcx + 16]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 16], rax
  mov r12, rdx
  mov rax, [rsi + 8 * rcx + 24]
  mul r10
  add rax, [rbx + 8 * rcx + 24]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 24], rax
  mov r12, rdx
  add rcx, 4
  jnz .Lmg5_product
  xor r15d, r15d
  add [rbx], r12
  adc r15, 0

  // t = (t + m * N) / 2^64: word j lands at j - 1, word 0 in the sink.
  mov rcx, r9
  neg rcx
  mov r10, [rbx + 8 * rcx]
  imul r10, r8
  xor r12d, r12d
.Lmg5_reduce:
  mov rax, [rbp + 8 * rcx]
  mul r10
  add rax, [rbx + 8 * rcx]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx - 8], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 8]
  mul r10
  add rax, [rbx + 8 * rcx + 8]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 16]
  mul r10
  add rax, [rbx + 8 * rcx + 16]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 8], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 24]
  mul r10
  add rax, [rbx + 8 * rcx + 24]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 16], rax
  mov r12, rdx
  add rcx, 4
  jnz .Lmg5_reduce
  mov rax, [rbx]
  add rax, r12
  mov [rbx - 8], rax
  adc r15, 0
  mov [rbx], r15

  sub rdi, 1
  jnz .Lmg5_outer

  pxor xmm0, xmm0
  movdqu [rsp], xmm0
  movdqu [rsp + 16], xmm0
  movdqu [rsp + 32], xmm0
  movdqu [rsp + 48], xmm0
  movdqu [rsp + 64], xmm0
  movdqu [rsp + 80], xmm0
  movdqu [rsp + 96], xmm0
  movdqu [rsp + 112], xmm0
  movdqu [rsp + 128], xmm0
  movdqu [rsp + 144], xmm0
  movdqu [rsp + 160], xmm0
  movdqu [rsp + 176], xmm0
  movdqu [rsp + 192], xmm0
  movdqu [rsp + 208], xmm0
  movdqu [rsp + 224], xmm0
  movdqu [rsp + 240], xmm0
  pxor xmm1, xmm1
  pxor xmm2, xmm2
  add rsp, 256
  .cfi_adjust_cfa_offset -256

  // rp = t - N, then t back wherever that borrowed past the carry word.
  pop rdi
  .cfi_adjust_cfa_offset -8
  xor eax, eax
  lea rdi, [rdi + 8 * r9]
  mov rcx, r9
  neg rcx
  clc
.Lmg5_subtract:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lmg5_subtract_done
  jmp .Lmg5_subtract
.Lmg5_subtract_done:
  mov r14, [rbx]
  sbb r14, rax
  mov rcx, r9
  neg rcx
.Lmg5_select:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  add rcx, 1
  jnz .Lmg5_select

  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r8d, r8d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul_gather5_kernel


// The same one word per step, for any num of at least 2 (the widths the
// four-word kernel does not take):
//
// void bn_mont_mul_gather5_word_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                                      const BN_ULONG *table,
//                                      const BN_ULONG *np, const BN_ULONG *n0,
//                                      size_t num, BN_ULONG *t, size_t power);
//
// Scratch, bounds, aliasing and the constant-time shape are the four-word
// kernel's.

GLOBAL_FN bn_mont_mul_gather5_word_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // Registers as in bn_mont_mul4x_kernel, with r11 walking the table one
  // word row (32 entries, 256 bytes) per pass; the masks sit at [rsp].
  mov rbx, [rsp + 64]
  mov r14, [rsp + 72]
  sub rsp, 256
  .cfi_adjust_cfa_offset 256
  lea rsi, [rsi + 8 * r9]
  lea rbp, [rcx + 8 * r9]
  lea rbx, [rbx + 8 * r9 + 8]
  mov r11, rdx
  mov r8, [r8]
  mov rdi, r9

  // Mask k at [rsp + 8k]: all ones when k == power, else zero.
  xor r13d, r13d
.Lmg1_masks:
  mov rax, r13
  xor rax, r14
  neg rax
  sbb rax, rax
  not rax
  mov [rsp + 8 * r13], rax
  add r13, 1
  cmp r13, 32
  jne .Lmg1_masks

  xor eax, eax
  mov rcx, r9
  neg rcx
.Lmg1_clear:
  mov [rbx + 8 * rcx], rax
  add rcx, 1
  jnz .Lmg1_clear
  mov [rbx], rax

.Lmg1_outer:
  // The multiplier word of this pass, from all 32 entries.
  pxor xmm0, xmm0
  movdqu xmm1, [r11]
  movdqu xmm2, [rsp]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 16]
  movdqu xmm2, [rsp + 16]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 32]
  movdqu xmm2, [rsp + 32]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 48]
  movdqu xmm2, [rsp + 48]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 64]
  movdqu xmm2, [rsp + 64]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 80]
  movdqu xmm2, [rsp + 80]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 96]
  movdqu xmm2, [rsp + 96]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 112]
  movdqu xmm2, [rsp + 112]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 128]
  movdqu xmm2, [rsp + 128]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 144]
  movdqu xmm2, [rsp + 144]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 160]
  movdqu xmm2, [rsp + 160]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 176]
  movdqu xmm2, [rsp + 176]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 192]
  movdqu xmm2, [rsp + 192]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 208]
  movdqu xmm2, [rsp + 208]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 224]
  movdqu xmm2, [rsp + 224]
  pand xmm1, xmm2
  por xmm0, xmm1
  movdqu xmm1, [r11 + 240]
  movdqu xmm2, [rsp + 240]
  pand xmm1, xmm2
  por xmm0, xmm1
  pshufd xmm1, xmm0, 0x4e
  por xmm0, xmm1
  movq r10, xmm0
  lea r11, [r11 + 256]

  // t += ap * b.
  mov rcx, r9
  neg rcx
  xor r12d, r12d
.Lmg1_product:
  mov rax, [rsi + 8 * rcx]
  mul r10
  add rax, [rbx + 8 * rcx]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx], rax
  mov r12, rdx
  add rcx, 1
  jnz .Lmg1_product
  xor r15d, r15d
  add [rbx], r12
  adc r15, 0

  // t = (t + m * N) / 2^64: word j lands at j - 1, word 0 in the sink.
  mov rcx, r9
  neg rcx
  mov r10, [rbx + 8 * rcx]
  imul r10, r8
  xor r12d, r12d
.Lmg1_reduce:
  mov rax, [rbp + 8 * rcx]
  mul r10
  add rax, [rbx + 8 * rcx]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx - 8], rax
  mov r12, rdx
  add rcx, 1
  jnz .Lmg1_reduce
  mov rax, [rbx]
  add rax, r12
  mov [rbx - 8], rax
  adc r15, 0
  mov [rbx], r15

  sub rdi, 1
  jnz .Lmg1_outer

  pxor xmm0, xmm0
  movdqu [rsp], xmm0
  movdqu [rsp + 16], xmm0
  movdqu [rsp + 32], xmm0
  movdqu [rsp + 48], xmm0
  movdqu [rsp + 64], xmm0
  movdqu [rsp + 80], xmm0
  movdqu [rsp + 96], xmm0
  movdqu [rsp + 112], xmm0
  movdqu [rsp + 128], xmm0
  movdqu [rsp + 144], xmm0
  movdqu [rsp + 160], xmm0
  movdqu [rsp + 176], xmm0
  movdqu [rsp + 192], xmm0
  movdqu [rsp + 208], xmm0
  movdqu [rsp + 224], xmm0
  movdqu [rsp + 240], xmm0
  pxor xmm1, xmm1
  pxor xmm2, xmm2
  add rsp, 256
  .cfi_adjust_cfa_offset -256

  // rp = t - N, then t back wherever that borrowed past the carry word.
  pop rdi
  .cfi_adjust_cfa_offset -8
  xor eax, eax
  lea rdi, [rdi + 8 * r9]
  mov rcx, r9
  neg rcx
  clc
.Lmg1_subtract:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lmg1_subtract_done
  jmp .Lmg1_subtract
.Lmg1_subtract_done:
  mov r14, [rbx]
  sbb r14, rax
  mov rcx, r9
  neg rcx
.Lmg1_select:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  add rcx, 1
  jnz .Lmg1_select

  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r8d, r8d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul_gather5_word_kernel

.section .note.GNU-stack, "", @progbits
