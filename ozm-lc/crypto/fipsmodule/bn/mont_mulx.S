// Montgomery multiplication and squaring with MULX, ADCX and ADOX: the
// kernels below, and for word counts of 8k the local routines they share,
// which keep an 8-word window of the running sum in registers.
//
// Constant time: every loop runs a count fixed by num, no branch or address
// depends on operand, modulus or scratch values, and every final subtraction
// is kept or dropped through a mask. Valgrind's processor model lacks ADX, so
// this rests on that straight-line shape rather than on the harness.

#include "ozm_lc/base.h"
#include "../asm_macros.inc"

.intel_syntax noprefix
.text

// Frame of the blocked reduction (above it the pushes of the kernel).
#define RED_N0 64
#define RED_CARRY 80
#define RED_TOP 88
#define RED_W 96
#define RED_PASS 104
#define RED_NUM 112
#define RED_PASSES 120
#define RED_X 128
#define RED_B 136
#define RED_BLOCKS 144
#define RED_FRAME 152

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
  mulx \a0, rax, [rsi + 56]
  adcx \a7, rcx
  adox \a7, rax
  adcx \a0, rbp
  adox \a0, rbp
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
  // Both flags are clear already; clearing them again cuts the row's flag
  // chains loose from the row before, so rows overlap.
  xor eax, eax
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

// The eight multipliers at [RDX] into the frame's slots 0..7.
.macro MONT_TAKE8
  mov rax, [rdx]
  mov [rsp], rax
  mov rax, [rdx + 8]
  mov [rsp + 8], rax
  mov rax, [rdx + 16]
  mov [rsp + 16], rax
  mov rax, [rdx + 24]
  mov [rsp + 24], rax
  mov rax, [rdx + 32]
  mov [rsp + 32], rax
  mov rax, [rdx + 40]
  mov [rsp + 40], rax
  mov rax, [rdx + 48]
  mov [rsp + 48], rax
  mov rax, [rdx + 56]
  mov [rsp + 56], rax
.endm

// Ends a pass whose window now covers the 8 words at [RDI]: adds them, the
// block carry and the pass carry at [rsp + RED_TOP] (the carry the previous
// pass left at this window's first word), stores the window there and leaves
// the carry out of its top word at [rsp + RED_TOP] for the next pass.
.macro MONT_PASS_END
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
.endm

// One pass: the sum from [RDI] on += (multipliers in slots 0..7) * the
// [rsp + RED_BLOCKS] blocks of 8 words at [RSI], the multiplier k counted at
// word k. The first window is loaded as it stands; each later one adds its
// words of the sum behind a block.
.macro MONT_PASS8
  xor eax, eax
  mov [rsp + RED_CARRY], rax
  mov r8, [rdi]
  mov r9, [rdi + 8]
  mov r10, [rdi + 16]
  mov r11, [rdi + 24]
  mov r12, [rdi + 32]
  mov r13, [rdi + 40]
  mov r14, [rdi + 48]
  mov r15, [rdi + 56]
1:
  MONT_BLOCK8 MONT_ROW8_KEPT
  lea rdi, [rdi + 64]
  lea rsi, [rsi + 64]
  dec qword ptr [rsp + RED_BLOCKS]
  jz 2f
  MONT_WINDOW_ADD
  jmp 1b
2:
  MONT_PASS_END
.endm

// Wipes the multiplier slots (words of the operands or of the reduction).
.macro MONT_WIPE8
  xor eax, eax
  mov [rsp], rax
  mov [rsp + 8], rax
  mov [rsp + 16], rax
  mov [rsp + 24], rax
  mov [rsp + 32], rax
  mov [rsp + 40], rax
  mov [rsp + 48], rax
  mov [rsp + 56], rax
.endm

// Zeroes RBX (at least 1) blocks of 64 bytes at [RDI]; leaves RDI past
// them and RBX zero, and XMM0 zero.
.macro MONT_ZERO64
  pxor xmm0, xmm0
1:
  movdqu [rdi], xmm0
  movdqu [rdi + 16], xmm0
  movdqu [rdi + 32], xmm0
  movdqu [rdi + 48], xmm0
  lea rdi, [rdi + 64]
  dec rbx
  jnz 1b
.endm

// Zeroes the 2 * RCX words at [RDI] (RCX a multiple of 8), as MONT_ZERO64.
.macro MONT_ZERO_2NUM
  lea rbx, [rcx + rcx]
  shr rbx, 3
  MONT_ZERO64
.endm

// mont_final8: rp = t - N if t (with its carry word) is at least N, else t,
// kept or dropped through a mask (RDI = rp, RSI = t, RDX = N, RCX = num a
// multiple of 8, R8 = the carry word). rp may be an input of the product but
// not t or N.
.p2align 4
.type mont_final8, @function
mont_final8:
  .cfi_startproc
  mov r9, rcx
  shr r9, 3
  mov r10, rdi
  mov r11, rsi
  clc
1:
.irp off, 0, 8, 16, 24, 32, 40, 48, 56
  mov rbx, [rsi + \off]
  sbb rbx, [rdx + \off]
  mov [rdi + \off], rbx
.endr
  lea rsi, [rsi + 64]
  lea rdx, [rdx + 64]
  lea rdi, [rdi + 64]
  dec r9
  jnz 1b
  // All ones when t < N (carry word 0, a borrow out), else zero.
  sbb r8, 0
  mov r9, rcx
  shr r9, 3
  mov rdi, r10
  mov rsi, r11
2:
.irp off, 0, 8, 16, 24, 32, 40, 48, 56
  mov rbx, [rsi + \off]
  mov rdx, [rdi + \off]
  xor rbx, rdx
  and rbx, r8
  xor rbx, rdx
  mov [rdi + \off], rbx
.endr
  lea rsi, [rsi + 64]
  lea rdi, [rdi + 64]
  dec r9
  jnz 2b
  xor ebx, ebx
  xor edx, edx
  ret
  .cfi_endproc
.size mont_final8, . - mont_final8

// [RDI + \off] = [RSI + \off] - \reg - CF, the borrow left in CF.
.macro MONT_SBB_STORE off, reg
  mov rbp, [rsi + \off]
  sbb rbp, \reg
  mov [rdi + \off], rbp
.endm

// mont_almost8: rp = t - N if t's carry word is 1, else t (RDI = rp, RSI = t,
// RDX = N, RCX = num a multiple of 8, R8 = the carry word): below R and
// congruent to t, not necessarily below N. N goes through the mask eight
// words at a time, so the borrow is kept in R9 across the masking.
.p2align 4
.type mont_almost8, @function
mont_almost8:
  .cfi_startproc
  neg r8
  shr rcx, 3
  xor r9d, r9d
1:
  mov rax, [rdx]
  and rax, r8
  mov rbx, [rdx + 8]
  and rbx, r8
  mov r10, [rdx + 16]
  and r10, r8
  mov r11, [rdx + 24]
  and r11, r8
  mov r12, [rdx + 32]
  and r12, r8
  mov r13, [rdx + 40]
  and r13, r8
  mov r14, [rdx + 48]
  and r14, r8
  mov r15, [rdx + 56]
  and r15, r8
  neg r9
.irp pair, "0, rax", "8, rbx", "16, r10", "24, r11", "32, r12", "40, r13", "48, r14", "56, r15"
  MONT_SBB_STORE \pair
.endr
  sbb r9, r9
  lea rsi, [rsi + 64]
  lea rdx, [rdx + 64]
  lea rdi, [rdi + 64]
  dec rcx
  jnz 1b
  ret
  .cfi_endproc
.size mont_almost8, . - mont_almost8

// Local routines of the kernels for num a multiple of 8; each clobbers every
// general register but RSP and keeps its own frame.
//
// mont_product8: w[0..2num) = a * b (RDI = w, RSI = a, RDX = b, RCX = num).
// Pass p takes b[8p..8p+7] against all of a at w[8p..].
.p2align 4
.type mont_product8, @function
mont_product8:
  .cfi_startproc
  sub rsp, RED_FRAME
  .cfi_adjust_cfa_offset RED_FRAME
  xor ebp, ebp
  mov [rsp + RED_X], rsi
  mov [rsp + RED_B], rdx
  mov [rsp + RED_PASS], rdi
  mov [rsp + RED_NUM], rcx
  xor eax, eax
  mov [rsp + RED_TOP], rax
  MONT_ZERO_2NUM
  shr rcx, 3
  mov [rsp + RED_PASSES], rcx
.Lprod8_pass:
  mov rdx, [rsp + RED_B]
  MONT_TAKE8
  add qword ptr [rsp + RED_B], 64
  mov rdi, [rsp + RED_PASS]
  mov rsi, [rsp + RED_X]
  mov rax, [rsp + RED_NUM]
  shr rax, 3
  mov [rsp + RED_BLOCKS], rax
  MONT_PASS8
  add qword ptr [rsp + RED_PASS], 64
  dec qword ptr [rsp + RED_PASSES]
  jnz .Lprod8_pass
  MONT_WIPE8
  add rsp, RED_FRAME
  .cfi_adjust_cfa_offset -RED_FRAME
  ret
  .cfi_endproc
.size mont_product8, . - mont_product8

// The cross products x_i * x_j (i < j) of the 8 words at [RSI], stored as
// the 15 words from [RDI] on (x_i * x_j lands at word i + j - 1). Row 0
// is a plain multiply on one carry chain; row i > 0 runs the window rows'
// pattern over x_(i+1)..x_7 only, and the words that leave the window are
// final. After row i the sum is below 2^(64 * (i + 8)), so no carry leaves
// the row's top word: the word that enters is a plain zero, and its XOR
// also clears both flags for the next row.
.macro MONT_TRI8
  // row 0 on one carry chain: nothing is in the window yet
  mov rdx, [rsi]
  mulx r9, r8, [rsi + 8]
  mulx r10, rax, [rsi + 16]
  add r9, rax
  mulx r11, rax, [rsi + 24]
  adc r10, rax
  mulx r12, rax, [rsi + 32]
  adc r11, rax
  mulx r13, rax, [rsi + 40]
  adc r12, rax
  mulx r14, rax, [rsi + 48]
  adc r13, rax
  mulx r15, rax, [rsi + 56]
  adc r14, rax
  adc r15, 0
  mov [rdi], r8
  xor r8d, r8d
  // row 1
  mov rdx, [rsi + 8]
  mulx rcx, rax, [rsi + 16]
  adox r10, rax
  mulx rbx, rax, [rsi + 24]
  adcx r11, rcx
  adox r11, rax
  mulx rcx, rax, [rsi + 32]
  adcx r12, rbx
  adox r12, rax
  mulx rbx, rax, [rsi + 40]
  adcx r13, rcx
  adox r13, rax
  mulx rcx, rax, [rsi + 48]
  adcx r14, rbx
  adox r14, rax
  mulx rbx, rax, [rsi + 56]
  adcx r15, rcx
  adox r15, rax
  adcx r8, rbx
  adox r8, rbp
  mov [rdi + 8], r9
  xor r9d, r9d
  // row 2
  mov rdx, [rsi + 16]
  mulx rcx, rax, [rsi + 24]
  adox r12, rax
  mulx rbx, rax, [rsi + 32]
  adcx r13, rcx
  adox r13, rax
  mulx rcx, rax, [rsi + 40]
  adcx r14, rbx
  adox r14, rax
  mulx rbx, rax, [rsi + 48]
  adcx r15, rcx
  adox r15, rax
  mulx rcx, rax, [rsi + 56]
  adcx r8, rbx
  adox r8, rax
  adcx r9, rcx
  adox r9, rbp
  mov [rdi + 16], r10
  xor r10d, r10d
  // row 3
  mov rdx, [rsi + 24]
  mulx rcx, rax, [rsi + 32]
  adox r14, rax
  mulx rbx, rax, [rsi + 40]
  adcx r15, rcx
  adox r15, rax
  mulx rcx, rax, [rsi + 48]
  adcx r8, rbx
  adox r8, rax
  mulx rbx, rax, [rsi + 56]
  adcx r9, rcx
  adox r9, rax
  adcx r10, rbx
  adox r10, rbp
  mov [rdi + 24], r11
  xor r11d, r11d
  // row 4
  mov rdx, [rsi + 32]
  mulx rcx, rax, [rsi + 40]
  adox r8, rax
  mulx rbx, rax, [rsi + 48]
  adcx r9, rcx
  adox r9, rax
  mulx rcx, rax, [rsi + 56]
  adcx r10, rbx
  adox r10, rax
  adcx r11, rcx
  adox r11, rbp
  mov [rdi + 32], r12
  xor r12d, r12d
  // row 5
  mov rdx, [rsi + 40]
  mulx rcx, rax, [rsi + 48]
  adox r10, rax
  mulx rbx, rax, [rsi + 56]
  adcx r11, rcx
  adox r11, rax
  adcx r12, rbx
  adox r12, rbp
  mov [rdi + 40], r13
  xor r13d, r13d
  // row 6
  mov rdx, [rsi + 48]
  mulx rcx, rax, [rsi + 56]
  adox r12, rax
  adcx r13, rcx
  adox r13, rbp
  mov [rdi + 48], r14
  xor r14d, r14d
  mov [rdi + 56], r15
  mov [rdi + 64], r8
  mov [rdi + 72], r9
  mov [rdi + 80], r10
  mov [rdi + 88], r11
  mov [rdi + 96], r12
  mov [rdi + 104], r13
  mov [rdi + 112], r14
.endm

// mont_square8: w[0..2num) = a^2 (RDI = w, RSI = a, RCX = num). Each 8-word
// chunk's own cross products go straight to w[16p + 1..16p + 15], where no
// other chunk's land, with w[16p] cleared; then the cross products between
// chunks are added, chunk p against the chunks above it at w[16p + 8..];
// last one pass doubles w and adds the squares a_i^2.
.p2align 4
.type mont_square8, @function
mont_square8:
  .cfi_startproc
  sub rsp, RED_FRAME
  .cfi_adjust_cfa_offset RED_FRAME
  xor ebp, ebp
  mov [rsp + RED_W], rdi
  mov [rsp + RED_X], rsi
  mov [rsp + RED_NUM], rcx
  xor eax, eax
  mov [rsp + RED_TOP], rax
  shr rcx, 3
  mov [rsp + RED_PASSES], rcx
.Lsq8_tri:
  mov qword ptr [rdi], 0
  lea rdi, [rdi + 8]
  MONT_TRI8
  lea rdi, [rdi + 120]
  lea rsi, [rsi + 64]
  dec qword ptr [rsp + RED_PASSES]
  jnz .Lsq8_tri

  mov rcx, [rsp + RED_NUM]
  shr rcx, 3
  dec rcx
  jz .Lsq8_cross_done
  mov [rsp + RED_PASSES], rcx
  mov rsi, [rsp + RED_X]
  mov [rsp + RED_B], rsi
  mov rax, [rsp + RED_W]
  add rax, 64
  mov [rsp + RED_PASS], rax
.Lsq8_cross:
  mov rdx, [rsp + RED_B]
  MONT_TAKE8
  mov rdi, [rsp + RED_PASS]
  mov rsi, [rsp + RED_B]
  add rsi, 64
  mov rax, [rsp + RED_PASSES]
  mov [rsp + RED_BLOCKS], rax
  MONT_PASS8
  add qword ptr [rsp + RED_B], 64
  add qword ptr [rsp + RED_PASS], 128
  dec qword ptr [rsp + RED_PASSES]
  jnz .Lsq8_cross
  // The last pass's carry goes into w[2num - 8..], the top chunk's words.
  mov rcx, [rsp + RED_NUM]
  mov rdi, [rsp + RED_W]
  lea rdi, [rdi + 8 * rcx]
  lea rdi, [rdi + 8 * rcx - 64]
  mov rax, [rsp + RED_TOP]
  add [rdi], rax
.irp off, 8, 16, 24, 32, 40, 48, 56
  adc qword ptr [rdi + \off], 0
.endr
.Lsq8_cross_done:
  // w = 2 * w + the squares: the doubling on the CF chain, the squares on
  // OF, four a_i a step; LEA and JRCXZ steer the loop without the flags.
  mov rdi, [rsp + RED_W]
  mov rsi, [rsp + RED_X]
  mov rcx, [rsp + RED_NUM]
  shr rcx, 2
  neg rcx
  xor eax, eax
1:
.irp k, 0, 1, 2, 3
  mov rdx, [rsi + 8 * \k]
  mulx rbx, rax, rdx
  mov r8, [rdi + 16 * \k]
  adcx r8, r8
  adox r8, rax
  mov [rdi + 16 * \k], r8
  mov r9, [rdi + 16 * \k + 8]
  adcx r9, r9
  adox r9, rbx
  mov [rdi + 16 * \k + 8], r9
.endr
  lea rsi, [rsi + 32]
  lea rdi, [rdi + 64]
  lea rcx, [rcx + 1]
  jrcxz 2f
  jmp 1b
2:
  MONT_WIPE8
  add rsp, RED_FRAME
  .cfi_adjust_cfa_offset -RED_FRAME
  ret
  .cfi_endproc
.size mont_square8, . - mont_square8

// mont_reduce8: t = (w + m * N) / R for w[0..2num) (RDI = w, RSI = N, RDX =
// the n0 word's address, RCX = num); t goes to w[num..2num), its carry word
// to RAX. Pass p clears w[8p..8p+7]: its first block finds the eight
// multipliers, each later block adds its eight words of w and writes eight
// final words back.
.p2align 4
.type mont_reduce8, @function
mont_reduce8:
  .cfi_startproc
  sub rsp, RED_FRAME
  .cfi_adjust_cfa_offset RED_FRAME
  xor ebp, ebp
  mov rax, [rdx]
  mov [rsp + RED_N0], rax
  mov [rsp + RED_X], rsi
  mov [rsp + RED_PASS], rdi
  mov [rsp + RED_NUM], rcx
  xor eax, eax
  mov [rsp + RED_TOP], rax
  shr rcx, 3
  mov [rsp + RED_PASSES], rcx
.Lred8_pass:
  mov rdi, [rsp + RED_PASS]
  mov rsi, [rsp + RED_X]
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
  mov rax, [rsp + RED_NUM]
  shr rax, 3
  dec rax
  jz 2f
  mov [rsp + RED_BLOCKS], rax
1:
  MONT_WINDOW_ADD
  MONT_BLOCK8 MONT_ROW8_KEPT
  lea rdi, [rdi + 64]
  lea rsi, [rsi + 64]
  dec qword ptr [rsp + RED_BLOCKS]
  jnz 1b
2:
  MONT_PASS_END
  add qword ptr [rsp + RED_PASS], 64
  dec qword ptr [rsp + RED_PASSES]
  jnz .Lred8_pass
  MONT_WIPE8
  mov rax, [rsp + RED_TOP]
  add rsp, RED_FRAME
  .cfi_adjust_cfa_offset -RED_FRAME
  ret
  .cfi_endproc
.size mont_reduce8, . - mont_reduce8



// Word-serial Montgomery multiplication.
//
// void bn_mont_mul_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                              const BN_ULONG *bp, const BN_ULONG *np,
//                              const BN_ULONG *n0, size_t num, BN_ULONG *t);
//
// rp = ap * bp / R mod N for 2 <= num, with |t| a caller's scratch of num + 1
// words that the caller wipes. rp may alias ap or bp: it is written only
// after the last read of both. Inputs below R (not necessarily below N) give
// a result below N.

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
// |t| has 2 * num + 2 words. For num a multiple of 8 the whole product is
// formed first and then reduced, eight rows per pass with the running sum's
// window in registers. Otherwise word 0 of |t| takes the reduction's zero
// low word, so the reduction runs the same unrolled step from its first word
// on. Each step's
// high halves alternate between R10 and R13, so no register is copied.
// Aliasing, bounds and the constant-time shape are the word-serial kernel's.

GLOBAL_FN bn_mont_mul4x_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8

  // A num of 8k forms the whole product and then reduces it, both in 8-word
  // blocks with the window in registers; t then has 2 * num + 1 words.
  test r9d, 7
  jnz .L4x_rows
  mov rax, [rsp + 64]
  push rcx
  .cfi_adjust_cfa_offset 8
  push r8
  .cfi_adjust_cfa_offset 8
  push r9
  .cfi_adjust_cfa_offset 8
  push rax
  .cfi_adjust_cfa_offset 8
  mov rdi, rax
  mov rcx, r9
  call mont_product8
  mov rdi, [rsp]
  mov rsi, [rsp + 24]
  mov rdx, [rsp + 16]
  mov rcx, [rsp + 8]
  call mont_reduce8
  mov r8, rax
  mov rcx, [rsp + 8]
  mov rsi, [rsp]
  lea rsi, [rsi + 8 * rcx]
  mov rdx, [rsp + 24]
  mov rdi, [rsp + 32]
  call mont_final8
  add rsp, 40
  .cfi_adjust_cfa_offset -40
  jmp .Lselect4_done

.L4x_rows:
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
// caller's scratch of 3 * num + 8 words that the caller wipes. For num a
// multiple of 8 the square and its reduction are mont_square8 and
// mont_reduce8 above, in the first 2 * num words of |t|. Otherwise |t| holds
// a copy of ap with four zero words after it, then the 2 * num + 4 words of
// the square; each cross product a_i * a_j (i < j) is formed once, in rows rounded up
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

  // A num of 8k (every caller's) squares and reduces in 8-word blocks with
  // the running sum's window in registers; 8k + 4 goes row by row below.
  test r8d, 7
  jnz .Lsqr_rows
  push r8
  .cfi_adjust_cfa_offset 8
  push r9
  .cfi_adjust_cfa_offset 8
  mov rdi, r9
  mov rcx, r8
  call mont_square8
  mov rdi, [rsp]
  mov rsi, [rsp + 24]
  mov rdx, [rsp + 16]
  mov rcx, [rsp + 8]
  call mont_reduce8
  mov r8, rax
  mov rcx, [rsp + 8]
  mov rsi, [rsp]
  lea rsi, [rsi + 8 * rcx]
  mov rdx, [rsp + 24]
  mov rdi, [rsp + 32]
  call mont_final8
  add rsp, 16
  .cfi_adjust_cfa_offset -16
  jmp .Lsqr_out

.Lsqr_rows:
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
.Lsqr_out:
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


// The squarings of the window steps, for num a multiple of 8:
//
// void bn_mont_sqr_almost_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                                     const BN_ULONG *np, const BN_ULONG *n0,
//                                     size_t num, BN_ULONG *t, size_t times);
//
// Squares ap |times| (at least 1) times in a row into rp, each square being
// x^2 / R less N when its carry word is set: below R and congruent to the
// Montgomery square, not necessarily below N (the almost test). |t| has
// 2 * num words, left for the caller to wipe; rp may alias ap.

GLOBAL_FN bn_mont_sqr_almost_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8
  push rdx
  .cfi_adjust_cfa_offset 8
  push rcx
  .cfi_adjust_cfa_offset 8
  push r8
  .cfi_adjust_cfa_offset 8
  push r9
  .cfi_adjust_cfa_offset 8
  // The count, from above the five pushes, the six callee-saved ones and
  // the return address; then [rsp + 8]: t, +16: num, +24: n0, +32: np, +40:
  // rp.
  push qword ptr [rsp + 96]
  .cfi_adjust_cfa_offset 8
.Lsqr_almost_again:
  mov rdi, [rsp + 8]
  mov rcx, [rsp + 16]
  call mont_square8
  mov rdi, [rsp + 8]
  mov rsi, [rsp + 32]
  mov rdx, [rsp + 24]
  mov rcx, [rsp + 16]
  call mont_reduce8
  mov r8, rax
  mov rcx, [rsp + 16]
  mov rsi, [rsp + 8]
  lea rsi, [rsi + 8 * rcx]
  mov rdx, [rsp + 32]
  mov rdi, [rsp + 40]
  call mont_almost8
  mov rsi, [rsp + 40]
  dec qword ptr [rsp]
  jnz .Lsqr_almost_again
  add rsp, 48
  .cfi_adjust_cfa_offset -48
  xor eax, eax
  xor edx, edx
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_sqr_almost_mulx_kernel


// The window step with MULX, for num a multiple of 8:
//
// void bn_mont_power5_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                                 const BN_ULONG *table, const BN_ULONG *np,
//                                 const BN_ULONG *n0, size_t num,
//                                 BN_ULONG *t, size_t power);
//
// Five squarings of ap ending with the almost test, then the product with
// entry |power| of the power table, gathered under masks, ending with the
// full test; rp may alias ap. |t| has 3 * num words: the square or product,
// then the gathered entry. The kernel wipes |t| itself, sixteen bytes a
// store, once per step rather than once per product.

// Frame: [rsp] the count of squarings (the seventh argument of the
// squaring kernel), then the kernel's own arguments.
#define P5_POWER 8
#define P5_RP 16
#define P5_TABLE 24
#define P5_NP 32
#define P5_N0 40
#define P5_NUM 48
#define P5_T 56
#define P5_FRAME 72

GLOBAL_FN bn_mont_power5_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  mov rax, [rsp + 56]
  mov r10, [rsp + 64]
  sub rsp, P5_FRAME
  .cfi_adjust_cfa_offset P5_FRAME
  mov qword ptr [rsp], 5
  mov [rsp + P5_POWER], r10
  mov [rsp + P5_RP], rdi
  mov [rsp + P5_TABLE], rdx
  mov [rsp + P5_NP], rcx
  mov [rsp + P5_N0], r8
  mov [rsp + P5_NUM], r9
  mov [rsp + P5_T], rax
  mov rdx, rcx
  mov rcx, r8
  mov r8, r9
  mov r9, rax
  call OZM_LC_ASM_NAME(bn_mont_sqr_almost_mulx_kernel)
  mov rcx, [rsp + P5_NUM]
  mov rdi, [rsp + P5_T]
  shl rcx, 4
  add rdi, rcx
  mov rsi, [rsp + P5_NUM]
  mov rdx, [rsp + P5_TABLE]
  mov rcx, [rsp + P5_POWER]
  call OZM_LC_ASM_NAME(bn_power_table_gather5)
  mov rcx, [rsp + P5_NUM]
  mov rdi, [rsp + P5_T]
  mov rdx, rcx
  shl rdx, 4
  add rdx, rdi
  mov rsi, [rsp + P5_RP]
  call mont_product8
  mov rdi, [rsp + P5_T]
  mov rsi, [rsp + P5_NP]
  mov rdx, [rsp + P5_N0]
  mov rcx, [rsp + P5_NUM]
  call mont_reduce8
  mov r8, rax
  mov rcx, [rsp + P5_NUM]
  mov rsi, [rsp + P5_T]
  lea rsi, [rsi + 8 * rcx]
  mov rdx, [rsp + P5_NP]
  mov rdi, [rsp + P5_RP]
  call mont_final8
  // The 3 * num words of the scratch.
  mov rdi, [rsp + P5_T]
  mov rbx, [rsp + P5_NUM]
  lea rbx, [rbx + 2 * rbx]
  shr rbx, 3
  MONT_ZERO64
  xor eax, eax
  mov [rsp + P5_POWER], rax
  add rsp, P5_FRAME
  .cfi_adjust_cfa_offset -P5_FRAME
  xor ecx, ecx
  xor edx, edx
  xor esi, esi
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_power5_mulx_kernel


// The product for num = 6 (the P-384 scalars) with the running sum in
// registers throughout:
//
// void bn_mont_mul6_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                               const BN_ULONG *bp, const BN_ULONG *np,
//                               BN_ULONG n0);
//
// The same words as bn_mont_mul_generic for any ap, bp below R; rp may
// alias either, as it is written after the last read.

// One pass on the window \t0 .. \t7 (\t7 zero on entry, \t0 zero on exit):
// t += ap * bp[\i], then t += m * N with m clearing \t0. Low halves go on
// the CF chain, high halves on OF; RBP stays zero. The sum stays below
// 2^512, so \t7 takes both carries without overflow.
.macro MUL6_PASS i, t0, t1, t2, t3, t4, t5, t6, t7
  mov rdx, [rdi + 8 * \i]
  xor eax, eax
  mulx rbx, rax, [rsi]
  adcx \t0, rax
  adox \t1, rbx
  mulx rbx, rax, [rsi + 8]
  adcx \t1, rax
  adox \t2, rbx
  mulx rbx, rax, [rsi + 16]
  adcx \t2, rax
  adox \t3, rbx
  mulx rbx, rax, [rsi + 24]
  adcx \t3, rax
  adox \t4, rbx
  mulx rbx, rax, [rsi + 32]
  adcx \t4, rax
  adox \t5, rbx
  mulx rbx, rax, [rsi + 40]
  adcx \t5, rax
  adox \t6, rbx
  adcx \t6, rbp
  adox \t7, rbp
  adcx \t7, rbp
  mov rdx, \t0
  imul rdx, [rsp]
  xor eax, eax
  mulx rbx, rax, [rcx]
  adcx \t0, rax
  adox \t1, rbx
  mulx rbx, rax, [rcx + 8]
  adcx \t1, rax
  adox \t2, rbx
  mulx rbx, rax, [rcx + 16]
  adcx \t2, rax
  adox \t3, rbx
  mulx rbx, rax, [rcx + 24]
  adcx \t3, rax
  adox \t4, rbx
  mulx rbx, rax, [rcx + 32]
  adcx \t4, rax
  adox \t5, rbx
  mulx rbx, rax, [rcx + 40]
  adcx \t5, rax
  adox \t6, rbx
  adcx \t6, rbp
  adox \t7, rbp
  adcx \t7, rbp
.endm

GLOBAL_FN bn_mont_mul6_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8
  push r8
  .cfi_adjust_cfa_offset 8
  mov rdi, rdx
  xor ebp, ebp
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  xor r12d, r12d
  xor r13d, r13d
  xor r14d, r14d
  xor r15d, r15d
  MUL6_PASS 0, r8, r9, r10, r11, r12, r13, r14, r15
  MUL6_PASS 1, r9, r10, r11, r12, r13, r14, r15, r8
  MUL6_PASS 2, r10, r11, r12, r13, r14, r15, r8, r9
  MUL6_PASS 3, r11, r12, r13, r14, r15, r8, r9, r10
  MUL6_PASS 4, r12, r13, r14, r15, r8, r9, r10, r11
  MUL6_PASS 5, r13, r14, r15, r8, r9, r10, r11, r12
  // t is r14, r15, r8 .. r11 with the carry word in r12: rp = t - N unless
  // that borrows past the carry word, chosen by conditional moves.
  mov rax, r14
  sub rax, [rcx]
  mov rbx, r15
  sbb rbx, [rcx + 8]
  mov rdx, r8
  sbb rdx, [rcx + 16]
  mov rsi, r9
  sbb rsi, [rcx + 24]
  mov rdi, r10
  sbb rdi, [rcx + 32]
  mov rbp, r11
  sbb rbp, [rcx + 40]
  sbb r12, 0
  cmovc rax, r14
  cmovc rbx, r15
  cmovc rdx, r8
  cmovc rsi, r9
  cmovc rdi, r10
  cmovc rbp, r11
  pop r8
  .cfi_adjust_cfa_offset -8
  pop r9
  .cfi_adjust_cfa_offset -8
  mov [r9], rax
  mov [r9 + 8], rbx
  mov [r9 + 16], rdx
  mov [r9 + 24], rsi
  mov [r9 + 32], rdi
  mov [r9 + 40], rbp
  // Leave no word of the sum or the result in the scratch registers.
  xor eax, eax
  xor edx, edx
  xor esi, esi
  xor edi, edi
  xor r8d, r8d
  xor r10d, r10d
  xor r11d, r11d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_mul6_mulx_kernel


// The square for num = 6:
//
// void bn_mont_sqr6_mulx_kernel(BN_ULONG *rp, const BN_ULONG *ap,
//                               const BN_ULONG *np, BN_ULONG n0);
//
// The twelve-word square t0..t11 in RDI, RBX, RBP, RCX, R8 to R15 (each
// cross product once, doubled, plus the six squares), then the low half
// reduced in place with the high half waiting in the frame, and the full
// test. bn_mont_mul_generic's words for ap below R; rp may alias ap.

// Frame: the high half at 0..40, n0 at 48, np at 56, rp at 64.
#define SQR6_N0 48
#define SQR6_NP 56
#define SQR6_RP 64
#define SQR6_FRAME 48

// The cross products t1..t10; RDI and R15 (t0 and t11, still free) take
// the halves of rows 1 to 3, and RAX is their zero.
.macro SQR6_CROSS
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
  mov rdx, [rsi + 24]
  xor eax, eax
  mulx r15, rdi, [rsi + 32]
  adcx r11, rdi
  adox r12, r15
  mulx r13, rdi, [rsi + 40]
  adcx r12, rdi
  adox r13, rax
  adcx r13, rax
  mov rdx, [rsi + 32]
  mulx r14, rdi, [rsi + 40]
  add r13, rdi
  adc r14, 0
.endm

// t = 2 * (t1..t10) + the squares, the doubling on the CF chain and the
// squares on OF, so the two run side by side; t11 starts at zero and t0 is
// the low half of a0^2.
.macro SQR6_DOUBLE_SQUARES
  xor eax, eax
  mov r15, rax
  mov rdx, [rsi]
  mulx rdx, rdi, rdx
  adcx rbx, rbx
  adox rbx, rdx
  mov rdx, [rsi + 8]
  mulx rdx, rax, rdx
  adcx rbp, rbp
  adox rbp, rax
  adcx rcx, rcx
  adox rcx, rdx
  mov rdx, [rsi + 16]
  mulx rdx, rax, rdx
  adcx r8, r8
  adox r8, rax
  adcx r9, r9
  adox r9, rdx
  mov rdx, [rsi + 24]
  mulx rdx, rax, rdx
  adcx r10, r10
  adox r10, rax
  adcx r11, r11
  adox r11, rdx
  mov rdx, [rsi + 32]
  mulx rdx, rax, rdx
  adcx r12, r12
  adox r12, rax
  adcx r13, r13
  adox r13, rdx
  mov rdx, [rsi + 40]
  mulx rdx, rax, rdx
  adcx r14, r14
  adox r14, rax
  adcx r15, r15
  adox r15, rdx
.endm

// One reduction step on the low half's window \w0..\w5 (N at R10, n0 in
// R11): m clears \w0, which then takes the window's new top word. For any
// N below 2^384 the window stays below 2^384, so nothing carries past it.
.macro SQR6_REDUCE w0, w1, w2, w3, w4, w5
  mov rdx, \w0
  imul rdx, r11
  xor eax, eax
  mulx rsi, rax, [r10]
  adcx \w0, rax
  adox \w1, rsi
  mulx rsi, rax, [r10 + 8]
  adcx \w1, rax
  adox \w2, rsi
  mulx rsi, rax, [r10 + 16]
  adcx \w2, rax
  adox \w3, rsi
  mulx rsi, rax, [r10 + 24]
  adcx \w3, rax
  adox \w4, rsi
  mulx rsi, rax, [r10 + 32]
  adcx \w4, rax
  adox \w5, rsi
  mulx rsi, rax, [r10 + 40]
  adcx \w5, rax
  adox rsi, \w0
  adcx rsi, \w0
  mov \w0, rsi
.endm

GLOBAL_FN bn_mont_sqr6_mulx_kernel
  .cfi_startproc
  PUSH_CALLEE_SAVED
  push rdi
  .cfi_adjust_cfa_offset 8
  push rdx
  .cfi_adjust_cfa_offset 8
  push rcx
  .cfi_adjust_cfa_offset 8
  sub rsp, SQR6_FRAME
  .cfi_adjust_cfa_offset SQR6_FRAME
  SQR6_CROSS
  SQR6_DOUBLE_SQUARES
  mov [rsp], r10
  mov [rsp + 8], r11
  mov [rsp + 16], r12
  mov [rsp + 24], r13
  mov [rsp + 32], r14
  mov [rsp + 40], r15
  mov r10, [rsp + SQR6_NP]
  mov r11, [rsp + SQR6_N0]
  SQR6_REDUCE rdi, rbx, rbp, rcx, r8, r9
  SQR6_REDUCE rbx, rbp, rcx, r8, r9, rdi
  SQR6_REDUCE rbp, rcx, r8, r9, rdi, rbx
  SQR6_REDUCE rcx, r8, r9, rdi, rbx, rbp
  SQR6_REDUCE r8, r9, rdi, rbx, rbp, rcx
  SQR6_REDUCE r9, rdi, rbx, rbp, rcx, r8
  // t = the reduced low half + the high half, its carry word in R12; rp =
  // t - N unless that borrows past the carry word.
  xor r12d, r12d
  add rdi, [rsp]
  adc rbx, [rsp + 8]
  adc rbp, [rsp + 16]
  adc rcx, [rsp + 24]
  adc r8, [rsp + 32]
  adc r9, [rsp + 40]
  adc r12, 0
  mov rax, rdi
  sub rax, [r10]
  mov rdx, rbx
  sbb rdx, [r10 + 8]
  mov rsi, rbp
  sbb rsi, [r10 + 16]
  mov r13, rcx
  sbb r13, [r10 + 24]
  mov r14, r8
  sbb r14, [r10 + 32]
  mov r15, r9
  sbb r15, [r10 + 40]
  sbb r12, 0
  cmovnc rdi, rax
  cmovnc rbx, rdx
  cmovnc rbp, rsi
  cmovnc rcx, r13
  cmovnc r8, r14
  cmovnc r9, r15
  mov rax, [rsp + SQR6_RP]
  mov [rax], rdi
  mov [rax + 8], rbx
  mov [rax + 16], rbp
  mov [rax + 24], rcx
  mov [rax + 32], r8
  mov [rax + 40], r9
  // The high half of the square leaves the frame, and no word of it or of
  // the result stays in a scratch register.
  xor eax, eax
  mov [rsp], rax
  mov [rsp + 8], rax
  mov [rsp + 16], rax
  mov [rsp + 24], rax
  mov [rsp + 32], rax
  mov [rsp + 40], rax
  add rsp, SQR6_FRAME + 24
  .cfi_adjust_cfa_offset -(SQR6_FRAME + 24)
  xor ecx, ecx
  xor edx, edx
  xor esi, esi
  xor edi, edi
  xor r8d, r8d
  xor r9d, r9d
  xor r10d, r10d
  xor r11d, r11d
  POP_CALLEE_SAVED
  ret
  .cfi_endproc
END_FN bn_mont_sqr6_mulx_kernel

.section .note.GNU-stack, "", @progbits
