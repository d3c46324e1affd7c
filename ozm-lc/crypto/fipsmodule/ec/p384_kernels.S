// P-384 field arithmetic on six 64-bit words (the same bytes as twelve
// 32-bit limbs), Montgomery form with R = 2^384.
//
// void p384_field_mul_mont(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
// void p384_field_add(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
// void p384_field_sub(uint64_t res[6], const uint64_t a[6], const uint64_t b[6]);
//
// Inputs are fully reduced and so are the results; every kernel reads all
// of its input words before it stores one, so res may alias an input. The
// product reads the capability record on every call and takes its
// MULX/ADCX/ADOX body when word 2 has BMI2 (bit 8) and ADX (bit 19). No
// branch or address depends on operand values: the final reductions go
// through conditional moves.

#include "ozm_lc/base.h"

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

.macro LOCAL_FN name
.type \name, @function
.p2align 4
\name:
.endm

LOCAL_FN .Lp384_mul_plain
  .cfi_startproc
  MONT_BODY ROW_PLAIN
  ret
  .cfi_endproc

LOCAL_FN .Lp384_mul_mulx
  .cfi_startproc
  MONT_BODY ROW_MULX
  ret
  .cfi_endproc

// ---- Entry points ----

.macro PUSH_REG reg, off
  push \reg
  .cfi_adjust_cfa_offset 8
  .cfi_offset \reg, \off
.endm

.macro POP_REG reg
  pop \reg
  .cfi_adjust_cfa_offset -8
  .cfi_restore \reg
.endm

.macro PUSH_CALLEE_SAVED
  PUSH_REG rbx, -16
  PUSH_REG rbp, -24
  PUSH_REG r12, -32
  PUSH_REG r13, -40
  PUSH_REG r14, -48
  PUSH_REG r15, -56
.endm

.macro POP_CALLEE_SAVED
  POP_REG r15
  POP_REG r14
  POP_REG r13
  POP_REG r12
  POP_REG rbp
  POP_REG rbx
.endm

.macro GLOBAL_FN name
.globl OZM_LC_ASM_NAME(\name)
.hidden OZM_LC_ASM_NAME(\name)
.type OZM_LC_ASM_NAME(\name), @function
.p2align 4
OZM_LC_ASM_NAME(\name):
.endm

.macro END_FN name
.size OZM_LC_ASM_NAME(\name), . - OZM_LC_ASM_NAME(\name)
.endm

GLOBAL_FN p384_field_mul_mont
  .cfi_startproc
  PUSH_CALLEE_SAVED
  mov rbx, rdx
  mov eax, dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8]
  and eax, 0x80100
  cmp eax, 0x80100
  jne 1f
  call .Lp384_mul_mulx
  jmp 2f
1:
  call .Lp384_mul_plain
2:
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p384_field_mul_mont

// rax = 0 or all ones: adds p & rax to r8..r13 and stores them at rdi.
// Clobbers rcx, rdx and rsi.
.macro ADD_MASKED_P_STORE
  mov rcx, rax
  shr rcx, 32
  mov rdx, rax
  shl rdx, 32
  mov rsi, rax
  and rsi, -2
  add r8, rcx
  adc r9, rdx
  adc r10, rsi
  adc r11, rax
  adc r12, rax
  adc r13, rax
  mov [rdi], r8
  mov [rdi + 8], r9
  mov [rdi + 16], r10
  mov [rdi + 24], r11
  mov [rdi + 32], r12
  mov [rdi + 40], r13
.endm

.macro LOAD_A
  mov r8, [rsi]
  mov r9, [rsi + 8]
  mov r10, [rsi + 16]
  mov r11, [rsi + 24]
  mov r12, [rsi + 32]
  mov r13, [rsi + 40]
.endm

// a + b - p, with p added back when the whole 385-bit difference borrows.
GLOBAL_FN p384_field_add
  .cfi_startproc
  PUSH_REG r12, -16
  PUSH_REG r13, -24
  LOAD_A
  xor eax, eax
  add r8, [rdx]
  adc r9, [rdx + 8]
  adc r10, [rdx + 16]
  adc r11, [rdx + 24]
  adc r12, [rdx + 32]
  adc r13, [rdx + 40]
  adc rax, 0
  sub r8, [rip + .Lp384]
  sbb r9, [rip + .Lp384 + 8]
  sbb r10, [rip + .Lp384 + 16]
  sbb r11, [rip + .Lp384 + 24]
  sbb r12, [rip + .Lp384 + 32]
  sbb r13, [rip + .Lp384 + 40]
  sbb rax, 0
  ADD_MASKED_P_STORE
  POP_REG r13
  POP_REG r12
  ret
  .cfi_endproc
END_FN p384_field_add

// a - b, with p added back when it borrows.
GLOBAL_FN p384_field_sub
  .cfi_startproc
  PUSH_REG r12, -16
  PUSH_REG r13, -24
  LOAD_A
  sub r8, [rdx]
  sbb r9, [rdx + 8]
  sbb r10, [rdx + 16]
  sbb r11, [rdx + 24]
  sbb r12, [rdx + 32]
  sbb r13, [rdx + 40]
  sbb rax, rax
  ADD_MASKED_P_STORE
  POP_REG r13
  POP_REG r12
  ret
  .cfi_endproc
END_FN p384_field_sub

.section .note.GNU-stack, "", @progbits
