// OpenSSL's EVP ciphers as the reference of the cipher tests and probe, and
// the same operations through the library, side by side.
#ifndef OZM_LC_TESTS_CIPHER_ORACLE_H
#define OZM_LC_TESTS_CIPHER_ORACLE_H

#include <openssl/evp.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fipsmodule/modes/gcm.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/aes.h"

namespace ozm_lc_test {

using Bytes = std::vector<uint8_t>;

// Takes one draw per byte and keeps its low 8 bits, so the data depends only on the generator's
// state. Changing how many bytes a test asks for shifts every later case under the same seed.
inline Bytes random_bytes(std::mt19937_64 &gen, size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<uint8_t>(gen());
  return b;
}

// |name| as OpenSSL spells it ("AES-128-CBC"); no padding. Empty on error.
inline Bytes evp_crypt(const std::string &name, const Bytes &key, const Bytes &iv, const Bytes &in,
                       bool encrypt) {
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  // The 32 spare bytes mean there is still a buffer to write to when |in| is empty.
  Bytes out(in.size() + 32);
  int len = 0, fin = 0;
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // The chain stops at the first failure, so a null cipher or context is not used further. Padding
  // is switched off before any data goes in; ECB and CBC input must then be whole blocks, or the
  // final call fails. The message goes in as a single update, which XTS requires.
  bool ok = cipher != nullptr && ctx != nullptr &&
            EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                              encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
  // Both frees accept null, so success and failure share this path.
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

// AES-GCM with a 16-byte tag appended; for decryption |in| ends with the
// tag and an empty result means it was refused.
inline Bytes evp_gcm(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &in,
                     bool encrypt) {
  const char *name = key.size() == 16   ? "AES-128-GCM"
                     : key.size() == 24 ? "AES-192-GCM"
                                        : "AES-256-GCM";
  EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  // Decryption input must hold at least the 16 tag bytes, because the subtraction is unsigned.
  size_t body = encrypt ? in.size() : in.size() - 16;
  Bytes out(body + 16);
  int len = 0, fin = 0;
  // The cipher is set first without key or IV, because the IV length has to be known before the IV
  // is read; GCM otherwise assumes 12 bytes.
  bool ok =
      cipher != nullptr && ctx != nullptr &&
      EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), encrypt) == 1;
  // A null output pointer marks the bytes as additional data. The count left in |len| is
  // overwritten by the message update below.
  if (ok && !aad.empty()) {
    ok = EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1;
  }
  // The expected tag has to be in place before the final call, which does the comparison and fails
  // on a mismatch.
  if (ok && !encrypt) {
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                             const_cast<uint8_t *>(in.data() + body)) == 1;
  }
  ok = ok && EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(body)) == 1 &&
       EVP_CipherFinal_ex(ctx, out.data() + len, &fin) == 1;
  // The tag exists only once the final call has succeeded.
  if (ok && encrypt)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + body) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  out.resize(encrypt ? body + 16 : body);
  return out;
}

// The library's GCM over |key| with the additional data and the message fed
// in pieces cut at |cuts| (positions into each); |use_ctr32| picks the
// counter-function form. Tag appended; for decryption empty on refusal.
inline Bytes ours_gcm(const Bytes &key, const Bytes &iv, const Bytes &aad, const Bytes &in,
                      bool encrypt, const std::vector<size_t> &cuts, bool use_ctr32 = true) {
  using namespace ozm_lc;
  AesKey aes;
  GcmContext ctx;
  // Clear the context before the key setup, which writes into ctx.key; clearing later would wipe
  // the key. The IV comes last because it works from the finished key.
  memset(&ctx, 0, sizeof(ctx));
  Ctr32Function ctr = aes_ctr_set_key(&aes, &ctx.key, nullptr, key.data(), key.size());
  gcm_setiv(&ctx, &aes, iv.data(), iv.size());
  // Calls |step| on consecutive pieces of [0, total), skipping cuts that do not advance or that
  // reach the end. With total 10 and cuts {0, 4, 4, 12} the pieces are (0, 4) and (4, 6). A total
  // of 0 still makes one call, with length 0.
  auto feed = [&](size_t total, auto step) {
    size_t at = 0;
    for (size_t cut : cuts) {
      if (cut <= at || cut >= total) continue;
      if (!step(at, cut - at)) return false;
      at = cut;
    }
    return step(at, total - at);
  };
  // All additional data must be in before the first message byte. The same cuts serve both, so
  // those beyond the shorter input drop out.
  if (!feed(aad.size(),
            [&](size_t at, size_t n) { return gcm_aad(&ctx, aad.data() + at, n) == 1; }))
    return {};
  size_t body = encrypt ? in.size() : in.size() - 16;
  Bytes out(body + 16);
  bool ok = feed(body, [&](size_t at, size_t n) {
    const uint8_t *src = in.data() + at;
    uint8_t *dst = out.data() + at;
    if (use_ctr32) {
      return (encrypt ? gcm_encrypt_ctr32(&ctx, &aes, src, dst, n, ctr)
                      : gcm_decrypt_ctr32(&ctx, &aes, src, dst, n, ctr)) == 1;
    }
    return (encrypt ? gcm_encrypt(&ctx, &aes, src, dst, n)
                    : gcm_decrypt(&ctx, &aes, src, dst, n)) == 1;
  });
  if (!ok) return {};
  if (encrypt) {
    gcm_tag(&ctx, out.data() + body, 16);
    return out;
  }
  // The tag is checked only after the whole body has been decrypted, so a refusal discards the
  // plaintext already in |out|.
  if (!gcm_finish(&ctx, in.data() + body, 16)) return {};
  out.resize(body);
  return out;
}

// Every AES mode through the library's dispatching entry points against
// OpenSSL, |trials| random cases per mode and key size; the first
// difference is described in |*why|.
inline bool aes_modes_agree(std::mt19937_64 &gen, int trials, std::string *why) {
  using namespace ozm_lc;
  for (size_t key_len : {16, 24, 32}) {
    std::string bits = std::to_string(key_len * 8);
    for (int t = 0; t < trials; t++) {
      Bytes key = random_bytes(gen, key_len), iv = random_bytes(gen, 16);
      size_t len = gen() % 700;
      Bytes in = random_bytes(gen, len);
      // Decryption in ECB, CBC and the XTS data blocks needs |dec|; the streaming modes use |enc|
      // in both directions, since they only ever run the block cipher forwards.
      AesKey enc, dec;
      AES_set_encrypt_key(key.data(), static_cast<unsigned>(key_len * 8), &enc);
      AES_set_decrypt_key(key.data(), static_cast<unsigned>(key_len * 8), &dec);
      auto fail = [&](const std::string &mode) {
        *why = "AES-" + bits + "-" + mode + " differs at length " + std::to_string(len);
        return false;
      };
      // ECB and CBC over whole blocks.
      Bytes whole(in.begin(), in.begin() + static_cast<long>(len - len % 16));
      Bytes out(whole.size());
      for (size_t i = 0; i < whole.size(); i += 16) aes_ecb_encrypt(&whole[i], &out[i], &enc, 1);
      if (out != evp_crypt("AES-" + bits + "-ECB", key, {}, whole, true)) return fail("ECB");
      for (size_t i = 0; i < whole.size(); i += 16) aes_ecb_encrypt(&out[i], &out[i], &dec, 0);
      if (out != whole) return fail("ECB decryption");
      // The mode functions advance the IV they are given, so each run works on a fresh copy and
      // |iv| stays intact for OpenSSL.
      Bytes ivec = iv;
      aes_cbc_encrypt(whole.data(), out.data(), whole.size(), &enc, ivec.data(), 1);
      Bytes want = evp_crypt("AES-" + bits + "-CBC", key, iv, whole, true);
      if (out != want) return fail("CBC");
      // After encryption the IV buffer must hold the last ciphertext block, so that a following
      // call continues the chain. An empty message has no such block.
      if (!whole.empty() && !std::equal(ivec.begin(), ivec.end(), out.end() - 16))
        return fail("CBC chaining value");
      ivec = iv;
      // In place, as TLS records are.
      aes_cbc_encrypt(out.data(), out.data(), out.size(), &dec, ivec.data(), 0);
      if (out != whole) return fail("CBC decryption");
      // Streaming modes over any length, in two calls cut at a random point.
      size_t cut = len == 0 ? 0 : gen() % (len + 1);
      struct Stream {
        const char *name;
        int kind;
      };
      for (Stream s : {Stream{"CTR", 0}, Stream{"OFB", 1}, Stream{"CFB", 2}, Stream{"CFB8", 3}}) {
        for (int encrypt = 1; encrypt >= 0; encrypt--) {
          // CTR and OFB XOR the same keystream in both directions, so one pass covers them.
          if (s.kind <= 1 && !encrypt) continue;
          Bytes got(len);
          ivec = iv;
          // This state starts from zero for each mode and direction but must survive from the
          // first piece to the second.
          uint8_t ecount[16] = {0};
          unsigned unum = 0;
          int num = 0;
          // With len 100 and cut 37 the pieces are 37 and 63 bytes, so the second call resumes 5
          // bytes into a block. A cut at 0 or |len| makes one piece empty.
          for (auto [at, n] : {std::pair<size_t, size_t>{0, cut}, {cut, len - cut}}) {
            const uint8_t *src = in.data() + at;
            uint8_t *dst = got.data() + at;
            switch (s.kind) {
              case 0:
                aes_ctr128_encrypt(src, dst, n, &enc, ivec.data(), ecount, &unum);
                break;
              case 1:
                aes_ofb128_encrypt(src, dst, n, &enc, ivec.data(), &num);
                break;
              case 2:
                aes_cfb128_encrypt(src, dst, n, &enc, ivec.data(), &num, encrypt);
                break;
              default:
                aes_cfb8_encrypt(src, dst, n, &enc, ivec.data(), &num, encrypt);
                break;
            }
          }
          std::string name = std::string("AES-") + bits + "-" + s.name;
          // For decryption the random input simply stands as ciphertext; both sides must turn it
          // into the same bytes.
          if (got != evp_crypt(name, key, iv, in, encrypt != 0))
            return fail(std::string(s.name) + (encrypt ? "" : " decryption"));
        }
      }
      // CFB-1 over whole bytes, one bit at a time.
      Bytes got(len);
      ivec = iv;
      int num = 0;
      // The length is in bits here, hence len * 8.
      aes_cfb1_encrypt(in.data(), got.data(), len * 8, &enc, ivec.data(), &num, 1);
      if (got != evp_crypt("AES-" + bits + "-CFB1", key, iv, in, true)) return fail("CFB1");
      // XTS takes two keys of the same size (128 and 256 only).
      if (key_len != 24 && len >= 16) {
        // OpenSSL takes the two XTS keys as one string, data key first and tweak key second.
        Bytes key2 = random_bytes(gen, key_len), both = key;
        both.insert(both.end(), key2.begin(), key2.end());
        AesKey k2;
        AES_set_encrypt_key(key2.data(), static_cast<unsigned>(key_len * 8), &k2);
        XtsContext xts = {&enc, &k2, aes_encrypt_block, aes_encrypt_block};
        Bytes x(len);
        if (!xts128_crypt(&xts, iv.data(), in.data(), x.data(), len, 1)) return fail("XTS");
        if (x != evp_crypt("AES-" + bits + "-XTS", both, iv, in, true)) return fail("XTS");
        // Only the data key and its block function change for decryption. The tweak is encrypted
        // in both directions, so key2 keeps its encryption schedule.
        xts.key1 = &dec;
        xts.block1 = aes_decrypt_block;
        Bytes back(len);
        xts128_crypt(&xts, iv.data(), x.data(), back.data(), len, 0);
        if (back != in) return fail("XTS decryption");
      }
    }
  }
  return true;
}

// GCM with random IV lengths, additional data, messages and cut points.
inline bool gcm_agrees(std::mt19937_64 &gen, int trials, std::string *why) {
  for (size_t key_len : {16, 24, 32}) {
    for (int t = 0; t < trials; t++) {
      Bytes key = random_bytes(gen, key_len);
      // Every fourth trial uses an IV of 1 to 40 bytes. GCM builds the first counter block
      // directly from a 12-byte IV but hashes any other length.
      Bytes iv = random_bytes(gen, t % 4 == 0 ? 1 + gen() % 40 : 12);
      Bytes aad = random_bytes(gen, gen() % 70), msg = random_bytes(gen, gen() % 1300);
      std::vector<size_t> cuts;
      for (int i = 0; i < 3; i++) cuts.push_back(gen() % (msg.size() + 1));
      // Sorted because a cut behind the current position would be skipped.
      std::sort(cuts.begin(), cuts.end());
      Bytes want = evp_gcm(key, iv, aad, msg, true);
      // Every third trial takes the plain block form. Against the IV cycle of four, 12 trials
      // reach all combinations of form and IV kind.
      bool ctr32 = t % 3 != 0;
      Bytes got = ours_gcm(key, iv, aad, msg, true, cuts, ctr32);
      // A successful seal has at least its 16 tag bytes, so an empty |want| means OpenSSL itself
      // failed.
      if (want.empty() || got != want) {
        *why = "GCM seal differs: key " + std::to_string(key_len) + " iv " +
               std::to_string(iv.size()) + " aad " + std::to_string(aad.size()) + " msg " +
               std::to_string(msg.size());
        return false;
      }
      if (ours_gcm(key, iv, aad, want, false, cuts, ctr32) != msg) {
        *why = "GCM open differs at msg " + std::to_string(msg.size());
        return false;
      }
      // The XOR value is 1 to 255, never 0, so the chosen byte really changes. It may lie in the
      // ciphertext or in the tag; either must be refused.
      want[gen() % want.size()] ^= static_cast<uint8_t>(1 + gen() % 255);
      if (!ours_gcm(key, iv, aad, want, false, cuts, ctr32).empty()) {
        *why = "GCM open accepted a changed record";
        return false;
      }
    }
  }
  return true;
}

}  // namespace ozm_lc_test

#endif  // OZM_LC_TESTS_CIPHER_ORACLE_H
