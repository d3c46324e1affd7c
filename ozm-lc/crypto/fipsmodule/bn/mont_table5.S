// The 32-entry power table of the constant-time exponentiation.
//
// void bn_scatter5(const BN_ULONG *inp, size_t num, BN_ULONG *table,
//                  size_t power);
// void bn_gather5(BN_ULONG *out, size_t num, const BN_ULONG *table,
//                 size_t power);
//
// Word j of entry k sits at table[32 * j + k], so the 32 entries of one
// word share four cache lines. bn_power_table_store5 and
// bn_power_table_gather5 are the same bodies under their other names.
//
// The gather reads all 32 entries of every word and keeps one under masks
// built once from |power| (half of them held in XMM8-XMM15 for the whole
// call): a power outside 0..31 matches no entry and gives zeros. No branch
// or address depends on |power|; the masks are wiped from the stack and from
// the vector registers before returning.

#include "ozm_lc/base.h"

.intel_syntax noprefix
.text

.globl OZM_LC_ASM_NAME(bn_scatter5)
.hidden OZM_LC_ASM_NAME(bn_scatter5)
.type OZM_LC_ASM_NAME(bn_scatter5), @function
.globl OZM_LC_ASM_NAME(bn_power_table_store5)
.hidden OZM_LC_ASM_NAME(bn_power_table_store5)
.type OZM_LC_ASM_NAME(bn_power_table_store5), @function
.p2align 4
OZM_LC_ASM_NAME(bn_scatter5):
OZM_LC_ASM_NAME(bn_power_table_store5):
  .cfi_startproc
  lea rdx, [rdx + 8 * rcx]
  test rsi, rsi
  jz .Lscatter_done
.Lscatter:
  mov rax, [rdi]
  mov [rdx], rax
  lea rdi, [rdi + 8]
  lea rdx, [rdx + 256]
  sub rsi, 1
  jnz .Lscatter
.Lscatter_done:
  xor eax, eax
  ret
  .cfi_endproc
.size OZM_LC_ASM_NAME(bn_scatter5), . - OZM_LC_ASM_NAME(bn_scatter5)
.size OZM_LC_ASM_NAME(bn_power_table_store5), . - OZM_LC_ASM_NAME(bn_power_table_store5)


.globl OZM_LC_ASM_NAME(bn_gather5)
.hidden OZM_LC_ASM_NAME(bn_gather5)
.type OZM_LC_ASM_NAME(bn_gather5), @function
.globl OZM_LC_ASM_NAME(bn_power_table_gather5)
.hidden OZM_LC_ASM_NAME(bn_power_table_gather5)
.type OZM_LC_ASM_NAME(bn_power_table_gather5), @function
.p2align 4
OZM_LC_ASM_NAME(bn_gather5):
OZM_LC_ASM_NAME(bn_power_table_gather5):
  .cfi_startproc
  push rbp
  .cfi_adjust_cfa_offset 8
  .cfi_offset rbp, -16
  mov rbp, rsp
  .cfi_def_cfa_register rbp
  and rsp, -16
  sub rsp, 256

  // Mask k (the 64-bit lane k of the 256 bytes) is all ones when k ==
  // power, else zero: each pair of lanes compares its two indices with the
  // power broadcast, 32 bits at a time, and needs both halves equal. Masks
  // 0..15 stay in XMM8-XMM15, masks 16..31 go to [rsp + 128..255].
  movq xmm0, rcx
  punpcklqdq xmm0, xmm0
  movdqa xmm8, [rip + .Lgather_index + 0]
  pcmpeqd xmm8, xmm0
  pshufd xmm2, xmm8, 0xb1
  pand xmm8, xmm2
  movdqa xmm9, [rip + .Lgather_index + 16]
  pcmpeqd xmm9, xmm0
  pshufd xmm2, xmm9, 0xb1
  pand xmm9, xmm2
  movdqa xmm10, [rip + .Lgather_index + 32]
  pcmpeqd xmm10, xmm0
  pshufd xmm2, xmm10, 0xb1
  pand xmm10, xmm2
  movdqa xmm11, [rip + .Lgather_index + 48]
  pcmpeqd xmm11, xmm0
  pshufd xmm2, xmm11, 0xb1
  pand xmm11, xmm2
  movdqa xmm12, [rip + .Lgather_index + 64]
  pcmpeqd xmm12, xmm0
  pshufd xmm2, xmm12, 0xb1
  pand xmm12, xmm2
  movdqa xmm13, [rip + .Lgather_index + 80]
  pcmpeqd xmm13, xmm0
  pshufd xmm2, xmm13, 0xb1
  pand xmm13, xmm2
  movdqa xmm14, [rip + .Lgather_index + 96]
  pcmpeqd xmm14, xmm0
  pshufd xmm2, xmm14, 0xb1
  pand xmm14, xmm2
  movdqa xmm15, [rip + .Lgather_index + 112]
  pcmpeqd xmm15, xmm0
  pshufd xmm2, xmm15, 0xb1
  pand xmm15, xmm2
  movdqa xmm1, [rip + .Lgather_index + 128]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 128], xmm1
  movdqa xmm1, [rip + .Lgather_index + 144]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 144], xmm1
  movdqa xmm1, [rip + .Lgather_index + 160]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 160], xmm1
  movdqa xmm1, [rip + .Lgather_index + 176]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 176], xmm1
  movdqa xmm1, [rip + .Lgather_index + 192]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 192], xmm1
  movdqa xmm1, [rip + .Lgather_index + 208]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 208], xmm1
  movdqa xmm1, [rip + .Lgather_index + 224]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 224], xmm1
  movdqa xmm1, [rip + .Lgather_index + 240]
  pcmpeqd xmm1, xmm0
  pshufd xmm2, xmm1, 0xb1
  pand xmm1, xmm2
  movdqa [rsp + 240], xmm1
  // Four accumulators keep the OR chains short.
  test rsi, rsi
  jz .Lgather_done
.Lgather_word:
  movdqu xmm0, [rdx + 0]
  pand xmm0, xmm8
  movdqu xmm1, [rdx + 16]
  pand xmm1, xmm9
  movdqu xmm2, [rdx + 32]
  pand xmm2, xmm10
  movdqu xmm3, [rdx + 48]
  pand xmm3, xmm11
  movdqu xmm4, [rdx + 64]
  pand xmm4, xmm12
  por xmm0, xmm4
  movdqu xmm5, [rdx + 80]
  pand xmm5, xmm13
  por xmm1, xmm5
  movdqu xmm6, [rdx + 96]
  pand xmm6, xmm14
  por xmm2, xmm6
  movdqu xmm7, [rdx + 112]
  pand xmm7, xmm15
  por xmm3, xmm7
  movdqu xmm4, [rdx + 128]
  pand xmm4, [rsp + 128]
  por xmm0, xmm4
  movdqu xmm5, [rdx + 144]
  pand xmm5, [rsp + 144]
  por xmm1, xmm5
  movdqu xmm6, [rdx + 160]
  pand xmm6, [rsp + 160]
  por xmm2, xmm6
  movdqu xmm7, [rdx + 176]
  pand xmm7, [rsp + 176]
  por xmm3, xmm7
  movdqu xmm4, [rdx + 192]
  pand xmm4, [rsp + 192]
  por xmm0, xmm4
  movdqu xmm5, [rdx + 208]
  pand xmm5, [rsp + 208]
  por xmm1, xmm5
  movdqu xmm6, [rdx + 224]
  pand xmm6, [rsp + 224]
  por xmm2, xmm6
  movdqu xmm7, [rdx + 240]
  pand xmm7, [rsp + 240]
  por xmm3, xmm7
  por xmm0, xmm1
  por xmm2, xmm3
  por xmm0, xmm2
  pshufd xmm1, xmm0, 0x4e
  por xmm0, xmm1
  movq [rdi], xmm0
  lea rdi, [rdi + 8]
  lea rdx, [rdx + 256]
  sub rsi, 1
  jnz .Lgather_word
.Lgather_done:

  pxor xmm0, xmm0
  pxor xmm1, xmm1
.irp r, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  pxor xmm\r, xmm\r
.endr
.irp off, 128, 144, 160, 176, 192, 208, 224, 240
  movdqa [rsp + \off], xmm0
.endr
  xor eax, eax
  xor ecx, ecx
  mov rsp, rbp
  pop rbp
  .cfi_def_cfa rsp, 8
  .cfi_restore rbp
  ret
  .cfi_endproc
.size OZM_LC_ASM_NAME(bn_gather5), . - OZM_LC_ASM_NAME(bn_gather5)
.size OZM_LC_ASM_NAME(bn_power_table_gather5), . - OZM_LC_ASM_NAME(bn_power_table_gather5)

.section .rodata
.p2align 4
.Lgather_index:
  .quad 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15
  .quad 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31

.section .note.GNU-stack, "", @progbits
