/*
 * Checks HKDF and the TLS PRF against published vectors and against OpenSSL's EVP_KDF run on the
 * same inputs. The helpers turn results into hex, with an empty string for failure, so one string
 * comparison covers both the outcome and the bytes. A library derivation goes from salt through
 * extract to a PRK, then through expand to an output object that is filled into a buffer; a PRK
 * made straight from bytes enters at the expand step. Output objects and PRF secrets are moved
 * into the call that uses them, so each derivation makes its own.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdint>
#include <vector>

#include "ozm_lc_rs/hkdf.h"
#include "test_util.h"

namespace ozm_lc_rs::hkdf_test {
namespace {

using test::bytes_of;
using test::hex;
using test::pattern;
using test::unhex;
using Piece = std::span<const std::uint8_t>;

// Digests other than SHA256 and SHA384 end up as SHA512, so a caller must pass one of these three
// or the reference answers for the wrong hash.
const char* reference_name(const DigestAlgorithm& algorithm) {
  return algorithm == SHA256 ? "SHA256" : algorithm == SHA384 ? "SHA384" : "SHA512";
}

// OpenSSL's KDF |kdf| with the given octet parameters; "" when it fails.
std::string reference_kdf(const char* kdf_name, const DigestAlgorithm& algorithm,
                          std::vector<std::pair<const char*, std::vector<std::uint8_t>>> octets,
                          std::size_t len) {
  // The context holds its own reference to the KDF, which is why both are freed separately below.
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, kdf_name, nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  std::vector<OSSL_PARAM> params;
  // An OSSL_PARAM only points at its data, so the name and the octet vectors must outlive the
  // derive call. A size of 0 makes OpenSSL measure the string itself.
  params.push_back(OSSL_PARAM_construct_utf8_string(
      OSSL_KDF_PARAM_DIGEST, const_cast<char*>(reference_name(algorithm)), 0));
  // Binding by reference matters: bytes.data() must point into octets, which lives until the
  // function returns. A copy made per iteration would leave the parameter dangling.
  for (auto& [name, bytes] : octets) {
    // The reference refuses an empty octet string; an absent salt or info means the same.
    if (bytes.empty()) continue;
    params.push_back(OSSL_PARAM_construct_octet_string(name, bytes.data(), bytes.size()));
  }
  // OpenSSL is given no count and reads the array up to this end marker.
  params.push_back(OSSL_PARAM_construct_end());
  std::vector<std::uint8_t> out(len);
  int ok = EVP_KDF_derive(ctx, out.data(), out.size(), params.data());
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  // The hex of a non-empty output is never empty, so for a len above 0 the empty string can only
  // mean failure.
  return ok == 1 ? hex(out) : "";
}

// No mode is set, so OpenSSL runs extract and expand in one go. The input key comes before the
// salt here, while the library's calls take the salt first; both are byte vectors, so the compiler
// will not catch a swap.
std::string reference_hkdf(const DigestAlgorithm& algorithm, const std::vector<std::uint8_t>& ikm,
                           const std::vector<std::uint8_t>& salt,
                           const std::vector<std::uint8_t>& info, std::size_t len) {
  return reference_kdf(
      "HKDF", algorithm,
      {{OSSL_KDF_PARAM_KEY, ikm}, {OSSL_KDF_PARAM_SALT, salt}, {OSSL_KDF_PARAM_INFO, info}}, len);
}

// Expands and fills; "" on `Unspecified`.
std::string expand(const HkdfPrk& prk, std::span<const Piece> info, std::size_t len) {
  // A length that is too large is refused here, before a buffer of that size is allocated.
  auto okm = hkdf_prk_expand(prk, info, len);
  if (!okm) return "";
  std::vector<std::uint8_t> out(len);
  // The fill takes the output object by move and wants a buffer of exactly the length given to
  // expand, which is why out has len bytes.
  if (!hkdf_okm_fill(std::move(okm.value()), out)) return "";
  return hex(out);
}

// Each vector is derived twice, once by extracting from salt and input key and once from the
// vector's own PRK bytes. Both must give the same output, while deferred() tells the two kinds of
// PRK apart.
TEST(SafeHkdf, Rfc5869Sha256CasesByBothPrkRoutes) {
  struct Case {
    const char *ikm, *salt, *info;
    std::size_t len;
    const char *prk, *okm;
  };
  const Case cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
       "f0f1f2f3f4f5f6f7f8f9", 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2"
       "d2e2f303132333435"
       "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
       "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8"
       "d8e8f909192939495"
       "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
       "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcd"
       "ddedfe0e1e2e3e4e5"
       "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
       82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e5"
       "90e09da3275600c2f09b"
       "8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    auto info = unhex(c.info);
    // A Piece is a view, so info must stay alive for as long as pieces is used.
    const Piece pieces[] = {info};
    HkdfPrk deferred = hkdf_salt_extract(hkdf_salt_new(SHA256, unhex(c.salt)), unhex(c.ikm));
    EXPECT_TRUE(deferred.deferred());
    EXPECT_EQ(expand(deferred, pieces, c.len), c.okm);
    HkdfPrk known = hkdf_prk_from_bytes(SHA256, unhex(c.prk));
    EXPECT_FALSE(known.deferred());
    EXPECT_EQ(expand(known, pieces, c.len), c.okm);
    // The info may come in pieces; their concatenation is what counts.
    if (info.size() > 3) {
      // For the first vector's 10-byte info the pieces are 1, 0, 2 and 7 bytes long. The empty one
      // in the middle must not end the list early.
      const Piece split[] = {Piece(info).first(1), Piece{}, Piece(info).subspan(1, 2),
                             Piece(info).subspan(3)};
      EXPECT_EQ(expand(known, split, c.len), c.okm);
    }
  }
}

TEST(SafeHkdf, DerivationsMatchTheReferenceForBothDigests) {
  const DigestAlgorithm* algorithms[] = {&SHA256, &SHA384};
  // An 80-byte salt is longer than SHA-256's 64-byte block, so HMAC hashes it first; under
  // SHA-384, with its 128-byte block, it is used as it stands.
  const std::size_t salt_lengths[] = {0, 32, 48, 80};
  // The lengths cover part of a block, whole blocks and several blocks. For 100 bytes SHA-256
  // needs four blocks and SHA-384 three; both have 96 bytes after the last full block and take 4
  // bytes from the next.
  const std::size_t out_lengths[] = {1, 32, 48, 100};
  for (const DigestAlgorithm* algorithm : algorithms) {
    for (std::size_t salt_len : salt_lengths) {
      for (std::size_t len : out_lengths) {
        auto salt = pattern(salt_len, 1), ikm = pattern(algorithm->output_len, 2),
             info = pattern(20, 3);
        const Piece pieces[] = {info};
        HkdfPrk prk = hkdf_salt_extract(hkdf_salt_new(*algorithm, salt), ikm);
        EXPECT_EQ(expand(prk, pieces, len), reference_hkdf(*algorithm, ikm, salt, info, len))
            << reference_name(*algorithm) << " salt " << salt_len << " out " << len;
      }
    }
  }
}

TEST(SafeHkdf, LengthLimitsOfSaltPrkAndOutput) {
  // 80-byte salts and 64-byte PRKs are the largest accepted.
  auto salt = pattern(80, 1), ikm = pattern(32, 2);
  const Piece none[] = {Piece{}};
  HkdfPrk deferred = hkdf_salt_extract(hkdf_salt_new(SHA384, salt), ikm);
  EXPECT_EQ(expand(deferred, none, 48), reference_hkdf(SHA384, ikm, salt, {}, 48));
  // One byte over the limit goes to the fatal handler and does not come back as an error result.
  EXPECT_EQ(test::fatal_of([] { (void)hkdf_salt_new(SHA256, pattern(81, 1)); }).text,
            "Salt length limit exceeded.");
  // SHA-384 puts out 48 bytes, so a 64-byte PRK shows that the limit is a fixed length and not the
  // digest's own.
  HkdfPrk wide = hkdf_prk_from_bytes(SHA384, pattern(64, 4));
  EXPECT_FALSE(expand(wide, none, 48).empty());
  EXPECT_EQ(test::fatal_of([] { (void)hkdf_prk_from_bytes(SHA256, pattern(65, 1)); }).text,
            "Prk length limit exceeded.");

  struct Case {
    const DigestAlgorithm* algorithm;
    std::size_t len;
    bool accepted;
  };
  // HKDF numbers its blocks with a single byte, so it can make at most 255 of them: 255 * 32 =
  // 8160 bytes for SHA-256 and 255 * 48 = 12240 for SHA-384. One byte more must be refused.
  const Case cases[] = {
      {&SHA256, 255 * 32, true},
      {&SHA256, 255 * 32 + 1, false},
      {&SHA384, 255 * 48, true},
      {&SHA384, 255 * 48 + 1, false},
  };
  for (const auto& c : cases) {
    auto prk_bytes = pattern(c.algorithm->output_len, 7);
    HkdfPrk prk = hkdf_prk_from_bytes(*c.algorithm, prk_bytes);
    auto okm = hkdf_prk_expand(prk, none, c.len);
    ASSERT_EQ(okm.ok(), c.accepted) << c.len;
    // A refused length has no output object, and calling value() on the error would be fatal.
    if (!c.accepted) continue;
    std::vector<std::uint8_t> out(c.len);
    ASSERT_TRUE(hkdf_okm_fill(std::move(okm.value()), out).ok());
    // Expand alone is HKDF with the PRK as input to an extract we skip, so
    // compare with the reference's expand-only mode.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The parameter below points at this variable, so it must stay in scope until the derive call.
    // Without the mode OpenSSL would extract first and treat the PRK as the input key.
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST,
                                         const_cast<char*>(reference_name(*c.algorithm)), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, prk_bytes.data(), prk_bytes.size()),
        OSSL_PARAM_construct_end()};
    std::vector<std::uint8_t> want(c.len);
    ASSERT_EQ(EVP_KDF_derive(ctx, want.data(), want.size(), params), 1);
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    EXPECT_EQ(out, want);
  }
}

// Sizes of 31, 33 and 0 are tried against a promised 32. The 0xAA filling shows that a refused
// fill leaves the buffer untouched.
TEST(SafeHkdf, FillingABufferOfAnotherLengthIsRefused) {
  HkdfPrk prk = hkdf_prk_from_bytes(SHA256, pattern(32, 1));
  const Piece info[] = {Piece{}};
  for (std::size_t size : {std::size_t{31}, std::size_t{33}, std::size_t{0}}) {
    // Expanded anew in each round because the fill takes the output object by move, even when it
    // refuses.
    auto okm = hkdf_prk_expand(prk, info, 32);
    ASSERT_TRUE(okm.ok());
    std::vector<std::uint8_t> out(size, 0xAA);
    EXPECT_FALSE(hkdf_okm_fill(std::move(okm.value()), out).ok()) << size;
    EXPECT_EQ(out, std::vector<std::uint8_t>(size, 0xAA));
  }
}

// Three empty pieces, no pieces at all and a reference without info must agree. The 64 bytes take
// two SHA-256 blocks, so the second block, which also mixes in the info, is covered.
TEST(SafeHkdf, EmptyInfoPiecesAreZeroLengthInfo) {
  auto salt = pattern(32, 1), ikm = pattern(32, 2);
  HkdfPrk prk = hkdf_salt_extract(hkdf_salt_new(SHA256, salt), ikm);
  const Piece empties[] = {Piece{}, Piece{}, Piece{}};
  std::string want = reference_hkdf(SHA256, ikm, salt, {}, 64);
  EXPECT_EQ(expand(prk, empties, 64), want);
  EXPECT_EQ(expand(prk, {}, 64), want);
}

// Expanding must not use up a deferred PRK: the second call has to repeat the first. After the
// move only the new owner is used, and it must still give the same bytes.
TEST(SafeHkdf, RepeatedFillsOfADeferredPrkAgreeAndSurviveAMove) {
  auto ikm = pattern(48, 5);
  auto label = bytes_of("tls13 derived");
  const Piece info[] = {label};
  HkdfPrk prk = hkdf_salt_extract(hkdf_salt_new(SHA384, {}), ikm);
  std::string first = expand(prk, info, 48);
  EXPECT_EQ(expand(prk, info, 48), first);
  EXPECT_EQ(first, reference_hkdf(SHA384, ikm, {}, label, 48));
  HkdfPrk moved(std::move(prk));
  EXPECT_EQ(expand(moved, info, 48), first);
}

// A SHA-1 PRK can be built from bytes; the refusal comes at expand, as an error result and not as
// a fatal error.
TEST(SafeHkdf, Sha1KeysNoDerivation) {
  HkdfPrk prk = hkdf_prk_from_bytes(SHA1_FOR_HASHING_ONLY, pattern(20, 1));
  EXPECT_FALSE(hkdf_prk_expand(prk, {}, 20).ok());
}

std::string reference_prf(const DigestAlgorithm& algorithm, const std::vector<std::uint8_t>& secret,
                          const std::vector<std::uint8_t>& label,
                          const std::vector<std::uint8_t>& seed, std::size_t len) {
  // The TLS 1.2 PRF runs over the label followed by the seed, and OpenSSL takes the two as one
  // octet string, so the label must come first.
  std::vector<std::uint8_t> joined(label);
  joined.insert(joined.end(), seed.begin(), seed.end());
  return reference_kdf("TLS1-PRF", algorithm,
                       {{OSSL_KDF_PARAM_SECRET, secret}, {OSSL_KDF_PARAM_SEED, joined}}, len);
}

TEST(SafeTlsPrf, OutputsMatchTheReference) {
  const DigestAlgorithm* algorithms[] = {&SHA256, &SHA384};
  // The longest length, 200 bytes, needs seven SHA-256 blocks (7 * 32 = 224) or five SHA-384
  // blocks (5 * 48 = 240), so it also covers the chaining from block to block and the cut at the
  // end.
  const std::size_t lengths[] = {1, 12, 48, 104, 200};
  auto label = bytes_of("key expansion");
  for (const DigestAlgorithm* algorithm : algorithms) {
    for (std::size_t len : lengths) {
      auto secret = pattern(48, 1), seed = pattern(64, 2);
      // Made again for each length, because deriving takes the secret by move.
      auto prf = tls_prf_secret_new(*algorithm, secret);
      ASSERT_TRUE(prf.has_value());
      auto out = tls_prf_secret_derive(std::move(*prf), label, seed, len);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(hex(out->span()), reference_prf(*algorithm, secret, label, seed, len))
          << reference_name(*algorithm) << " " << len;
    }
  }
}

// An empty secret and the digests SHA-1 and SHA-512 are refused when the secret is made. A zero
// output length is refused later, by the derive call. Either way the caller gets an empty optional
// with no reason attached.
TEST(SafeTlsPrf, RefusalsGiveNoValue) {
  auto secret = pattern(48, 1);
  EXPECT_FALSE(tls_prf_secret_new(SHA256, {}).has_value());
  EXPECT_FALSE(tls_prf_secret_new(SHA1_FOR_HASHING_ONLY, secret).has_value());
  EXPECT_FALSE(tls_prf_secret_new(SHA512, secret).has_value());
  auto prf = tls_prf_secret_new(SHA256, secret);
  ASSERT_TRUE(prf.has_value());
  EXPECT_FALSE(tls_prf_secret_derive(std::move(*prf), bytes_of("master secret"), pattern(64, 2), 0)
                   .has_value());
  // A one-byte secret is still a secret.
  auto tiny = tls_prf_secret_new(SHA384, pattern(1, 3));
  ASSERT_TRUE(tiny.has_value());
  auto out = tls_prf_secret_derive(std::move(*tiny), bytes_of("l"), {}, 16);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hex(out->span()), reference_prf(SHA384, pattern(1, 3), bytes_of("l"), {}, 16));
}

}  // namespace
}  // namespace ozm_lc_rs::hkdf_test
