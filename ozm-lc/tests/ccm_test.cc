// AES-CCM: the SP 800-38C files through the core and the cipher records
// (the invalid records refused and their output wiped), the AEADs and the
// cipher records against OpenSSL, and the length, nonce and tag edges.

#include <openssl/evp.h>
#include <string.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "fipsmodule/modes/internal.h"
#include "ozm_lc/aead.h"
#include "ozm_lc/cipher.h"
#include "ozm_lc/err.h"
#include "test_util.h"

namespace ccm_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_below;
using ozm_lc_test::random_bytes;

// Takes the code before clearing, because the clear empties the whole queue. Each check therefore
// sees errors raised since the previous call, and a second call for the same failure would no
// longer find it.
uint32_t last_reason() {
  uint32_t code = err_peek_newest();
  err_queue_clear();
  return err_code_reason(code);
}

// One file record or one random case. record_crypt computes ct.size() - tag_len without a sign, so
// ct must be at least tag_len bytes long.
struct CcmRecord {
  Bytes key, nonce, ad, payload, ct;  // ct holds the tag at its end
  size_t tag_len;
  bool fail;
};

// The files carry their parameters in headers and sections that hold until
// changed; a length of 0 is written as "00".
std::vector<CcmRecord> read_ccm(const std::string &file) {
  std::vector<CcmRecord> out;
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/ciphers/AES/CCM/" + file);
  // params outlives a record and holds what headers and sections set; rec is emptied at each
  // flush.
  std::map<std::string, std::string> params, rec;
  std::string line;
  // Splits at the first " = " and ignores a line that has none, so plain text in a file does no
  // harm.
  auto set = [](std::map<std::string, std::string> &m, std::string text) {
    size_t eq = text.find(" = ");
    if (eq != std::string::npos) m[text.substr(0, eq)] = text.substr(eq + 3);
  };
  auto flush = [&] {
    // A block without a CT line, such as a section's parameters, produces no record.
    if (rec.count("CT")) {
      // Works on a copy so that a record's own values override the section's without changing them
      // for the records that follow.
      auto all = params;
      for (auto &kv : rec) all[kv.first] = kv.second;
      // The lengths decide whether a text exists. Decoding the "00" of an empty field would give
      // one zero byte instead of none.
      const size_t alen = std::stoul(all["Alen"]), plen = std::stoul(all["Plen"]);
      CcmRecord r;
      r.key = hex(all["Key"]);
      r.nonce = hex(all["Nonce"]);
      r.ad = alen ? hex(all["Adata"]) : Bytes();
      r.payload = plen ? hex(all["Payload"]) : Bytes();
      r.ct = hex(all["CT"]);
      r.tag_len = std::stoul(all["Tlen"]);
      // Files without a Result line hold valid records. The rfind at position 0 is a prefix test,
      // so "Fail" followed by a reason counts too.
      r.fail = all.count("Result") && all["Result"].rfind("Fail", 0) == 0;
      out.push_back(r);
    }
    rec.clear();
  };
  // Lines between a blank line and the next Count belong to the section.
  bool in_record = false;
  while (std::getline(in, line)) {
    // With a carriage return left on it, a blank line would not look empty and two records would
    // run together.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      flush();
      in_record = false;
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      // Drops both brackets and cuts the rest at ", ". From "Alen = 0, Tlen = 4" the comma is
      // found at 8, the first piece is "Alen = 0", and the scan goes on at 10 with "Tlen = 4". No
      // further comma is found, so the position jumps to 18, the end.
      std::string body = line.substr(1, line.size() - 2);
      size_t at = 0;
      while (at < body.size()) {
        size_t comma = body.find(", ", at);
        set(params, body.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        at = comma == std::string::npos ? body.size() : comma + 2;
      }
      continue;
    }
    // The Count line itself already goes into the record. Key or Nonce lines that stand before it
    // go to the section and serve all its records.
    if (line.rfind("Count", 0) == 0) in_record = true;
    set(in_record ? rec : params, line);
  }
  // The last record may not be followed by a blank line.
  flush();
  return out;
}

// Anything other than 16 or 24 bytes gets the AES-256 method, so callers must pass 16, 24 or 32.
const CipherMethod *ccm_record(size_t key_len) {
  return key_len == 16   ? evp_cipher_aes_128_ccm()
         : key_len == 24 ? evp_cipher_aes_192_ccm()
                         : evp_cipher_aes_256_ccm();
}

// One message through the cipher record; decrypting takes |ct| with its
// tag at the end. False when a call fails; |out| is what was written.
bool record_crypt(const CcmRecord &r, bool enc, Bytes *out) {
  CipherCtx ctx;
  evp_cipher_ctx_init(&ctx);
  const CipherMethod *m = ccm_record(r.key.size());
  // The length of the ciphertext without its tag, and so the offset of the tag within ct.
  const size_t body = r.ct.size() - r.tag_len;
  // The cipher is chosen first, without a key, so that the nonce and tag lengths are in place
  // before the key and nonce arrive in the second init. When encrypting, the null pointer sets the
  // tag length alone; when decrypting, the expected tag goes in here.
  bool ok = evp_cipher_init_ex(&ctx, m, nullptr, nullptr, nullptr, enc) &&
            evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_IVLEN, static_cast<int>(r.nonce.size()),
                                nullptr) &&
            evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, static_cast<int>(r.tag_len),
                                enc ? nullptr : const_cast<uint8_t *>(r.ct.data() + body)) &&
            evp_cipher_init_ex(&ctx, nullptr, nullptr, r.key.data(), r.nonce.data(), enc);
  // The conditional yields a temporary copy in both cases, and binding it to the reference keeps
  // it alive to the end of the function.
  const Bytes &in = enc ? r.payload : Bytes(r.ct.begin(), r.ct.begin() + static_cast<long>(body));
  int n = 0;
  // A call with neither input nor output announces the message length. CCM authenticates that
  // length in its first block, so it has to be known before the additional data and the text, even
  // when it is 0.
  ok = ok && evp_cipher_update(&ctx, nullptr, &n, nullptr, static_cast<int>(in.size()));
  if (ok && !r.ad.empty()) {
    ok = evp_cipher_update(&ctx, nullptr, &n, r.ad.data(), static_cast<int>(r.ad.size()));
  }
  // The 0xAA fill makes a wipe visible: a refused decryption has to turn these bytes into zeros,
  // and untouched output would still show the pattern.
  out->assign(in.size() + 16, 0xAA);
  uint8_t dummy = 0;
  // An empty vector may give a null pointer, and a null input already has a meaning of its own in
  // the length call above, so an empty message passes the address of a dummy byte.
  ok = ok && evp_cipher_update(&ctx, out->data(), &n, in.empty() ? &dummy : in.data(),
                               static_cast<int>(in.size()));
  out->resize(in.size());
  // Decryption gets its verdict from the update above and makes no final call. Encryption still
  // has to finish, with no further output, before the tag can be read.
  if (ok && enc) {
    int fin = 0;
    ok = evp_cipher_final_ex(&ctx, out->data() + in.size(), &fin) && fin == 0;
    Bytes tag(r.tag_len);
    ok = ok &&
         evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_GET_TAG, static_cast<int>(r.tag_len), tag.data());
    out->insert(out->end(), tag.begin(), tag.end());
  }
  // Failures are carried in ok rather than returned early, so this cleanup runs on each path.
  evp_cipher_ctx_cleanup(&ctx);
  return ok;
}

TEST(OzmLcCcm, NistFilesThroughTheCoreAndTheRecords) {
  int checked = 0, refused = 0;
  for (const char *set : {"VADT", "VNT", "VPT", "VTT", "DVPT"}) {
    for (const char *bits : {"128", "192", "256"}) {
      std::string file = std::string(set) + bits + ".rsp";
      SCOPED_TRACE(file);
      auto recs = read_ccm(file);
      // A missing or misread file would give an empty list and pass without checking anything.
      ASSERT_GE(recs.size(), 60u);
      for (const CcmRecord &r : recs) {
        AesKey ks;
        BlockFunction block;
        Ctr32Function ctr = aes_ctr_set_key(&ks, nullptr, &block, r.key.data(), r.key.size());
        CcmParams p;
        // The last argument is the width of the length field, 15 minus the nonce length: a 7-byte
        // nonce gives 8 and a 13-byte nonce gives 2.
        ASSERT_TRUE(ccm128_init(&p, block, ctr, static_cast<uint32_t>(r.tag_len),
                                static_cast<uint32_t>(15 - r.nonce.size())));
        const size_t body = r.ct.size() - r.tag_len;
        Bytes ct(body), tag(r.tag_len), back(body);
        if (!r.fail) {
          // The core writes text and tag to separate buffers; they are joined below to match the
          // file's CT.
          ASSERT_TRUE(ccm128_seal(&p, &ks, ct.data(), tag.data(), r.tag_len, r.nonce.data(),
                                  r.nonce.size(), r.payload.data(), r.payload.size(), r.ad.data(),
                                  r.ad.size()));
          ct.insert(ct.end(), tag.begin(), tag.end());
          ASSERT_EQ(ozm_lc_test::to_hex(ct), ozm_lc_test::to_hex(r.ct));
          Bytes via;
          ASSERT_TRUE(record_crypt(r, true, &via));
          ASSERT_EQ(via, r.ct);
          ASSERT_TRUE(record_crypt(r, false, &via));
          ASSERT_EQ(via, r.payload);
          checked++;
        } else {
          Bytes via;
          // Records marked as failing go through the cipher record alone.
          EXPECT_FALSE(record_crypt(r, false, &via));
          // No unverified byte is left behind.
          EXPECT_EQ(via, Bytes(body, 0));
          refused++;
        }
      }
    }
  }
  // These floors catch a parser that loses records or no longer recognises the failing ones.
  EXPECT_GT(checked, 2000);
  EXPECT_GT(refused, 200);
}

// OpenSSL's CCM with the given nonce and tag lengths; the tag appended.
Bytes openssl_ccm(const Bytes &key, const Bytes &nonce, size_t tag_len, const Bytes &ad,
                  const Bytes &msg) {
  // The name carries the key size in bits, so 16 bytes give "AES-128-CCM".
  const std::string name = "AES-" + std::to_string(key.size() * 8) + "-CCM";
  EVP_CIPHER *c = EVP_CIPHER_fetch(nullptr, name.c_str(), nullptr);
  EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
  Bytes out(msg.size() + tag_len);
  int n = 0;
  // The same order as in record_crypt: cipher, lengths, key and nonce, then the message length
  // ahead of any data.
  bool ok =
      EVP_EncryptInit_ex(ctx, c, nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) ==
          1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_len), nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(msg.size())) == 1;
  if (ok && !ad.empty())
    ok = EVP_EncryptUpdate(ctx, nullptr, &n, ad.data(), static_cast<int>(ad.size())) == 1;
  ok = ok &&
       EVP_EncryptUpdate(ctx, out.data(), &n, msg.data(), static_cast<int>(msg.size())) == 1 &&
       EVP_EncryptFinal_ex(ctx, out.data() + n, &n) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len),
                           out.data() + msg.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  // A successful result holds at least the tag, so an empty one can only mean failure; callers
  // assert on that.
  return ok ? out : Bytes();
}

TEST(OzmLcCcm, AeadsAndRecordsAgainstOpenSsl) {
  const AeadMethod *aeads[3] = {aead_aes_128_ccm_m4(), aead_aes_128_ccm_m8(),
                                aead_aes_128_ccm_m16()};
  for (int trial = 0; trial < 120; trial++) {
    // The AEADs: AES-128, 13-byte nonces.
    const AeadMethod *m = aeads[trial % 3];
    Bytes key = random_bytes(16), nonce = random_bytes(13);
    Bytes ad = random_bytes(random_below(50)), msg = random_bytes(random_below(300));
    Bytes want = openssl_ccm(key, nonce, m->max_tag_len, ad, msg);
    ASSERT_FALSE(want.empty());
    AeadCtx ctx;
    aead_ctx_zero(&ctx);
    // A tag length of 0 asks for the method's own: 4, 8 or 16 bytes here.
    ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, m, key.data(), 16, 0, nullptr));
    // Sixteen spare bytes cover the longest of the three tags; n then trims the buffer to what was
    // written.
    Bytes sealed(msg.size() + 16), opened(msg.size());
    size_t n = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &n, sealed.size(), nonce.data(), 13,
                                  msg.data(), msg.size(), ad.data(), ad.size()));
    sealed.resize(n);
    ASSERT_EQ(sealed, want);
    ASSERT_TRUE(EVP_AEAD_CTX_open(&ctx, opened.data(), &n, opened.size(), nonce.data(), 13,
                                  sealed.data(), sealed.size(), ad.data(), ad.size()));
    ASSERT_EQ(opened, msg);
    // The flipped bit may fall in the ciphertext or in the tag, and either must be refused.
    sealed[random_below(sealed.size())] ^= 0x10;
    EXPECT_FALSE(EVP_AEAD_CTX_open(&ctx, opened.data(), &n, opened.size(), nonce.data(), 13,
                                   sealed.data(), sealed.size(), ad.data(), ad.size()));
    aead_ctx_cleanup(&ctx);
    // The records: every key size, nonce and tag length.
    CcmRecord r;
    // Keys of 16, 24 or 32 bytes, nonces of 7 to 13 bytes and even tags of 4 to 16 bytes: the
    // sizes CCM allows.
    r.key = random_bytes(16 + 8 * random_below(3));
    r.nonce = random_bytes(7 + random_below(7));
    r.tag_len = 4 + 2 * random_below(7);
    r.ad = ad;
    r.payload = msg;
    r.ct = openssl_ccm(r.key, r.nonce, r.tag_len, r.ad, r.payload);
    ASSERT_FALSE(r.ct.empty());
    Bytes via;
    ASSERT_TRUE(record_crypt(r, true, &via));
    ASSERT_EQ(via, r.ct);
    ASSERT_TRUE(record_crypt(r, false, &via));
    ASSERT_EQ(via, r.payload);
  }
  // Both encodings of the additional-data length.
  for (size_t ad_len : {size_t{65279}, size_t{65280}}) {
    // 65279 (0xFEFF) is the last length CCM writes in two bytes; 65280 (0xFF00) is the first that
    // takes a marker and four bytes.
    Bytes key = random_bytes(16), nonce = random_bytes(13), ad = random_bytes(ad_len);
    Bytes msg = random_bytes(33);
    AeadCtx ctx;
    aead_ctx_zero(&ctx);
    ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_ccm_m16(), key.data(), 16, 0, nullptr));
    Bytes sealed(49);
    size_t n = 0;
    ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, sealed.data(), &n, 49, nonce.data(), 13, msg.data(), 33,
                                  ad.data(), ad.size()));
    EXPECT_EQ(sealed, openssl_ccm(key, nonce, 16, ad, msg)) << ad_len;
    aead_ctx_cleanup(&ctx);
  }
}

TEST(OzmLcCcm, AeadLimits) {
  Bytes key = random_bytes(16), nonce = random_bytes(13);
  AeadCtx ctx;
  aead_ctx_zero(&ctx);
  // The 4-byte-tag method cannot give a tag of 8.
  EXPECT_FALSE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_ccm_m4(), key.data(), 16, 8, nullptr));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_TAG_TOO_LARGE));
  ASSERT_TRUE(EVP_AEAD_CTX_init(&ctx, aead_aes_128_ccm_m4(), key.data(), 16, 0, nullptr));
  EXPECT_EQ(ctx.tag_len, 4);
  // L = 2: 65,535 bytes pass, 65,536 do not.
  Bytes big(65536), out(65536 + 4);
  size_t n = 0;
  // The 13-byte nonce leaves two bytes for the length. The output has room for both sizes, so the
  // refusal below comes from the length and not from the buffer.
  EXPECT_TRUE(EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), 13, big.data(),
                                65535, nullptr, 0));
  EXPECT_FALSE(EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), 13, big.data(),
                                 65536, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_TOO_LARGE));
  // The two lengths on either side of the accepted 13.
  for (size_t nonce_len : {12, 14}) {
    Bytes other = random_bytes(nonce_len);
    EXPECT_FALSE(EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), other.data(), nonce_len,
                                   big.data(), 10, nullptr, 0));
    EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_INVALID_NONCE_SIZE));
  }
  ASSERT_TRUE(EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), 13, big.data(), 10,
                                nullptr, 0));
  uint8_t plain[10];
  // The three bytes are a correct prefix of the tag, so the refusal is due to the length; the same
  // call with all four bytes then succeeds.
  EXPECT_FALSE(aead_ctx_open_gather(&ctx, plain, nonce.data(), 13, out.data(), 10, out.data() + 10,
                                    3, nullptr, 0));
  EXPECT_EQ(last_reason(), static_cast<uint32_t>(OZM_CIPHER_R_BAD_DECRYPT));
  EXPECT_TRUE(aead_ctx_open_gather(&ctx, plain, nonce.data(), 13, out.data(), 10, out.data() + 10,
                                   4, nullptr, 0));
  aead_ctx_cleanup(&ctx);
}

TEST(OzmLcCcm, RecordRefusals) {
  Bytes key = random_bytes(16), nonce = random_bytes(7), ad = random_bytes(5);
  CipherCtx ctx;
  evp_cipher_ctx_init(&ctx);
  // No lengths are set beforehand, so the checks below see the record's defaults, among them a
  // 7-byte nonce.
  ASSERT_TRUE(
      evp_encrypt_init_ex(&ctx, evp_cipher_aes_128_ccm(), nullptr, key.data(), nonce.data()));
  EXPECT_EQ(evp_cipher_ctx_nid(&ctx), 896);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(&ctx), 7u);
  int n = 0;
  // Additional data before the message length.
  EXPECT_FALSE(evp_encrypt_update(&ctx, nullptr, &n, ad.data(), 5));
  // Giving just a nonce keeps the cipher and key and starts a new message after the refused
  // update.
  ASSERT_TRUE(evp_encrypt_init_ex(&ctx, nullptr, nullptr, nullptr, nonce.data()));
  // CCM tags have an even length of at most 16, so 5 and 18 are both refused.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 5, nullptr), 0);
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_SET_TAG, 18, nullptr), 0);
  uint8_t tag[16], out[8], msg[8] = {1, 2, 3};
  ASSERT_TRUE(evp_encrypt_update(&ctx, nullptr, &n, nullptr, 8));
  ASSERT_TRUE(evp_encrypt_update(&ctx, out, &n, msg, 8));
  // The refused lengths above left the default tag length of 14 in force. A request must match it
  // exactly; even a shorter one fails.
  EXPECT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_GET_TAG, 12, tag), 0);
  ASSERT_EQ(evp_cipher_ctx_ctrl(&ctx, OZM_CTRL_AEAD_GET_TAG, 14, tag), 1);
  evp_cipher_ctx_cleanup(&ctx);
  EXPECT_EQ(evp_cipher_nid(evp_cipher_aes_192_ccm()), 899);
  EXPECT_EQ(evp_cipher_nid(evp_cipher_aes_256_ccm()), 902);
}

}  // namespace

}  // namespace ccm_test
