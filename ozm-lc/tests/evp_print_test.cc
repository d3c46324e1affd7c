// Text dumps of key envelopes: the texts of each key type on small
// fixtures, the notes for types without a printer, the indentation cap and
// a write failure at every point of a dump.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "evp_test_util.h"
#include "rsa_test_util.h"
#include "test_util.h"
#include "ozm_lc/bio.h"
#include "ozm_lc/bn.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/err.h"
#include "ozm_lc/evp.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/pqdsa.h"
#include "ozm_lc/rsa.h"

namespace evp_print_test {

namespace lc = ozm_lc;
using ozm_lc_test::Envelope;
using ozm_lc_test::hex;
using ozm_lc_test::last_error;

namespace {

// A channel that keeps what is written, and refuses writes past |budget|
// bytes.
struct Capture {
  std::string text;
  size_t budget = static_cast<size_t>(-1);
};

int capture_write(lc::Bio *bio, const char *data, int len) {
  Capture *c = static_cast<Capture *>(lc::bio_get_data(bio));
  if (c->text.size() + static_cast<size_t>(len) > c->budget) return -1;
  c->text.append(data, static_cast<size_t>(len));
  return len;
}

const lc::BioMethod kCaptureMethod = {
    0x0400 | 99, "capture", capture_write, nullptr, nullptr,
    nullptr,     nullptr,   nullptr,       nullptr, nullptr,
};

using Print = int (*)(lc::Bio *, const lc::EVP_PKEY *, int, const void *);

struct Dump {
  int result;
  std::string text;
};

Dump dump(Print print, const lc::EVP_PKEY *key, int indent,
          size_t budget = static_cast<size_t>(-1)) {
  Capture c;
  c.budget = budget;
  lc::Bio *bio = lc::bio_create(&kCaptureMethod);
  lc::bio_set_data(bio, &c);
  lc::bio_set_init(bio, 1);
  int result = print(bio, key, indent, nullptr);
  lc::bio_release(bio);
  return {result, c.text};
}

lc::BigNum *number(const std::string &big_endian_hex, bool negative = false) {
  std::vector<uint8_t> bytes = hex(big_endian_hex);
  lc::BigNum *bn = lc::bn_from_be_bytes(bytes.data(), bytes.size(), nullptr);
  lc::bn_set_negative(bn, negative);
  return bn;
}

// Printing reads the fields as they are: no check of the key runs.
Envelope rsa_fixture() {
  lc::RsaKey *rsa = lc::rsa_alloc();
  rsa->n = number("808182838485868788898a8b8c8d8e8f");
  rsa->e = number("010001");
  rsa->d = number("03");
  rsa->p = number("00");
  rsa->dmp1 = number("0102030405060708090a0b0c0d0e0f10", true);
  rsa->dmq1 = number("0102030405060708090a0b0c0d0e0f10");
  rsa->iqmp = number("05", true);
  Envelope key(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(key.get(), rsa);
  return key;
}

TEST(EvpPrint, RsaTexts) {
  Envelope key = rsa_fixture();
  Dump pub = dump(lc::evp_pkey_print_public, key.get(), 2);
  EXPECT_EQ(pub.result, 1);
  EXPECT_EQ(pub.text,
            "  Public-Key: (128 bit)\n"
            "  Modulus:\n"
            "      00:80:81:82:83:84:85:86:87:88:89:8a:8b:8c:8d:\n"
            "      8e:8f\n"
            "  Exponent: 65537 (0x10001)\n");
  Dump priv = dump(lc::evp_pkey_print_private, key.get(), 0);
  EXPECT_EQ(priv.result, 1);
  // q is missing and skipped; a 16-byte number takes two lines.
  EXPECT_EQ(priv.text,
            "Private-Key: (128 bit, 2 primes)\n"
            "modulus:\n"
            "    00:80:81:82:83:84:85:86:87:88:89:8a:8b:8c:8d:\n"
            "    8e:8f\n"
            "publicExponent: 65537 (0x10001)\n"
            "privateExponent: 3 (0x3)\n"
            "prime1: 0\n"
            "exponent1: (Negative)\n"
            "    01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:\n"
            "    10\n"
            "exponent2:\n"
            "    01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:\n"
            "    10\n"
            "coefficient: -5 (-0x5)\n");
  // A public key asked for its private dump prints the public form.
  lc::RsaKey *bare = lc::rsa_alloc();
  bare->n = number("c1");
  bare->e = number("03");
  Envelope pub_only(lc::evp_pkey_create());
  lc::evp_pkey_adopt_rsa(pub_only.get(), bare);
  EXPECT_EQ(dump(lc::evp_pkey_print_private, pub_only.get(), 0).text,
            "Public-Key: (8 bit)\nModulus: 193 (0xc1)\nExponent: 3 (0x3)\n");
}

TEST(EvpPrint, DsaTextsAndTheBareKeyForms) {
  lc::DsaKey *dsa = lc::dsa_new();
  dsa->p = number("fb");
  dsa->q = number("05");
  dsa->g = number("02");
  dsa->pub_key = number("09");
  dsa->priv_key = number("03");
  Envelope key(lc::evp_pkey_create());
  lc::evp_pkey_adopt_dsa(key.get(), dsa);
  const std::string params = "P: 251 (0xfb)\nQ: 5 (0x5)\nG: 2 (0x2)\n";
  const std::string priv = "Private-Key: (8 bit)\npriv: 3 (0x3)\npub: 9 (0x9)\n" + params;
  struct Case {
    Print print;
    std::string want;
  } cases[] = {
      {lc::evp_pkey_print_params, "DSA-Parameters: (8 bit)\n" + params},
      {lc::evp_pkey_print_public, "Public-Key: (8 bit)\npub: 9 (0x9)\n" + params},
      {lc::evp_pkey_print_private, priv},
  };
  for (const Case &c : cases) {
    Dump d = dump(c.print, key.get(), 0);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.text, c.want);
  }

  Capture c;
  lc::Bio *bio = lc::bio_create(&kCaptureMethod);
  lc::bio_set_data(bio, &c);
  lc::bio_set_init(bio, 1);
  EXPECT_EQ(lc::dsa_print(bio, dsa, 1), 1);
  lc::bio_release(bio);
  EXPECT_EQ(c.text.substr(0, 22), " Private-Key: (8 bit)\n");

  // The C stream stays open for its owner.
  FILE *file = tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(lc::dsa_print_fp(file, dsa, 0), 1);
  EXPECT_EQ(fflush(file), 0);
  rewind(file);
  char buffer[256] = {0};
  size_t got = fread(buffer, 1, sizeof(buffer) - 1, file);
  fclose(file);
  EXPECT_EQ(std::string(buffer, got), priv);
  EXPECT_EQ(lc::dsa_print(nullptr, nullptr, 0), 0);
}

Envelope ec_fixture(int curve, int form) {
  lc::EcKey *ec = lc::ec_key_new_by_nid(curve);
  lc::BigNum *one = number("01");
  EXPECT_EQ(lc::ec_key_set_private(ec, one), 1);
  lc::bn_release(one);
  EXPECT_EQ(lc::ec_key_set_public(ec, lc::ec_group_generator(lc::ec_key_get_group(ec))), 1);
  lc::ec_key_set_conv_form(ec, form);
  Envelope key(lc::evp_pkey_create());
  lc::evp_pkey_adopt_ec_key(key.get(), ec);
  return key;
}

TEST(EvpPrint, EcTexts) {
  Envelope p256 = ec_fixture(lc::OZM_NID_prime256v1, lc::POINT_FORM_UNCOMPRESSED);
  Dump priv = dump(lc::evp_pkey_print_private, p256.get(), 0);
  EXPECT_EQ(priv.result, 1);
  EXPECT_EQ(priv.text,
            "Private-Key: (P-256)\n"
            "priv: 1 (0x1)\n"
            "pub:\n"
            "    04:6b:17:d1:f2:e1:2c:42:47:f8:bc:e6:e5:63:a4:\n"
            "    40:f2:77:03:7d:81:2d:eb:33:a0:f4:a1:39:45:d8:\n"
            "    98:c2:96:4f:e3:42:e2:fe:1a:7f:9b:8e:e7:eb:4a:\n"
            "    7c:0f:9e:16:2b:ce:33:57:6b:31:5e:ce:cb:b6:40:\n"
            "    68:37:bf:51:f5\n");
  EXPECT_EQ(dump(lc::evp_pkey_print_params, p256.get(), 0).text, "ECDSA-Parameters: (P-256)\n");
  Envelope compressed = ec_fixture(lc::OZM_NID_prime256v1, lc::POINT_FORM_COMPRESSED);
  EXPECT_EQ(dump(lc::evp_pkey_print_public, compressed.get(), 0).text,
            "Public-Key: (P-256)\n"
            "pub:\n"
            "    03:6b:17:d1:f2:e1:2c:42:47:f8:bc:e6:e5:63:a4:\n"
            "    40:f2:77:03:7d:81:2d:eb:33:a0:f4:a1:39:45:d8:\n"
            "    98:c2:96\n");
  Envelope k1 = ec_fixture(lc::OZM_NID_secp256k1, lc::POINT_FORM_UNCOMPRESSED);
  EXPECT_EQ(dump(lc::evp_pkey_print_params, k1.get(), 0).text,
            "ECDSA-Parameters: (unknown curve)\n");

  // No group: nothing to say.
  Envelope empty(lc::evp_pkey_create());
  lc::evp_pkey_adopt_ec_key(empty.get(), lc::ec_key_new_method(nullptr));
  EXPECT_EQ(dump(lc::evp_pkey_print_public, empty.get(), 0).result, 0);
  EXPECT_EQ(last_error(), std::make_pair(6, 67));
}

TEST(EvpPrint, PostQuantumKeysDumpTheirBytes) {
  std::vector<uint8_t> seed(32, 7);
  Envelope key(lc::evp_pkey_pqdsa_new_raw_private_key(994, seed.data(), seed.size()));
  ASSERT_NE(key, nullptr);
  struct Case {
    Print print;
    const char *header;
    bool secret;
  } cases[] = {{lc::evp_pkey_print_public, "Public-Key: (10496 bit)\n", false},
               {lc::evp_pkey_print_private, "Private-Key: (20480 bit)\n", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    Dump d = dump(c.print, key.get(), 3);
    ASSERT_EQ(d.result, 1);
    std::string header = std::string("   ") + c.header;
    ASSERT_EQ(d.text.substr(0, header.size()), header);
    // The lines after the header read back as the key's bytes.
    std::vector<uint8_t> back;
    size_t pos = header.size(), lines = 0;
    while (pos < d.text.size()) {
      size_t end = d.text.find('\n', pos);
      std::string line = d.text.substr(pos, end - pos);
      pos = end + 1;
      if (line.empty()) continue;  // the break before the first line
      ASSERT_EQ(line.substr(0, 7), "       ");
      lines++;
      for (size_t i = 7; i + 1 < line.size(); i += 3) {
        back.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
      }
    }
    size_t len = 0;
    auto get = c.secret ? lc::evp_pkey_get_raw_private : lc::evp_pkey_get_raw_public;
    ASSERT_EQ(get(key.get(), nullptr, &len), 1);
    std::vector<uint8_t> raw(len);
    ASSERT_EQ(get(key.get(), raw.data(), &len), 1);
    EXPECT_EQ(back, raw);
    EXPECT_EQ(lines, (len + 14) / 15);
  }
  EXPECT_EQ(dump(lc::evp_pkey_print_params, key.get(), 0).text,
            "Parameters algorithm unsupported\n");
  // A public key has no private bytes to dump.
  size_t pk_len = 1312;
  std::vector<uint8_t> pk(pk_len);
  ASSERT_EQ(lc::evp_pkey_get_raw_public(key.get(), pk.data(), &pk_len), 1);
  Envelope pub(lc::evp_pkey_pqdsa_new_raw_public_key(994, pk.data(), pk.size()));
  EXPECT_EQ(dump(lc::evp_pkey_print_private, pub.get(), 0).result, 0);
  EXPECT_EQ(last_error(), std::make_pair(6, 67));
}

TEST(EvpPrint, NotesIndentationAndFailures) {
  Envelope rsa = rsa_fixture();
  static const uint8_t kKey[32] = {9};
  Envelope x25519(lc::evp_pkey_set_raw_private(lc::PKEY_TYPE_X25519, nullptr, kKey, 32));
  struct Note {
    Print print;
    const lc::EVP_PKEY *key;
    int indent;
    std::string want;
  } notes[] = {
      {lc::evp_pkey_print_params, rsa.get(), 1, " Parameters algorithm unsupported\n"},
      {lc::evp_pkey_print_public, x25519.get(), 0, "Public Key algorithm unsupported\n"},
      {lc::evp_pkey_print_private, x25519.get(), 200,
       std::string(128, ' ') + "Private Key algorithm unsupported\n"},
  };
  for (const Note &n : notes) {
    Dump d = dump(n.print, n.key, n.indent);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.text, n.want);
  }
  EXPECT_EQ(dump(lc::evp_pkey_print_public, rsa.get(), 200).text.substr(0, 129),
            std::string(128, ' ') + "P");

  // A channel that stops taking bytes anywhere in the dump makes it fail;
  // what went out before stays written.
  std::string whole = dump(lc::evp_pkey_print_private, rsa.get(), 2).text;
  for (size_t cut = 0; cut < whole.size(); cut++) {
    Dump d = dump(lc::evp_pkey_print_private, rsa.get(), 2, cut);
    EXPECT_EQ(d.result, 0) << cut;
    EXPECT_EQ(d.text, whole.substr(0, d.text.size())) << cut;
  }
  EXPECT_EQ(dump(lc::evp_pkey_print_public, nullptr, 0).result, 0);
  EXPECT_EQ(last_error(), std::make_pair(6, 67));
}

}  // namespace

}  // namespace evp_print_test
