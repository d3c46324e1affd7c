// GF(2^255 - 19) in four 64-bit words, for the X25519 ladder and the
// Edwards group.
//
// void x25519_fe64_mul(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
// void x25519_fe64_sqr_times(uint64_t r[4], const uint64_t a[4], uint64_t n);  // n >= 1
// void x25519_fe64_add(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
// void x25519_fe64_sub(uint64_t r[4], const uint64_t a[4], const uint64_t b[4]);
// void x25519_fe64_mul121666(uint64_t r[4], const uint64_t a[4]);
// void x25519_fe64_ladder_step(uint64_t s[56], uint64_t swap);
// void x25519_ge64_dbl(uint64_t r[16], const uint64_t p[12]);
// void x25519_ge64_madd(uint64_t r[16], const uint64_t p[16], const uint64_t q[12]);
// void x25519_ge64_add(uint64_t r[16], const uint64_t p[16], const uint64_t q[16]);
// void x25519_ge64_to_p2(uint64_t r[12], const uint64_t p[16]);
// void x25519_ge64_to_p3(uint64_t r[16], const uint64_t p[16]);
//
// Operands are any values below 2^256 and so are the results: they are
// congruent to the true value mod p but not reduced (2^256 = 38 mod p folds
// every carry back in). Every field kernel reads all of its input words
// before it stores one, so r may alias an input. The multiply and square bodies are
// MULX/ADCX/ADOX when word 2 of the capability record has BMI2 (bit 8) and
// ADX (bit 19), MUL/ADC otherwise; the record is read on every call. No
// branch or address depends on operand values.
//
// The ladder step's words (four per value): x1 at 0, x2 at 4, z2 at 8, x3 at
// 12, z3 at 16; 20 to 55 are its temporaries, which the caller wipes. The
// point kernels wipe their own.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix

.text

// Bodies as macros over three address expressions: r = a op b. They
// clobber rax, rcx, rdx, rbp and r8..r15, and read every input word before
// they store one.

// ---- Reduction: r8..r15 (512 bits) to r8..r11 (below 2^256), stored ----

.macro REDUCE_MULX r
  mov edx, 38
  xor ecx, ecx
  mulx rbp, rax, r12
  adcx r8, rax
  adox r9, rbp
  mulx rbp, rax, r13
  adcx r9, rax
  adox r10, rbp
  mulx rbp, rax, r14
  adcx r10, rax
  adox r11, rbp
  mulx r12, rax, r15
  adcx r11, rax
  adox r12, rcx
  adcx r12, rcx
  imul r12, r12, 38
  FOLD_AND_STORE \r, r12
.endm

.macro REDUCE_PLAIN r
  mov ecx, 38
  mov rax, r12
  mul rcx
  add r8, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, r13
  mul rcx
  add r9, rbp
  adc rdx, 0
  add r9, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, r14
  mul rcx
  add r10, rbp
  adc rdx, 0
  add r10, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, r15
  mul rcx
  add r11, rbp
  adc rdx, 0
  add r11, rax
  adc rdx, 0
  imul rdx, rdx, 38
  FOLD_AND_STORE \r, rdx
.endm

// r8..r11 += \c (below 2^64 - 38); a carry out comes back as 38, which
// cannot carry again: the words it lands on wrapped to below 38.
.macro FOLD_AND_STORE r, c
  add r8, \c
  adc r9, 0
  adc r10, 0
  adc r11, 0
  sbb rax, rax
  and eax, 38
  add r8, rax
  FE_STORE \r
.endm

.macro FE_STORE r
  mov [\r], r8
  mov [\r + 8], r9
  mov [\r + 16], r10
  mov [\r + 24], r11
.endm

// ---- Products, one row of a * b[i] at a time ----

// Rows 1..3: low halves on the CF chain, high halves on the OF chain.
.macro ROW_MULX a, bi, t0, t1, t2, t3, t4
  mov rdx, \bi
  xor ecx, ecx
  mulx rbp, rax, [\a]
  adcx \t0, rax
  adox \t1, rbp
  mulx rbp, rax, [\a + 8]
  adcx \t1, rax
  adox \t2, rbp
  mulx rbp, rax, [\a + 16]
  adcx \t2, rax
  adox \t3, rbp
  mulx \t4, rax, [\a + 24]
  adcx \t3, rax
  adox \t4, rcx
  adcx \t4, rcx
.endm

.macro MUL_MULX r, a, b
  mov rdx, [\b]
  mulx r9, r8, [\a]
  mulx r10, rax, [\a + 8]
  add r9, rax
  mulx r11, rax, [\a + 16]
  adc r10, rax
  mulx r12, rax, [\a + 24]
  adc r11, rax
  adc r12, 0
  ROW_MULX \a, [\b + 8], r9, r10, r11, r12, r13
  ROW_MULX \a, [\b + 16], r10, r11, r12, r13, r14
  ROW_MULX \a, [\b + 24], r11, r12, r13, r14, r15
  REDUCE_MULX \r
.endm

// t0..t4 += a * b[i], t4 starting fresh.
.macro ROW_PLAIN a, bi, t0, t1, t2, t3, t4
  mov rcx, \bi
  mov rax, [\a]
  mul rcx
  add \t0, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [\a + 8]
  mul rcx
  add \t1, rbp
  adc rdx, 0
  add \t1, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [\a + 16]
  mul rcx
  add \t2, rbp
  adc rdx, 0
  add \t2, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [\a + 24]
  mul rcx
  add \t3, rbp
  adc rdx, 0
  add \t3, rax
  adc rdx, 0
  mov \t4, rdx
.endm

.macro MUL_PLAIN r, a, b
  mov rcx, [\b]
  mov rax, [\a]
  mul rcx
  mov r8, rax
  mov r9, rdx
  mov rax, [\a + 8]
  mul rcx
  add r9, rax
  adc rdx, 0
  mov r10, rdx
  mov rax, [\a + 16]
  mul rcx
  add r10, rax
  adc rdx, 0
  mov r11, rdx
  mov rax, [\a + 24]
  mul rcx
  add r11, rax
  adc rdx, 0
  mov r12, rdx
  ROW_PLAIN \a, [\b + 8], r9, r10, r11, r12, r13
  ROW_PLAIN \a, [\b + 16], r10, r11, r12, r13, r14
  ROW_PLAIN \a, [\b + 24], r11, r12, r13, r14, r15
  REDUCE_PLAIN \r
.endm

// ---- Squares: the six cross products once, then doubled on the CF chain
// while the diagonal goes in on the OF chain ----

.macro SQR_MULX r, a
  mov rdx, [\a]
  mulx r10, r9, [\a + 8]
  mulx r11, rax, [\a + 16]
  add r10, rax
  mulx r12, rax, [\a + 24]
  adc r11, rax
  adc r12, 0
  mov rdx, [\a + 8]
  mulx rbp, rax, [\a + 16]
  mulx r13, rcx, [\a + 24]
  add r11, rax
  adc r12, rbp
  adc r13, 0
  add r12, rcx
  adc r13, 0
  mov rdx, [\a + 16]
  mulx r14, rax, [\a + 24]
  add r13, rax
  adc r14, 0
  xor r15d, r15d
  mov rdx, [\a]
  mulx rax, r8, rdx
  adcx r9, r9
  adox r9, rax
  mov rdx, [\a + 8]
  mulx rcx, rax, rdx
  adcx r10, r10
  adox r10, rax
  adcx r11, r11
  adox r11, rcx
  mov rdx, [\a + 16]
  mulx rcx, rax, rdx
  adcx r12, r12
  adox r12, rax
  adcx r13, r13
  adox r13, rcx
  mov rdx, [\a + 24]
  mulx rcx, rax, rdx
  adcx r14, r14
  adox r14, rax
  adcx r15, r15
  adox r15, rcx
  REDUCE_MULX \r
.endm

.macro SQR_PLAIN r, a
  MUL_PLAIN \r, \a, \a
.endm

// ---- Sums, differences and the curve constant (no products to choose) ----

// A carry out of the top word is 2^256 = 38: added back, it can carry once
// more only onto words that wrapped, where the second 38 cannot carry.
.macro FE_ADD r, a, b
  mov r8, [\a]
  add r8, [\b]
  mov r9, [\a + 8]
  adc r9, [\b + 8]
  mov r10, [\a + 16]
  adc r10, [\b + 16]
  mov r11, [\a + 24]
  adc r11, [\b + 24]
  sbb rax, rax
  and eax, 38
  FOLD_AND_STORE \r, rax
.endm

// A borrow out of the top word means 2^256 too much, that is 38.
.macro FE_SUB r, a, b
  mov r8, [\a]
  sub r8, [\b]
  mov r9, [\a + 8]
  sbb r9, [\b + 8]
  mov r10, [\a + 16]
  sbb r10, [\b + 16]
  mov r11, [\a + 24]
  sbb r11, [\b + 24]
  sbb rax, rax
  and eax, 38
  sub r8, rax
  sbb r9, 0
  sbb r10, 0
  sbb r11, 0
  sbb rax, rax
  and eax, 38
  sub r8, rax
  FE_STORE \r
.endm

.macro MUL121666 r, a
  mov ecx, 121666
  mov rax, [\a]
  mul rcx
  mov r8, rax
  mov r9, rdx
  mov rax, [\a + 8]
  mul rcx
  add r9, rax
  adc rdx, 0
  mov r10, rdx
  mov rax, [\a + 16]
  mul rcx
  add r10, rax
  adc rdx, 0
  mov r11, rdx
  mov rax, [\a + 24]
  mul rcx
  add r11, rax
  adc rdx, 0
  imul rdx, rdx, 38
  FOLD_AND_STORE \r, rdx
.endm

// ---- Entry points ----

// Sets ZF when word 2 of the capability record has both BMI2 and ADX.
.macro TEST_BMI2_ADX
  mov eax, dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8]
  and eax, 0x80100
  cmp eax, 0x80100
.endm

// rdi = r, rsi = a, rdx = b.
.macro BINARY_ENTRY name, body
GLOBAL_FN \name
  .cfi_startproc
  PUSH_CALLEE_SAVED
  \body rdi, rsi, rdx
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN \name
.endm

// MUL121666 reads no b.
.macro MUL121666_AB r, a, b
  MUL121666 \r, \a
.endm

BINARY_ENTRY x25519_fe64_add, FE_ADD
BINARY_ENTRY x25519_fe64_sub, FE_SUB
BINARY_ENTRY x25519_fe64_mul121666, MUL121666_AB

GLOBAL_FN x25519_fe64_mul
  .cfi_startproc
  PUSH_CALLEE_SAVED
  mov rbx, rdx
  TEST_BMI2_ADX
  jne 1f
  MUL_MULX rdi, rsi, rbx
  jmp 2f
1:
  MUL_PLAIN rdi, rsi, rbx
2:
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN x25519_fe64_mul

// n squarings; after the first the operand is the stored result.
GLOBAL_FN x25519_fe64_sqr_times
  .cfi_startproc
  PUSH_CALLEE_SAVED
  mov rbx, rdx
  TEST_BMI2_ADX
  jne 3f
1:
  SQR_MULX rdi, rsi
  mov rsi, rdi
  dec rbx
  jnz 1b
  jmp 4f
3:
  SQR_PLAIN rdi, rsi
  mov rsi, rdi
  dec rbx
  jnz 3b
4:
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN x25519_fe64_sqr_times

// Word \i of the state at rdi.
#define W(i) rdi+8*(i)

// x2, z2 = 2P and x3, z3 = P + Q from P = (x2 : z2), Q = (x3 : z3) and
// the difference x1.
.macro LADDER_STEP mul, sqr
  FE_SUB W(32), W(12), W(16)        // D = x3 - z3
  FE_SUB W(24), W(4), W(8)          // B = x2 - z2
  FE_ADD W(20), W(4), W(8)          // A = x2 + z2
  FE_ADD W(28), W(12), W(16)        // C = x3 + z3
  \mul W(36), W(32), W(20)          // DA
  \mul W(40), W(28), W(24)          // CB
  \sqr W(44), W(20)                 // AA
  \sqr W(48), W(24)                 // BB
  // Independent operations side by side from here on.
  FE_SUB W(20), W(44), W(48)        // E = AA - BB
  FE_ADD W(24), W(36), W(40)        // DA + CB
  FE_SUB W(28), W(36), W(40)        // DA - CB
  MUL121666 W(32), W(20)
  \mul W(4), W(44), W(48)           // x2 = AA BB
  \sqr W(12), W(24)                 // x3 = (DA + CB)^2
  \sqr W(28), W(28)
  FE_ADD W(32), W(32), W(48)        // BB + 121666 E
  \mul W(16), W(0), W(28)           // z3 = x1 (DA - CB)^2
  \mul W(8), W(20), W(32)           // z2 = E (BB + 121666 E)
.endm

// 16 bytes of (x2, z2) in \a and of (x3, z3) in \b trade places under the
// mask in xmm8, and go back to the state.
.macro CSWAP16 a, b, off
  movdqa xmm9, \a
  pxor xmm9, \b
  pand xmm9, xmm8
  pxor \a, xmm9
  pxor \b, xmm9
  movdqu [rdi + 32 + \off], \a
  movdqu [rdi + 96 + \off], \b
.endm

// (x2, z2) and (x3, z3) change places first when rsi is 1, under a mask.
GLOBAL_FN x25519_fe64_ladder_step
  .cfi_startproc
  neg rsi
  movq xmm8, rsi
  punpcklqdq xmm8, xmm8
  movdqu xmm0, [rdi + 32]
  movdqu xmm1, [rdi + 48]
  movdqu xmm2, [rdi + 64]
  movdqu xmm3, [rdi + 80]
  movdqu xmm4, [rdi + 96]
  movdqu xmm5, [rdi + 112]
  movdqu xmm6, [rdi + 128]
  movdqu xmm7, [rdi + 144]
  CSWAP16 xmm0, xmm4, 0
  CSWAP16 xmm1, xmm5, 16
  CSWAP16 xmm2, xmm6, 32
  CSWAP16 xmm3, xmm7, 48
  PUSH_CALLEE_SAVED
  TEST_BMI2_ADX
  jne 1f
  LADDER_STEP MUL_MULX, SQR_MULX
  jmp 2f
1:
  LADDER_STEP MUL_PLAIN, SQR_PLAIN
2:
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN x25519_fe64_ladder_step

// ---- Edwards points over the same field (ten-limb formulas) ----
//
// Words: a P2 point is X, Y, Z (0, 4, 8); P3 and P1P1 add T (12); a cached
// point is Y+X, Y-X, Z, 2dT; a precomputed one y+x, y-x, 2dxy. r may not
// alias an input. Temporaries sit at rsp.

// r (P1P1) = 2p, p (P2) at rsi.
.macro GE_DBL mul, sqr
  \sqr rsp, rsi                     // XX
  \sqr rsp+32, rsi+32               // YY
  \sqr rsp+64, rsi+64
  FE_ADD rsp+64, rsp+64, rsp+64     // B = 2 Z^2
  FE_ADD rdi+32, rsi, rsi+32
  \sqr rsp+96, rdi+32               // AA = (X + Y)^2
  FE_ADD rdi+32, rsp+32, rsp        // Y = YY + XX
  FE_SUB rdi+64, rsp+32, rsp        // Z = YY - XX
  FE_SUB rdi, rsp+96, rdi+32        // X = AA - Y
  FE_SUB rdi+96, rsp+64, rdi+64     // T = B - Z
.endm

// The shared tail of the additions: A = r.Z, B = r.Y, C = r.T, D at rsp.
.macro GE_ADD_TAIL
  FE_SUB rdi, rdi+64, rdi+32        // X = A - B
  FE_ADD rdi+32, rdi+64, rdi+32     // Y = A + B
  FE_ADD rdi+64, rsp, rdi+96        // Z = D + C
  FE_SUB rdi+96, rsp, rdi+96        // T = D - C
.endm

// r (P1P1) = p (P3, rsi) + q (precomputed, rbx).
.macro GE_MADD mul, sqr
  FE_ADD rdi, rsi+32, rsi
  FE_SUB rdi+32, rsi+32, rsi
  \mul rdi+64, rdi, rbx             // A = (Y + X)(y + x)
  \mul rdi+32, rdi+32, rbx+32       // B = (Y - X)(y - x)
  \mul rdi+96, rbx+64, rsi+96       // C = 2dxy T
  FE_ADD rsp, rsi+64, rsi+64        // D = 2Z
  GE_ADD_TAIL
.endm

// r (P1P1) = p (P3, rsi) + q (cached, rbx).
.macro GE_ADD mul, sqr
  FE_ADD rdi, rsi+32, rsi
  FE_SUB rdi+32, rsi+32, rsi
  \mul rdi+64, rdi, rbx
  \mul rdi+32, rdi+32, rbx+32
  \mul rdi+96, rbx+96, rsi+96
  \mul rsp, rsi+64, rbx+64
  FE_ADD rsp, rsp, rsp              // D = 2 Z Z'
  GE_ADD_TAIL
.endm

.macro GE_TO_P2 mul, sqr
  \mul rdi, rsi, rsi+96             // X T
  \mul rdi+32, rsi+32, rsi+64       // Y Z
  \mul rdi+64, rsi+64, rsi+96       // Z T
.endm

.macro GE_TO_P3 mul, sqr
  GE_TO_P2 \mul, \sqr
  \mul rdi+96, rsi, rsi+32          // X Y
.endm

// rdi = r, rsi = p, rdx = q; 128 bytes of temporaries, wiped on the way out.
.macro POINT_ENTRY name, body
GLOBAL_FN \name
  .cfi_startproc
  PUSH_CALLEE_SAVED
  sub rsp, 128
  .cfi_adjust_cfa_offset 128
  mov rbx, rdx
  TEST_BMI2_ADX
  jne 1f
  \body MUL_MULX, SQR_MULX
  jmp 2f
1:
  \body MUL_PLAIN, SQR_PLAIN
2:
  xor eax, eax
  .irp off, 0, 8, 16, 24, 32, 40, 48, 56, 64, 72, 80, 88, 96, 104, 112, 120
  mov [rsp + \off], rax
  .endr
  add rsp, 128
  .cfi_adjust_cfa_offset -128
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN \name
.endm

POINT_ENTRY x25519_ge64_dbl, GE_DBL
POINT_ENTRY x25519_ge64_madd, GE_MADD
POINT_ENTRY x25519_ge64_add, GE_ADD
POINT_ENTRY x25519_ge64_to_p2, GE_TO_P2
POINT_ENTRY x25519_ge64_to_p3, GE_TO_P3

.section .note.GNU-stack, "", @progbits
