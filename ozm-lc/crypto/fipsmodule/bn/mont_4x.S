// Montgomery multiplication without MULX, four words per step.
//
// void bn_mont_mul4x_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                           const BN_ULONG *bp, const BN_ULONG *np,
//                           const BN_ULONG *n0, size_t num, BN_ULONG *t);
//
// rp = ap * bp / R mod N for num a multiple of 4 and at least 8, with |t| a
// caller's scratch of num + 2 words that the caller wipes: word 0 takes the
// reduction's zero low word, so the reduction runs the same unrolled step
// from its first word on. rp may alias ap or bp: it is written only after
// the last read of both. Inputs below R (not necessarily below N) give a
// result below N.
//
// Constant time: every loop runs a count fixed by num, no branch or address
// depends on operand, modulus or scratch values, and the final subtraction
// is kept or dropped through a mask.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

GLOBAL_FN bn_mont_mul4x_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // Registers: rsi, rbp, rbx end pointers of ap, np and t (t[num] at
  // [rbx], the sink word at t[-1]); r11 walks bp; rdi counts the outer
  // passes; rcx runs from -num up to 0; r10 holds the multiplier word (bp[i],
  // then m) and r12 the carry word between steps; r15 is the carry out of
  // t[num].
  mov rbx, [rsp + 64]
  lea rsi, [rsi + 8 * r9]
  lea rbp, [rcx + 8 * r9]
  lea rbx, [rbx + 8 * r9 + 8]
  mov r11, rdx
  mov r8, [r8]
  mov rdi, r9
  xor eax, eax

  mov rcx, r9
  neg rcx
.Lclear4x:
  mov [rbx + 8 * rcx], rax
  mov [rbx + 8 * rcx + 8], rax
  mov [rbx + 8 * rcx + 16], rax
  mov [rbx + 8 * rcx + 24], rax
  add rcx, 4
  jnz .Lclear4x
  mov [rbx], rax

.Louter4x:
  // t += ap * bp[i].
  mov r10, [r11]
  lea r11, [r11 + 8]
  mov rcx, r9
  neg rcx
  xor r12d, r12d
.Lproduct4x:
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
  jnz .Lproduct4x
  xor r15d, r15d
  add [rbx], r12
  adc r15, 0

  // t = (t + m * N) / 2^64: word j lands at j - 1, word 0 in the sink.
  mov rcx, r9
  neg rcx
  mov r10, [rbx + 8 * rcx]
  imul r10, r8
  xor r12d, r12d
.Lreduce4x:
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
  jnz .Lreduce4x
  mov rax, [rbx]
  add rax, r12
  mov [rbx - 8], rax
  adc r15, 0
  mov [rbx], r15

  sub rdi, 1
  jnz .Louter4x

  // rp = t - N, then t back wherever that borrowed past the carry word.
  pop rdi
  .cfi_adjust_cfa_offset -8
  xor eax, eax
  lea rdi, [rdi + 8 * r9]
  mov rcx, r9
  neg rcx
  clc
.Lsubtract4x:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsubtract4x_done
  jmp .Lsubtract4x
.Lsubtract4x_done:
  mov r14, [rbx]
  sbb r14, rax
  mov rcx, r9
  neg rcx
.Lselect4x:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  add rcx, 1
  jnz .Lselect4x

  // Leave no product or multiplier word in the scratch registers.
  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r8d, r8d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul4x_kernel

.section .note.GNU-stack, "", @progbits
