// Montgomery squaring without MULX: the whole square first, then the
// reduction.
//
// void bn_mont_sqr8x_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                           const BN_ULONG *np, const BN_ULONG *n0,
//                           size_t num, BN_ULONG *t);
//
// rp = ap^2 / R mod N for num a multiple of 8, with |t| a caller's scratch
// of 3 * num + 8 words that the caller wipes: a copy of ap with four zero
// words after it, then the 2 * num + 4 words of the square. Each cross
// product a_i * a_j (i < j) is formed once, in rows rounded up to four
// words: the rounding multiplies the zero words, so a row's tail only passes
// zero carries over words that are still zero. The rows are then doubled
// and the squares a_i^2 added; the reduction adds m * N at each low word in
// place, the carry out of each row's top word going on to the next row's in
// R15. The scratch layout is the MULX squaring kernel's.
//
// rp may alias ap: ap is read only into the copy. Inputs below R (not
// necessarily below N) give a result below N. Constant time: loop counts
// depend on num alone, no branch or address depends on the values, and the
// final subtraction is kept or dropped through a mask.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

GLOBAL_FN bn_mont_sqr8x_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8
  push rdx
  .cfi_adjust_cfa_offset 8
  push rcx
  .cfi_adjust_cfa_offset 8

  // r15: the copy of ap; r9: the square w; r8: num. MUL takes rax and rdx,
  // so the multiplier word sits in r10 and the carry word in r12.
  mov r15, r9
  lea r9, [r9 + 8 * r8 + 32]
  xor eax, eax
  lea rsi, [rsi + 8 * r8]
  lea rbx, [r15 + 8 * r8]
  mov rcx, r8
  neg rcx
.Lsq8_copy:
  mov r14, [rsi + 8 * rcx]
  mov [rbx + 8 * rcx], r14
  add rcx, 1
  jnz .Lsq8_copy
  mov [rbx], rax
  mov [rbx + 8], rax
  mov [rbx + 16], rax
  mov [rbx + 24], rax
  lea rbx, [r9 + 8 * r8]
  lea rbx, [rbx + 8 * r8 + 32]
  lea rcx, [r8 + r8 + 4]
  neg rcx
.Lsq8_zero:
  mov [rbx + 8 * rcx], rax
  add rcx, 1
  jnz .Lsq8_zero

  // Row i (rdi) adds a_i * a[i+1..] at w[2i+1..], K = (num - i + 2) & ~3
  // words; rsi and rbx point past the row's source and destination.
  xor edi, edi
.Lsq8_row:
  mov r10, [r15 + 8 * rdi]
  mov rcx, r8
  sub rcx, rdi
  add rcx, 2
  and rcx, -4
  lea rsi, [r15 + 8 * rdi + 8]
  lea rsi, [rsi + 8 * rcx]
  lea rbx, [r9 + 8 * rdi + 8]
  lea rbx, [rbx + 8 * rdi]
  lea rbx, [rbx + 8 * rcx]
  neg rcx
  xor r12d, r12d
.Lsq8_cross:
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
  jnz .Lsq8_cross
  add [rbx], r12
  add rdi, 1
  lea rcx, [r8 - 1]
  sub rcx, rdi
  jnz .Lsq8_row

  // w = 2 * w over its 2 * num words, the carry kept in CF from word to
  // word.
  mov rbx, r8
  shl rbx, 4
  add rbx, r9
  lea rcx, [r8 + r8]
  neg rcx
  clc
.Lsq8_double:
  mov r14, [rbx + 8 * rcx]
  adc r14, r14
  mov [rbx + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsq8_double_done
  jmp .Lsq8_double
.Lsq8_double_done:

  // w += the squares, two words per a_j; r12 carries between them.
  mov rsi, r15
  mov rbx, r9
  mov rcx, r8
  xor r12d, r12d
.Lsq8_diag:
  mov rax, [rsi]
  mul rax
  add rax, r12
  adc rdx, 0
  add [rbx], rax
  adc [rbx + 8], rdx
  mov r12d, 0
  adc r12, 0
  lea rsi, [rsi + 8]
  lea rbx, [rbx + 16]
  sub rcx, 1
  jnz .Lsq8_diag

  // Reduction: row i adds m * N at w[i..], m clearing w[i]; rbx points at
  // w[i + num], the row's top word; r15 carries into the next top word.
  mov rbp, [rsp + 8]
  lea rbp, [rbp + 8 * r8]
  mov r11, [rsp]
  mov r11, [r11]
  xor r15d, r15d
  lea rbx, [r9 + 8 * r8]
  mov rdi, r8
.Lsq8_reduce:
  mov rcx, r8
  neg rcx
  mov r10, [rbx + 8 * rcx]
  imul r10, r11
  xor r12d, r12d
.Lsq8_reduce_words:
  mov rax, [rbp + 8 * rcx]
  mul r10
  add rax, [rbx + 8 * rcx]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 8]
  mul r10
  add rax, [rbx + 8 * rcx + 8]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 8], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 16]
  mul r10
  add rax, [rbx + 8 * rcx + 16]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 16], rax
  mov r12, rdx
  mov rax, [rbp + 8 * rcx + 24]
  mul r10
  add rax, [rbx + 8 * rcx + 24]
  adc rdx, 0
  add rax, r12
  adc rdx, 0
  mov [rbx + 8 * rcx + 24], rax
  mov r12, rdx
  add rcx, 4
  jnz .Lsq8_reduce_words
  xor r13d, r13d
  mov rax, [rbx]
  add rax, r12
  adc r13, 0
  add rax, r15
  adc r13, 0
  mov [rbx], rax
  mov r15, r13
  lea rbx, [rbx + 8]
  sub rdi, 1
  jnz .Lsq8_reduce

  // rp = t - N with t = w[num..2num - 1] (rbx past it) and carry word r15,
  // then t back wherever that borrowed past the carry word.
  xor eax, eax
  mov rdi, [rsp + 16]
  lea rdi, [rdi + 8 * r8]
  mov rcx, r8
  neg rcx
  clc
.Lsq8_subtract:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsq8_subtract_done
  jmp .Lsq8_subtract
.Lsq8_subtract_done:
  mov r14, r15
  sbb r14, rax
  mov rcx, r8
  neg rcx
.Lsq8_select:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  add rcx, 1
  jnz .Lsq8_select

  add rsp, 24
  .cfi_adjust_cfa_offset -24
  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_sqr8x_kernel

.section .note.GNU-stack, "", @progbits
