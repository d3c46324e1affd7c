// P-384 field arithmetic on six 64-bit words (the same bytes as twelve
// 32-bit limbs), Montgomery form with R = 2^384.
//
// void p384_field_mul_mont(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
// void p384_field_sqr_mont(uint64_t res[6], const uint64_t a[6]);
// void p384_field_add(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
// void p384_field_sub(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
//
// Inputs are fully reduced and so are the results; every kernel reads all
// of its input words before it stores one, so res may alias an input. The
// product and the square read the capability record on every call and
// take their MULX/ADCX/ADOX bodies when word 2 has BMI2 (bit 8) and ADX (bit 19). No
// branch or address depends on operand values: the final reductions go
// through conditional moves or masks.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix

.section .rodata
.p2align 4
.Lp384:
  .quad 0x00000000ffffffff, 0xffffffff00000000, 0xfffffffffffffffe
  .quad 0xffffffffffffffff, 0xffffffffffffffff, 0xffffffffffffffff

.text

// ---- Product: one row of a * b[i] and one reduction step per word of b ----
//
// rsi = a, rbx = b, the running sum in a0..a6 (a6 small) and a7 = 0; after
// the row the sum is a1..a7 and a0 is zero. -p^-1 mod 2^64 = 2^32 + 1, so
// the reduction multiplier is a0 + (a0 << 32).

.macro ROW_PLAIN i, a0, a1, a2, a3, a4, a5, a6, a7
  mov rcx, [rbx + 8 * \i]
  mov rax, [rsi]
  mul rcx
  add \a0, rax
  adc rdx, 0
  mov rbp, rdx
  MULADD_PLAIN_AT [rsi + 8], \a1
  MULADD_PLAIN_AT [rsi + 16], \a2
  MULADD_PLAIN_AT [rsi + 24], \a3
  MULADD_PLAIN_AT [rsi + 32], \a4
  MULADD_PLAIN_AT [rsi + 40], \a5
  mov \a7, 0
  add \a6, rbp
  adc \a7, 0
  mov rcx, \a0
  shl rcx, 32
  add rcx, \a0
  mov rax, [rip + .Lp384]
  mul rcx
  add \a0, rax
  adc rdx, 0
  mov rbp, rdx
  MULADD_PLAIN_AT [rip + .Lp384 + 8], \a1
  MULADD_PLAIN_AT [rip + .Lp384 + 16], \a2
  // Words 3 to 5 of p are equal: one product serves all three.
  mov rax, [rip + .Lp384 + 24]
  mul rcx
  mov rcx, rdx
  ADD_PRODUCT_PLAIN \a3
  ADD_PRODUCT_PLAIN \a4
  ADD_PRODUCT_PLAIN \a5
  add \a6, rbp
  adc \a7, 0
.endm

// acc += rax + rbp (low half and carry), the high half rcx plus the
// carries into rbp.
.macro ADD_PRODUCT_PLAIN acc
  mov rdx, rcx
  add \acc, rax
  adc rdx, 0
  add \acc, rbp
  adc rdx, 0
  mov rbp, rdx
.endm

// acc += rcx * word + rbp, the high half into rbp.
.macro MULADD_PLAIN_AT word, acc
  mov rax, \word
  mul rcx
  add rax, rbp
  adc rdx, 0
  add \acc, rax
  adc rdx, 0
  mov rbp, rdx
.endm

// Two carry chains: low halves through CF, high halves through OF; rax
// stays zero.
.macro ROW_MULX i, a0, a1, a2, a3, a4, a5, a6, a7
  mov rdx, [rbx + 8 * \i]
  xor eax, eax
  mov \a7, rax
  mulx rbp, rcx, [rsi]
  adcx \a0, rcx
  adox \a1, rbp
  mulx rbp, rcx, [rsi + 8]
  adcx \a1, rcx
  adox \a2, rbp
  mulx rbp, rcx, [rsi + 16]
  adcx \a2, rcx
  adox \a3, rbp
  mulx rbp, rcx, [rsi + 24]
  adcx \a3, rcx
  adox \a4, rbp
  mulx rbp, rcx, [rsi + 32]
  adcx \a4, rcx
  adox \a5, rbp
  mulx rbp, rcx, [rsi + 40]
  adcx \a5, rcx
  adox \a6, rbp
  adox \a7, rax
  adcx \a6, rax
  adcx \a7, rax
  mov rdx, \a0
  shl rdx, 32
  add rdx, \a0
  xor eax, eax
  mulx rbp, rcx, [rip + .Lp384]
  adcx \a0, rcx
  adox \a1, rbp
  mulx rbp, rcx, [rip + .Lp384 + 8]
  adcx \a1, rcx
  adox \a2, rbp
  mulx rbp, rcx, [rip + .Lp384 + 16]
  adcx \a2, rcx
  adox \a3, rbp
  mulx rbp, rcx, [rip + .Lp384 + 24]
  adcx \a3, rcx
  adox \a4, rbp
  adcx \a4, rcx
  adox \a5, rbp
  adcx \a5, rcx
  adox \a6, rbp
  adox \a7, rax
  adcx \a6, rax
  adcx \a7, rax
.endm

// a0..a5 plus the top word a6 (0 or 1), below 2p: subtracts p unless that
// borrows and stores the six words at rdi. Clobbers rax, rbx, rcx, rdx,
// rbp and rsi.
.macro FINAL_STORE a0, a1, a2, a3, a4, a5, a6
  mov rax, \a0
  sub rax, [rip + .Lp384]
  mov rdx, \a1
  sbb rdx, [rip + .Lp384 + 8]
  mov rcx, \a2
  sbb rcx, [rip + .Lp384 + 16]
  mov rbp, \a3
  sbb rbp, [rip + .Lp384 + 24]
  mov rsi, \a4
  sbb rsi, [rip + .Lp384 + 32]
  mov rbx, \a5
  sbb rbx, [rip + .Lp384 + 40]
  sbb \a6, 0
  cmovnc \a0, rax
  cmovnc \a1, rdx
  cmovnc \a2, rcx
  cmovnc \a3, rbp
  cmovnc \a4, rsi
  cmovnc \a5, rbx
  mov [rdi], \a0
  mov [rdi + 8], \a1
  mov [rdi + 16], \a2
  mov [rdi + 24], \a3
  mov [rdi + 32], \a4
  mov [rdi + 40], \a5
.endm

.macro MONT_BODY row
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  xor r12d, r12d
  xor r13d, r13d
  xor r14d, r14d
  \row 0, r8, r9, r10, r11, r12, r13, r14, r15
  \row 1, r9, r10, r11, r12, r13, r14, r15, r8
  \row 2, r10, r11, r12, r13, r14, r15, r8, r9
  \row 3, r11, r12, r13, r14, r15, r8, r9, r10
  \row 4, r12, r13, r14, r15, r8, r9, r10, r11
  \row 5, r13, r14, r15, r8, r9, r10, r11, r12
  FINAL_STORE r14, r15, r8, r9, r10, r11, r12
.endm

// ---- Squaring: fifteen cross products once, doubled, plus six squares ----
//
// The product t0..t11 lives in rdi, rbx, rbp, rcx, r8 to r15; the low half
// is reduced in place and the high half added. The entry saved res and a
// at [rsp + 8] and [rsp].

// The cross products t1..t10 with MULX; rdi and r15 (t0 and t11, still
// free) take the halves of rows 1 to 3, and rax is their zero.
.macro CROSS_MULX
  mov rdx, [rsi]
  mulx rbp, rbx, [rsi + 8]
  mulx rcx, rax, [rsi + 16]
  add rbp, rax
  mulx r8, rax, [rsi + 24]
  adc rcx, rax
  mulx r9, rax, [rsi + 32]
  adc r8, rax
  mulx r10, rax, [rsi + 40]
  adc r9, rax
  adc r10, 0
  // a1 * a2..a5 into t3..t7
  mov rdx, [rsi + 8]
  xor eax, eax
  mulx r15, rdi, [rsi + 16]
  adcx rcx, rdi
  adox r8, r15
  mulx r15, rdi, [rsi + 24]
  adcx r8, rdi
  adox r9, r15
  mulx r15, rdi, [rsi + 32]
  adcx r9, rdi
  adox r10, r15
  mulx r11, rdi, [rsi + 40]
  adcx r10, rdi
  adox r11, rax
  adcx r11, rax
  // a2 * a3..a5 into t5..t8
  mov rdx, [rsi + 16]
  xor eax, eax
  mulx r15, rdi, [rsi + 24]
  adcx r9, rdi
  adox r10, r15
  mulx r15, rdi, [rsi + 32]
  adcx r10, rdi
  adox r11, r15
  mulx r12, rdi, [rsi + 40]
  adcx r11, rdi
  adox r12, rax
  adcx r12, rax
  // a3 * a4, a5 into t7..t9
  mov rdx, [rsi + 24]
  xor eax, eax
  mulx r15, rdi, [rsi + 32]
  adcx r11, rdi
  adox r12, r15
  mulx r13, rdi, [rsi + 40]
  adcx r12, rdi
  adox r13, rax
  adcx r13, rax
  // a4 * a5 into t9, t10
  mov rdx, [rsi + 32]
  mulx r14, rdi, [rsi + 40]
  add r13, rdi
  adc r14, 0
.endm

// acc += [rsi + 8 * j] * [rsi + 8 * i] + r15, the high half into r15.
.macro XTERM_PLAIN i, j, acc
  mov rax, [rsi + 8 * \j]
  mul qword ptr [rsi + 8 * \i]
  add rax, r15
  adc rdx, 0
  add \acc, rax
  adc rdx, 0
  mov r15, rdx
.endm

.macro CROSS_PLAIN
  // a0 * a1..a5 into t1..t6
  mov rax, [rsi + 8]
  mul qword ptr [rsi]
  mov rbx, rax
  mov rbp, rdx
  mov rax, [rsi + 16]
  mul qword ptr [rsi]
  add rbp, rax
  adc rdx, 0
  mov rcx, rdx
  mov rax, [rsi + 24]
  mul qword ptr [rsi]
  add rcx, rax
  adc rdx, 0
  mov r8, rdx
  mov rax, [rsi + 32]
  mul qword ptr [rsi]
  add r8, rax
  adc rdx, 0
  mov r9, rdx
  mov rax, [rsi + 40]
  mul qword ptr [rsi]
  add r9, rax
  adc rdx, 0
  mov r10, rdx
  // a1 * a2..a5 into t3..t7
  xor r15d, r15d
  XTERM_PLAIN 1, 2, rcx
  XTERM_PLAIN 1, 3, r8
  XTERM_PLAIN 1, 4, r9
  XTERM_PLAIN 1, 5, r10
  mov r11, r15
  // a2 * a3..a5 into t5..t8
  xor r15d, r15d
  XTERM_PLAIN 2, 3, r9
  XTERM_PLAIN 2, 4, r10
  XTERM_PLAIN 2, 5, r11
  mov r12, r15
  // a3 * a4, a5 into t7..t9
  xor r15d, r15d
  XTERM_PLAIN 3, 4, r11
  XTERM_PLAIN 3, 5, r12
  mov r13, r15
  // a4 * a5 into t9, t10
  mov rax, [rsi + 40]
  mul qword ptr [rsi + 32]
  add r13, rax
  adc rdx, 0
  mov r14, rdx
.endm

// t1..t10 doubled into t1..t11.
.macro DOUBLE_CROSS
  xor r15d, r15d
  add rbx, rbx
  adc rbp, rbp
  adc rcx, rcx
  adc r8, r8
  adc r9, r9
  adc r10, r10
  adc r11, r11
  adc r12, r12
  adc r13, r13
  adc r14, r14
  adc r15, r15
.endm

// The squares: MULX leaves the flags alone, so one carry chain runs
// through all twelve words.
.macro SQUARES_MULX
  mov rdx, [rsi]
  mulx rdx, rdi, rdx
  add rbx, rdx
  mov rdx, [rsi + 8]
  mulx rdx, rax, rdx
  adc rbp, rax
  adc rcx, rdx
  mov rdx, [rsi + 16]
  mulx rdx, rax, rdx
  adc r8, rax
  adc r9, rdx
  mov rdx, [rsi + 24]
  mulx rdx, rax, rdx
  adc r10, rax
  adc r11, rdx
  mov rdx, [rsi + 32]
  mulx rdx, rax, rdx
  adc r12, rax
  adc r13, rdx
  mov rdx, [rsi + 40]
  mulx rdx, rax, rdx
  adc r14, rax
  adc r15, rdx
.endm

// MUL clobbers the flags: each square's high half carries in rsi, and a
// is read through its saved pointer.
.macro SQUARE_PLAIN i, lo, hi
  mov rax, [rsp]
  mov rax, [rax + 8 * \i]
  mul rax
  add \lo, rsi
  adc \hi, rax
  adc rdx, 0
  mov rsi, rdx
.endm

.macro SQUARES_PLAIN
  mov rax, [rsi]
  mul rax
  mov rdi, rax
  mov rsi, rdx
  SQUARE_PLAIN 1, rbx, rbp
  SQUARE_PLAIN 2, rcx, r8
  SQUARE_PLAIN 3, r9, r10
  SQUARE_PLAIN 4, r11, r12
  mov rax, [rsp]
  mov rax, [rax + 40]
  mul rax
  add r13, rsi
  adc r14, rax
  adc r15, rdx
.endm

// One reduction step on the window w0..w5 of the low half: m = w0 (2^32 +
// 1) clears w0, which then takes the window's new top word. Words 3 to 5
// of p are equal, so one product serves them. The window stays below
// 2^384.
.macro REDUCE6_MULX w0, w1, w2, w3, w4, w5
  mov rdx, \w0
  shl rdx, 32
  add rdx, \w0
  xor eax, eax
  mulx rsi, rax, [rip + .Lp384]
  adcx \w0, rax
  adox \w1, rsi
  mulx rsi, rax, [rip + .Lp384 + 8]
  adcx \w1, rax
  adox \w2, rsi
  mulx rsi, rax, [rip + .Lp384 + 16]
  adcx \w2, rax
  adox \w3, rsi
  mulx rsi, rax, [rip + .Lp384 + 24]
  adcx \w3, rax
  adox \w4, rsi
  adcx \w4, rax
  adox \w5, rsi
  adcx \w5, rax
  adox rsi, \w0
  adcx rsi, \w0
  mov \w0, rsi
.endm

// The same with MUL: m waits in the red zone, the carry in rsi.
.macro REDUCE6_PLAIN w0, w1, w2, w3, w4, w5
  mov rax, \w0
  shl rax, 32
  add rax, \w0
  mov [rsp - 8], rax
  mov rax, [rip + .Lp384]
  mul qword ptr [rsp - 8]
  add \w0, rax
  adc rdx, 0
  mov rsi, rdx
  REDUCE6_TERM_PLAIN 8, \w1
  REDUCE6_TERM_PLAIN 16, \w2
  mov rax, [rip + .Lp384 + 24]
  mul qword ptr [rsp - 8]
  REDUCE6_SHARED_PLAIN \w3
  REDUCE6_SHARED_PLAIN \w4
  REDUCE6_SHARED_PLAIN \w5
  mov \w0, rsi
.endm

.macro REDUCE6_TERM_PLAIN off, acc
  mov rax, [rip + .Lp384 + \off]
  mul qword ptr [rsp - 8]
  add rax, rsi
  adc rdx, 0
  add \acc, rax
  adc rdx, 0
  mov rsi, rdx
.endm

// acc += rax + rsi; rsi = rdx plus the carries (rax and rdx are kept).
.macro REDUCE6_SHARED_PLAIN acc
  add \acc, rsi
  mov rsi, rdx
  adc rsi, 0
  add \acc, rax
  adc rsi, 0
.endm

// Reduces the low half (in w0..w5, the registers rdi, rbx, rbp, rcx, r8
// and r9 in some order), adds the high half r10..r15 and stores the result,
// less p unless that borrows, at the saved res.
.macro SQR_TAIL reduce6, w0=rdi, w1=rbx, w2=rbp, w3=rcx, w4=r8, w5=r9
  \reduce6 \w0, \w1, \w2, \w3, \w4, \w5
  \reduce6 \w1, \w2, \w3, \w4, \w5, \w0
  \reduce6 \w2, \w3, \w4, \w5, \w0, \w1
  \reduce6 \w3, \w4, \w5, \w0, \w1, \w2
  \reduce6 \w4, \w5, \w0, \w1, \w2, \w3
  \reduce6 \w5, \w0, \w1, \w2, \w3, \w4
  xor eax, eax
  add r10, \w0
  adc r11, \w1
  adc r12, \w2
  adc r13, \w3
  adc r14, \w4
  adc r15, \w5
  adc rax, 0
  mov rdi, r10
  sub rdi, [rip + .Lp384]
  mov rbx, r11
  sbb rbx, [rip + .Lp384 + 8]
  mov rbp, r12
  sbb rbp, [rip + .Lp384 + 16]
  mov rcx, r13
  sbb rcx, [rip + .Lp384 + 24]
  mov r8, r14
  sbb r8, [rip + .Lp384 + 32]
  mov r9, r15
  sbb r9, [rip + .Lp384 + 40]
  sbb rax, 0
  cmovnc r10, rdi
  cmovnc r11, rbx
  cmovnc r12, rbp
  cmovnc r13, rcx
  cmovnc r14, r8
  cmovnc r15, r9
  mov rdi, [rsp + 8]
  mov [rdi], r10
  mov [rdi + 8], r11
  mov [rdi + 16], r12
  mov [rdi + 24], r13
  mov [rdi + 32], r14
  mov [rdi + 40], r15
.endm

// ---- Product with MULX: the twelve-word product, then the squaring's tail ----
//
// The entry saved res and b at [rsp + 8] and [rsp]. t0 waits in the red
// zone; t1..t11 live in rbx, rcx, rdi, r8 to r15.

// Row i >= 1: t(i)..t(i+6) += a * b[i], t(i+6) new; rax and rbp take the
// halves.
.macro PROW_MULX i, c0, c1, c2, c3, c4, c5, c6
  mov rdx, [rsp]
  mov rdx, [rdx + 8 * \i]
  xor eax, eax
  mulx rbp, rax, [rsi]
  adcx \c0, rax
  adox \c1, rbp
  mulx rbp, rax, [rsi + 8]
  adcx \c1, rax
  adox \c2, rbp
  mulx rbp, rax, [rsi + 16]
  adcx \c2, rax
  adox \c3, rbp
  mulx rbp, rax, [rsi + 24]
  adcx \c3, rax
  adox \c4, rbp
  mulx rbp, rax, [rsi + 32]
  adcx \c4, rax
  adox \c5, rbp
  mulx \c6, rax, [rsi + 40]
  adcx \c5, rax
  mov ebp, 0
  adox \c6, rbp
  adcx \c6, rbp
.endm

.macro PRODUCT_MULX
  mov rdx, [rsp]
  mov rdx, [rdx]
  mulx rbx, rax, [rsi]
  mov [rsp - 8], rax
  mulx rcx, rax, [rsi + 8]
  add rbx, rax
  mulx rdi, rax, [rsi + 16]
  adc rcx, rax
  mulx r8, rax, [rsi + 24]
  adc rdi, rax
  mulx r9, rax, [rsi + 32]
  adc r8, rax
  mulx r10, rax, [rsi + 40]
  adc r9, rax
  adc r10, 0
  PROW_MULX 1, rbx, rcx, rdi, r8, r9, r10, r11
  PROW_MULX 2, rcx, rdi, r8, r9, r10, r11, r12
  PROW_MULX 3, rdi, r8, r9, r10, r11, r12, r13
  PROW_MULX 4, r8, r9, r10, r11, r12, r13, r14
  PROW_MULX 5, r9, r10, r11, r12, r13, r14, r15
  mov rbp, [rsp - 8]
.endm

// ---- Entry points ----

GLOBAL_FN p384_field_mul_mont
  .cfi_startproc
  PUSH_CALLEE_SAVED
  PUSH_REG rdi, -64
  PUSH_REG rdx, -72
  mov rbx, rdx
  mov eax, dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8]
  and eax, 0x80100
  cmp eax, 0x80100
  jne 1f
  PRODUCT_MULX
  SQR_TAIL REDUCE6_MULX, rbp, rbx, rcx, rdi, r8, r9
  jmp 2f
1:
  MONT_BODY ROW_PLAIN
2:
  POP_REG rdx
  POP_REG rdi
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p384_field_mul_mont

// a^2 R^-1; the bodies find res and a on the stack.
GLOBAL_FN p384_field_sqr_mont
  .cfi_startproc
  PUSH_CALLEE_SAVED
  PUSH_REG rdi, -64
  PUSH_REG rsi, -72
  mov eax, dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8]
  and eax, 0x80100
  cmp eax, 0x80100
  jne 1f
  CROSS_MULX
  DOUBLE_CROSS
  SQUARES_MULX
  SQR_TAIL REDUCE6_MULX
  jmp 2f
1:
  CROSS_PLAIN
  DOUBLE_CROSS
  SQUARES_PLAIN
  SQR_TAIL REDUCE6_PLAIN
2:
  POP_REG rsi
  POP_REG rdi
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p384_field_sqr_mont

// The sum or difference sits in R8 to R11, RAX and RCX, and RSI is all
// ones where p must go back in, else zero: adds p AND RSI and stores the
// six words at [RDI]. p's words 0 and 1 go through the mask in RDX and RDI
// (RDI saved), word 2 is twice the mask, words 3 to 5 the mask itself. No
// callee-saved register is touched and nothing but the pointer RDI reaches
// the stack.
.macro ADD_P_MASKED_STORE
  push rdi
  .cfi_adjust_cfa_offset 8
  mov edx, esi
  mov rdi, rdx
  xor rdi, rsi
  add r8, rdx
  adc r9, rdi
  lea rdx, [rsi + rsi]
  adc r10, rdx
  adc r11, rsi
  adc rax, rsi
  adc rcx, rsi
  pop rdi
  .cfi_adjust_cfa_offset -8
  mov [rdi], r8
  mov [rdi + 8], r9
  mov [rdi + 16], r10
  mov [rdi + 24], r11
  mov [rdi + 32], rax
  mov [rdi + 40], rcx
  xor edx, edx
  xor esi, esi
.endm

.macro LOAD_A6
  mov r8, [rsi]
  mov r9, [rsi + 8]
  mov r10, [rsi + 16]
  mov r11, [rsi + 24]
  mov rax, [rsi + 32]
  mov rcx, [rsi + 40]
.endm

// a + b (385 bits, below 2p) less p; the carry out of a + b less the
// borrow of that subtraction is 0 or -1, and -1 (the sum was below p) puts
// p back.
GLOBAL_FN p384_field_add
  .cfi_startproc
  LOAD_A6
  xor esi, esi
  add r8, [rdx]
  adc r9, [rdx + 8]
  adc r10, [rdx + 16]
  adc r11, [rdx + 24]
  adc rax, [rdx + 32]
  adc rcx, [rdx + 40]
  adc rsi, 0
  sub r8, [rip + .Lp384]
  sbb r9, [rip + .Lp384 + 8]
  sbb r10, -2
  sbb r11, -1
  sbb rax, -1
  sbb rcx, -1
  sbb rsi, 0
  ADD_P_MASKED_STORE
  ret
  .cfi_endproc
END_FN p384_field_add

// a - b, and p back in when that borrows.
GLOBAL_FN p384_field_sub
  .cfi_startproc
  LOAD_A6
  sub r8, [rdx]
  sbb r9, [rdx + 8]
  sbb r10, [rdx + 16]
  sbb r11, [rdx + 24]
  sbb rax, [rdx + 32]
  sbb rcx, [rdx + 40]
  sbb rsi, rsi
  ADD_P_MASKED_STORE
  ret
  .cfi_endproc
END_FN p384_field_sub

.section .note.GNU-stack, "", @progbits
