// HKDF, the TLS PRF, the one-step KDF, KBKDF and PBKDF2: the RFC and NIST
// files, and OpenSSL's EVP_KDF over random inputs, with each function's
// limits and what it leaves behind on failure.

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <string.h>

#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "digest_test_util.h"
#include "ozm_lc/err.h"
#include "ozm_lc/hkdf.h"
#include "ozm_lc/kdf.h"
#include "test_util.h"

namespace kdf_derive_test {

namespace {

using namespace ozm_lc;
using ozm_lc_test::Bytes;
using ozm_lc_test::hex;
using ozm_lc_test::random_below;
using ozm_lc_test::random_bytes;

struct Digest {
  const char *name;  // OpenSSL's
  const DigestMethod *(*get)(void);
};
// The tests choose a row with trial % 5, so that number has to change along with the table: a
// sixth row would never be reached, and with fewer rows the index would run past the end.
const Digest kDigests[] = {{"SHA1", digest_sha1},
                           {"SHA256", digest_sha256},
                           {"SHA384", digest_sha384},
                           {"SHA512", digest_sha512},
                           {"SHA224", digest_sha224}};

// EVP_KDF |name| with |params| (a null-terminated list built by the caller)
// into |len| bytes; empty on refusal.
Bytes evp_kdf(const char *name, OSSL_PARAM *params, size_t len) {
  // Nothing is checked between the steps. A context that couldn't be made is caught by the test
  // before the derive, and both free functions accept null. The empty result for a refusal is
  // distinct from success only because callers ask for at least one byte.
  EVP_KDF *kdf = EVP_KDF_fetch(nullptr, name, nullptr);
  EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
  Bytes out(len);
  bool ok = ctx != nullptr && EVP_KDF_derive(ctx, out.data(), len, params) == 1;
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return ok ? out : Bytes();
}

// OSSL_PARAM keeps a pointer and no copy, so the vector is taken by non-const reference: a
// temporary won't bind, and the caller's vector must stay alive and unchanged until the derive is
// done. An empty vector may have a null data pointer, so a static byte stands in with length 0,
// and being static it outlives this call.
OSSL_PARAM octets(const char *key, Bytes &b) {
  static uint8_t empty = 0;
  return OSSL_PARAM_construct_octet_string(key, b.empty() ? &empty : b.data(), b.size());
}
// Length 0 tells OpenSSL to measure the string itself. The cast is there because the constructor
// takes a non-const pointer; the derive just reads the value.
OSSL_PARAM text(const char *key, const char *value) {
  return OSSL_PARAM_construct_utf8_string(key, const_cast<char *>(value), 0);
}

TEST(OzmLcHkdf, RfcFilesAndExtractThenExpand) {
  int checked = 0;
  for (const char *file : {"KDF/rfc-5869-HKDF-SHA256.txt", "KDF/rfc-5869-HKDF-SHA1.txt"}) {
    // Blank lines fall inside records here: the pieces add up until OKM.
    ozm_lc_test::RspRecord r;
    for (auto &piece : ozm_lc_test::read_rsp(file)) {
      for (auto &kv : piece) {
        // Names may carry padding before the separator. Without the trimming, lookups such as
        // r["Hash"] would miss their field.
        std::string name = kv.first;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        r[name] = kv.second;
      }
      // OKM closes a record, so this test relies on it arriving in the last piece. Until then the
      // fields gather in r, and r is cleared after the checks so that a salt or info value can't
      // leak into the next case.
      if (!r.count("OKM")) continue;
      const DigestMethod *md = r["Hash"] == "SHA-256" ? digest_sha256() : digest_sha1();
      // A missing field reads as an empty string, so a record without a salt is run with an empty
      // one. The count check keeps the lookup from adding blank entries to r.
      auto get = [&](const char *k) { return r.count(k) ? r[k] : std::string(); };
      Bytes ikm = hex(get("IKM")), salt = hex(get("salt")), info = hex(get("info"));
      const size_t len = std::stoul(get("L"));
      Bytes okm(len);
      ASSERT_TRUE(hkdf(okm.data(), len, md, ikm.data(), ikm.size(), salt.data(), salt.size(),
                       info.data(), info.size()));
      EXPECT_EQ(ozm_lc_test::to_hex(okm), get("OKM"));
      uint8_t prk[64];
      size_t prk_len = 0;
      ASSERT_TRUE(
          hkdf_extract(prk, &prk_len, md, ikm.data(), ikm.size(), salt.data(), salt.size()));
      // Extract is checked against the file by itself, and its output then feeds expand. Getting
      // the same OKM as the combined call shows that hkdf is just the two steps in sequence, and
      // the separate PRK check tells which step is at fault when the result differs.
      EXPECT_EQ(ozm_lc_test::to_hex(prk, prk_len), get("PRK"));
      Bytes again(len);
      ASSERT_TRUE(hkdf_expand(again.data(), len, md, prk, prk_len, info.data(), info.size()));
      EXPECT_EQ(again, okm);
      checked++;
      r.clear();
    }
  }
  // RFC 5869 has seven cases, three with SHA-256 and four with SHA-1, so this requires the whole
  // set to have been parsed.
  EXPECT_GE(checked, 7);
}

TEST(OzmLcHkdf, AgainstOpenSslAndLimits) {
  for (int trial = 0; trial < 100; trial++) {
    const Digest &d = kDigests[trial % 5];
    Bytes ikm = random_bytes(1 + random_below(80)), salt = random_bytes(random_below(40));
    Bytes info = random_bytes(random_below(40));
    const size_t len = 1 + random_below(300);
    OSSL_PARAM params[] = {text(OSSL_KDF_PARAM_DIGEST, d.name), octets(OSSL_KDF_PARAM_KEY, ikm),
                           octets(OSSL_KDF_PARAM_SALT, salt), octets(OSSL_KDF_PARAM_INFO, info),
                           OSSL_PARAM_construct_end()};
    Bytes want = evp_kdf("HKDF", params, len), got(len);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(hkdf(got.data(), len, d.get(), ikm.data(), ikm.size(), salt.data(), salt.size(),
                     info.data(), info.size()));
    ASSERT_EQ(got, want) << d.name;
  }
  uint8_t prk[32] = {1};
  // HKDF numbers its blocks with a single byte from 1 to 255, so SHA-256 can give at most 255 * 32
  // = 8160 bytes. The buffer has 8161, so that the request one byte over the limit still points at
  // valid memory.
  Bytes out(255 * 32 + 1, 0xEE);
  EXPECT_TRUE(hkdf_expand(out.data(), 0, digest_sha256(), prk, 32, nullptr, 0));
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_TRUE(hkdf_expand(out.data(), 255 * 32, digest_sha256(), prk, 32, nullptr, 0));
  // The snapshot is taken after the successful maximum-length call. The refused one must change
  // nothing, so the limit has to be checked before the first block is written. SSKDF and PBKDF2
  // act differently below: their refusals zero the output.
  Bytes before = out;
  err_queue_clear();
  EXPECT_FALSE(hkdf_expand(out.data(), 255 * 32 + 1, digest_sha256(), prk, 32, nullptr, 0));
  EXPECT_EQ(out, before);
  uint32_t code = err_get_error();
  EXPECT_EQ(err_code_library(code), static_cast<uint32_t>(OZM_ERR_LIB_HKDF));
  EXPECT_EQ(err_code_reason(code), static_cast<uint32_t>(OZM_HKDF_R_OUTPUT_TOO_LARGE));
}

TEST(OzmLcTlsPrf, AgainstOpenSsl) {
  struct Form {
    const char *name;
    const DigestMethod *(*get)(void);
  };
  // MD5-SHA1 is the older TLS form: the secret is split into two halves, one keys an MD5 stream
  // and the other a SHA1 stream, and the two are XORed. A 5-byte secret gives bytes 0 to 2 and 2
  // to 4. The other two forms run a single stream under the whole secret.
  const Form forms[] = {
      {"MD5-SHA1", digest_md5_sha1}, {"SHA256", digest_sha256}, {"SHA384", digest_sha384}};
  for (int trial = 0; trial < 90; trial++) {
    const Form &f = forms[trial % 3];
    // Odd secret lengths share their middle byte between the halves.
    Bytes secret = random_bytes(1 + random_below(60)), label = random_bytes(1 + random_below(20));
    Bytes seed1 = random_bytes(1 + random_below(40));
    // Odd trials have a second seed and even ones pass a null pointer with length 0. Since the
    // form changes with trial % 3, each form meets both situations.
    Bytes seed2 = trial % 2 ? random_bytes(1 + random_below(40)) : Bytes();
    const size_t len = 1 + random_below(200);
    // OpenSSL takes one seed where tls_prf takes three parts, so they are joined in the order
    // label, seed1, seed2. Another order would give a different stream.
    Bytes seed = label;
    seed.insert(seed.end(), seed1.begin(), seed1.end());
    seed.insert(seed.end(), seed2.begin(), seed2.end());
    OSSL_PARAM params[] = {text(OSSL_KDF_PARAM_DIGEST, f.name),
                           octets(OSSL_KDF_PARAM_SECRET, secret), octets(OSSL_KDF_PARAM_SEED, seed),
                           OSSL_PARAM_construct_end()};
    // The output starts as 0x77 and not as zero, so code that XORed its streams into the buffer
    // without first overwriting it would be caught.
    Bytes want = evp_kdf("TLS1-PRF", params, len), got(len, 0x77);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(tls_prf(f.get(), got.data(), len, secret.data(), secret.size(), label.data(),
                        label.size(), seed1.data(), seed1.size(),
                        seed2.empty() ? nullptr : seed2.data(), seed2.size()));
    ASSERT_EQ(got, want) << f.name << " secret " << secret.size();
  }
  // Nothing is read or written for an empty output.
  EXPECT_TRUE(tls_prf(digest_sha256(), nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST(OzmLcSskdf, AgainstOpenSslAndLimits) {
  for (int trial = 0; trial < 80; trial++) {
    const Digest &d = kDigests[trial % 5];
    Bytes secret = random_bytes(1 + random_below(60)), info = random_bytes(random_below(40));
    Bytes salt = random_bytes(1 + random_below(40));
    const size_t len = 1 + random_below(200);
    // Parity chooses between the HMAC and the plain hash form. As 2 and 5 share no factor, the 80
    // trials cover each of the ten pairs of form and digest eight times. There is no separate
    // check for an OpenSSL refusal: got has at least one byte and so can't equal an empty result.
    const bool hmac = trial % 2 == 1;
    Bytes got(len);
    if (hmac) {
      OSSL_PARAM params[] = {
          text(OSSL_KDF_PARAM_MAC, "HMAC"),   text(OSSL_KDF_PARAM_DIGEST, d.name),
          octets(OSSL_KDF_PARAM_KEY, secret), octets(OSSL_KDF_PARAM_INFO, info),
          octets(OSSL_KDF_PARAM_SALT, salt),  OSSL_PARAM_construct_end()};
      Bytes want = evp_kdf("SSKDF", params, len);
      ASSERT_TRUE(sskdf_hmac(got.data(), len, d.get(), secret.data(), secret.size(), info.data(),
                             info.size(), salt.data(), salt.size()));
      ASSERT_EQ(got, want) << d.name;
    } else {
      OSSL_PARAM params[] = {text(OSSL_KDF_PARAM_DIGEST, d.name),
                             octets(OSSL_KDF_PARAM_KEY, secret), octets(OSSL_KDF_PARAM_INFO, info),
                             OSSL_PARAM_construct_end()};
      Bytes want = evp_kdf("SSKDF", params, len);
      ASSERT_TRUE(SSKDF_digest(got.data(), len, d.get(), secret.data(), secret.size(), info.data(),
                               info.size()));
      ASSERT_EQ(got, want) << d.name;
    }
  }
  // A refused request leaves the output zero.
  Bytes out(40, 0x55);
  uint8_t secret[16] = {3};
  // The pointer is valid and just the length is 0, so it is the empty secret that is refused. The
  // same call with 16 bytes succeeds below, which also shows that a null info of length 0 is
  // accepted.
  EXPECT_FALSE(SSKDF_digest(out.data(), out.size(), digest_sha256(), secret, 0, nullptr, 0));
  EXPECT_EQ(out, Bytes(40, 0));
  EXPECT_TRUE(SSKDF_digest(out.data(), out.size(), digest_sha256(), secret, 16, nullptr, 0));
}

TEST(OzmLcKbkdf, NistCounterFileAndOpenSsl) {
  std::ifstream in(std::string(OZM_LC_VECTORS_DIR) + "/KDF/nist-800-108-KBKDF-CTR.txt");
  std::map<std::string, const DigestMethod *> prfs = {{"HMAC_SHA1", digest_sha1()},
                                                      {"HMAC_SHA224", digest_sha224()},
                                                      {"HMAC_SHA256", digest_sha256()},
                                                      {"HMAC_SHA384", digest_sha384()},
                                                      {"HMAC_SHA512", digest_sha512()}};
  std::string line, prf, location, rlen;
  std::map<std::string, std::string> rec;
  int checked = 0;
  // Called at the end of a record. It runs those records whose section matches what
  // kbkdf_counter_hmac computes, a 32-bit counter placed before the fixed input, and drops the
  // others. The section values stay set across records, while rec is emptied for the next one. A
  // failed ASSERT in here leaves the lambda, not the test.
  auto flush = [&] {
    if (rec.count("KO") && prfs.count(prf) && location == "BEFORE_FIXED" && rlen == "32_BITS") {
      Bytes ki = hex(rec["KI"]), fixed = hex(rec["FixedInputData"]);
      // L is given in bits in this file and the function wants bytes, so 128 becomes 16.
      const size_t len = std::stoul(rec["L"]) / 8;
      Bytes out(len);
      ASSERT_TRUE(kbkdf_counter_hmac(out.data(), len, prfs[prf], ki.data(), ki.size(), fixed.data(),
                                     fixed.size()));
      EXPECT_EQ(ozm_lc_test::to_hex(out), rec["KO"]);
      checked++;
    }
    rec.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A blank line ends a record. Blank lines around section headers call flush with an empty rec,
    // which has no KO and is therefore ignored.
    if (line.empty()) {
      flush();
      continue;
    }
    // Takes the text between the prefix and the closing bracket: "[PRF=HMAC_SHA1]" has 15
    // characters, so 9 are taken from index 5, giving HMAC_SHA1. The two lines below do the same
    // with their longer prefixes.
    if (line.rfind("[PRF=", 0) == 0) prf = line.substr(5, line.size() - 6);
    if (line.rfind("[CTRLOCATION=", 0) == 0) location = line.substr(13, line.size() - 14);
    if (line.rfind("[RLEN=", 0) == 0) rlen = line.substr(6, line.size() - 7);
    size_t eq = line.find(" = ");
    // Lines that begin with a tab are passed over, so that their values don't become fields of the
    // record.
    if (eq != std::string::npos && line[0] != '\t') rec[line.substr(0, eq)] = line.substr(eq + 3);
  }
  // The last record may end at the end of the file without a blank line after it. If the file
  // couldn't be opened, nothing is ever counted and the check below fails.
  flush();
  EXPECT_GE(checked, 100);
  // OpenSSL with its separator and length field switched off takes the
  // fixed input as given.
  for (int trial = 0; trial < 60; trial++) {
    const Digest &d = kDigests[trial % 5];
    Bytes key = random_bytes(1 + random_below(60)), fixed = random_bytes(1 + random_below(60));
    const size_t len = 1 + random_below(200);
    // Both integer parameters point at this variable, so it must live until the derive has run.
    // OpenSSL's label slot, named salt, carries the complete fixed input, and no context is passed
    // that would be added to it.
    int no = 0;
    OSSL_PARAM params[] = {text(OSSL_KDF_PARAM_MODE, "counter"),
                           text(OSSL_KDF_PARAM_MAC, "HMAC"),
                           text(OSSL_KDF_PARAM_DIGEST, d.name),
                           octets(OSSL_KDF_PARAM_KEY, key),
                           octets(OSSL_KDF_PARAM_SALT, fixed),
                           OSSL_PARAM_construct_int(OSSL_KDF_PARAM_KBKDF_USE_L, &no),
                           OSSL_PARAM_construct_int(OSSL_KDF_PARAM_KBKDF_USE_SEPARATOR, &no),
                           OSSL_PARAM_construct_end()};
    Bytes want = evp_kdf("KBKDF", params, len), got(len);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(kbkdf_counter_hmac(got.data(), len, d.get(), key.data(), key.size(), fixed.data(),
                                   fixed.size()));
    ASSERT_EQ(got, want) << d.name;
  }
  // One byte is the first byte of block one; an empty secret fails.
  uint8_t key[20] = {9}, one = 0, block[32];
  ASSERT_TRUE(kbkdf_counter_hmac(&one, 1, digest_sha256(), key, 20, nullptr, 0));
  ASSERT_TRUE(kbkdf_counter_hmac(block, 32, digest_sha256(), key, 20, nullptr, 0));
  // This holds because the requested length is not part of what is hashed. If it were, asking for
  // 1 byte and for 32 would give unrelated output.
  EXPECT_EQ(one, block[0]);
  EXPECT_FALSE(kbkdf_counter_hmac(block, 32, digest_sha256(), key, 0, nullptr, 0));
}

TEST(OzmLcPbkdf2, RfcFileOpenSslAndZeroIterations) {
  int checked = 0;
  for (auto &r : ozm_lc_test::read_rsp("KDF/rfc-6070-PBKDF2-SHA1.txt")) {
    const uint32_t iterations = static_cast<uint32_t>(std::stoul(r["ITERATIONS"]));
    // The sixteen-million-round case is a long sweep, not a unit test.
    if (iterations > 100000) continue;
    const size_t len = std::stoul(r["LENGTH"]);
    // "\0" in the file stands for a zero byte.
    auto unescape = [](std::string v) {
      // Turns each backslash and zero pair into one zero byte, so the ten characters of
      // "pass\0word" become nine bytes. The result has to travel as pointer and size, since a C
      // string would end at that byte.
      for (size_t at; (at = v.find("\\0")) != std::string::npos;) v.replace(at, 2, 1, '\0');
      return v;
    };
    const std::string password = unescape(r["PASSWORD"]), salt = unescape(r["SALT"]);
    Bytes out(len);
    // This variant has no digest argument. Agreement with the SHA1 file is what pins which digest
    // it uses.
    ASSERT_TRUE(pbkdf2_hmac_fixed_digest(password.data(), password.size(),
                                         reinterpret_cast<const uint8_t *>(salt.data()),
                                         salt.size(), iterations, len, out.data()));
    EXPECT_EQ(ozm_lc_test::to_hex(out), r["DERIVED_KEY"]);
    checked++;
  }
  EXPECT_GE(checked, 3);
  for (int trial = 0; trial < 40; trial++) {
    const Digest &d = kDigests[trial % 5];
    std::string password(random_below(30), 'p');
    for (auto &c : password) c = static_cast<char>('a' + random_below(26));
    Bytes salt = random_bytes(random_below(30));
    const uint32_t iterations = 1 + static_cast<uint32_t>(random_below(50));
    const size_t len = 1 + random_below(150);
    // Switches off OpenSSL's lower limits on salt length, iteration count and key length. The
    // trials need that, as they use salts that may be empty, 1 to 50 iterations and outputs from
    // one byte up.
    int pkcs5 = 1;
    Bytes pw(password.begin(), password.end());
    OSSL_PARAM params[] = {
        text(OSSL_KDF_PARAM_DIGEST, d.name),
        octets(OSSL_KDF_PARAM_PASSWORD, pw),
        octets(OSSL_KDF_PARAM_SALT, salt),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_ITER, const_cast<uint32_t *>(&iterations)),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_PKCS5, &pkcs5),
        OSSL_PARAM_construct_end()};
    Bytes want = evp_kdf("PBKDF2", params, len), got(len);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(pbkdf2_hmac(password.data(), password.size(), salt.data(), salt.size(), iterations,
                            d.get(), len, got.data()));
    ASSERT_EQ(got, want) << d.name;
  }
  // No iterations: a failure, and nothing left that looks like a key.
  Bytes out(25, 0x99);
  EXPECT_FALSE(pbkdf2_hmac("pw", 2, nullptr, 0, 0, digest_sha1(), out.size(), out.data()));
  EXPECT_EQ(out, Bytes(25, 0));
  uint8_t untouched = 0x42;
  // Asking for zero bytes succeeds and writes nothing, whereas the zero iteration count above is
  // an error that clears the output.
  EXPECT_TRUE(pbkdf2_hmac("pw", 2, nullptr, 0, 1, digest_sha1(), 0, &untouched));
  EXPECT_EQ(untouched, 0x42);
}

}  // namespace

}  // namespace kdf_derive_test
