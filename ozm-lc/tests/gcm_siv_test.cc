// AES-GCM-SIV: RFC 8452's examples, libgcrypt's GCM-SIV mode and Python's
// cryptography package where the first python3 on PATH carries it, the
// Node.js oracle's elsewhere, plus the method's limits.

#include <gcrypt.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "missing_tool.h"
#include "oracle_util.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace gcm_siv_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_below;
using ozm_lc_test::random_bytes;

// Seals and opens random and fixed messages with the library's AES-GCM-SIV and compares the
// records with published examples and independent implementations. The helpers share one record
// layout, ciphertext followed by a 16-byte tag, so their outputs compare byte for byte. An empty
// result from a seal helper means failure, because even an empty message seals to 16 bytes.
// Reading a failure reason also clears the error queue, so each limit check has to read its reason
// before the next one runs.
uint32_t last_reason() {
  uint32_t code = err_peek_newest();
  err_queue_clear();
  return err_code_reason(code);
}

// Only a length of 16 picks the 128-bit method; every other length gets the 256-bit one, whose
// init then judges the key.
const AeadMethod *siv_for(size_t key_len) {
  return key_len == 16 ? aead_aes_128_gcm_siv() : aead_aes_256_gcm_siv();
}

Bytes ours_seal(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &msg) {
  AeadCtx ctx;
  // Zeroed first because cleanup below also runs when init fails.
  aead_ctx_zero(&ctx);
  Bytes out(msg.size() + 16);
  size_t n = 0;
  bool ok = EVP_AEAD_CTX_init(&ctx, siv_for(key.size()), key.data(), key.size(), 0, nullptr) &&
            EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), nonce.size(),
                              msg.data(), msg.size(), ad.data(), ad.size());
  aead_ctx_cleanup(&ctx);
  if (!ok) return {};
  out.resize(n);
  return out;
}

// The plain buffer is overwritten before sealed is read, so the two must not be the same object.
// It starts at the sealed size, is cut to the n bytes written, and ends up empty on failure.
bool ours_open(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &sealed,
               Bytes *plain) {
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  plain->assign(sealed.size(), 0);
  size_t n = 0;
  bool ok = EVP_AEAD_CTX_init(&ctx, siv_for(key.size()), key.data(), key.size(), 0, nullptr) &&
            EVP_AEAD_CTX_open(&ctx, plain->data(), &n, plain->size(), nonce.data(), nonce.size(),
                              sealed.data(), sealed.size(), ad.data(), ad.size());
  aead_ctx_cleanup(&ctx);
  plain->resize(ok ? n : 0);
  return ok;
}

Bytes gcrypt_seal(const Bytes &key, const Bytes &nonce, const Bytes &ad, const Bytes &msg) {
  gcry_cipher_hd_t h;
  const int algo = key.size() == 16 ? GCRY_CIPHER_AES128 : GCRY_CIPHER_AES256;
  if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_GCM_SIV, 0) != 0) return {};
  Bytes out(msg.size() + 16);
  // The steps run in this order and stop at the first error, while the handle is closed either
  // way. The tag depends on the whole message, so final comes before the single encrypt call, and
  // the tag is fetched last into the 16 bytes behind the ciphertext.
  bool ok = gcry_cipher_setkey(h, key.data(), key.size()) == 0 &&
            gcry_cipher_setiv(h, nonce.data(), nonce.size()) == 0 &&
            (ad.empty() || gcry_cipher_authenticate(h, ad.data(), ad.size()) == 0) &&
            gcry_cipher_final(h) == 0 &&
            gcry_cipher_encrypt(h, out.data(), msg.size(), msg.data(), msg.size()) == 0 &&
            gcry_cipher_gettag(h, out.data() + msg.size(), 16) == 0;
  gcry_cipher_close(h);
  return ok ? out : Bytes();
}

TEST(OzmLcGcmSiv, RfcExamples) {
  struct Example {
    const char *key, *nonce, *ad, *msg, *sealed;
  };
  // An empty message gives the tag alone, 32 hex digits; the 8-byte message gives 8 + 16 = 24
  // bytes, 48 digits. The last key has 32 bytes and so exercises the 256-bit method.
  const Example examples[] = {
      {"01000000000000000000000000000000", "030000000000000000000000", "", "",
       "dc20e2d83f25705bb49e439eca56de25"},
      {"01000000000000000000000000000000", "030000000000000000000000", "", "0100000000000000",
       "b5d839330ac7b786578782fff6013b815b287c22493a364c"},
      {"0100000000000000000000000000000000000000000000000000000000000000",
       "030000000000000000000000", "", "", "07f5f4169bbf55a8400cd47ea6fd400f"},
  };
  for (const Example &e : examples) {
    Bytes sealed = ours_seal(hex(e.key), hex(e.nonce), hex(e.ad), hex(e.msg));
    EXPECT_EQ(ozm_lc_test::to_hex(sealed), e.sealed);
    Bytes plain;
    ASSERT_TRUE(ours_open(hex(e.key), hex(e.nonce), hex(e.ad), sealed, &plain));
    EXPECT_EQ(plain, hex(e.msg));
  }
}

TEST(OzmLcGcmSiv, AgainstLibgcrypt) {
  // This call also initialises libgcrypt, so it has to precede the first cipher call.
  ASSERT_NE(gcry_check_version(nullptr), nullptr);
  for (int trial = 0; trial < 200; trial++) {
    Bytes key = random_bytes(trial % 2 ? 32 : 16), nonce = random_bytes(12);
    Bytes ad = random_bytes(random_below(70)), msg = random_bytes(random_below(600));
    Bytes want = gcrypt_seal(key, nonce, ad, msg);
    ASSERT_FALSE(want.empty());
    Bytes sealed = ours_seal(key, nonce, ad, msg);
    ASSERT_EQ(sealed, want) << msg.size();
    Bytes plain;
    ASSERT_TRUE(ours_open(key, nonce, ad, sealed, &plain));
    ASSERT_EQ(plain, msg);
    // One flipped bit, in the ciphertext or in the tag, must make opening fail.
    sealed[random_below(sealed.size())] ^= 0x01;
    EXPECT_FALSE(ours_open(key, nonce, ad, sealed, &plain));
  }
}

TEST(OzmLcGcmSiv, AgainstPythonCryptographyWherePresent) {
  std::ostringstream requests;
  std::vector<Bytes> expected;
  // Fields are separated by spaces, so an empty one is written as a dash; otherwise the reader
  // would take the next field in its place.
  auto field = [](const Bytes &b) { return b.empty() ? std::string("-") : ozm_lc_test::to_hex(b); };
  // Kept besides the request stream so that the Node.js fallback can ask about the same inputs in
  // the same order.
  std::vector<std::string> lines;
  for (int trial = 0; trial < 40; trial++) {
    Bytes key = random_bytes(trial % 2 ? 32 : 16), nonce = random_bytes(12);
    Bytes ad = random_bytes(random_below(40)), msg = random_bytes(random_below(300));
    lines.push_back(field(key) + ' ' + field(nonce) + ' ' + field(ad) + ' ' + field(msg));
    requests << lines.back() << '\n';
    expected.push_back(ours_seal(key, nonce, ad, msg));
  }
  // A writable array, since mkstemp replaces the X characters in place.
  char path[] = "/tmp/ozm_gcm_siv_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = requests.str();
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  std::istringstream out(ozm_lc_test::run_command(std::string("python3 '") + OZM_LC_TEST_TOOLS +
                                                  "/gcm_siv_python_oracle.py' < " + path));
  // Removed only after the command has returned, as the shell opens it by name.
  unlink(path);
  std::string first;
  std::getline(out, first);
  std::vector<std::string> theirs;
  // The first output line is a status line, not an answer. No line at all, or one that begins with
  // "unavailable", selects the fallback.
  if (first.rfind("unavailable", 0) == 0 || first.empty()) {
    // Debian 12's cryptography has no AES-GCM-SIV: the Node.js oracle's does.
    std::string python = first.empty() ? "no python3 answered" : first;
    std::string node = ozm_lc_test::oracle_unavailable("@noble/ciphers");
    if (!node.empty())
      OZM_LC_MISSING_TOOL("AES-GCM-SIV oracle: python: " + python + "; node: " + node);
    std::string json = "[";
    for (const std::string &line : lines) {
      std::istringstream f(line);
      std::string key, nonce, ad, msg;
      f >> key >> nonce >> ad >> msg;
      auto hexfield = [](const std::string &t) { return t == "-" ? std::string() : t; };
      // The text starts as a lone bracket of size 1, so the comma is left out before the first
      // request only.
      json += std::string(json.size() > 1 ? "," : "") + "{\"op\":\"gcmsiv_seal\",\"key\":\"" + key +
              "\",\"nonce\":\"" + nonce + "\",\"ad\":\"" + hexfield(ad) + "\",\"msg\":\"" +
              hexfield(msg) + "\"}";
    }
    for (auto &answer : ozm_lc_test::run_oracle(json + "]")) {
      if (answer.count("error"))
        OZM_LC_MISSING_TOOL("AES-GCM-SIV oracle: node: " + answer["error"]);
      theirs.push_back(answer["sealed"]);
    }
    first = "node oracle (python: " + python + ")";
  } else {
    for (std::string line; std::getline(out, line);) theirs.push_back(line);
  }
  std::cout << "oracle: " << first << "\n";
  // Answers are matched to requests by position, so a count mismatch must stop the test before the
  // indexing below.
  ASSERT_EQ(theirs.size(), expected.size());
  for (size_t i = 0; i < theirs.size(); i++)
    EXPECT_EQ(theirs[i], ozm_lc_test::to_hex(expected[i])) << i;
}

TEST(OzmLcGcmSiv, LimitsAndDeterminism) {
  Bytes key = random_bytes(16), nonce = random_bytes(12), msg = random_bytes(64);
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  // A requested tag length of 12 is refused; the 0 passed elsewhere yields the 16-byte tag.
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_gcm_siv(), key.data(), 16, 12, nullptr));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_TAG_TOO_LARGE));
  Bytes k24 = random_bytes(24);
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_gcm_siv(), k24.data(), 24, 0, nullptr));
  ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_gcm_siv(), key.data(), 16, 0, nullptr));
  Bytes ct(64), tag(16);
  size_t tag_len = 0;
  // Room for 15 tag bytes is one short of the 16 needed.
  EXPECT_FALSE(aead_ctx_seal_scatter(&ctx, ct.data(), tag.data(), &tag_len, 15, nonce.data(), 12,
                                     msg.data(), 64, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BUFFER_TOO_SMALL));
  Bytes short_nonce = random_bytes(8);
  EXPECT_FALSE(aead_ctx_seal_scatter(&ctx, ct.data(), tag.data(), &tag_len, 16, short_nonce.data(),
                                     8, msg.data(), 64, nullptr, 0, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_UNSUPPORTED_NONCE_SIZE));
  // This seal succeeds, so the ciphertext and tag are genuine and the failed open below is due to
  // the tag length of 15 alone.
  ASSERT_TRUE(aead_ctx_seal_scatter(&ctx, ct.data(), tag.data(), &tag_len, 16, nonce.data(), 12,
                                    msg.data(), 64, nullptr, 0, nullptr, 0));
  Bytes plain(64);
  EXPECT_FALSE(aead_ctx_open_gather(&ctx, plain.data(), nonce.data(), 12, ct.data(), 64, tag.data(),
                                    15, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BAD_DECRYPT));
  aead_ctx_cleanup(&ctx);
  // Same nonce, same message: same record; one changed byte changes all of
  // the ciphertext.
  Bytes a = ours_seal(key, nonce, {}, msg), b = ours_seal(key, nonce, {}, msg);
  EXPECT_EQ(a, b);
  Bytes changed = msg;
  // Changes the last byte, so that differences in the earlier bytes show that the whole keystream
  // depends on the message.
  changed[63] ^= 1;
  Bytes c = ours_seal(key, nonce, {}, changed);
  int same = 0;
  // Counts only the 64 ciphertext bytes, not the tag. Unrelated bytes agree by chance once in 256,
  // about 0.25 matches here, so a limit of 8 leaves ample room.
  for (size_t i = 0; i < 64; i++) same += a[i] == c[i];
  EXPECT_LT(same, 8);
}

}  // namespace

}  // namespace gcm_siv_test
