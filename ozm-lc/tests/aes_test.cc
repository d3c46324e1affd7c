// AES and its modes: the NIST example vectors through every implementation
// this processor runs, the implementations against OpenSSL, the edge cases
// of the modes, and every dispatch path forced in a child process.

#include <string.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cipher_oracle.h"
#include "digest_test_util.h"
#include "fipsmodule/aes/internal.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/cpu.h"
#include "test_util.h"

namespace aes_test {

namespace {

using ozm_lc::AesKey;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;

// One row of function pointers per AES implementation, so a single test body can drive them all. A
// row's functions may use instructions this processor lacks, so callers must check available
// before calling through any pointer.
struct Impl {
  const char *name;
  bool available;
  int (*set_enc)(const uint8_t *, unsigned, AesKey *);
  int (*set_dec)(const uint8_t *, unsigned, AesKey *);
  ozm_lc::BlockFunction enc;
  ozm_lc::BlockFunction dec;
  ozm_lc::Ctr32Function ctr32;
  void (*cbc)(const uint8_t *, uint8_t *, size_t, const AesKey *, uint8_t *, int);
};

// The two wrappers exist for their signature: Impl wants a key setter that takes the bit count as
// unsigned, and the cast to int happens here.
int vpaes_set_enc(const uint8_t *key, unsigned bits, AesKey *out) {
  return ozm_lc::vpaes_expand_encrypt_key(key, static_cast<int>(bits), out);
}
int vpaes_set_dec(const uint8_t *key, unsigned bits, AesKey *out) {
  return ozm_lc::vpaes_expand_decrypt_key(key, static_cast<int>(bits), out);
}

// The portable row can run on any processor. The other two ask the CPU at run time, so the same
// binary tests more or fewer rows depending on the machine.
std::vector<Impl> implementations() {
  return {
      {"portable", true, ozm_lc::aes_nohw_set_encrypt_key, ozm_lc::aes_nohw_set_decrypt_key,
       ozm_lc::aes_nohw_encrypt, ozm_lc::aes_nohw_decrypt, ozm_lc::aes_nohw_ctr32_encrypt_blocks,
       ozm_lc::aes_nohw_cbc_encrypt},
      {"aesni", ozm_lc::aes_hw_capable() != 0, ozm_lc::aes_hw_set_encrypt_key,
       ozm_lc::aes_hw_set_decrypt_key, ozm_lc::aes_hw_encrypt_block, ozm_lc::aes_hw_decrypt_block,
       ozm_lc::aes_hw_ctr32_blocks, ozm_lc::aes_hw_cbc_crypt},
      {"vpaes", ozm_lc::cpu_has_ssse3() != 0, vpaes_set_enc, vpaes_set_dec,
       ozm_lc::vpaes_encrypt_block, ozm_lc::vpaes_decrypt_block, ozm_lc::vpaes_ctr32_blocks,
       ozm_lc::vpaes_cbc_crypt},
  };
}

// The record's fields, by the names the NIST files use.
struct Record {
  Bytes key, iv, plain, cipher;
  // Tells which of plain and cipher is the input and which the expected output.
  bool encrypt;
};

// Reads "NAME = value" lines until a blank line closes the record. A file that cannot be opened
// gives an empty vector and no error, so callers count the records they ran and check that number.
std::vector<Record> read_records(const std::string &file) {
  std::vector<Record> out;
  bool encrypt = true;
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/ciphers/AES/" + file);
  std::string line;
  Record cur;
  bool have = false;
  // Keeps a record only if it had a key, so heading blocks and repeated blank lines add nothing.
  // Resetting cur stops fields of one record from leaking into the next.
  auto flush = [&] {
    if (have) out.push_back(cur);
    cur = Record();
    have = false;
  };
  while (std::getline(in, line)) {
    // With CRLF line ends a blank line would arrive as "\r" and never count as empty, so no record
    // would be closed.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "[ENCRYPT]") encrypt = true;
    if (line == "[DECRYPT]") encrypt = false;
    // For "KEY = 00ff" eq is 3, so the name is the first three characters and the value starts at
    // 6. Names not listed below are ignored.
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) {
      if (line.empty()) flush();
      continue;
    }
    std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    // The section heading comes before its records, so the direction is copied into each record as
    // its fields arrive.
    cur.encrypt = encrypt;
    // The comma operator puts both assignments under the if, so only a key line marks the record
    // as worth keeping.
    if (k == "KEY" || k == "Key") cur.key = hex(v), have = true;
    if (k == "IV" || k == "i") cur.iv = hex(v);
    if (k == "PLAINTEXT" || k == "PT") cur.plain = hex(v);
    if (k == "CIPHERTEXT" || k == "CT") cur.cipher = hex(v);
  }
  // The last record may end at the end of the file with no blank line after it.
  flush();
  return out;
}

// Runs |mode| (in, out, key schedules, iv, encrypt) over every record of the
// files that share |prefix|, for each key size and implementation.
void run_vectors(const std::string &dir, const std::string &prefix,
                 const std::function<Bytes(const Impl &, const Record &)> &mode) {
  // Five kinds and three key sizes make fifteen files for each implementation.
  const char *kinds[] = {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"};
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    size_t count = 0;
    for (const char *kind : kinds) {
      for (int bits : {128, 192, 256}) {
        std::string file = dir + "/" + prefix + kind + std::to_string(bits) + ".rsp";
        for (const Record &r : read_records(file)) {
          Bytes got = mode(impl, r);
          // The output is compared as hex text so that a mismatch prints readably. The assertion
          // leaves this function at the first bad record.
          ASSERT_EQ(ozm_lc_test::to_hex(got), ozm_lc_test::to_hex(r.encrypt ? r.cipher : r.plain))
              << impl.name << " " << file;
          count++;
        }
      }
    }
    // Without a floor on the count, missing or unparsed files would leave the loops with nothing
    // to do and the test would pass.
    EXPECT_GT(count, 400u) << impl.name << " " << prefix;
  }
}

// Takes the key size from the bytes given, so 16 bytes become 128 bits. The check is an EXPECT
// because a gtest ASSERT can only be used in a function that returns void. Modes that run the
// cipher forwards in both directions must pass true even when they decrypt.
AesKey schedule(const Impl &impl, const Bytes &key, bool encrypt) {
  AesKey k;
  unsigned bits = static_cast<unsigned>(key.size() * 8);
  EXPECT_EQ((encrypt ? impl.set_enc : impl.set_dec)(key.data(), bits, &k), 0);
  return k;
}

TEST(AesVectorsTest, EcbAndCbc) {
  run_vectors("ECB", "ECB", [](const Impl &impl, const Record &r) {
    AesKey k = schedule(impl, r.key, r.encrypt);
    const Bytes &in = r.encrypt ? r.plain : r.cipher;
    Bytes out(in.size());
    // ECB has no chaining, so the block function is called once per 16 bytes. The input has to be
    // whole blocks.
    for (size_t i = 0; i < in.size(); i += 16)
      (r.encrypt ? impl.enc : impl.dec)(&in[i], &out[i], &k);
    return out;
  });
  run_vectors("CBC", "CBC", [](const Impl &impl, const Record &r) {
    AesKey k = schedule(impl, r.key, r.encrypt);
    const Bytes &in = r.encrypt ? r.plain : r.cipher;
    // Both calls below update the chaining value in place, so each needs its own copy of the
    // record's IV.
    Bytes out(in.size()), iv = r.iv, iv2 = r.iv;
    impl.cbc(in.data(), out.data(), in.size(), &k, iv.data(), r.encrypt);
    // The generic mode over the same block functions agrees.
    Bytes again(in.size());
    if (r.encrypt) {
      ozm_lc::cbc128_encrypt(in.data(), again.data(), in.size(), &k, iv2.data(), impl.enc);
    } else {
      ozm_lc::cbc128_decrypt(in.data(), again.data(), in.size(), &k, iv2.data(), impl.dec);
    }
    EXPECT_EQ(again, out);
    // Comparing the final chaining values too shows that a following call would continue the same
    // way from either one.
    EXPECT_EQ(iv, iv2);
    return out;
  });
}

TEST(AesVectorsTest, OfbAndCfb) {
  run_vectors("OFB", "OFB", [](const Impl &impl, const Record &r) {
    // OFB encrypts the IV over and over and xors the result with the data, so decryption also
    // needs the encryption schedule and impl.enc.
    AesKey k = schedule(impl, r.key, true);
    const Bytes &in = r.encrypt ? r.plain : r.cipher;
    Bytes out(in.size()), iv = r.iv;
    unsigned num = 0;
    ozm_lc::ofb128_encrypt(in.data(), out.data(), in.size(), &k, iv.data(), &num, impl.enc);
    return out;
  });
  for (const char *prefix : {"CFB128", "CFB8"}) {
    run_vectors("CFB", prefix, [prefix](const Impl &impl, const Record &r) {
      // CFB also runs the block cipher forwards both ways, but the mode must still be told the
      // direction: the ciphertext is fed back, which is the output when encrypting and the input
      // when decrypting.
      AesKey k = schedule(impl, r.key, true);
      const Bytes &in = r.encrypt ? r.plain : r.cipher;
      Bytes out(in.size()), iv = r.iv;
      unsigned num = 0;
      if (strcmp(prefix, "CFB8") == 0) {
        ozm_lc::cfb128_8_encrypt(in.data(), out.data(), in.size(), &k, iv.data(), &num, r.encrypt,
                                 impl.enc);
      } else {
        ozm_lc::cfb128_encrypt(in.data(), out.data(), in.size(), &k, iv.data(), &num, r.encrypt,
                               impl.enc);
      }
      return out;
    });
  }
}

// CFB-1 files write one bit per character.
TEST(AesVectorsTest, CfbOneBit) {
  // The texts here are strings of 0 and 1 characters, which read_records would decode as hex, so
  // this test parses the lines itself. It goes through the library's own entry points instead of
  // the implementation table.
  const char *kinds[] = {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"};
  size_t count = 0;
  for (const char *kind : kinds) {
    for (int bits : {128, 192, 256}) {
      std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/ciphers/AES/CFB/CFB1" + kind +
                       std::to_string(bits) + ".rsp");
      std::string line, key, iv, pt, ct;
      bool encrypt = true;
      while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "[DECRYPT]") encrypt = false;
        if (line.rfind("KEY = ", 0) == 0) key = line.substr(6);
        if (line.rfind("IV = ", 0) == 0) iv = line.substr(5);
        // A new record drops both texts, so a plaintext can't be paired with a ciphertext from
        // another record. Key and IV are simply overwritten.
        if (line.rfind("COUNT = ", 0) == 0) pt.clear(), ct.clear();
        if (line.rfind("PLAINTEXT = ", 0) == 0) pt = line.substr(12);
        if (line.rfind("CIPHERTEXT = ", 0) == 0) ct = line.substr(13);
        // Decryption records give the ciphertext first.
        if (pt.empty() || ct.empty()) continue;
        const std::string &from = encrypt ? pt : ct, &to = encrypt ? ct : pt;
        // Rounds the bit count up to bytes: 10 bits give (10 + 7) / 8 = 2 bytes.
        Bytes src((from.size() + 7) / 8, 0), dst(src.size(), 0);
        for (size_t i = 0; i < from.size(); i++) {
          // Bits are packed from the top of each byte down: character 9 goes to src[1] under the
          // mask 0x80 >> 1, which is 0x40.
          if (from[i] == '1') src[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        AesKey k;
        Bytes kb = hex(key), ivb = hex(iv);
        ozm_lc::AES_set_encrypt_key(kb.data(), static_cast<unsigned>(kb.size() * 8), &k);
        int num = 0;
        // The length is from.size(), a count of bits, not of bytes.
        ozm_lc::aes_cfb1_encrypt(src.data(), dst.data(), from.size(), &k, ivb.data(), &num,
                                 encrypt);
        std::string got;
        for (size_t i = 0; i < from.size(); i++)
          got += (dst[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
        ASSERT_EQ(got, to) << kind << bits;
        count++;
        // Clearing both texts keeps the next line of the file, often a blank one, from running the
        // same record again.
        pt.clear();
        ct.clear();
      }
    }
  }
  EXPECT_GT(count, 100u);
}

TEST(AesVectorsTest, CounterModeOfRfc3686) {
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    size_t count = 0;
    for (int bits : {128, 192, 256}) {
      auto records = read_records("CTR/aes-" + std::to_string(bits) + "-ctr.txt");
      for (const Record &r : records) {
        AesKey k = schedule(impl, r.key, true);
        Bytes out(r.plain.size()), iv = r.iv;
        uint8_t ecount[16];
        // Starting at 0 says that no keystream is left over from an earlier call, so ecount needs
        // no initial value.
        unsigned num = 0;
        ozm_lc::ctr128_encrypt_ctr32(r.plain.data(), out.data(), out.size(), &k, iv.data(), ecount,
                                     &num, impl.ctr32);
        EXPECT_EQ(out, r.cipher) << impl.name;
        count++;
      }
    }
    // The three files hold nine records in all, and each implementation must have run every one.
    EXPECT_EQ(count, 9u);
  }
}

TEST(AesVectorsTest, XtsOfIeee1619) {
  size_t count = 0;
  // XTS is defined for AES-128 and AES-256 only, so there is no 192-bit file.
  for (int bits : {128, 256}) {
    std::ifstream in(std::string(OZM_LC_VECTORS_DIR) +
                     "/ciphers/AES/XTS/tweak-128hexstr/XTSGenAES" + std::to_string(bits) + ".rsp");
    std::string line;
    std::map<std::string, std::string> rec;
    bool encrypt = true;
    // Runs the record collected in rec. It returns void so that the ASSERT macros can be used; a
    // failing one leaves only this lambda, the record is not counted, and the reading loop goes
    // on.
    auto run = [&] {
      if (rec.count("Key") == 0 || rec.count("CT") == 0) return;
      // Whole bytes only; the bit-length records do not fit a byte API.
      if (std::stoul(rec["DataUnitLen"]) % 8 != 0) return;
      Bytes key = hex(rec["Key"]), iv = hex(rec["i"]), pt = hex(rec["PT"]), ct = hex(rec["CT"]);
      // An XTS key is two AES keys end to end: 64 bytes split into two 256-bit keys of 32 bytes.
      size_t half = key.size() / 2;
      for (const Impl &impl : implementations()) {
        if (!impl.available) continue;
        AesKey k1 = schedule(impl, Bytes(key.begin(), key.begin() + half), encrypt);
        // The second key encrypts the tweak, and does so in both directions, so its schedule is an
        // encryption one even for decryption. For the same reason impl.enc is the last member of
        // the context.
        AesKey k2 = schedule(impl, Bytes(key.begin() + half, key.end()), true);
        ozm_lc::XtsContext ctx = {&k1, &k2, encrypt ? impl.enc : impl.dec, impl.enc};
        const Bytes &src = encrypt ? pt : ct;
        Bytes out(src.size());
        ASSERT_EQ(
            ozm_lc::xts128_crypt(&ctx, iv.data(), src.data(), out.data(), src.size(), encrypt), 1);
        ASSERT_EQ(out, encrypt ? ct : pt) << impl.name << " COUNT " << rec["COUNT"];
        // The hardware kernel does the whole mode itself instead of calling a block function. It
        // is tried only on this row, where the instructions are known to be present, and checked
        // against an output that has already matched the file.
        if (strcmp(impl.name, "aesni") == 0) {
          Bytes hw(src.size());
          ASSERT_EQ(ozm_lc::aes_hw_xts_crypt(src.data(), hw.data(), src.size(), &k1, &k2, iv.data(),
                                             encrypt),
                    1);
          ASSERT_EQ(hw, out) << "COUNT " << rec["COUNT"];
        }
      }
      count++;
    };
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line == "[ENCRYPT]") encrypt = true;
      if (line == "[DECRYPT]") encrypt = false;
      size_t eq = line.find(" = ");
      if (eq == std::string::npos) {
        if (line.empty()) {
          // The record must run before it is cleared. A second blank line finds rec empty and run
          // returns at once.
          run();
          rec.clear();
        }
        continue;
      }
      rec[line.substr(0, eq)] = line.substr(eq + 3);
    }
    // Picks up a last record that no blank line follows.
    run();
  }
  EXPECT_GT(count, 1000u);
}

TEST(AesTest, ImplementationsAgreeWithOpenSsl) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937_64 gen(7);
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    for (size_t key_len : {16, 24, 32}) {
      std::string name = "AES-" + std::to_string(key_len * 8);
      for (int t = 0; t < 20; t++) {
        Bytes key = ozm_lc_test::random_bytes(gen, key_len),
              iv = ozm_lc_test::random_bytes(gen, 16);
        // Gives 0 to 39 blocks, so empty input is covered as well as lengths that leave a tail
        // after a kernel's larger groups.
        size_t blocks = gen() % 40;
        Bytes in = ozm_lc_test::random_bytes(gen, 16 * blocks), out(in.size());
        AesKey e = schedule(impl, key, true), d = schedule(impl, key, false);
        // The kernel overwrites the chaining value, while iv is still needed for OpenSSL and for
        // the decryption below.
        Bytes ivec = iv;
        impl.cbc(in.data(), out.data(), in.size(), &e, ivec.data(), 1);
        ASSERT_EQ(out, ozm_lc_test::evp_crypt(name + "-CBC", key, iv, in, true)) << impl.name;
        ivec = iv;
        // Decrypts in place, so the kernel must keep each ciphertext block it still needs for
        // chaining before writing over it.
        impl.cbc(out.data(), out.data(), out.size(), &d, ivec.data(), 0);
        ASSERT_EQ(out, in) << impl.name;
        impl.ctr32(in.data(), out.data(), blocks, &e, iv.data());
        // OpenSSL counts over all 128 bits; keep away from a 32-bit wrap.
        Bytes civ = iv;
        // Clearing the top byte of the big-endian 32-bit counter leaves at most 0x00ffffff. The
        // last of 39 blocks then uses at most 0x01000025, far from a wrap.
        civ[12] = 0;
        impl.ctr32(in.data(), out.data(), blocks, &e, civ.data());
        ASSERT_EQ(out, ozm_lc_test::evp_crypt(name + "-CTR", key, civ, in, true)) << impl.name;
      }
    }
  }
}

TEST(AesTest, KeySchedulesOfEveryFormAgree) {
  std::mt19937_64 gen(8);
  for (unsigned bits : {128u, 192u, 256u}) {
    Bytes key = ozm_lc_test::random_bytes(gen, bits / 8);
    AesKey nohw, dec;
    // The whole structures are compared below, including round-key words that shorter keys leave
    // unused, so both must start from the same bytes.
    memset(&nohw, 0, sizeof(nohw));
    memset(&dec, 0, sizeof(dec));
    ASSERT_EQ(ozm_lc::aes_nohw_set_encrypt_key(key.data(), bits, &nohw), 0);
    ASSERT_EQ(ozm_lc::aes_nohw_set_decrypt_key(key.data(), bits, &dec), 0);
    // One portable schedule serves both directions.
    EXPECT_EQ(memcmp(&nohw, &dec, sizeof(nohw)), 0);
    // The portable schedule stores the true number of rounds: 128 / 32 + 6 = 10 for AES-128. The
    // hardware schedule checked below stores one less, 9 for the same key, so code that reads
    // rounds must know which setter filled it.
    EXPECT_EQ(nohw.rounds, bits / 32 + 6);
    if (!ozm_lc::aes_hw_capable()) continue;
    AesKey standard, alt;
    ASSERT_EQ(ozm_lc::aes_hw_expand_key_standard(key.data(), bits, &standard), 0);
    ASSERT_EQ(ozm_lc::aes_hw_expand_key_alt(key.data(), bits, &alt), 0);
    EXPECT_EQ(standard.rounds, bits / 32 + 5);
    // One round key more than there are rounds, of four words each: AES-128 has 4 * (4 + 7) = 44
    // words, or 176 bytes. Only that much is compared, because standard and alt were not cleared
    // first.
    size_t words = 4 * (bits / 32 + 7);
    EXPECT_EQ(memcmp(standard.round_keys, nohw.round_keys, 4 * words), 0);
    EXPECT_EQ(memcmp(alt.round_keys, nohw.round_keys, 4 * words), 0);
  }
}

TEST(AesTest, BadKeyLengthsLeaveTheScheduleAlone) {
  // Large enough for the longest length claimed below, 512 bits.
  uint8_t key[64] = {0};
  for (unsigned bits : {0u, 64u, 127u, 512u}) {
    AesKey k;
    // A fill pattern makes any write to the schedule visible in the comparison with before.
    memset(&k, 0xA5, sizeof(k));
    AesKey before = k;
    EXPECT_EQ(ozm_lc::AES_set_encrypt_key(key, bits, &k), -2);
    EXPECT_EQ(ozm_lc::AES_set_decrypt_key(key, bits, &k), -2);
    EXPECT_EQ(memcmp(&k, &before, sizeof(k)), 0);
    // The portable setter refuses with 1 where the others return -2.
    EXPECT_EQ(ozm_lc::aes_nohw_set_encrypt_key(key, bits, &k), 1);
    if (ozm_lc::aes_hw_capable()) {
      EXPECT_EQ(ozm_lc::aes_hw_set_encrypt_key(key, bits, &k), -2);
      // A null key gives -1 even though the length is bad too, so the null check takes precedence
      // over the length check.
      EXPECT_EQ(ozm_lc::aes_hw_set_encrypt_key(nullptr, bits, &k), -1);
      EXPECT_EQ(ozm_lc::aes_hw_set_decrypt_key(key, 128, nullptr), -1);
      EXPECT_EQ(memcmp(&k, &before, sizeof(k)), 0);
    }
  }
}

TEST(AesTest, CounterWrapsInItsLast32BitsAndCarriesIntoTheRestOnlyInTheMode) {
  std::mt19937_64 gen(9);
  Bytes key = ozm_lc_test::random_bytes(gen, 16), in = ozm_lc_test::random_bytes(gen, 48);
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    AesKey k = schedule(impl, key, true);
    Bytes iv(16, 0x11);
    // Block 0 uses the counter ffffffff, so the step to block 1 is the one that wraps.
    memset(iv.data() + 12, 0xFF, 4);
    Bytes out(48), single(16);
    impl.ctr32(in.data(), out.data(), 3, &k, iv.data());
    // Block 1 uses ...00000000 with the first twelve bytes unchanged.
    Bytes wrapped = iv;
    memset(wrapped.data() + 12, 0, 4);
    // Rebuilds the keystream of block 1 with the plain block function, so the kernel is checked
    // against the expected counter block and not against another kernel.
    impl.enc(wrapped.data(), single.data(), &k);
    for (int i = 0; i < 16; i++) EXPECT_EQ(out[16 + i], in[16 + i] ^ single[i]) << impl.name;
    EXPECT_EQ(iv[15], 0xFF);  // not written back
    // Through the mode the whole 128-bit counter counts, the same both ways.
    Bytes a = iv, b = iv, oa(48), ob(48);
    uint8_t ea[16], eb[16];
    unsigned na = 0, nb = 0;
    ozm_lc::ctr128_encrypt(in.data(), oa.data(), 48, &k, a.data(), ea, &na, impl.enc);
    ozm_lc::ctr128_encrypt_ctr32(in.data(), ob.data(), 48, &k, b.data(), eb, &nb, impl.ctr32);
    EXPECT_EQ(oa, ob);
    EXPECT_EQ(a, b);
    // The wrap carries one into byte 11, from 0x11 to 0x12. The kernel alone leaves the first
    // twelve bytes unchanged, so the mode has to do this carry itself.
    EXPECT_EQ(a[11], 0x12);
  }
  uint8_t c[16];
  memset(c, 0xFF, 16);
  ozm_lc::ctr128_increment(c);
  for (uint8_t x : c) EXPECT_EQ(x, 0);
  memset(c, 0xFF, 16);
  // Counts in the first twelve bytes only. For this full wrap it returns 1 and leaves the last
  // four bytes, the 32-bit counter, as they were.
  EXPECT_EQ(ozm_lc::ctr96_increment(c), 1);
  for (int i = 0; i < 12; i++) EXPECT_EQ(c[i], 0);
  for (int i = 12; i < 16; i++) EXPECT_EQ(c[i], 0xFF);
}

TEST(AesTest, CounterKernelsCarryOutOfTheLastByteAtEveryStart) {
  // Starts around a carry out of the last counter byte put the carry at
  // every place in a kernel's group of blocks, over several groups and a
  // tail, in place too.
  std::mt19937_64 gen(12);
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    for (size_t key_len : {16, 24, 32}) {
      Bytes key = ozm_lc_test::random_bytes(gen, key_len),
            in = ozm_lc_test::random_bytes(gen, 16 * 37);
      AesKey e = schedule(impl, key, true);
      // The carry comes after 256 - start blocks: after one for 0xff, eight for 0xf8 and seventeen
      // for 0xef. With 0x00 the 37 blocks never reach it.
      for (uint8_t start : {0x00, 0xef, 0xf0, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa, 0xff}) {
        SCOPED_TRACE(std::string(impl.name) + " AES-" + std::to_string(key_len * 8) + " " +
                     std::to_string(start));
        Bytes iv = ozm_lc_test::random_bytes(gen, 16);
        iv[12] = 0;  // away from a 32-bit wrap, which OpenSSL carries on
        iv[15] = start;
        Bytes want = ozm_lc_test::evp_crypt("AES-" + std::to_string(key_len * 8) + "-CTR", key, iv,
                                            in, true);
        Bytes out(in.size());
        impl.ctr32(in.data(), out.data(), in.size() / 16, &e, iv.data());
        EXPECT_EQ(out, want);
        Bytes buf = in;
        // The same iv serves the second call because the kernel does not write its counter back.
        impl.ctr32(buf.data(), buf.data(), buf.size() / 16, &e, iv.data());
        EXPECT_EQ(buf, want);
      }
    }
  }
}

TEST(AesTest, StreamingModesContinueAcrossCalls) {
  std::mt19937_64 gen(10);
  Bytes key = ozm_lc_test::random_bytes(gen, 16), iv = ozm_lc_test::random_bytes(gen, 16);
  Bytes in = ozm_lc_test::random_bytes(gen, 32);
  AesKey k;
  ozm_lc::AES_set_encrypt_key(key.data(), 128, &k);
  for (int mode = 0; mode < 3; mode++) {
    Bytes one(32), pieces(32), iv1 = iv, iv2 = iv;
    uint8_t e1[16], e2[16];
    unsigned u1 = 0, u2 = 0;
    int n1 = 0, n2 = 0;
    // One call shape for three modes. CTR keeps its position within the block in an unsigned and
    // OFB and CFB in an int, so both are passed and each mode uses its own.
    auto step = [&](const uint8_t *src, uint8_t *dst, size_t len, Bytes &ivec, uint8_t *e,
                    unsigned *u, int *n) {
      if (mode == 0) ozm_lc::aes_ctr128_encrypt(src, dst, len, &k, ivec.data(), e, u);
      if (mode == 1) ozm_lc::aes_ofb128_encrypt(src, dst, len, &k, ivec.data(), n);
      if (mode == 2) ozm_lc::aes_cfb128_encrypt(src, dst, len, &k, ivec.data(), n, 1);
    };
    step(in.data(), one.data(), 32, iv1, e1, &u1, &n1);
    std::vector<int> nums;
    size_t at = 0;
    // The pieces stop inside a block, finish that block, then take a whole one: 5, 16 and 32 bytes
    // in total.
    for (size_t len : {5u, 11u, 16u}) {
      step(in.data() + at, pieces.data() + at, len, iv2, e2, &u2, &n2);
      nums.push_back(mode == 0 ? static_cast<int>(u2) : n2);
      at += len;
    }
    EXPECT_EQ(one, pieces) << mode;
    // The saved position is the total modulo 16, hence 5 after the first piece and 0 after the
    // other two.
    EXPECT_EQ(nums, (std::vector<int>{5, 0, 0})) << mode;
  }
}

TEST(AesTest, CbcInPlaceAndNearlyInPlaceAndEmpty) {
  std::mt19937_64 gen(11);
  Bytes key = ozm_lc_test::random_bytes(gen, 32), iv = ozm_lc_test::random_bytes(gen, 16);
  Bytes plain = ozm_lc_test::random_bytes(gen, 16 * 17);
  AesKey e, d;
  ozm_lc::AES_set_encrypt_key(key.data(), 256, &e);
  ozm_lc::AES_set_decrypt_key(key.data(), 256, &d);
  Bytes ct(plain.size()), ivec = iv;
  ozm_lc::aes_cbc_encrypt(plain.data(), ct.data(), ct.size(), &e, ivec.data(), 1);
  // A gap of 0 is plain in-place use. With 16, plaintext block i lands on ciphertext block i - 1,
  // the very block needed to chain block i, so the mode must not write before it has used or saved
  // it.
  for (size_t gap : {0u, 16u, 32u, 48u}) {
    for (const Impl &impl : implementations()) {
      if (!impl.available) continue;
      AesKey dk = schedule(impl, key, false);
      // Output |gap| bytes behind the input inside one buffer.
      Bytes buf(gap + ct.size());
      memcpy(buf.data() + gap, ct.data(), ct.size());
      Bytes v = iv;
      ozm_lc::cbc128_decrypt(buf.data() + gap, buf.data(), ct.size(), &dk, v.data(), impl.dec);
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(ct.size())), plain)
          << impl.name << " gap " << gap;
      // Compared with the untouched ct, since the last ciphertext block in buf may have been
      // overwritten by then.
      EXPECT_EQ(v, Bytes(ct.end() - 16, ct.end()));
    }
  }
  // Nothing to do leaves the chaining value alone; a tail is never touched.
  Bytes v = iv, buf(20, 0x33);
  ozm_lc::aes_cbc_encrypt(buf.data(), buf.data(), 0, &e, v.data(), 1);
  ozm_lc::aes_cbc_encrypt(buf.data(), buf.data(), 0, &d, v.data(), 0);
  EXPECT_EQ(v, iv);
  // Twenty bytes hold one whole block and a tail of four.
  ozm_lc::aes_cbc_encrypt(buf.data(), buf.data(), 20, &e, v.data(), 1);
  for (int i = 16; i < 20; i++) EXPECT_EQ(buf[i], 0x33);
}

TEST(AesTest, CbcKernelsKeepToWholeBlocksAndChainTheLastOne) {
  std::mt19937_64 gen(13);
  Bytes key = ozm_lc_test::random_bytes(gen, 24), iv = ozm_lc_test::random_bytes(gen, 16);
  // Two whole blocks and one byte of tail.
  Bytes plain = ozm_lc_test::random_bytes(gen, 33);
  for (const Impl &impl : implementations()) {
    if (!impl.available) continue;
    SCOPED_TRACE(impl.name);
    AesKey e = schedule(impl, key, true), d = schedule(impl, key, false);
    Bytes v = iv, buf = plain;
    // Fewer than 16 bytes hold no whole block, so neither the data nor the chaining value may
    // change.
    impl.cbc(buf.data(), buf.data(), 15, &e, v.data(), 1);
    EXPECT_EQ(v, iv);
    EXPECT_EQ(buf, plain);
    impl.cbc(buf.data(), buf.data(), 33, &e, v.data(), 1);
    Bytes first(16), second(16), x(16);
    // Works out CBC by hand from the block function: the first block encrypts plain xor iv, the
    // second encrypts plain xor the first ciphertext block.
    for (int i = 0; i < 16; i++) x[i] = plain[i] ^ iv[i];
    impl.enc(x.data(), first.data(), &e);
    for (int i = 0; i < 16; i++) x[i] = plain[16 + i] ^ first[i];
    impl.enc(x.data(), second.data(), &e);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 16), first);
    EXPECT_EQ(Bytes(buf.begin() + 16, buf.begin() + 32), second);
    EXPECT_EQ(buf[32], plain[32]);
    EXPECT_EQ(v, second);
    v = iv;
    impl.cbc(buf.data(), buf.data(), 33, &d, v.data(), 0);
    EXPECT_EQ(buf, plain);
    // Decryption must also leave the last ciphertext block as the chaining value, although in
    // place that block has already been replaced by plaintext.
    EXPECT_EQ(v, second);
  }
}

TEST(AesTest, CfbOneBitTouchesOnlyItsBits) {
  uint8_t key[16] = {3}, iv[16] = {4}, in[2] = {0xFF, 0xFF}, out[2] = {0x00, 0x07};
  AesKey k;
  ozm_lc::AES_set_encrypt_key(key, 128, &k);
  int num = 0;
  // Thirteen bits fill out[0] and the top five bits of out[1]. The low three bits were set
  // beforehand and must survive.
  ozm_lc::aes_cfb1_encrypt(in, out, 13, &k, iv, &num, 1);
  EXPECT_EQ(out[1] & 0x07, 0x07);
}

TEST(AesTest, XtsStealsBothWaysAndRefusesShortUnits) {
  std::mt19937_64 gen(12);
  // 15 is less than one block and must be refused, 16 and 32 are whole blocks, and the rest end in
  // a partial block that needs ciphertext stealing, such as 100 = 6 * 16 + 4.
  for (size_t len : {15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
    Bytes key = ozm_lc_test::random_bytes(gen, 64), iv = ozm_lc_test::random_bytes(gen, 16);
    Bytes in = ozm_lc_test::random_bytes(gen, len), out(len, 0), back(len, 0);
    AesKey e1, d1, k2;
    ozm_lc::AES_set_encrypt_key(key.data(), 256, &e1);
    ozm_lc::AES_set_decrypt_key(key.data(), 256, &d1);
    ozm_lc::AES_set_encrypt_key(key.data() + 32, 256, &k2);
    ozm_lc::XtsContext enc = {&e1, &k2, ozm_lc::aes_encrypt_block, ozm_lc::aes_encrypt_block};
    ozm_lc::XtsContext dec = {&d1, &k2, ozm_lc::aes_decrypt_block, ozm_lc::aes_encrypt_block};
    int ok = ozm_lc::xts128_crypt(&enc, iv.data(), in.data(), out.data(), len, 1);
    if (len < 16) {
      EXPECT_EQ(ok, 0);
      // A refused call must not have written anything either.
      EXPECT_EQ(out, Bytes(len, 0));
      continue;
    }
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(out, ozm_lc_test::evp_crypt("AES-256-XTS", key, iv, in, true)) << len;
    ASSERT_EQ(ozm_lc::xts128_crypt(&dec, iv.data(), out.data(), back.data(), len, 0), 1);
    EXPECT_EQ(back, in) << len;
  }
}

TEST(AesTest, HardwareEcbKeepsToWholeBlocks) {
  if (!ozm_lc::aes_hw_capable()) GTEST_SKIP() << "no AES instructions";
  uint8_t key[16] = {5};
  AesKey k;
  ozm_lc::aes_hw_set_encrypt_key(key, 128, &k);
  // No whole block, one block and a byte, nine blocks and three bytes, and fifteen blocks exactly.
  for (size_t len : {15u, 17u, 16u * 9 + 3, 16u * 15}) {
    Bytes in(len, 0x42), out(len, 0xEE), want(16);
    ozm_lc::aes_hw_ecb_blocks(in.data(), out.data(), len, &k, 1);
    const uint8_t block[16] = {0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,
                               0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42};
    ozm_lc::aes_hw_encrypt_block(block, want.data(), &k);
    // Every input block is the same and ECB has no chaining, so one expected block serves for all
    // of them.
    for (size_t i = 0; i + 16 <= len; i += 16) EXPECT_EQ(memcmp(&out[i], want.data(), 16), 0);
    for (size_t i = len - len % 16; i < len; i++) EXPECT_EQ(out[i], 0xEE) << len;
  }
}

// What the probe program printed: four capability words in hex, then name=value fields, then the
// verdict. The status starts at -1 so that it can't be mistaken for success before the command has
// run.
struct CipherProbe {
  uint32_t words[4] = {0, 0, 0, 0};
  std::string aes, keys, ghash, stitched, verdict;
  int status = -1;
};

CipherProbe run_cipher_probe(const char *ia32cap) {
  // Any override this test was itself started with is removed first, so a null ia32cap really
  // means as detected. The quotes keep the shell from treating the leading ~ as a home directory.
  std::string cmd = std::string("env -u OPENSSL_ia32cap ") +
                    (ia32cap ? std::string("OPENSSL_ia32cap='") + ia32cap + "' " : "") +
                    OZM_LC_CIPHER_PROBE;
  CipherProbe r;
  std::istringstream in(ozm_lc_test::run_command(cmd, &r.status));
  in >> std::hex >> r.words[0] >> r.words[1] >> r.words[2] >> r.words[3];
  std::string field;
  while (in >> field) {
    size_t eq = field.find('=');
    std::string k = field.substr(0, eq), v = eq == std::string::npos ? "" : field.substr(eq + 1);
    if (k == "aes") r.aes = v;
    if (k == "keys") r.keys = v;
    if (k == "ghash") r.ghash = v;
    if (k == "stitched") r.stitched = v;
    // Each field overwrites the last, so what remains is the final word of the output. Empty
    // output leaves it empty, which is not "ok".
    r.verdict = field;
  }
  return r;
}

TEST(CipherDispatchTest, EveryPathAgreesWithOpenSslInItsOwnProcess) {
  // OPENSSL_ia32cap can only take bits away: a path the processor lacks
  // shows up as the next row, which the expectations below follow.
  const char *overrides[] = {
      nullptr,                // as detected
      "~0x1000000000000000",  // no AVX: standard key expansion, plain carry-less GHASH
      "~0x40000000000000",    // no MOVBE: no stitched kernels
      "~0x200000000000000",   // no AES instructions: vector permutations
      "~0x200020000000000",   // no AES instructions and no SSSE3
      "~0x200000200000000",   // no carry-less multiply and no AES: shuffles for both
      "~0x200000000",         // no carry-less multiply
      "~0x200020200000000",   // portable everything
  };
  for (const char *cap : overrides) {
    SCOPED_TRACE(cap ? cap : "(as detected)");
    CipherProbe r = run_cipher_probe(cap);
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.verdict, "ok");
    // These words come from the child, after its override was applied. This process's own
    // capabilities are not masked and would give the wrong expectations.
    const uint32_t *w = r.words;
    bool aesni = ozm_lc::cpu_has_aesni_in(w), avx = ozm_lc::cpu_has_avx_in(w);
    bool clmul = ozm_lc::cpu_has_pclmulqdq_in(w) && ozm_lc::cpu_has_fxsr_in(w);
    bool ghash_avx = clmul && avx && ozm_lc::cpu_has_movbe_in(w);
    bool ssse3 = ozm_lc::cpu_cap_word1_bit9_in(w);
    // The order of preference is AES instructions, then vector permutations, then portable code,
    // so masking one bit moves the choice to the next that remains.
    EXPECT_EQ(r.aes, aesni ? "aesni" : ssse3 ? "vpaes" : "portable");
    EXPECT_EQ(r.keys, aesni && avx ? "alt" : "standard");
    EXPECT_EQ(r.ghash, ghash_avx ? "avx" : clmul ? "clmul" : ssse3 ? "ssse3" : "portable");
    EXPECT_EQ(r.stitched, aesni && ghash_avx ? "1" : "0");
  }
  // The expectations in the loop follow the reported words, so they would still hold if an
  // override had no effect. Here the result is fixed: with these bits cleared, every processor
  // must end on portable code.
  CipherProbe none = run_cipher_probe("~0x200020200000000");
  EXPECT_EQ(none.aes, "portable");
  EXPECT_EQ(none.ghash, "portable");
}

}  // namespace

}  // namespace aes_test
