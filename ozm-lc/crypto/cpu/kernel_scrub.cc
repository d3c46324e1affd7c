// kernel_scrub (see kernel_scrub.h), in assembly because it must write the
// stack just below its caller's frame, which no C++ code can name.
#include "cpu/kernel_scrub.h"

#if defined(__x86_64__)
// void kernel_scrub(size_t frame_bytes): RDI = the byte count. The pages
// below a thread's stack pointer are mapped for at least the budgets used,
// and at most 4,096 bytes are taken at once.
__asm__(
    ".pushsection .text\n"
    ".globl " OZM_LC_PREFIX_TEXT
    "kernel_scrub\n"
    ".type " OZM_LC_PREFIX_TEXT
    "kernel_scrub, @function\n"
    ".p2align 4\n" OZM_LC_PREFIX_TEXT
    "kernel_scrub:\n"
    "  .cfi_startproc\n"
    "  and $0xff0, %rdi\n"
    "  mov %rsp, %rax\n"
    "  .cfi_def_cfa_register %rax\n"
    "  sub %rdi, %rsp\n"
    "  pxor %xmm0, %xmm0\n"
    "  mov %rsp, %rcx\n"
    "  jmp 2f\n"
    "1:\n"
    "  movdqu %xmm0, (%rcx)\n"
    "  add $16, %rcx\n"
    "2:\n"
    "  cmp %rax, %rcx\n"
    "  jb 1b\n"
    "  mov %rax, %rsp\n"
    "  .cfi_def_cfa_register %rsp\n"
    "  pxor %xmm1, %xmm1\n"
    "  pxor %xmm2, %xmm2\n"
    "  pxor %xmm3, %xmm3\n"
    "  pxor %xmm4, %xmm4\n"
    "  pxor %xmm5, %xmm5\n"
    "  pxor %xmm6, %xmm6\n"
    "  pxor %xmm7, %xmm7\n"
    "  pxor %xmm8, %xmm8\n"
    "  pxor %xmm9, %xmm9\n"
    "  pxor %xmm10, %xmm10\n"
    "  pxor %xmm11, %xmm11\n"
    "  pxor %xmm12, %xmm12\n"
    "  pxor %xmm13, %xmm13\n"
    "  pxor %xmm14, %xmm14\n"
    "  pxor %xmm15, %xmm15\n"
    "  xor %ecx, %ecx\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size " OZM_LC_PREFIX_TEXT "kernel_scrub, . - " OZM_LC_PREFIX_TEXT
    "kernel_scrub\n"
    ".popsection\n");

// void kernel_scrub_wide(size_t frame_bytes): the same with aligned 32-byte
// stores, half as many and none split over two cache lines (the start is
// rounded down to 32 bytes, the last few below the return address go 8 at
// a time), and VZEROALL for the registers at their full width.
__asm__(
    ".pushsection .text\n"
    ".globl " OZM_LC_PREFIX_TEXT
    "kernel_scrub_wide\n"
    ".type " OZM_LC_PREFIX_TEXT
    "kernel_scrub_wide, @function\n"
    ".p2align 4\n" OZM_LC_PREFIX_TEXT
    "kernel_scrub_wide:\n"
    "  .cfi_startproc\n"
    "  and $0xfe0, %rdi\n"
    "  mov %rsp, %rax\n"
    "  .cfi_def_cfa_register %rax\n"
    "  sub %rdi, %rsp\n"
    "  and $-32, %rsp\n"
    "  vpxor %xmm0, %xmm0, %xmm0\n"
    "  mov %rsp, %rcx\n"
    "  lea -32(%rax), %rdx\n"
    "  jmp 2f\n"
    "1:\n"
    "  vmovdqa %ymm0, (%rcx)\n"
    "  add $32, %rcx\n"
    "2:\n"
    "  cmp %rdx, %rcx\n"
    "  jbe 1b\n"
    "  jmp 4f\n"
    "3:\n"
    "  movq $0, (%rcx)\n"
    "  add $8, %rcx\n"
    "4:\n"
    "  cmp %rax, %rcx\n"
    "  jb 3b\n"
    "  mov %rax, %rsp\n"
    "  .cfi_def_cfa_register %rsp\n"
    "  vzeroall\n"
    "  xor %ecx, %ecx\n"
    "  xor %edx, %edx\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size " OZM_LC_PREFIX_TEXT "kernel_scrub_wide, . - " OZM_LC_PREFIX_TEXT
    "kernel_scrub_wide\n"
    ".popsection\n");
#else
namespace ozm_lc {
void kernel_scrub(size_t) {}
void kernel_scrub_wide(size_t) {}
}  // namespace ozm_lc
#endif
