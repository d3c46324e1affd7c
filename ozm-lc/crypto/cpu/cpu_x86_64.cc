// Processor capabilities, detected once by the library's static initialiser.
// The initialiser lives in this file so that a static link keeps it whenever
// anything reads the capability record.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../internal.h"
#include "ozm_lc/cpu.h"
#include "ozm_lc/crypto.h"

namespace ozm_lc {

// Builds a four-word record of processor features at load time and hands out a pointer to it.
// cpu_capabilities_init gathers raw CPUID values, cpu_capabilities_from_raw drops features that
// the processor or operating system cannot properly support, and an environment variable may then
// edit the result. The record is written in one step at the end and reads as zeros until then.
CpuCapabilities g_cpu_capabilities = {{0, 0, 0, 0}};

const uint32_t *cpu_capabilities(void) {
  return g_cpu_capabilities.words;
}

void cpuid_query(uint32_t leaf, uint32_t *eax, uint32_t *ebx, uint32_t *ecx, uint32_t *edx) {
#if defined(__x86_64__)
  uint32_t a, b, c, d;
  __asm__ volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
  *eax = a;
  *ebx = b;
  *ecx = c;
  *edx = d;
#else
  (void)leaf;
  *eax = *ebx = *ecx = *edx = 0;
#endif
}

uint64_t xgetbv_query(uint32_t index) {
#if defined(__x86_64__)
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(index));
  return (static_cast<uint64_t>(hi) << 32) | lo;
#else
  (void)index;
  return 0;
#endif
}

int xcr0_has_avx512_state(uint64_t xcr0) {
  // Needs the SSE, AVX and all three AVX-512 state bits: 0xE7 passes, 0x07 does not.
  return (xcr0 & 0xE6) == 0xE6;
}

void cpu_capabilities_from_raw(const CpuidRaw *raw, uint32_t out[4]) {
  int is_intel = raw->vendor_ebx == 0x756E6547 && raw->vendor_edx == 0x49656E69 &&
                 raw->vendor_ecx == 0x6C65746E;
  int is_amd = raw->vendor_ebx == 0x68747541 && raw->vendor_edx == 0x69746E65 &&
               raw->vendor_ecx == 0x444D4163;
  uint32_t w2 = 0, w3 = 0;
  if (raw->max_leaf >= 7) {
    w2 = raw->leaf7_ebx;
    w3 = raw->leaf7_ecx;
  }
  uint32_t eax = raw->leaf1_eax, ecx = raw->leaf1_ecx, edx = raw->leaf1_edx;
  if (is_amd) {
    uint32_t family = (eax >> 8) & 0xF;
    uint32_t model = (eax >> 4) & 0xF;
    // Signature 0x00870F10 gives family 0xF + 0x8 = 0x17 and model 0x71, so its RDRAND bit is
    // cleared below.
    if (family == 0xF) {
      family += (eax >> 20) & 0xFF;
      model |= ((eax >> 16) & 0xF) << 4;
    }
    // Older AMD parts return broken RDRAND output.
    if (family < 0x17 || (family == 0x17 && 0x70 <= model && model <= 0x7F)) {
      ecx &= ~(1u << 30);
    }
  }
  edx |= 1u << 28;
  edx &= ~(1u << 20);
  if (is_intel) {
    // Bit 30 of word 0 serves as the Intel mark, so it is forced on or off instead of being taken
    // from CPUID.
    edx |= 1u << 30;
    if ((eax & 0x0FFF0FF0) == 0x00050670 || (eax & 0x0FFF0FF0) == 0x00080650) {
      ecx &= ~(1u << 26);
    }
  } else {
    edx &= ~(1u << 30);
  }
  ecx &= ~(1u << 11);
  uint64_t xcr0 = 0;
  // If this bit is clear, xcr0 stays 0 and the AVX features are dropped below.
  if (ecx & (1u << 27)) xcr0 = raw->xcr0;
  if ((xcr0 & 6) != 6) {
    ecx &= ~((1u << 28) | (1u << 12) | (1u << 11));
    // Clears bits 5, 16, 21, 30 and 31, which are AVX2 and AVX-512 features that need register
    // state the system does not save.
    w2 &= 0x3FDEFFDF;
  }
  if (!xcr0_has_avx512_state(xcr0)) w2 &= ~(1u << 16);
  // Bit 26 may have been cleared above for two processor signatures, which then lose bit 19 as
  // well.
  if (!(ecx & (1u << 26))) w2 &= ~(1u << 19);
  out[0] = edx;
  out[1] = ecx;
  out[2] = w2;
  out[3] = w3;
}

// A leading '~' clears the given bits, '|' adds them, and a bare number replaces the pair; the low
// 32 bits apply to pair[0]. From {5, 0}, "~0x1" leaves {4, 0}.
void cpu_capabilities_override(uint32_t pair[2], const char *text) {
  int op = 0;
  if (*text == '~' || *text == '|') op = *text++;
  unsigned long long v;
  int got;
  if (text[0] == '0' && text[1] == 'x') {
    got = sscanf(text + 2, "%llx", &v);
  } else {
    got = sscanf(text, "%llu", &v);
  }
  // Text without a number leaves the pair alone, so ":~0x20" clears just bit 5 of word 2.
  if (got != 1) return;
  uint32_t lo = static_cast<uint32_t>(v);
  uint32_t hi = static_cast<uint32_t>(v >> 32);
  if (op != '~' && (pair[0] != 0 || pair[1] != 0)) {
    if ((lo & ~(pair[0] | 0x40000000u)) != 0 || (hi & ~pair[1]) != 0) {
      fprintf(stderr,
              "Fatal Error: HW capability found: 0x%02X 0x%02X, but HW capability requested: "
              "0x%02X 0x%02X.\n",
              pair[0], pair[1], lo, hi);
      abort();
    }
  }
  if (op == '~') {
    pair[0] &= ~lo;
    pair[1] &= ~hi;
  } else if (op == '|') {
    pair[0] |= lo;
    pair[1] |= hi;
  } else {
    pair[0] = lo;
    pair[1] = hi;
  }
}

void cpu_capabilities_init(void) {
  CpuidRaw raw;
  memset(&raw, 0, sizeof(raw));
  cpuid_query(0, &raw.max_leaf, &raw.vendor_ebx, &raw.vendor_ecx, &raw.vendor_edx);
  uint32_t unused;
  if (raw.max_leaf >= 7) cpuid_query(7, &unused, &raw.leaf7_ebx, &raw.leaf7_ecx, &unused);
  cpuid_query(1, &raw.leaf1_eax, &unused, &raw.leaf1_ecx, &raw.leaf1_edx);
  // XGETBV faults unless the operating system has enabled it, which this bit reports.
  if (raw.leaf1_ecx & (1u << 27)) raw.xcr0 = xgetbv_query(0);
  uint32_t w[4];
  cpu_capabilities_from_raw(&raw, w);

  const char *env = getenv("OPENSSL_ia32cap");
  if (env != nullptr) {
    cpu_capabilities_override(&w[0], env);
    const char *colon = strchr(env, ':');
    if (colon != nullptr) cpu_capabilities_override(&w[2], colon + 1);
  }
  memcpy(g_cpu_capabilities.words, w, sizeof(w));
}

__attribute__((constructor)) void crypto_library_constructor(void) {
  cpu_capabilities_init();
}

}  // namespace ozm_lc
