/*
 * Checks how raw CPUID and XCR0 values become the four capability words, and how an override text
 * changes them. The first tests feed made-up register values and word pairs to the pure functions,
 * so they do not depend on the processor. The later ones recompute the words from the real
 * processor and compare them with the record in this process and with the output of a probe
 * program started under a controlled environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ozm_lc/cpu.h"
#include "test_util.h"

namespace ozm_lc::cpu_test {
namespace {

// Nearly all feature bits are set on purpose, so a clear bit in the result must come from a
// correction and not from the input.
CpuidRaw amd_base() {
  CpuidRaw r{};
  r.max_leaf = 0x10;
  r.vendor_ebx = 0x68747541;
  r.vendor_edx = 0x69746E65;
  r.vendor_ecx = 0x444D4163;
  // The base family 0xF is added to the extended family 0x0A, which gives 0x19.
  r.leaf1_eax = 0x00A20F10;  // family 0x19
  r.leaf1_ecx = 0xFFFFFFFF;
  r.leaf1_edx = 0xFFFFFFFF;
  r.leaf7_ebx = 0xFFFFFFFF;
  r.leaf7_ecx = 0x12345678;
  r.xcr0 = 0xE7;
  return r;
}

CpuidRaw intel_base() {
  CpuidRaw r = amd_base();
  r.vendor_ebx = 0x756E6547;
  r.vendor_edx = 0x49656E69;
  r.vendor_ecx = 0x6C65746E;
  r.leaf1_eax = 0x000906EA;
  return r;
}

TEST(CpuTest, CorrectionsOfDetection) {
  uint32_t w[4];
  CpuidRaw r = amd_base();
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(w[0], 0xFFFFFFFFu & ~(1u << 20) & ~(1u << 30));  // bit 28 set, 20 and 30 clear
  EXPECT_EQ(w[1], 0xFFFFFFFFu & ~(1u << 11));
  EXPECT_EQ(w[2], 0xFFFFFFFFu);
  EXPECT_EQ(w[3], 0x12345678u);
  EXPECT_EQ(cpu_is_intel_in(w), 0);
  EXPECT_EQ(cpu_has_rdrand_in(w), 1);
  EXPECT_EQ(cpu_has_avx512_ifma_set_in(w), 1);

  struct Case {
    const char *what;
    uint32_t eax;
    int rdrand;
  } amd[] = {{"family 0x16", 0x00700F01, 0},
             {"family 0x17 model 0x71", 0x00870F10, 0},
             {"family 0x17 model 0x31", 0x00830F10, 1},
             {"family 0x19", 0x00A20F10, 1},
             {"family 0x10 (no extended)", 0x00000A00, 0}};
  // Only the signature changes between rounds, so the RDRAND answer depends on it alone. For
  // 0x00870F10 the family is 0xF + 0x8 = 0x17, and extended model 7 with base model 1 gives 0x71.
  for (const auto &c : amd) {
    r.leaf1_eax = c.eax;
    cpu_capabilities_from_raw(&r, w);
    EXPECT_EQ(cpu_has_rdrand_in(w), c.rdrand) << c.what;
  }

  r = intel_base();
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(cpu_is_intel_in(w), 1);
  EXPECT_EQ((w[1] >> 26) & 1, 1u);
  r.leaf1_eax = 0x00050671;  // a many-core model: XSAVE and ADX off
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ((w[1] >> 26) & 1, 0u);
  EXPECT_EQ(cpu_has_adx_in(w), 0);

  r = amd_base();
  // The leaf 7 fields still hold their old values, but a processor that stops at leaf 6 cannot
  // have reported them, so both words must be 0.
  r.max_leaf = 6;
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(w[2], 0u);
  EXPECT_EQ(w[3], 0u);

  r = amd_base();
  r.xcr0 = 0x3;  // no 256-bit state
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(cpu_has_avx_in(w), 0);
  EXPECT_EQ(cpu_has_avx2_in(w), 0);
  EXPECT_EQ(cpu_has_avx512_ifma_set_in(w), 0);
  EXPECT_EQ((w[1] >> 12) & 1, 0u);
  r.xcr0 = 0x7;  // 256-bit state but no 512-bit state
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(cpu_has_avx2_in(w), 1);
  EXPECT_EQ((w[2] >> 16) & 1, 0u);
  r.leaf1_ecx &= ~(1u << 27);  // OSXSAVE clear: XCR0 is not read at all
  cpu_capabilities_from_raw(&r, w);
  EXPECT_EQ(cpu_has_avx_in(w), 0);
  EXPECT_EQ(xcr0_has_avx512_state(0xE6), 1);
  // 0xE6 has bits 1, 2, 5, 6 and 7 set. 0xA6 lacks bit 6, and one missing part of the state is
  // enough to refuse.
  EXPECT_EQ(xcr0_has_avx512_state(0xA6), 0);
}

TEST(CpuTest, Overrides) {
  const uint32_t detected[2] = {0x178BFBFF, 0x7EF8320B};
  // The text is one 64-bit mask whose low half applies to the first word and high half to the
  // second. 0x200000000000000 is bit 57, hence bit 25 of the second word. A leading ~ clears bits,
  // | adds them, and a bare number replaces both words.
  struct Case {
    const char *text;
    uint32_t w0, w1;
  } cases[] = {
      {"~0x200000000000000", detected[0], detected[1] & ~(1u << 25)},
      {"~0x2000000", detected[0] & ~(1u << 25), detected[1]},
      {"~0", detected[0], detected[1]},
      {"0X2000000", 0, 0},  // upper-case X: decimal 0, replace form
      {"|0x40000000", detected[0] | 0x40000000u, detected[1]},
      {"0x10", 0x10, 0},
      {"16", 0x10, 0},
      {"~", detected[0], detected[1]},
      {"", detected[0], detected[1]},
      {"zz", detected[0], detected[1]},
  };
  for (const auto &c : cases) {
    // A fresh copy for each case, so the overrides do not add up.
    uint32_t pair[2] = {detected[0], detected[1]};
    cpu_capabilities_override(pair, c.text);
    EXPECT_EQ(pair[0], c.w0) << c.text;
    EXPECT_EQ(pair[1], c.w1) << c.text;
  }
  uint32_t empty[2] = {0, 0};
  cpu_capabilities_override(empty, "0xFFFF");  // no guard on an all-zero pair
  EXPECT_EQ(empty[0], 0xFFFFu);
  uint32_t pair[2] = {0x1, 0x0};
  // Bit 1 is not in the pair, so asking for it is fatal. The table above adds bit 30, also absent
  // from its pair, without such a stop.
  EXPECT_DEATH(cpu_capabilities_override(pair, "|0x2"),
               "Fatal Error: HW capability found: 0x01 0x00, but HW capability requested: "
               "0x02 0x00.");
}

TEST(CpuTest, DetectedBeforeMainMatchesTheProcessor) {
  CpuidRaw raw{};
  cpuid_query(0, &raw.max_leaf, &raw.vendor_ebx, &raw.vendor_ecx, &raw.vendor_edx);
  uint32_t unused;
  if (raw.max_leaf >= 7) cpuid_query(7, &unused, &raw.leaf7_ebx, &raw.leaf7_ecx, &unused);
  cpuid_query(1, &raw.leaf1_eax, &unused, &raw.leaf1_ecx, &raw.leaf1_edx);
  // XGETBV raises an invalid-opcode fault unless OSXSAVE is set, so the check must come first.
  // Otherwise xcr0 stays 0 from the initialiser.
  if (raw.leaf1_ecx & (1u << 27)) raw.xcr0 = xgetbv_query(0);
  uint32_t want[4];
  cpu_capabilities_from_raw(&raw, want);
  // An override set for this process would already have altered its record. The probe below has
  // the variable removed, so it is compared in either case.
  if (getenv("OPENSSL_ia32cap") == nullptr) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(cpu_capabilities()[i], want[i]) << i;
  }
  EXPECT_EQ((cpu_capabilities()[0] >> 28) & 1, 1u);

  int status = -1;
  std::string out =
      ozm_lc_test::run_command(std::string("env -u OPENSSL_ia32cap ") + OZM_LC_CPU_PROBE, &status);
  EXPECT_EQ(status, 0);
  char expect[64];
  snprintf(expect, sizeof(expect), "%08x %08x %08x %08x\n", want[0], want[1], want[2], want[3]);
  EXPECT_EQ(out, expect);
}

TEST(CpuTest, EnvironmentOverrideAppliesAtStartUp) {
  uint32_t w[4];
  memcpy(w, cpu_capabilities(), sizeof(w));
  int status = -1;
  // The colon splits the text: the first part edits words 0 and 1, the second edits words 2 and 3,
  // where 0x20 is bit 5.
  std::string out = ozm_lc_test::run_command(
      std::string("OPENSSL_ia32cap='~0x200000000000000:~0x20' ") + OZM_LC_CPU_PROBE, &status);
  EXPECT_EQ(status, 0);
  char expect[64];
  snprintf(expect, sizeof(expect), "%08x %08x %08x %08x\n", w[0], w[1] & ~(1u << 25),
           w[2] & ~(1u << 5), w[3]);
  if (getenv("OPENSSL_ia32cap") == nullptr) {
    EXPECT_EQ(out, expect);
  }

  // Claiming a feature the processor lacks stops the program at start-up.
  if (w[0] != 0xFFFFFFFF) {
    // The fatal message goes to standard error, so the two streams are merged for the search
    // below.
    out = ozm_lc_test::run_command(
        std::string("OPENSSL_ia32cap='0xFFFFFFFF' ") + OZM_LC_CPU_PROBE + " 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("Fatal Error: HW capability found:"), std::string::npos);
  }
}

}  // namespace
}  // namespace ozm_lc::cpu_test
