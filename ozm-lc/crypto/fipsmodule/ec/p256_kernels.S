// P-256 field and scalar Montgomery arithmetic (R = 2^256) and the
// constant-time table reads of the P-256 method.
//
// void p256_field_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]);
// void p256_field_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4]);
// void p256_field_negate(BN_ULONG res[4], const BN_ULONG a[4]);
// void p256_scalar_mul_mont(BN_ULONG res[4], const BN_ULONG a[4], const BN_ULONG b[4]);
// void p256_scalar_sqr_mont(BN_ULONG res[4], const BN_ULONG a[4], uint64_t rep);
// void p256_point_double(P256Point *r, const P256Point *a);
// void p256_point_add_affine(P256Point *r, const P256Point *a, const P256PointAffine *b);
// uint64_t p256_point_add_body(P256Point *r, const P256Point *a, const P256Point *b);
// void p256_select_w5(P256Point *out, const P256Point table[16], uint32_t index);
// void p256_select_w7(P256PointAffine *out, const P256PointAffine row[64], uint32_t index);
//
// Inputs are fully reduced and so are the results. Every kernel reads all of
// its input words before it stores one, so res may alias an input. The
// multiply and square kernels read the capability record on every call and
// take their MULX/ADCX/ADOX body when word 2 has BMI2 (bit 8) and ADX (bit
// 19); the selects take their AVX2 body when word 2 has bit 5. No branch or
// address depends on operand values: final reductions and table reads go
// through masks and conditional moves.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix

.section .rodata
.p2align 5
.Lpoly:
  .quad 0xffffffffffffffff, 0x00000000ffffffff, 0x0000000000000000, 0xffffffff00000001
.Lord:
  .quad 0xf3b9cac2fc632551, 0xbce6faada7179e84, 0xffffffffffffffff, 0xffffffff00000000
.Lord_n0:
  .quad 0xccd1c8aaee00bc4f
.Lmont_one:
  .quad 0x0000000000000001, 0xffffffff00000000, 0xffffffffffffffff, 0x00000000fffffffe
.p2align 5
.Lones:
  .long 1, 1, 1, 1, 1, 1, 1, 1

.text

// ---- Accumulation of a * b[i] into a six-word window ----

// t0 = (t1..t5 + a * b[0]) for the first word: t0..t4 = a * b[0], t5 = 0.
.macro FIRST_PLAIN t0, t1, t2, t3, t4, t5
  mov rcx, [rbx]
  mov rax, rcx
  mul qword ptr [rsi]
  mov \t0, rax
  mov \t1, rdx
  mov rax, rcx
  mul qword ptr [rsi + 8]
  add \t1, rax
  adc rdx, 0
  mov \t2, rdx
  mov rax, rcx
  mul qword ptr [rsi + 16]
  add \t2, rax
  adc rdx, 0
  mov \t3, rdx
  mov rax, rcx
  mul qword ptr [rsi + 24]
  add \t3, rax
  adc rdx, 0
  mov \t4, rdx
  xor \t5\()d, \t5\()d
.endm

// t1..t5, t0 = t1..t5 + a * b[i]; t0 (the new top) starts at zero.
.macro MULADD_PLAIN i, t1, t2, t3, t4, t5, t0
  mov rcx, [rbx + 8 * \i]
  mov rax, rcx
  mul qword ptr [rsi]
  add \t1, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rsi + 8]
  add \t2, rbp
  adc rdx, 0
  add \t2, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rsi + 16]
  add \t3, rbp
  adc rdx, 0
  add \t3, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rsi + 24]
  add \t4, rbp
  adc rdx, 0
  add \t4, rax
  adc rdx, 0
  add \t5, rdx
  mov \t0\()d, 0
  adc \t0, 0
.endm

.macro FIRST_MULX t0, t1, t2, t3, t4, t5
  mov rdx, [rbx]
  mulx \t1, \t0, [rsi]
  mulx \t2, rax, [rsi + 8]
  add \t1, rax
  mulx \t3, rax, [rsi + 16]
  adc \t2, rax
  mulx \t4, rax, [rsi + 24]
  adc \t3, rax
  adc \t4, 0
  xor \t5\()d, \t5\()d
.endm

// Low halves on the CF chain, high halves on the OF chain.
.macro MULADD_MULX i, t1, t2, t3, t4, t5, t0
  mov rdx, [rbx + 8 * \i]
  xor ecx, ecx
  mov \t0, rcx
  mulx rbp, rax, [rsi]
  adcx \t1, rax
  adox \t2, rbp
  mulx rbp, rax, [rsi + 8]
  adcx \t2, rax
  adox \t3, rbp
  mulx rbp, rax, [rsi + 16]
  adcx \t3, rax
  adox \t4, rbp
  mulx rbp, rax, [rsi + 24]
  adcx \t4, rax
  adox \t5, rbp
  adcx \t5, rcx
  adox \t0, rcx
  adcx \t0, rcx
.endm

// ---- One reduction step: t += m * modulus with m clearing t0 ----

// Modulo p, m = t0 (-p^-1 = 1 mod 2^64), and p mod 2^128 = 2^96 - 1, so
// m * p = m * 2^96 - m + m * p3 * 2^192: the low word cancels, t1 and t2 take
// m shifted by 32 and t3, t4 the product with p3 (in r15).
.macro REDUCE_P_PLAIN t0, t1, t2, t3, t4, t5
  mov rax, \t0
  mul r15
  mov r14, \t0
  shl r14, 32
  shr \t0, 32
  add \t1, r14
  adc \t2, \t0
  adc \t3, rax
  adc \t4, rdx
  adc \t5, 0
.endm

.macro REDUCE_P_MULX t0, t1, t2, t3, t4, t5
  mov rdx, \t0
  mulx rcx, rax, r15
  mov r14, \t0
  shl r14, 32
  shr \t0, 32
  add \t1, r14
  adc \t2, \t0
  adc \t3, rax
  adc \t4, rcx
  adc \t5, 0
.endm

// Modulo n, m = t0 * (-n^-1 mod 2^64).
.macro REDUCE_N_PLAIN t0, t1, t2, t3, t4, t5
  mov rcx, \t0
  imul rcx, [rip + .Lord_n0]
  mov rax, rcx
  mul qword ptr [rip + .Lord]
  add \t0, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rip + .Lord + 8]
  add \t1, rbp
  adc rdx, 0
  add \t1, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rip + .Lord + 16]
  add \t2, rbp
  adc rdx, 0
  add \t2, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, rcx
  mul qword ptr [rip + .Lord + 24]
  add \t3, rbp
  adc rdx, 0
  add \t3, rax
  adc rdx, 0
  add \t4, rdx
  adc \t5, 0
.endm

.macro REDUCE_N_MULX t0, t1, t2, t3, t4, t5
  mov rdx, \t0
  imul rdx, [rip + .Lord_n0]
  xor ecx, ecx
  mulx rbp, rax, [rip + .Lord]
  adcx \t0, rax
  adox \t1, rbp
  mulx rbp, rax, [rip + .Lord + 8]
  adcx \t1, rax
  adox \t2, rbp
  mulx rbp, rax, [rip + .Lord + 16]
  adcx \t2, rax
  adox \t3, rbp
  mulx rbp, rax, [rip + .Lord + 24]
  adcx \t3, rax
  adox \t4, rbp
  adcx \t4, rcx
  adox \t5, rcx
  adcx \t5, rcx
.endm

// ---- Final conditional subtraction; the result is r12, r13, r8, r9 ----

// The value (below twice the modulus) is r12, r13, r8, r9 with top word r10.
.macro FINAL_P
  mov rax, r12
  mov rdx, r13
  mov rcx, r8
  mov rbp, r9
  mov r14d, 0xffffffff
  sub r12, -1
  sbb r13, r14
  sbb r8, 0
  sbb r9, r15
  sbb r10, 0
  cmovc r12, rax
  cmovc r13, rdx
  cmovc r8, rcx
  cmovc r9, rbp
.endm

.macro FINAL_N
  mov rax, r12
  mov rdx, r13
  mov rcx, r8
  mov rbp, r9
  sub r12, [rip + .Lord]
  sbb r13, [rip + .Lord + 8]
  sbb r8, [rip + .Lord + 16]
  sbb r9, [rip + .Lord + 24]
  sbb r10, 0
  cmovc r12, rax
  cmovc r13, rdx
  cmovc r8, rcx
  cmovc r9, rbp
.endm

// A whole Montgomery product of [rsi] and [rbx] into r12, r13, r8, r9.
// Clobbers rax, rcx, rdx, rbp, r10, r11, r14 (and uses r15 = p3).
.macro MONT_BODY first, muladd, reduce, final
  \first r8, r9, r10, r11, r12, r13
  \reduce r8, r9, r10, r11, r12, r13
  \muladd 1, r9, r10, r11, r12, r13, r8
  \reduce r9, r10, r11, r12, r13, r8
  \muladd 2, r10, r11, r12, r13, r8, r9
  \reduce r10, r11, r12, r13, r8, r9
  \muladd 3, r11, r12, r13, r8, r9, r10
  \reduce r11, r12, r13, r8, r9, r10
  \final
.endm

.macro LOCAL_FN name
.type \name, @function
.p2align 4
\name:
.endm

LOCAL_FN .Lfield_mul_plain
  .cfi_startproc
  MONT_BODY FIRST_PLAIN, MULADD_PLAIN, REDUCE_P_PLAIN, FINAL_P
  ret
  .cfi_endproc

LOCAL_FN .Lscalar_mul_plain
  .cfi_startproc
  MONT_BODY FIRST_PLAIN, MULADD_PLAIN, REDUCE_N_PLAIN, FINAL_N
  ret
  .cfi_endproc

LOCAL_FN .Lscalar_mul_mulx
  .cfi_startproc
  MONT_BODY FIRST_MULX, MULADD_MULX, REDUCE_N_MULX, FINAL_N
  ret
  .cfi_endproc

// ---- Field squaring: six cross products once, doubled, plus four squares ----

// One reduction step on the low half: m = t0 clears it, and the window
// t1, t2, t3 gains a new top word in t0 (the high product half cannot
// overflow with the carry added).
.macro REDUCE4_PLAIN t0, t1, t2, t3
  mov rax, \t0
  mul r15
  mov r14, \t0
  shl r14, 32
  shr \t0, 32
  add \t1, r14
  adc \t2, \t0
  adc \t3, rax
  adc rdx, 0
  mov \t0, rdx
.endm

.macro REDUCE4_MULX t0, t1, t2, t3
  mov rdx, \t0
  mulx rbp, rax, r15
  mov r14, \t0
  shl r14, 32
  shr \t0, 32
  add \t1, r14
  adc \t2, \t0
  adc \t3, rax
  adc rbp, 0
  mov \t0, rbp
.endm

// The product t0..t7 = r8..r13, rbx, rcx: reduce the low half, add the
// high half, subtract p once if needed; result r12, r13, r8, r9.
.macro SQR_TAIL reduce4
  \reduce4 r8, r9, r10, r11
  \reduce4 r9, r10, r11, r8
  \reduce4 r10, r11, r8, r9
  \reduce4 r11, r8, r9, r10
  add r12, r8
  adc r13, r9
  adc rbx, r10
  adc rcx, r11
  mov r10d, 0
  adc r10, 0
  mov r8, rbx
  mov r9, rcx
  FINAL_P
.endm

// Doubles t1..t6 into t1..t7 (rcx, zero on entry with flags clear).
.macro SQR_DOUBLE
  add r9, r9
  adc r10, r10
  adc r11, r11
  adc r12, r12
  adc r13, r13
  adc rbx, rbx
  adc rcx, rcx
.endm

LOCAL_FN .Lfield_sqr_plain
  .cfi_startproc
  mov rcx, [rsi]
  mov rax, [rsi + 8]
  mul rcx
  mov r9, rax
  mov r10, rdx
  mov rax, [rsi + 16]
  mul rcx
  add r10, rax
  adc rdx, 0
  mov r11, rdx
  mov rax, [rsi + 24]
  mul rcx
  add r11, rax
  adc rdx, 0
  mov r12, rdx
  mov rcx, [rsi + 8]
  mov rax, [rsi + 16]
  mul rcx
  add r11, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [rsi + 24]
  mul rcx
  add r12, rbp
  adc rdx, 0
  add r12, rax
  adc rdx, 0
  mov r13, rdx
  mov rax, [rsi + 16]
  mul qword ptr [rsi + 24]
  add r13, rax
  adc rdx, 0
  mov rbx, rdx
  xor ecx, ecx
  SQR_DOUBLE
  mov rax, [rsi]
  mul rax
  mov r8, rax
  mov rbp, rdx
  mov rax, [rsi + 8]
  mul rax
  add r9, rbp
  adc r10, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [rsi + 16]
  mul rax
  add r11, rbp
  adc r12, rax
  adc rdx, 0
  mov rbp, rdx
  mov rax, [rsi + 24]
  mul rax
  add r13, rbp
  adc rbx, rax
  adc rcx, rdx
  SQR_TAIL REDUCE4_PLAIN
  ret
  .cfi_endproc

LOCAL_FN .Lfield_sqr_mulx
  .cfi_startproc
  mov rdx, [rsi]
  mulx r10, r9, [rsi + 8]
  mulx r11, rax, [rsi + 16]
  add r10, rax
  mulx r12, rax, [rsi + 24]
  adc r11, rax
  adc r12, 0
  mov rdx, [rsi + 8]
  mulx rbp, rax, [rsi + 16]
  mulx r13, r14, [rsi + 24]
  add r11, rax
  adc r12, rbp
  adc r13, 0
  add r12, r14
  adc r13, 0
  mov rdx, [rsi + 16]
  mulx rbx, rax, [rsi + 24]
  add r13, rax
  adc rbx, 0
  xor ecx, ecx
  SQR_DOUBLE
  mov rdx, [rsi]
  mulx rbp, r8, rdx
  mov rdx, [rsi + 8]
  mulx r14, rax, rdx
  add r9, rbp
  adc r10, rax
  adc r14, 0
  mov rdx, [rsi + 16]
  mulx rbp, rax, rdx
  add r11, r14
  adc r12, rax
  adc rbp, 0
  mov rdx, [rsi + 24]
  mulx r14, rax, rdx
  add r13, rbp
  adc rbx, rax
  adc rcx, r14
  SQR_TAIL REDUCE4_MULX
  ret
  .cfi_endproc

// The whole product first, then the squaring's reduction: the four rows of
// products do not wait for reduction steps between them, which shortens the
// chain a point formula waits on. b[3] goes to the red zone, as rbx becomes
// the product's word 6. Clobbers rbx as well as what MONT_BODY does.
LOCAL_FN .Lfield_mul_mulx
  .cfi_startproc
  mov rax, [rbx + 24]
  mov [rsp - 8], rax
  xor r14d, r14d
  mov rdx, [rbx]
  mulx r9, r8, [rsi]
  mulx r10, rax, [rsi + 8]
  add r9, rax
  mulx r11, rax, [rsi + 16]
  adc r10, rax
  mulx r12, rax, [rsi + 24]
  adc r11, rax
  adc r12, 0
  mov rdx, [rbx + 8]
  xor r13d, r13d
  mulx rbp, rax, [rsi]
  adcx r9, rax
  adox r10, rbp
  mulx rbp, rax, [rsi + 8]
  adcx r10, rax
  adox r11, rbp
  mulx rbp, rax, [rsi + 16]
  adcx r11, rax
  adox r12, rbp
  mulx rbp, rax, [rsi + 24]
  adcx r12, rax
  adox r13, rbp
  adcx r13, r14
  mov rdx, [rbx + 16]
  xor ebx, ebx
  mulx rbp, rax, [rsi]
  adcx r10, rax
  adox r11, rbp
  mulx rbp, rax, [rsi + 8]
  adcx r11, rax
  adox r12, rbp
  mulx rbp, rax, [rsi + 16]
  adcx r12, rax
  adox r13, rbp
  mulx rbp, rax, [rsi + 24]
  adcx r13, rax
  adox rbx, rbp
  adcx rbx, r14
  mov rdx, [rsp - 8]
  xor ecx, ecx
  mulx rbp, rax, [rsi]
  adcx r11, rax
  adox r12, rbp
  mulx rbp, rax, [rsi + 8]
  adcx r12, rax
  adox r13, rbp
  mulx rbp, rax, [rsi + 16]
  adcx r13, rax
  adox rbx, rbp
  mulx rbp, rax, [rsi + 24]
  adcx rbx, rax
  adox rcx, rbp
  adcx rcx, r14
  SQR_TAIL REDUCE4_MULX
  ret
  .cfi_endproc

// ---- Entry stubs ----

.macro STORE_RESULT
  mov [rdi], r12
  mov [rdi + 8], r13
  mov [rdi + 16], r8
  mov [rdi + 24], r9
.endm

// Sets ZF when word 2 of the capability record has both BMI2 and ADX.
.macro TEST_BMI2_ADX
  mov eax, dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8]
  and eax, 0x80100
  cmp eax, 0x80100
.endm

// rdi = res, rsi = a, rbx = b; \plain and \mulx are the two bodies.
.macro MUL_ENTRY name, plain, mulx
GLOBAL_FN \name
  .cfi_startproc
  PUSH_CALLEE_SAVED
  mov rbx, rdx
  movabs r15, 0xffffffff00000001
  TEST_BMI2_ADX
  jne 1f
  call \mulx
  jmp 2f
1:
  call \plain
2:
  STORE_RESULT
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN \name
.endm

MUL_ENTRY p256_field_mul_mont, .Lfield_mul_plain, .Lfield_mul_mulx
MUL_ENTRY p256_scalar_mul_mont, .Lscalar_mul_plain, .Lscalar_mul_mulx

GLOBAL_FN p256_field_sqr_mont
  .cfi_startproc
  PUSH_CALLEE_SAVED
  movabs r15, 0xffffffff00000001
  TEST_BMI2_ADX
  jne 1f
  call .Lfield_sqr_mulx
  jmp 2f
1:
  call .Lfield_sqr_plain
2:
  STORE_RESULT
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p256_field_sqr_mont

// rep squarings; after the first the operand is the stored result.
GLOBAL_FN p256_scalar_sqr_mont
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdx
  .cfi_adjust_cfa_offset 8
  mov rbx, rsi
  TEST_BMI2_ADX
  jne 3f
1:
  call .Lscalar_mul_mulx
  STORE_RESULT
  mov rsi, rdi
  mov rbx, rdi
  dec qword ptr [rsp]
  jnz 1b
  jmp 4f
3:
  call .Lscalar_mul_plain
  STORE_RESULT
  mov rsi, rdi
  mov rbx, rdi
  dec qword ptr [rsp]
  jnz 3b
4:
  pop rdx
  .cfi_adjust_cfa_offset -8
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p256_scalar_sqr_mont

// res = 0 - a, plus p under the borrow mask (a != 0).
GLOBAL_FN p256_field_negate
  .cfi_startproc
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  sub r8, [rsi]
  sbb r9, [rsi + 8]
  sbb r10, [rsi + 16]
  sbb r11, [rsi + 24]
  sbb rcx, rcx
  mov edx, ecx
  movabs rax, 0xffffffff00000001
  and rax, rcx
  add r8, rcx
  adc r9, rdx
  adc r10, 0
  adc r11, rax
  mov [rdi], r8
  mov [rdi + 8], r9
  mov [rdi + 16], r10
  mov [rdi + 24], r11
  ret
  .cfi_endproc
END_FN p256_field_negate

// ---- Point doubling on the field bodies, temporaries on the stack ----

// Temporaries of the doubling, 32 bytes each above rsp in a 344-byte frame;
// the result pointer is kept at DBL_R, the input point in rdi (no field
// body writes rdi or rsi).
.set DBL_ZZ, 0
.set DBL_T, 32
.set DBL_U, 64
.set DBL_M, 96
.set DBL_Y2, 128
.set DBL_Z3, 160
.set DBL_S, 192
.set DBL_Y4, 224
.set DBL_X3, 256
.set DBL_Y3, 288
.set DBL_R, 320

.macro STORE_TO dst
  mov [\dst], r12
  mov [\dst + 8], r13
  mov [\dst + 16], r8
  mov [\dst + 24], r9
.endm

// dst = a * b and dst = a^2 through the chosen body.
.macro FMUL body, dst, a, b
  lea rsi, [\a]
  lea rbx, [\b]
  call \body
  STORE_TO \dst
.endm

.macro FSQR body, dst, a
  lea rsi, [\a]
  call \body
  STORE_TO \dst
.endm

// a * b left in r12, r13, r8, r9 for the steps below.
.macro FMUL_ACC body, a, b
  lea rsi, [\a]
  lea rbx, [\b]
  call \body
.endm

// dst = a + b mod p: the sum less p is kept unless it borrows.
.macro FADD dst, a, b
  mov r8, [\a]
  mov r9, [\a + 8]
  mov r10, [\a + 16]
  mov r11, [\a + 24]
  xor r13d, r13d
  add r8, [\b]
  adc r9, [\b + 8]
  adc r10, [\b + 16]
  adc r11, [\b + 24]
  adc r13, 0
  mov rax, r8
  mov rdx, r9
  mov rcx, r10
  mov rbp, r11
  mov r12d, 0xffffffff
  sub rax, -1
  sbb rdx, r12
  sbb rcx, 0
  sbb rbp, r15
  sbb r13, 0
  cmovc rax, r8
  cmovc rdx, r9
  cmovc rcx, r10
  cmovc rbp, r11
  mov [\dst], rax
  mov [\dst + 8], rdx
  mov [\dst + 16], rcx
  mov [\dst + 24], rbp
.endm

// dst = a - b mod p: p is added back under the borrow mask.
.macro FSUB dst, a, b
  mov r8, [\a]
  mov r9, [\a + 8]
  mov r10, [\a + 16]
  mov r11, [\a + 24]
  sub r8, [\b]
  sbb r9, [\b + 8]
  sbb r10, [\b + 16]
  sbb r11, [\b + 24]
  sbb rax, rax
  mov edx, eax
  mov rcx, r15
  and rcx, rax
  add r8, rax
  adc r9, rdx
  adc r10, 0
  adc r11, rcx
  mov [\dst], r8
  mov [\dst + 8], r9
  mov [\dst + 16], r10
  mov [\dst + 24], r11
.endm

// dst = a / 2 mod p: p is added under the mask of the low bit, and the
// 257-bit sum shifted right once.
.macro FHALF dst, a
  mov r8, [\a]
  mov r9, [\a + 8]
  mov r10, [\a + 16]
  mov r11, [\a + 24]
  mov rax, r8
  and eax, 1
  neg rax
  mov edx, eax
  mov rcx, r15
  and rcx, rax
  xor ebp, ebp
  add r8, rax
  adc r9, rdx
  adc r10, 0
  adc r11, rcx
  adc rbp, 0
  shrd r8, r9, 1
  shrd r9, r10, 1
  shrd r10, r11, 1
  shrd r11, rbp, 1
  mov [\dst], r8
  mov [\dst + 8], r9
  mov [\dst + 16], r10
  mov [\dst + 24], r11
.endm

.macro COPY4 dst, src
  mov rax, [\src]
  mov rdx, [\src + 8]
  mov rcx, [\src + 16]
  mov rbp, [\src + 24]
  mov [\dst], rax
  mov [\dst + 8], rdx
  mov [\dst + 16], rcx
  mov [\dst + 24], rbp
.endm

// ---- Steps on the value a field body leaves in r12, r13, r8, r9 ----
//
// The point formulas feed a product straight into a sum or difference; done
// in registers, the next step does not wait for a store to reach its load.
// They clobber rax, rcx, rdx, rbp and r14 (and r10, r11 where they load),
// and leave the reduced result in r12, r13, r8, r9.

// r12.. = r12.. + b mod p; b0..b3 are registers or memory operands.
.macro ACC_ADD b0, b1, b2, b3
  xor r14d, r14d
  add r12, \b0
  adc r13, \b1
  adc r8, \b2
  adc r9, \b3
  adc r14, 0
  mov rax, r12
  mov rdx, r13
  mov rcx, r8
  mov rbp, r9
  sub rax, -1
  sbb rdx, [rip + .Lpoly + 8]
  sbb rcx, 0
  sbb rbp, r15
  sbb r14, 0
  cmovnc r12, rax
  cmovnc r13, rdx
  cmovnc r8, rcx
  cmovnc r9, rbp
.endm

// r12.. = r12.. - [b] mod p.
.macro ACC_SUB b
  sub r12, [\b]
  sbb r13, [\b + 8]
  sbb r8, [\b + 16]
  sbb r9, [\b + 24]
  sbb rax, rax
  mov edx, eax
  mov rcx, r15
  and rcx, rax
  add r12, rax
  adc r13, rdx
  adc r8, 0
  adc r9, rcx
.endm

// r12.. = [a] - r12.. mod p.
.macro ACC_RSUB a
  mov r10, [\a]
  mov r11, [\a + 8]
  mov rcx, [\a + 16]
  mov rbp, [\a + 24]
  sub r10, r12
  sbb r11, r13
  sbb rcx, r8
  sbb rbp, r9
  sbb rax, rax
  mov edx, eax
  mov r14, r15
  and r14, rax
  add r10, rax
  adc r11, rdx
  adc rcx, 0
  adc rbp, r14
  mov r12, r10
  mov r13, r11
  mov r8, rcx
  mov r9, rbp
.endm

// r12.. = r12.. / 2 mod p.
.macro ACC_HALF
  mov rax, r12
  and eax, 1
  neg rax
  mov edx, eax
  mov rcx, r15
  and rcx, rax
  xor ebp, ebp
  add r12, rax
  adc r13, rdx
  adc r8, 0
  adc r9, rcx
  adc rbp, 0
  shrd r12, r13, 1
  shrd r13, r8, 1
  shrd r8, r9, 1
  shrd r9, rbp, 1
.endm

// M = 3 (X - Z^2)(X + Z^2), S = 4 X Y^2, X3 = M^2 - 2 S,
// Y3 = M (S - X3) - 8 Y^4, Z3 = 2 Y Z; rdi is the input point (X, Y, Z at
// 0, 32, 64). Every input word is read before the result is stored. The
// triple of M is made in rsi, rbx, r10, r11, which the next product sets
// anew.
.macro DOUBLE_BODY mul, sqr
  FSQR \sqr, rsp+DBL_ZZ, rdi+64
  FSUB rsp+DBL_T, rdi, rsp+DBL_ZZ
  FADD rsp+DBL_U, rdi, rsp+DBL_ZZ
  lea rsi, [rsp + DBL_T]
  lea rbx, [rsp + DBL_U]
  call \mul
  mov rsi, r12
  mov rbx, r13
  mov r10, r8
  mov r11, r9
  ACC_ADD rsi, rbx, r10, r11
  ACC_ADD rsi, rbx, r10, r11
  STORE_TO rsp+DBL_M
  FADD rsp+DBL_Y2, rdi+32, rdi+32
  FMUL \mul, rsp+DBL_Z3, rsp+DBL_Y2, rdi+64
  FSQR \sqr, rsp+DBL_Y2, rsp+DBL_Y2
  FMUL \mul, rsp+DBL_S, rsp+DBL_Y2, rdi
  lea rsi, [rsp + DBL_Y2]
  call \sqr
  ACC_HALF
  STORE_TO rsp+DBL_Y4
  FADD rsp+DBL_T, rsp+DBL_S, rsp+DBL_S
  lea rsi, [rsp + DBL_M]
  call \sqr
  ACC_SUB rsp+DBL_T
  STORE_TO rsp+DBL_X3
  ACC_RSUB rsp+DBL_S
  STORE_TO rsp+DBL_T
  lea rsi, [rsp + DBL_M]
  lea rbx, [rsp + DBL_T]
  call \mul
  ACC_SUB rsp+DBL_Y4
  STORE_TO rsp+DBL_Y3
.endm

// void p256_point_double(P256Point *r, const P256Point *a); r may be a.
GLOBAL_FN p256_point_double
  .cfi_startproc
  PUSH_CALLEE_SAVED
  sub rsp, 344
  .cfi_adjust_cfa_offset 344
  mov [rsp + DBL_R], rdi
  mov rdi, rsi
  movabs r15, 0xffffffff00000001
  TEST_BMI2_ADX
  jne 1f
  DOUBLE_BODY .Lfield_mul_mulx, .Lfield_sqr_mulx
  jmp 2f
1:
  DOUBLE_BODY .Lfield_mul_plain, .Lfield_sqr_plain
2:
  mov rdi, [rsp + DBL_R]
  COPY4 rdi, rsp+DBL_X3
  COPY4 rdi+32, rsp+DBL_Y3
  COPY4 rdi+64, rsp+DBL_Z3
  add rsp, 344
  .cfi_adjust_cfa_offset -344
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p256_point_double

// ---- Mixed point addition on the field bodies ----

// Frame of the mixed addition (32 bytes each above rsp, 488 bytes in all):
// the copy of the affine input, the temporaries, the two infinity masks and
// the result pointer; the Jacobian input stays in rdi.
.set AFF_BX, 0
.set AFF_BY, 32
.set AFF_Z1Z1, 64
.set AFF_U2, 96
.set AFF_T, 128
.set AFF_S2, 160
.set AFF_H, 192
.set AFF_RR, 224
.set AFF_Z3, 256
.set AFF_HH, 288
.set AFF_HHH, 320
.set AFF_V, 352
.set AFF_X3, 384
.set AFF_Y3, 416
.set AFF_IN1, 448
.set AFF_IN2, 456
.set AFF_R, 464

// rax = all ones when rax is zero, else zero.
.macro ZERO_MASK
  neg rax
  sbb rax, rax
  not rax
.endm

// dst = the mask at [mask] ? if_set : otherwise, word by word (dst may be
// otherwise or if_set).
.macro FSELECT dst, mask, if_set, otherwise
  mov rcx, [\mask]
  .irp i, 0, 8, 16, 24
  mov rax, [\otherwise + \i]
  mov rdx, [\if_set + \i]
  xor rdx, rax
  and rdx, rcx
  xor rax, rdx
  mov [\dst + \i], rax
  .endr
.endm

.macro ADD_AFFINE_BODY mul, sqr
  FSQR \sqr, rsp+AFF_Z1Z1, rdi+64
  FMUL_ACC \mul, rsp+AFF_BX, rsp+AFF_Z1Z1
  ACC_SUB rdi
  STORE_TO rsp+AFF_H
  FMUL \mul, rsp+AFF_T, rdi+64, rsp+AFF_Z1Z1
  FMUL_ACC \mul, rsp+AFF_BY, rsp+AFF_T
  ACC_SUB rdi+32
  STORE_TO rsp+AFF_RR
  FMUL \mul, rsp+AFF_Z3, rsp+AFF_H, rdi+64
  FSQR \sqr, rsp+AFF_HH, rsp+AFF_H
  FMUL \mul, rsp+AFF_HHH, rsp+AFF_H, rsp+AFF_HH
  FMUL \mul, rsp+AFF_V, rdi, rsp+AFF_HH
  lea rsi, [rsp + AFF_RR]
  call \sqr
  ACC_SUB rsp+AFF_HHH
  ACC_SUB rsp+AFF_V
  ACC_SUB rsp+AFF_V
  STORE_TO rsp+AFF_X3
  ACC_RSUB rsp+AFF_V
  STORE_TO rsp+AFF_T
  FMUL \mul, rsp+AFF_Y3, rsp+AFF_RR, rsp+AFF_T
  FMUL_ACC \mul, rdi+32, rsp+AFF_HHH
  ACC_RSUB rsp+AFF_Y3
  STORE_TO rsp+AFF_Y3
.endm

// void p256_point_add_affine(P256Point *r, const P256Point *a,
//                            const P256PointAffine *b);
// a at infinity (Z = 0) gives (X2, Y2, one); b = (0, 0) gives a. r may be a.
GLOBAL_FN p256_point_add_affine
  .cfi_startproc
  PUSH_CALLEE_SAVED
  sub rsp, 488
  .cfi_adjust_cfa_offset 488
  mov [rsp + AFF_R], rdi
  mov rdi, rsi
  mov r8, rdx
  COPY4 rsp+AFF_BX, r8
  COPY4 rsp+AFF_BY, r8+32
  mov rax, [rdi + 64]
  or rax, [rdi + 72]
  or rax, [rdi + 80]
  or rax, [rdi + 88]
  ZERO_MASK
  mov [rsp + AFF_IN1], rax
  mov rax, [rsp + AFF_BX]
  .irp off, 8, 16, 24, 32, 40, 48, 56
  or rax, [rsp + AFF_BX + \off]
  .endr
  ZERO_MASK
  mov [rsp + AFF_IN2], rax
  movabs r15, 0xffffffff00000001
  TEST_BMI2_ADX
  jne 1f
  ADD_AFFINE_BODY .Lfield_mul_mulx, .Lfield_sqr_mulx
  jmp 2f
1:
  ADD_AFFINE_BODY .Lfield_mul_plain, .Lfield_sqr_plain
2:
  lea rsi, [rip + .Lmont_one]
  FSELECT rsp+AFF_X3, rsp+AFF_IN1, rsp+AFF_BX, rsp+AFF_X3
  FSELECT rsp+AFF_Y3, rsp+AFF_IN1, rsp+AFF_BY, rsp+AFF_Y3
  FSELECT rsp+AFF_Z3, rsp+AFF_IN1, rsi, rsp+AFF_Z3
  mov rbx, [rsp + AFF_R]
  FSELECT rbx, rsp+AFF_IN2, rdi, rsp+AFF_X3
  FSELECT rbx+32, rsp+AFF_IN2, rdi+32, rsp+AFF_Y3
  FSELECT rbx+64, rsp+AFF_IN2, rdi+64, rsp+AFF_Z3
  add rsp, 488
  .cfi_adjust_cfa_offset -488
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p256_point_add_affine

// ---- Full point addition on the field bodies ----

// Frame of the addition (32 bytes each above rsp, 600 bytes in all): the
// copy of the second input, the temporaries, the infinity and zero masks
// and the result pointer; the first input stays in rdi.
.set ADD_BX, 0
.set ADD_BY, 32
.set ADD_BZ, 64
.set ADD_Z1Z1, 96
.set ADD_Z2Z2, 128
.set ADD_U1, 160
.set ADD_U2, 192
.set ADD_S1, 224
.set ADD_S2, 256
.set ADD_H, 288
.set ADD_RR, 320
.set ADD_T, 352
.set ADD_HH, 384
.set ADD_HHH, 416
.set ADD_V, 448
.set ADD_X3, 480
.set ADD_Y3, 512
.set ADD_Z3, 544
.set ADD_IN1, 576
.set ADD_IN2, 584
.set ADD_R, 592

// rax = all ones when the four words at [a] are zero, else zero.
.macro FZERO_MASK a
  mov rax, [\a]
  or rax, [\a + 8]
  or rax, [\a + 16]
  or rax, [\a + 24]
  ZERO_MASK
.endm

.macro ADD_BODY mul, sqr
  FSQR \sqr, rsp+ADD_Z1Z1, rdi+64
  FSQR \sqr, rsp+ADD_Z2Z2, rsp+ADD_BZ
  FMUL \mul, rsp+ADD_U1, rdi, rsp+ADD_Z2Z2
  FMUL_ACC \mul, rsp+ADD_BX, rsp+ADD_Z1Z1
  ACC_SUB rsp+ADD_U1
  STORE_TO rsp+ADD_H
  FMUL \mul, rsp+ADD_T, rsp+ADD_BZ, rsp+ADD_Z2Z2
  FMUL \mul, rsp+ADD_S1, rdi+32, rsp+ADD_T
  FMUL \mul, rsp+ADD_T, rdi+64, rsp+ADD_Z1Z1
  FMUL_ACC \mul, rsp+ADD_BY, rsp+ADD_T
  ACC_SUB rsp+ADD_S1
  STORE_TO rsp+ADD_RR
  FSQR \sqr, rsp+ADD_HH, rsp+ADD_H
  FMUL \mul, rsp+ADD_HHH, rsp+ADD_H, rsp+ADD_HH
  FMUL \mul, rsp+ADD_V, rsp+ADD_U1, rsp+ADD_HH
  lea rsi, [rsp + ADD_RR]
  call \sqr
  ACC_SUB rsp+ADD_HHH
  ACC_SUB rsp+ADD_V
  ACC_SUB rsp+ADD_V
  STORE_TO rsp+ADD_X3
  ACC_RSUB rsp+ADD_V
  STORE_TO rsp+ADD_T
  FMUL \mul, rsp+ADD_Y3, rsp+ADD_RR, rsp+ADD_T
  FMUL_ACC \mul, rsp+ADD_S1, rsp+ADD_HHH
  ACC_RSUB rsp+ADD_Y3
  STORE_TO rsp+ADD_Y3
  FMUL \mul, rsp+ADD_Z3, rdi+64, rsp+ADD_BZ
  FMUL \mul, rsp+ADD_Z3, rsp+ADD_Z3, rsp+ADD_H
.endm

// uint64_t p256_point_add_body(P256Point *r, const P256Point *a,
//                              const P256Point *b);
// r = a + b for distinct x, with infinity (Z = 0) on either side giving the
// other input, all without a branch. Returns 0, or for equal x of finite
// inputs 1 when a = b and 2 when a = -b; r then holds no sum and the caller
// doubles or clears it. r may be a or b.
GLOBAL_FN p256_point_add_body
  .cfi_startproc
  PUSH_CALLEE_SAVED
  sub rsp, 600
  .cfi_adjust_cfa_offset 600
  mov [rsp + ADD_R], rdi
  mov rdi, rsi
  mov r8, rdx
  COPY4 rsp+ADD_BX, r8
  COPY4 rsp+ADD_BY, r8+32
  COPY4 rsp+ADD_BZ, r8+64
  FZERO_MASK rdi+64
  mov [rsp + ADD_IN1], rax
  FZERO_MASK rsp+ADD_BZ
  mov [rsp + ADD_IN2], rax
  movabs r15, 0xffffffff00000001
  TEST_BMI2_ADX
  jne 1f
  ADD_BODY .Lfield_mul_mulx, .Lfield_sqr_mulx
  jmp 2f
1:
  ADD_BODY .Lfield_mul_plain, .Lfield_sqr_plain
2:
  // b at infinity gives a, else a at infinity gives b.
  FSELECT rsp+ADD_X3, rsp+ADD_IN1, rsp+ADD_BX, rsp+ADD_X3
  FSELECT rsp+ADD_Y3, rsp+ADD_IN1, rsp+ADD_BY, rsp+ADD_Y3
  FSELECT rsp+ADD_Z3, rsp+ADD_IN1, rsp+ADD_BZ, rsp+ADD_Z3
  mov rbx, [rsp + ADD_R]
  FSELECT rbx, rsp+ADD_IN2, rdi, rsp+ADD_X3
  FSELECT rbx+32, rsp+ADD_IN2, rdi+32, rsp+ADD_Y3
  FSELECT rbx+64, rsp+ADD_IN2, rdi+64, rsp+ADD_Z3
  // Equal x of finite inputs, and whether rr is zero there.
  FZERO_MASK rsp+ADD_H
  mov rdx, [rsp + ADD_IN1]
  or rdx, [rsp + ADD_IN2]
  not rdx
  and rdx, rax
  and edx, 1
  FZERO_MASK rsp+ADD_RR
  not eax
  and eax, 1
  mov ecx, eax
  shl rdx, cl
  mov rax, rdx
  add rsp, 600
  .cfi_adjust_cfa_offset -600
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN p256_point_add_body

// ---- Table reads: every entry is read, the wanted one kept by a mask ----

// Sets ZF unless word 2 of the capability record has AVX2.
.macro TEST_AVX2
  test dword ptr [rip + OZM_LC_ASM_NAME(g_cpu_capabilities) + 8], 0x20
.endm

GLOBAL_FN p256_select_w5
  .cfi_startproc
  TEST_AVX2
  jnz .Lselect_w5_avx2
  movd xmm0, edx
  pshufd xmm0, xmm0, 0
  movdqa xmm8, [rip + .Lones]
  movdqa xmm1, xmm8
  pxor xmm2, xmm2
  pxor xmm3, xmm3
  pxor xmm4, xmm4
  pxor xmm5, xmm5
  pxor xmm6, xmm6
  pxor xmm7, xmm7
  mov eax, 16
1:
  movdqa xmm9, xmm1
  pcmpeqd xmm9, xmm0
  paddd xmm1, xmm8
  movdqa xmm10, [rsi]
  movdqa xmm11, [rsi + 16]
  movdqa xmm12, [rsi + 32]
  movdqa xmm13, [rsi + 48]
  movdqa xmm14, [rsi + 64]
  movdqa xmm15, [rsi + 80]
  pand xmm10, xmm9
  pand xmm11, xmm9
  pand xmm12, xmm9
  pand xmm13, xmm9
  pand xmm14, xmm9
  pand xmm15, xmm9
  por xmm2, xmm10
  por xmm3, xmm11
  por xmm4, xmm12
  por xmm5, xmm13
  por xmm6, xmm14
  por xmm7, xmm15
  lea rsi, [rsi + 96]
  dec eax
  jnz 1b
  movdqu [rdi], xmm2
  movdqu [rdi + 16], xmm3
  movdqu [rdi + 32], xmm4
  movdqu [rdi + 48], xmm5
  movdqu [rdi + 64], xmm6
  movdqu [rdi + 80], xmm7
  ret
.Lselect_w5_avx2:
  vmovd xmm0, edx
  vpbroadcastd ymm0, xmm0
  vmovdqa ymm8, [rip + .Lones]
  vmovdqa ymm1, ymm8
  vpxor ymm2, ymm2, ymm2
  vpxor ymm3, ymm3, ymm3
  vpxor ymm4, ymm4, ymm4
  mov eax, 16
2:
  vpcmpeqd ymm9, ymm1, ymm0
  vpaddd ymm1, ymm1, ymm8
  vpand ymm10, ymm9, [rsi]
  vpand ymm11, ymm9, [rsi + 32]
  vpand ymm12, ymm9, [rsi + 64]
  vpor ymm2, ymm2, ymm10
  vpor ymm3, ymm3, ymm11
  vpor ymm4, ymm4, ymm12
  lea rsi, [rsi + 96]
  dec eax
  jnz 2b
  vmovdqu [rdi], ymm2
  vmovdqu [rdi + 32], ymm3
  vmovdqu [rdi + 64], ymm4
  vzeroupper
  ret
  .cfi_endproc
END_FN p256_select_w5

GLOBAL_FN p256_select_w7
  .cfi_startproc
  TEST_AVX2
  jnz .Lselect_w7_avx2
  movd xmm0, edx
  pshufd xmm0, xmm0, 0
  movdqa xmm8, [rip + .Lones]
  movdqa xmm1, xmm8
  pxor xmm2, xmm2
  pxor xmm3, xmm3
  pxor xmm4, xmm4
  pxor xmm5, xmm5
  mov eax, 64
1:
  movdqa xmm9, xmm1
  pcmpeqd xmm9, xmm0
  paddd xmm1, xmm8
  prefetcht0 [rsi + 256]
  movdqa xmm10, [rsi]
  movdqa xmm11, [rsi + 16]
  movdqa xmm12, [rsi + 32]
  movdqa xmm13, [rsi + 48]
  pand xmm10, xmm9
  pand xmm11, xmm9
  pand xmm12, xmm9
  pand xmm13, xmm9
  por xmm2, xmm10
  por xmm3, xmm11
  por xmm4, xmm12
  por xmm5, xmm13
  lea rsi, [rsi + 64]
  dec eax
  jnz 1b
  movdqu [rdi], xmm2
  movdqu [rdi + 16], xmm3
  movdqu [rdi + 32], xmm4
  movdqu [rdi + 48], xmm5
  ret
.Lselect_w7_avx2:
  vmovd xmm0, edx
  vpbroadcastd ymm0, xmm0
  vmovdqa ymm8, [rip + .Lones]
  vpaddd ymm13, ymm8, ymm8
  vmovdqa ymm1, ymm8
  vpaddd ymm14, ymm1, ymm8
  vpxor ymm2, ymm2, ymm2
  vpxor ymm3, ymm3, ymm3
  mov eax, 32
  // Two entries a step: counters ymm1 and ymm14 run k and k + 1.
2:
  vpcmpeqd ymm9, ymm1, ymm0
  vpcmpeqd ymm10, ymm14, ymm0
  vpaddd ymm1, ymm1, ymm13
  vpaddd ymm14, ymm14, ymm13
  vpand ymm11, ymm9, [rsi]
  vpand ymm12, ymm9, [rsi + 32]
  vpor ymm2, ymm2, ymm11
  vpor ymm3, ymm3, ymm12
  vpand ymm11, ymm10, [rsi + 64]
  vpand ymm12, ymm10, [rsi + 96]
  vpor ymm2, ymm2, ymm11
  vpor ymm3, ymm3, ymm12
  lea rsi, [rsi + 128]
  dec eax
  jnz 2b
  vmovdqu [rdi], ymm2
  vmovdqu [rdi + 32], ymm3
  vzeroupper
  ret
  .cfi_endproc
END_FN p256_select_w7

.section .note.GNU-stack, "", @progbits
