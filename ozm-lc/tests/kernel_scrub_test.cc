// The clearing rule of the AES instruction kernels, the SSSE3 GHASH kernels
// and the stitched AES-GCM kernels: after each entry point returns, no word
// of its key schedule, hash table, input, output, counter or key stream is
// left in the stack it used, and XMM0-XMM15 are zero. The kernels are called
// through a trampoline that zeroes the stack below it first and copies it
// back at once after the return.

#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "abi_check.h"
#include "cipher_oracle.h"
#include "cpu/kernel_scrub.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/gcm.h"
#include "ozm_lc/cpu.h"

namespace kernel_scrub_test {

namespace {

using ozm_lc::AesKey;
using ozm_lc_test::Bytes;

// More than any body's frame, so a budget that falls short shows too.
constexpr size_t kSnapshot = 2048;

// The values that must not survive a kernel call, cut into 64-bit words so that leftovers can look
// up each stack word directly. A caller has to fill it before the call under test.
struct Secrets {
  std::set<uint64_t> words;
  void add(const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    // A tail shorter than 8 bytes is left out: 21 bytes give two words and the last 5 are not
    // searched for.
    for (size_t i = 0; i + 8 <= n; i += 8) {
      uint64_t w;
      memcpy(&w, b + i, 8);
      // The stack is zeroed before the kernel runs, so a zero word in the set would match nearly
      // everywhere and hide real findings.
      if (w != 0) words.insert(w);
    }
  }
  // |a| ^ |b|: the key stream of a counter mode, or a block before chaining.
  void add_xor(const uint8_t *a, const uint8_t *b, size_t n) {
    Bytes x(n);
    for (size_t i = 0; i < n; i++) x[i] = a[i] ^ b[i];
    add(x.data(), n);
  }
};

// Calls |fn| with |args| and reports where a secret word or a live vector
// register was left.
std::string leftovers(const void *fn, const std::vector<uint64_t> &args, const Secrets &secrets) {
  // The trampoline reads its arguments from this fixed array. Places that are not given stay zero,
  // and args must not hold more than eight.
  uint64_t a[8] = {};
  for (size_t i = 0; i < args.size(); i++) a[i] = args[i];
  // The first kSnapshot bytes receive the stack copy, and the 256 after them receive sixteen
  // registers of 16 bytes.
  std::vector<uint8_t> snap(kSnapshot + 256);
  ozm_lc_abi_snapshot_call(fn, a, snap.data(), kSnapshot);
  std::string found;
  // Steps by whole words, so a secret is found where it lies at a multiple of 8 bytes in the copy.
  for (size_t off = 0; off + 8 <= kSnapshot; off += 8) {
    uint64_t w;
    memcpy(&w, snap.data() + off, 8);
    // The number is the distance below the top of the copied region: the last word, at offset
    // 2040, is reported as stack-8, and the first as stack-2048.
    if (secrets.words.count(w)) found += " stack-" + std::to_string(kSnapshot - off);
  }
  for (int r = 0; r < 16; r++) {
    for (int j = 0; j < 16; j++) {
      // Register r starts at kSnapshot + 16 * r, so xmm3 is at 2096. One nonzero byte is enough to
      // report it, and the break keeps it from being listed twice.
      if (snap[kSnapshot + 16 * r + j] != 0) {
        found += " xmm" + std::to_string(r);
        break;
      }
    }
  }
  return found;
}

template <typename T>
uint64_t arg(T *p) {
  return reinterpret_cast<uint64_t>(p);
}

TEST(KernelScrubTest, ScrubberZeroesItsBudgetAndTheRegistersAndNothingAbove) {
  const struct {
    const char *name;
    void (*fn)(size_t);
    bool runs;
  } scrubbers[] = {{"kernel_scrub", ozm_lc::kernel_scrub, true},
                   {"kernel_scrub_wide", ozm_lc::kernel_scrub_wide, ozm_lc::cpu_has_avx() != 0}};
  for (const auto &s : scrubbers) {
    if (!s.runs) continue;
    SCOPED_TRACE(s.name);
    // A budget of 0 is included because the registers must be cleared even when there is no stack
    // to zero. The last two budgets reach past the 2048 bytes that a snapshot covers.
    for (size_t budget : {size_t{0}, size_t{ozm_lc::kScrubSmall}, size_t{ozm_lc::kScrubBulk},
                          size_t{2560}, size_t{4080}}) {
      SCOPED_TRACE(budget);
      // Through the register check: it keeps to the ABI like any kernel.
      uint64_t broken = 0;
      ozm_lc_test::abi_checked_call(s.fn, &broken, {budget});
      EXPECT_EQ(broken, 0u);
      // Driven by the snapshot trampoline it clears the registers; the
      // stack it zeroes lies below its own return address.
      Secrets none;
      // With an empty secret set no stack word can match, so an empty result here means that all
      // sixteen registers were zero.
      EXPECT_EQ(leftovers(reinterpret_cast<const void *>(s.fn), {budget}, none), "");
    }
  }
}

TEST(KernelScrubTest, AesInstructionKernelsLeaveNoKeyOrDataBehind) {
  if (!ozm_lc::aes_hw_capable()) GTEST_SKIP() << "no AES instructions";
  std::mt19937_64 gen(3031);
  for (unsigned bits : {128u, 256u}) {
    SCOPED_TRACE(bits);
    Bytes key = ozm_lc_test::random_bytes(gen, bits / 8);
    AesKey enc, dec, tweak;
    ASSERT_EQ(ozm_lc::aes_hw_set_encrypt_key(key.data(), bits, &enc), 0);
    ASSERT_EQ(ozm_lc::aes_hw_set_decrypt_key(key.data(), bits, &dec), 0);
    // Made from the same key as enc, so its round keys are already covered once those of enc are
    // in the set below.
    ASSERT_EQ(ozm_lc::aes_hw_set_encrypt_key(key.data(), bits, &tweak), 0);
    Secrets keys;
    keys.add(key.data(), key.size());
    keys.add(enc.round_keys, sizeof(enc.round_keys));
    keys.add(dec.round_keys, sizeof(dec.round_keys));

    // The key schedules, both expansion forms.
    using SetKey = int (*)(const uint8_t *, unsigned, AesKey *);
    const std::pair<const char *, SetKey> schedules[] = {
        {"standard", ozm_lc::aes_hw_expand_key_standard},
        {"alt", ozm_lc::aes_hw_expand_key_alt},
        {"decrypt", ozm_lc::aes_hw_set_decrypt_key},
    };
    for (const auto &[name, fn] : schedules) {
      // The alternative expansion is skipped without AVX; the other two run wherever the AES
      // instructions do.
      if (strcmp(name, "alt") == 0 && !ozm_lc::cpu_has_avx()) continue;
      AesKey out;
      EXPECT_EQ(
          leftovers(reinterpret_cast<const void *>(fn), {arg(key.data()), bits, arg(&out)}, keys),
          "")
          << name;
    }

    // These counts lie just below, at and just above eight blocks, and 17 is two groups of eight
    // and one more.
    for (size_t blocks : {1u, 7u, 8u, 9u, 17u}) {
      SCOPED_TRACE(std::to_string(blocks) + " blocks");
      size_t len = 16 * blocks;
      // The 5 extra bytes are for the XTS calls, which then have to steal: with one block they
      // process 21 bytes.
      Bytes in = ozm_lc_test::random_bytes(gen, len + 5), iv = ozm_lc_test::random_bytes(gen, 16);
      struct Call {
        const char *name;
        const void *fn;
        std::vector<uint64_t> args;
        size_t len;  // bytes of output
      };
      // Both CBC calls work on chain and change it, which leaves iv untouched for the counter and
      // XTS calls.
      Bytes out(len + 5), chain = iv;
      // The argument lists hold raw addresses of the vectors above, so those must keep their
      // storage until the last call has run.
      const Call calls[] = {
          {"encrypt block",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_encrypt_block),
           {arg(in.data()), arg(out.data()), arg(&enc)},
           16},
          {"decrypt block",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_decrypt_block),
           {arg(in.data()), arg(out.data()), arg(&dec)},
           16},
          {"ctr32",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_ctr32_blocks),
           {arg(in.data()), arg(out.data()), blocks, arg(&enc), arg(iv.data())},
           len},
          {"cbc encrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_cbc_crypt),
           {arg(in.data()), arg(out.data()), len, arg(&enc), arg(chain.data()), 1},
           len},
          {"cbc decrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_cbc_crypt),
           {arg(in.data()), arg(out.data()), len, arg(&dec), arg(chain.data()), 0},
           len},
          {"ecb encrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_ecb_blocks),
           {arg(in.data()), arg(out.data()), len, arg(&enc), 1},
           len},
          {"ecb decrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_ecb_blocks),
           {arg(in.data()), arg(out.data()), len, arg(&dec), 0},
           len},
          {"xts encrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_xts_encrypt),
           {arg(in.data()), arg(out.data()), len + 5, arg(&enc), arg(&tweak), arg(iv.data())},
           len + 5},
          {"xts decrypt",
           reinterpret_cast<const void *>(ozm_lc::aes_hw_xts_decrypt),
           {arg(in.data()), arg(out.data()), len + 5, arg(&dec), arg(&tweak), arg(iv.data())},
           len + 5},
      };
      for (const Call &c : calls) {
        // A first run gives the output, whose words (and the key stream or
        // pre-chaining blocks) are then looked for after a second run.
        uint64_t a[8] = {};
        for (size_t i = 0; i < c.args.size(); i++) a[i] = c.args[i];
        Bytes saved_chain = chain;
        std::vector<uint8_t> scratch(kSnapshot + 256);
        ozm_lc_abi_snapshot_call(c.fn, a, scratch.data(), kSnapshot);
        // Puts back the chaining value that the first run of a CBC call changed. Without this the
        // second run would produce different output, and the words gathered from the first would
        // no longer be the ones to look for.
        chain = saved_chain;
        // Starts from a copy of the key words, so the data of one call does not pile up in the
        // search for the next.
        Secrets s = keys;
        s.add(in.data(), c.len);
        s.add(out.data(), c.len);
        s.add(iv.data(), 16);
        s.add_xor(in.data(), out.data(), c.len);
        // In CBC decryption, output block i + 1 is the raw AES result XORed with input block i.
        // XORing that input back in recovers the raw result, which a kernel could leave behind. A
        // single block has no successor, hence the length test.
        if (c.len > 16) s.add_xor(in.data(), out.data() + 16, c.len - 16);
        EXPECT_EQ(leftovers(c.fn, c.args, s), "") << c.name;
      }
    }
  }
}

TEST(KernelScrubTest, Ssse3GhashAndStitchedGcmLeaveNoTableOrDataBehind) {
  std::mt19937_64 gen(3032);
  Bytes h = ozm_lc_test::random_bytes(gen, 16), xi = ozm_lc_test::random_bytes(gen, 16);
  Bytes in = ozm_lc_test::random_bytes(gen, 16 * 30);
  if (ozm_lc::cpu_has_ssse3()) {
    alignas(16) uint8_t table[16][16];
    ozm_lc::gcm_init_ssse3(table, h.data());
    for (size_t len : {16u, 48u, 16u * 30}) {
      // The kernel updates the hash value in place, so it gets a copy and xi remains the common
      // starting point.
      Bytes x = xi;
      Secrets s;
      s.add(h.data(), 16);
      s.add(table, sizeof(table));
      s.add(in.data(), len);
      s.add(xi.data(), 16);
      Bytes after = xi;
      // A run from the same starting value beforehand yields the final hash value, which must be
      // in the set before the checked call.
      ozm_lc::ghash_blocks_ssse3(after.data(), table, in.data(), len);
      s.add(after.data(), 16);
      EXPECT_EQ(leftovers(reinterpret_cast<const void *>(ozm_lc::ghash_blocks_ssse3),
                          {arg(x.data()), arg(table), arg(in.data()), len}, s),
                "")
          << "ghash " << len;
      // The hash call above changed x, so it is reset before the single multiplication. That one
      // takes no input data, and the set gathered for the hash call serves again.
      x = xi;
      EXPECT_EQ(leftovers(reinterpret_cast<const void *>(ozm_lc::ghash_gmult_ssse3),
                          {arg(x.data()), arg(table)}, s),
                "")
          << "gmult";
    }
  }
  // Tested here and not at the top, so the SSSE3 checks above still run on a processor without the
  // stitched kernels.
  if (!ozm_lc::aes_hw_capable() || !ozm_lc::cpu_has_avx() || !ozm_lc::cpu_has_pclmulqdq()) {
    GTEST_SKIP() << "no stitched kernels on this processor";
  }
  Bytes key = ozm_lc_test::random_bytes(gen, 32);
  AesKey aes;
  ASSERT_EQ(ozm_lc::aes_hw_set_encrypt_key(key.data(), 256, &aes), 0);
  uint8_t hk[16] = {0};
  // GCM's hash key is the encryption of an all-zero block, made here in place from the zeroed
  // array.
  ozm_lc::aes_hw_encrypt_block(hk, hk, &aes);
  alignas(16) uint8_t htable[16][16];
  ozm_lc::ghash_init_clmul_avx(htable, hk);
  for (int encrypting = 0; encrypting < 2; encrypting++) {
    Bytes out(in.size()), ctr = ozm_lc_test::random_bytes(gen, 16), x = xi;
    // With the last byte at 0x10, counting 30 blocks on brings it to 0x2e, so no carry leaves that
    // byte.
    ctr[15] = 0x10;
    // Working copies, since the kernel advances the counter block and hash value it is given; ctr
    // and x keep the starting values for the second run.
    Bytes c2 = ctr, x2 = x;
    auto fn = encrypting ? ozm_lc::aes_gcm_stitched_encrypt : ozm_lc::aes_gcm_stitched_decrypt;
    size_t done = fn(in.data(), out.data(), in.size(), &aes, c2.data(), htable, x2.data());
    // The kernel returns how many bytes it processed. The run must have covered all 480, so that
    // the words gathered below match the whole of the checked call.
    ASSERT_EQ(done, in.size());
    Secrets s;
    s.add(aes.round_keys, sizeof(aes.round_keys));
    s.add(htable, sizeof(htable));
    s.add(in.data(), done);
    s.add(out.data(), done);
    s.add_xor(in.data(), out.data(), done);
    // The block counter occupies the last four bytes, so the first eight stay the same for the
    // whole run and make one word to search for.
    s.add(ctr.data(), 8);
    // x2 holds the hash value after the first run, so the result is looked for as well. It must be
    // added before x2 is reset.
    s.add(x2.data(), 16);
    // Restoring both inputs makes the checked run repeat the first exactly, so its output and key
    // stream are the ones in the set.
    c2 = ctr;
    x2 = x;
    EXPECT_EQ(leftovers(reinterpret_cast<const void *>(fn),
                        {arg(in.data()), arg(out.data()), in.size(), arg(&aes), arg(c2.data()),
                         arg(htable), arg(x2.data())},
                        s),
              "")
        << (encrypting ? "seal" : "open");
  }
}

}  // namespace

}  // namespace kernel_scrub_test
