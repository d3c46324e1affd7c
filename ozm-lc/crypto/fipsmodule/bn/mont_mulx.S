// Word-serial Montgomery multiplication with MULX, ADCX and ADOX.
//
// void bn_mont_mul_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                              const BN_ULONG *bp, const BN_ULONG *np,
//                              const BN_ULONG *n0, size_t num, BN_ULONG *t);
//
// rp = ap * bp / R mod N for 2 <= num, with |t| a caller's scratch of num + 1
// words that the caller wipes. rp may alias ap or bp: it is written only
// after the last read of both. Inputs below R (not necessarily below N) give
// a result below N.
//
// Constant time: every loop runs a count fixed by num, no branch or address
// depends on operand, modulus or scratch values, and the final subtraction
// is kept or dropped through a mask. Valgrind's processor model lacks ADX, so
// this rests on that straight-line shape rather than on the harness.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

// Frame of the blocked reduction (above it the pushes of the kernel).
#define RED_N0 64
#define RED_ZERO 72
#define RED_CARRY 80
#define RED_TOP 88
#define RED_W 96
#define RED_PASS 104
#define RED_NUM 112
#define RED_PASSES 120
#define RED_FRAME 128

// Eight-row blocks of the Montgomery reduction keep their 8-word window of
// the running sum in R8 to R15, so a sum word goes through memory once per
// eight rows instead of once per row. One row adds m * N[8 words] (m in RDX,
// the block of N at RSI) to the window \a0 (lowest) .. \a7: low halves on
// the OF chain, high halves on the CF chain, and the top word that enters
// (in \a0's register, whose word has left) takes the last high half and both
// carries. The window plus m * N fits nine words, so both flags end clear.
// With \store the word that leaves is final and goes to [RDI + \off].
.macro MONT_ROW8 a0, a1, a2, a3, a4, a5, a6, a7, store, off
  mulx rcx, rax, [rsi]
  adox \a0, rax
.if \store
  mov [rdi + \off], \a0
.endif
  mulx rbx, rax, [rsi + 8]
  adcx \a1, rcx
  adox \a1, rax
  mulx rcx, rax, [rsi + 16]
  adcx \a2, rbx
  adox \a2, rax
  mulx rbx, rax, [rsi + 24]
  adcx \a3, rcx
  adox \a3, rax
  mulx rcx, rax, [rsi + 32]
  adcx \a4, rbx
  adox \a4, rax
  mulx rbx, rax, [rsi + 40]
  adcx \a5, rcx
  adox \a5, rax
  mulx rcx, rax, [rsi + 48]
  adcx \a6, rbx
  adox \a6, rax
  mulx rbx, rax, [rsi + 56]
  adcx \a7, rcx
  adox \a7, rax
  mov \a0, 0
  adcx \a0, rbx
  adox \a0, [rsp + RED_ZERO]
.endm

// The first block's row: m clears the window's lowest word and is kept in
// the frame for the block's other rows.
.macro MONT_ROW8_M a0, a1, a2, a3, a4, a5, a6, a7, off
  mov rdx, \a0
  imul rdx, [rsp + RED_N0]
  mov [rsp + \off], rdx
  xor eax, eax
  MONT_ROW8 \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7, 0, \off
.endm

.macro MONT_ROW8_KEPT a0, a1, a2, a3, a4, a5, a6, a7, off
  mov rdx, [rsp + \off]
  MONT_ROW8 \a0, \a1, \a2, \a3, \a4, \a5, \a6, \a7, 1, \off
.endm

// The eight rows of a block; after them the window has moved up 8 words and
// sits in the same registers again.
.macro MONT_BLOCK8 row
  \row r8, r9, r10, r11, r12, r13, r14, r15, 0
  \row r9, r10, r11, r12, r13, r14, r15, r8, 8
  \row r10, r11, r12, r13, r14, r15, r8, r9, 16
  \row r11, r12, r13, r14, r15, r8, r9, r10, 24
  \row r12, r13, r14, r15, r8, r9, r10, r11, 32
  \row r13, r14, r15, r8, r9, r10, r11, r12, 40
  \row r14, r15, r8, r9, r10, r11, r12, r13, 48
  \row r15, r8, r9, r10, r11, r12, r13, r14, 56
.endm

// Window += 8 words at [RDI] plus the carry kept at [rsp + RED_CARRY]; the
// new carry goes back there as 0 or all ones, and both flags end clear.
.macro MONT_WINDOW_ADD
  mov rax, [rsp + RED_CARRY]
  neg rax
  adc r8, [rdi]
  adc r9, [rdi + 8]
  adc r10, [rdi + 16]
  adc r11, [rdi + 24]
  adc r12, [rdi + 32]
  adc r13, [rdi + 40]
  adc r14, [rdi + 48]
  adc r15, [rdi + 56]
  sbb rax, rax
  mov [rsp + RED_CARRY], rax
  xor eax, eax
.endm



GLOBAL_FN bn_mont_mul_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // Registers: rsi, rbp, rbx end pointers of ap, np and t (t[num] at
  // [rbx]); r11 walks bp; rdi counts the outer passes; rcx runs from -num
  // (or -num + 1) up to 0 so that LEA and JRCXZ steer the loops without
  // touching CF or OF; rax stays zero.
  mov rbx, [rsp + 64]
  lea rsi, [rsi + 8 * r9]
  lea rbp, [rcx + 8 * r9]
  lea rbx, [rbx + 8 * r9]
  mov r11, rdx
  mov r8, [r8]
  mov rdi, r9
  xor eax, eax

  mov rcx, r9
  neg rcx
.Lclear:
  mov [rbx + 8 * rcx], rax
  lea rcx, [rcx + 1]
  jrcxz .Lclear_done
  jmp .Lclear
.Lclear_done:
  mov [rbx], rax

.Louter:
  // t += ap * bp[i]: low halves on the CF chain, high halves on OF.
  mov rdx, [r11]
  lea r11, [r11 + 8]
  mov rcx, r9
  neg rcx
  xor r10d, r10d
.Lproduct:
  mulx r13, r12, [rsi + 8 * rcx]
  mov r14, [rbx + 8 * rcx]
  adcx r14, r12
  adox r14, r10
  mov [rbx + 8 * rcx], r14
  mov r10, r13
  lea rcx, [rcx + 1]
  jrcxz .Lproduct_done
  jmp .Lproduct
.Lproduct_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, rax
  mov [rbx], r14
  mov r15, rax
  adcx r15, rax
  adox r15, rax

  // t = (t + m * N) / 2^64 with m clearing the low word.
  mov rcx, r9
  neg rcx
  mov rdx, [rbx + 8 * rcx]
  imul rdx, r8
  xor r12d, r12d
  mulx r13, r12, [rbp + 8 * rcx]
  adcx r12, [rbx + 8 * rcx]
  mov r10, r13
  lea rcx, [rcx + 1]
.Lreduce:
  mulx r13, r12, [rbp + 8 * rcx]
  mov r14, [rbx + 8 * rcx]
  adcx r14, r12
  adox r14, r10
  mov [rbx + 8 * rcx - 8], r14
  mov r10, r13
  lea rcx, [rcx + 1]
  jrcxz .Lreduce_done
  jmp .Lreduce
.Lreduce_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, rax
  mov [rbx - 8], r14
  adcx r15, rax
  adox r15, rax
  mov [rbx], r15

  lea rdi, [rdi - 1]
  mov rcx, rdi
  jrcxz .Louter_done
  jmp .Louter
.Louter_done:

  // rp = t - N, then t back wherever that borrowed past the carry word.
  pop rdi
  .cfi_adjust_cfa_offset -8
  lea rdi, [rdi + 8 * r9]
  mov rcx, r9
  neg rcx
  clc
.Lsubtract:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsubtract_done
  jmp .Lsubtract
.Lsubtract_done:
  mov r14, [rbx]
  sbb r14, rax
  mov rcx, r9
  neg rcx
.Lselect:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  lea rcx, [rcx + 1]
  jrcxz .Lselect_done
  jmp .Lselect
.Lselect_done:

  // Leave no product or multiplier word in the scratch registers.
  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r8d, r8d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul_mulx_kernel


// The same product four words per step, for num a multiple of 4 and at
// least 8:
//
// void bn_mont_mul4x_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                                const BN_ULONG *bp, const BN_ULONG *np,
//                                const BN_ULONG *n0, size_t num,
//                                BN_ULONG *t);
//
// |t| has num + 2 words: word 0 takes the reduction's zero low word, so the
// reduction runs the same unrolled step from its first word on. Each step's
// high halves alternate between R10 and R13, so no register is copied.
// Aliasing, bounds and the constant-time shape are the word-serial kernel's.

GLOBAL_FN bn_mont_mul4x_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // Registers as in the word-serial kernel; rbx points at t[num] of the
  // words after the sink.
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
.Lclear4:
  mov [rbx + 8 * rcx], rax
  mov [rbx + 8 * rcx + 8], rax
  mov [rbx + 8 * rcx + 16], rax
  mov [rbx + 8 * rcx + 24], rax
  lea rcx, [rcx + 4]
  jrcxz .Lclear4_done
  jmp .Lclear4
.Lclear4_done:
  mov [rbx], rax

.Louter4:
  // t += ap * bp[i]: low halves plus the previous high half on CF, the old
  // t word on OF.
  mov rdx, [r11]
  lea r11, [r11 + 8]
  mov rcx, r9
  neg rcx
  xor r10d, r10d
.Lproduct4:
  mulx r13, r12, [rsi + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx], r12
  mulx r10, r14, [rsi + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx + 8], r14
  mulx r13, r12, [rsi + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 16], r12
  mulx r10, r14, [rsi + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 24], r14
  lea rcx, [rcx + 4]
  jrcxz .Lproduct4_done
  jmp .Lproduct4
.Lproduct4_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, rax
  mov [rbx], r14
  mov r15, rax
  adcx r15, rax
  adox r15, rax

  // t = (t + m * N) / 2^64: word j lands at j - 1, word 0 in the sink.
  mov rcx, r9
  neg rcx
  mov rdx, [rbx + 8 * rcx]
  imul rdx, r8
  xor r10d, r10d
.Lreduce4:
  mulx r13, r12, [rbp + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx - 8], r12
  mulx r10, r14, [rbp + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx], r14
  mulx r13, r12, [rbp + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 8], r12
  mulx r10, r14, [rbp + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 16], r14
  lea rcx, [rcx + 4]
  jrcxz .Lreduce4_done
  jmp .Lreduce4
.Lreduce4_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, rax
  mov [rbx - 8], r14
  adcx r15, rax
  adox r15, rax
  mov [rbx], r15

  lea rdi, [rdi - 1]
  mov rcx, rdi
  jrcxz .Louter4_done
  jmp .Louter4
.Louter4_done:

  // rp = t - N, then t back wherever that borrowed past the carry word.
  pop rdi
  .cfi_adjust_cfa_offset -8
  lea rdi, [rdi + 8 * r9]
  mov rcx, r9
  neg rcx
  clc
.Lsubtract4:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsubtract4_done
  jmp .Lsubtract4
.Lsubtract4_done:
  mov r14, [rbx]
  sbb r14, rax
  mov rcx, r9
  neg rcx
.Lselect4:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  lea rcx, [rcx + 1]
  jrcxz .Lselect4_done
  jmp .Lselect4
.Lselect4_done:

  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r8d, r8d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul4x_mulx_kernel


// Montgomery squaring: the whole square first, then the reduction.
//
// void bn_mont_sqr_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                              const BN_ULONG *np, const BN_ULONG *n0,
//                              size_t num, BN_ULONG *t);
//
// rp = ap^2 / R mod N for num a multiple of 4 and at least 8, with |t| a
// caller's scratch of 3 * num + 8 words that the caller wipes: a copy of ap
// with four zero words after it, then the 2 * num + 4 words of the square.
// Each cross product a_i * a_j (i < j) is formed once, in rows rounded up
// to four words: the rounding multiplies the zero words, so a row's tail
// only passes zero carries over words that are still zero. The rows are then
// doubled and the squares a_i^2 added, CF carrying the doubling and OF the
// squares; the reduction adds m * N at each low word in place, the carry
// out of each row's top word going on to the next row's in R15.
//
// rp may alias ap: ap is read only into the copy. Inputs below R (not
// necessarily below N) give a result below N. Constant time: loop counts
// depend on num alone, no branch or address depends on the values, and the
// final subtraction is kept or dropped through a mask. Valgrind's processor
// model lacks ADX, so this rests on that straight-line shape rather than on
// the harness.

GLOBAL_FN bn_mont_sqr_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8
  push rdx
  .cfi_adjust_cfa_offset 8
  push rcx
  .cfi_adjust_cfa_offset 8

  // r15: the copy of ap; r9: the square w; r8: num; rax stays zero.
  mov r15, r9
  lea r9, [r9 + 8 * r8 + 32]
  xor eax, eax
  lea rsi, [rsi + 8 * r8]
  lea rbx, [r15 + 8 * r8]
  mov rcx, r8
  neg rcx
.Lsqr_copy:
  mov r14, [rsi + 8 * rcx]
  mov [rbx + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsqr_copy_done
  jmp .Lsqr_copy
.Lsqr_copy_done:
  mov [rbx], rax
  mov [rbx + 8], rax
  mov [rbx + 16], rax
  mov [rbx + 24], rax
  lea rbx, [r9 + 8 * r8]
  lea rbx, [rbx + 8 * r8 + 32]
  lea rcx, [r8 + r8 + 4]
  neg rcx
.Lsqr_zero:
  mov [rbx + 8 * rcx], rax
  lea rcx, [rcx + 1]
  jrcxz .Lsqr_zero_done
  jmp .Lsqr_zero
.Lsqr_zero_done:

  // Row i (rdi) adds a_i * a[i+1..] at w[2i+1..], K = (num - i + 2) & ~3
  // words; rsi and rbx point past the row's source and destination.
  xor edi, edi
.Lsqr_row:
  mov rdx, [r15 + 8 * rdi]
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
  // Eight words per step; a row of 8k + 4 words takes four first.
  test ecx, 4
  jz .Lsqr_cross_eight
  xor r10d, r10d
  mulx r13, r12, [rsi + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx], r12
  mulx r10, r14, [rsi + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx + 8], r14
  mulx r13, r12, [rsi + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 16], r12
  mulx r10, r14, [rsi + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 24], r14
  lea rcx, [rcx + 4]
  jrcxz .Lsqr_cross_four_done
  jmp .Lsqr_cross
.Lsqr_cross_four_done:
  jmp .Lsqr_cross_done
.Lsqr_cross_eight:
  xor r10d, r10d
.Lsqr_cross:
  mulx r13, r12, [rsi + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx], r12
  mulx r10, r14, [rsi + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx + 8], r14
  mulx r13, r12, [rsi + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 16], r12
  mulx r10, r14, [rsi + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 24], r14
  mulx r13, r12, [rsi + 8 * rcx + 32]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 32]
  mov [rbx + 8 * rcx + 32], r12
  mulx r10, r14, [rsi + 8 * rcx + 40]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 40]
  mov [rbx + 8 * rcx + 40], r14
  mulx r13, r12, [rsi + 8 * rcx + 48]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 48]
  mov [rbx + 8 * rcx + 48], r12
  mulx r10, r14, [rsi + 8 * rcx + 56]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 56]
  mov [rbx + 8 * rcx + 56], r14
  lea rcx, [rcx + 8]
  jrcxz .Lsqr_cross_done
  jmp .Lsqr_cross
.Lsqr_cross_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, rax
  mov [rbx], r14
  lea rdi, [rdi + 1]
  lea rcx, [r8 - 1]
  sub rcx, rdi
  jrcxz .Lsqr_rows_done
  jmp .Lsqr_row
.Lsqr_rows_done:

  // w = 2 * w + the squares, two words per a_j.
  mov rsi, r15
  mov rbx, r9
  mov rcx, r8
  neg rcx
  xor r10d, r10d
.Lsqr_diag:
  mov rdx, [rsi]
  mulx r13, r12, rdx
  mov r14, [rbx]
  adcx r14, r14
  adox r14, r12
  mov [rbx], r14
  mov r14, [rbx + 8]
  adcx r14, r14
  adox r14, r13
  mov [rbx + 8], r14
  lea rsi, [rsi + 8]
  lea rbx, [rbx + 16]
  lea rcx, [rcx + 1]
  jrcxz .Lsqr_diag_done
  jmp .Lsqr_diag
.Lsqr_diag_done:

  // A num of 8k (every caller's) reduces in blocks of eight rows, each pass
  // over N with the window in registers; 8k + 4 goes row by row.
  test r8d, 4
  jnz .Lsqr_rowwise
  sub rsp, RED_FRAME
  .cfi_adjust_cfa_offset RED_FRAME
  mov rax, [rsp + RED_FRAME]
  mov rax, [rax]
  mov [rsp + RED_N0], rax
  xor eax, eax
  mov [rsp + RED_ZERO], rax
  mov [rsp + RED_TOP], rax
  mov [rsp + RED_W], r9
  mov [rsp + RED_PASS], r9
  mov [rsp + RED_NUM], r8
  mov rax, r8
  shr rax, 3
  mov [rsp + RED_PASSES], rax
.Lred_pass:
  // Pass over rows b..b+7 (RED_PASS points at w[b]): the first block finds
  // the eight multipliers, each following block adds its eight words of w
  // and writes eight final words back.
  mov rdi, [rsp + RED_PASS]
  mov rsi, [rsp + RED_FRAME + 8]
  mov r8, [rdi]
  mov r9, [rdi + 8]
  mov r10, [rdi + 16]
  mov r11, [rdi + 24]
  mov r12, [rdi + 32]
  mov r13, [rdi + 40]
  mov r14, [rdi + 48]
  mov r15, [rdi + 56]
  MONT_BLOCK8 MONT_ROW8_M
  lea rdi, [rdi + 64]
  lea rsi, [rsi + 64]
  xor eax, eax
  mov [rsp + RED_CARRY], rax
  mov rbp, [rsp + RED_NUM]
  shr rbp, 3
  dec rbp
  jz .Lred_last
.Lred_block:
  MONT_WINDOW_ADD
  MONT_BLOCK8 MONT_ROW8_KEPT
  lea rdi, [rdi + 64]
  lea rsi, [rsi + 64]
  dec rbp
  jnz .Lred_block
.Lred_last:
  // The window is now w[b + num..b + num + 7]: add those words, the block
  // carry and the pass carry that the previous pass left at w[b + num].
  MONT_WINDOW_ADD
  mov rax, [rsp + RED_TOP]
  add r8, rax
  adc r9, 0
  adc r10, 0
  adc r11, 0
  adc r12, 0
  adc r13, 0
  adc r14, 0
  adc r15, 0
  sbb rax, rax
  add rax, [rsp + RED_CARRY]
  neg rax
  mov [rsp + RED_TOP], rax
  mov [rdi], r8
  mov [rdi + 8], r9
  mov [rdi + 16], r10
  mov [rdi + 24], r11
  mov [rdi + 32], r12
  mov [rdi + 40], r13
  mov [rdi + 48], r14
  mov [rdi + 56], r15
  add qword ptr [rsp + RED_PASS], 64
  dec qword ptr [rsp + RED_PASSES]
  jnz .Lred_pass
  // What the subtraction below expects: rbx past t = w[num..2num - 1], the
  // carry word in r15, rbp past N, num in r8.
  mov r8, [rsp + RED_NUM]
  mov r15, [rsp + RED_TOP]
  mov rbx, [rsp + RED_W]
  lea rbx, [rbx + 8 * r8]
  lea rbx, [rbx + 8 * r8]
  mov rbp, [rsp + RED_FRAME + 8]
  lea rbp, [rbp + 8 * r8]
  xor eax, eax
  add rsp, RED_FRAME
  .cfi_adjust_cfa_offset -RED_FRAME
  jmp .Lsqr_reduce_done

.Lsqr_rowwise:
  // Reduction: row i adds m * N at w[i..], m clearing w[i]; rbx points at
  // w[i + num], the row's top word; r15 carries into the next top word.
  mov rbp, [rsp + 8]
  lea rbp, [rbp + 8 * r8]
  mov r11, [rsp]
  mov r11, [r11]
  mov r15, rax
  lea rbx, [r9 + 8 * r8]
  mov rdi, r8
.Lsqr_reduce:
  mov rcx, r8
  neg rcx
  mov rdx, [rbx + 8 * rcx]
  imul rdx, r11
  // Eight words per step; a num of 8k + 4 takes four first (num is public).
  test r8d, 4
  jz .Lsqr_reduce_eight
  xor r10d, r10d
  mulx r13, r12, [rbp + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx], r12
  mulx r10, r14, [rbp + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx + 8], r14
  mulx r13, r12, [rbp + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 16], r12
  mulx r10, r14, [rbp + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 24], r14
  lea rcx, [rcx + 4]
  jrcxz .Lsqr_reduce_four_done
  jmp .Lsqr_reduce_words
.Lsqr_reduce_four_done:
  jmp .Lsqr_reduce_words_done
.Lsqr_reduce_eight:
  xor r10d, r10d
.Lsqr_reduce_words:
  mulx r13, r12, [rbp + 8 * rcx]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx]
  mov [rbx + 8 * rcx], r12
  mulx r10, r14, [rbp + 8 * rcx + 8]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 8]
  mov [rbx + 8 * rcx + 8], r14
  mulx r13, r12, [rbp + 8 * rcx + 16]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 16]
  mov [rbx + 8 * rcx + 16], r12
  mulx r10, r14, [rbp + 8 * rcx + 24]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 24]
  mov [rbx + 8 * rcx + 24], r14
  mulx r13, r12, [rbp + 8 * rcx + 32]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 32]
  mov [rbx + 8 * rcx + 32], r12
  mulx r10, r14, [rbp + 8 * rcx + 40]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 40]
  mov [rbx + 8 * rcx + 40], r14
  mulx r13, r12, [rbp + 8 * rcx + 48]
  adcx r12, r10
  adox r12, [rbx + 8 * rcx + 48]
  mov [rbx + 8 * rcx + 48], r12
  mulx r10, r14, [rbp + 8 * rcx + 56]
  adcx r14, r13
  adox r14, [rbx + 8 * rcx + 56]
  mov [rbx + 8 * rcx + 56], r14
  lea rcx, [rcx + 8]
  jrcxz .Lsqr_reduce_words_done
  jmp .Lsqr_reduce_words
.Lsqr_reduce_words_done:
  mov r14, [rbx]
  adcx r14, r10
  adox r14, r15
  mov [rbx], r14
  mov r15, rax
  adcx r15, rax
  adox r15, rax
  lea rbx, [rbx + 8]
  lea rdi, [rdi - 1]
  mov rcx, rdi
  jrcxz .Lsqr_reduce_done
  jmp .Lsqr_reduce
.Lsqr_reduce_done:

  // rp = t - N with t = w[num..2num - 1] (rbx past it) and carry word r15,
  // then t back wherever that borrowed past the carry word.
  mov rdi, [rsp + 16]
  lea rdi, [rdi + 8 * r8]
  mov rcx, r8
  neg rcx
  clc
.Lsqr_subtract:
  mov r14, [rbx + 8 * rcx]
  sbb r14, [rbp + 8 * rcx]
  mov [rdi + 8 * rcx], r14
  lea rcx, [rcx + 1]
  jrcxz .Lsqr_subtract_done
  jmp .Lsqr_subtract
.Lsqr_subtract_done:
  mov r14, r15
  sbb r14, rax
  mov rcx, r8
  neg rcx
.Lsqr_select:
  mov r12, [rbx + 8 * rcx]
  mov r13, [rdi + 8 * rcx]
  xor r12, r13
  and r12, r14
  xor r12, r13
  mov [rdi + 8 * rcx], r12
  lea rcx, [rcx + 1]
  jrcxz .Lsqr_select_done
  jmp .Lsqr_select
.Lsqr_select_done:

  add rsp, 24
  .cfi_adjust_cfa_offset -24
  xor edx, edx
  xor r10d, r10d
  xor r11d, r11d
  xor r12d, r12d
  xor r13d, r13d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_sqr_mulx_kernel

.section .note.GNU-stack, "", @progbits
