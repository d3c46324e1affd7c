// The register-checking trampoline of the kernel harness (see abi_check.h),
// and kernels that break one rule each so the tests can see it catch them.

.intel_syntax noprefix
.text

// Canaries for the callee-saved registers, and control words that differ
// from the defaults (round toward zero) so a kernel that resets them shows.
#define CANARY_RBX 0x1b1b2c2c3d3d4e4e
#define CANARY_RBP 0x2b2b3c3c4d4d5e5e
#define CANARY_R12 0x3b3b4c4c5d5d6e6e
#define CANARY_R13 0x4b4b5c5c6d6d7e7e
#define CANARY_R14 0x5b5b6c6c7d7d8e8e
#define CANARY_R15 0x6b6b7c7c8d8d9e9e
#define TEST_MXCSR 0x7f80
#define TEST_X87CW 0x0f7f

.macro check reg, value, bit
  mov r10, \value
  cmp \reg, r10
  je 1f
  or r11, \bit
1:
.endm

// uint64_t ozm_lc_abi_check_call(const void *fn, const uint64_t args[8],
//                                uint64_t *broken);
.globl ozm_lc_abi_check_call
.type ozm_lc_abi_check_call, @function
.p2align 4
ozm_lc_abi_check_call:
  .cfi_startproc
  push rbx
  .cfi_adjust_cfa_offset 8
  .cfi_offset rbx, -16
  push rbp
  .cfi_adjust_cfa_offset 8
  .cfi_offset rbp, -24
  push r12
  .cfi_adjust_cfa_offset 8
  .cfi_offset r12, -32
  push r13
  .cfi_adjust_cfa_offset 8
  .cfi_offset r13, -40
  push r14
  .cfi_adjust_cfa_offset 8
  .cfi_offset r14, -48
  push r15
  .cfi_adjust_cfa_offset 8
  .cfi_offset r15, -56
  // [rsp] and [rsp + 8] are the callee's stack arguments; then |broken|,
  // the caller's MXCSR and x87 control word, and room to read them back.
  sub rsp, 56
  .cfi_adjust_cfa_offset 56
  mov [rsp + 16], rdx
  mov rax, [rsi + 48]
  mov [rsp], rax
  mov rax, [rsi + 56]
  mov [rsp + 8], rax
  stmxcsr [rsp + 24]
  fnstcw [rsp + 28]
  mov dword ptr [rsp + 32], TEST_MXCSR
  ldmxcsr [rsp + 32]
  mov word ptr [rsp + 36], TEST_X87CW
  fldcw [rsp + 36]
  mov [rip + .Lsaved_rsp], rsp

  mov rax, rdi
  mov rdi, [rsi]
  mov rdx, [rsi + 16]
  mov rcx, [rsi + 24]
  mov r8, [rsi + 32]
  mov r9, [rsi + 40]
  mov rsi, [rsi + 8]
  movabs rbx, CANARY_RBX
  movabs rbp, CANARY_RBP
  movabs r12, CANARY_R12
  movabs r13, CANARY_R13
  movabs r14, CANARY_R14
  movabs r15, CANARY_R15
  call rax

  // rax holds the callee's result from here on.
  xor r11d, r11d
  check rbx, CANARY_RBX, 1
  check rbp, CANARY_RBP, 2
  check r12, CANARY_R12, 4
  check r13, CANARY_R13, 8
  check r14, CANARY_R14, 16
  check r15, CANARY_R15, 32
  cmp rsp, [rip + .Lsaved_rsp]
  je 1f
  or r11, 64
  mov rsp, [rip + .Lsaved_rsp]
1:
  stmxcsr [rsp + 40]
  cmp dword ptr [rsp + 40], TEST_MXCSR
  je 1f
  or r11, 128
1:
  fnstcw [rsp + 44]
  cmp word ptr [rsp + 44], TEST_X87CW
  je 1f
  or r11, 256
1:
  ldmxcsr [rsp + 24]
  fldcw [rsp + 28]
  mov rdx, [rsp + 16]
  mov [rdx], r11

  add rsp, 56
  .cfi_adjust_cfa_offset -56
  pop r15
  .cfi_adjust_cfa_offset -8
  .cfi_restore r15
  pop r14
  .cfi_adjust_cfa_offset -8
  .cfi_restore r14
  pop r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore r13
  pop r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore r12
  pop rbp
  .cfi_adjust_cfa_offset -8
  .cfi_restore rbp
  pop rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore rbx
  ret
  .cfi_endproc
.size ozm_lc_abi_check_call, . - ozm_lc_abi_check_call

// void ozm_lc_abi_check_breaker(int which): breaks rule |which| (the bit
// numbers of abi_check.h), or none for another value. Returns which.
.globl ozm_lc_abi_check_breaker
.type ozm_lc_abi_check_breaker, @function
.p2align 4
ozm_lc_abi_check_breaker:
  .cfi_startproc
  mov eax, edi
  cmp edi, 0
  jne 1f
  xor ebx, ebx
1:
  cmp edi, 1
  jne 1f
  xor ebp, ebp
1:
  cmp edi, 2
  jne 1f
  xor r12d, r12d
1:
  cmp edi, 3
  jne 1f
  xor r13d, r13d
1:
  cmp edi, 4
  jne 1f
  xor r14d, r14d
1:
  cmp edi, 5
  jne 1f
  xor r15d, r15d
1:
  cmp edi, 7
  jne 1f
  mov dword ptr [rsp - 8], 0x1f80
  ldmxcsr [rsp - 8]
1:
  cmp edi, 8
  jne 1f
  mov word ptr [rsp - 8], 0x037f
  fldcw [rsp - 8]
1:
  cmp edi, 6
  jne 1f
  // Return with the stack one word lower than the call left it.
  pop rcx
  .cfi_adjust_cfa_offset -8
  sub rsp, 8
  .cfi_adjust_cfa_offset 8
  jmp rcx
1:
  ret
  .cfi_endproc
.size ozm_lc_abi_check_breaker, . - ozm_lc_abi_check_breaker

// void ozm_lc_abi_snapshot_call(const void *fn, const uint64_t args[8],
//                               uint8_t *dst, size_t n);
// Zeroes the |n| bytes below its stack pointer, calls |fn| as
// ozm_lc_abi_check_call does (without canaries), and then copies those
// |n| bytes, where |fn| had its frame, to dst[0..n) and XMM0-XMM15 as they
// came back to dst[n..n+256). Nothing runs between the return and the copy.
.globl ozm_lc_abi_snapshot_call
.type ozm_lc_abi_snapshot_call, @function
.p2align 4
ozm_lc_abi_snapshot_call:
  .cfi_startproc
  push rbx
  .cfi_adjust_cfa_offset 8
  .cfi_offset rbx, -16
  push r12
  .cfi_adjust_cfa_offset 8
  .cfi_offset r12, -24
  push r13
  .cfi_adjust_cfa_offset 8
  .cfi_offset r13, -32
  sub rsp, 16
  .cfi_adjust_cfa_offset 16
  mov rbx, rdi
  mov r12, rdx
  mov r13, rcx
  mov rax, [rsi + 48]
  mov [rsp], rax
  mov rax, [rsi + 56]
  mov [rsp + 8], rax
  // Clear the area the callee will use, so what is found there is its own.
  mov rdi, rsp
  sub rdi, r13
  mov r8, rsi
  xor eax, eax
  rep stosb
  mov rdi, [r8]
  mov rsi, [r8 + 8]
  mov rdx, [r8 + 16]
  mov rcx, [r8 + 24]
  mov r9, [r8 + 40]
  mov r8, [r8 + 32]
  call rbx
  mov rdi, r12
  mov rsi, rsp
  sub rsi, r13
  mov rcx, r13
  rep movsb
  movdqu [rdi], xmm0
  movdqu [rdi + 16], xmm1
  movdqu [rdi + 32], xmm2
  movdqu [rdi + 48], xmm3
  movdqu [rdi + 64], xmm4
  movdqu [rdi + 80], xmm5
  movdqu [rdi + 96], xmm6
  movdqu [rdi + 112], xmm7
  movdqu [rdi + 128], xmm8
  movdqu [rdi + 144], xmm9
  movdqu [rdi + 160], xmm10
  movdqu [rdi + 176], xmm11
  movdqu [rdi + 192], xmm12
  movdqu [rdi + 208], xmm13
  movdqu [rdi + 224], xmm14
  movdqu [rdi + 240], xmm15
  add rsp, 16
  .cfi_adjust_cfa_offset -16
  pop r13
  .cfi_adjust_cfa_offset -8
  .cfi_restore r13
  pop r12
  .cfi_adjust_cfa_offset -8
  .cfi_restore r12
  pop rbx
  .cfi_adjust_cfa_offset -8
  .cfi_restore rbx
  ret
  .cfi_endproc
.size ozm_lc_abi_snapshot_call, . - ozm_lc_abi_snapshot_call

.bss
.p2align 3
.Lsaved_rsp:
  .quad 0

.section .note.GNU-stack, "", @progbits
