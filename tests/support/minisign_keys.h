// Minisign keys made by the test itself (libsodium Ed25519), in the form the
// updater takes: base64 of the public key file and of the .minisig file.
//
//   testsupport::MinisignKey key;
//   std::string sig = key.sign(data);              // base64 of the .minisig text
//   std::string sig2 = key.sign(data, true);       // pre-hashed ("ED")
//   settings.public_key = key.public_key_b64();
#pragma once

#include <sodium.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace testsupport {

// Builds key and signature texts in memory from a fresh random key pair. Raw fields are joined
// into a binary blob, the blob is base64-encoded into a line of the text, and the whole text is
// then encoded once more. The public key and its signatures carry the same key id.
inline std::string b64(std::string_view bytes) {
  // The encoded length counts a closing NUL: 3 bytes need 4 characters plus 1, and the resize
  // below drops that extra one.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

class MinisignKey {
 public:
  MinisignKey() {
    // Must come before the key and random calls. A repeated call returns 1, so only a negative
    // result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }
  ~MinisignKey() { sodium_memzero(sk_.data(), sk_.size()); }

  std::string public_key_b64() const {
    // 2 + 8 + 32 = 42 bytes, which make 56 base64 characters.
    std::string blob = "Ed" + bytes(key_id_) + bytes(pk_);
    return b64("untrusted comment: minisign public key test\n" + b64(blob) + "\n");
  }

  // `trusted_comment_override`: a different comment than the one signed.
  std::string sign(std::string_view data, bool prehash = false,
                   std::string_view trusted_comment_override = {}) const {
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    // The pre-hashed form signs the 64-byte BLAKE2b digest in place of the data, and the "ED" tag
    // below tells a verifier which of the two to check.
    if (prehash) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, digest, sizeof digest, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk_.data());
    }
    std::string comment = "timestamp:1765800000\tfile:release.tar.gz";
    // The second signature covers the first one and the comment's text, without the "trusted
    // comment: " label, binding the two together.
    std::string global_input = bytes(sig) + comment;
    std::array<unsigned char, crypto_sign_BYTES> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const unsigned char*>(global_input.data()),
                         global_input.size(), sk_.data());
    // An override changes only the text shown, after signing, so the second signature no longer
    // matches it. An empty override keeps the signed comment.
    std::string shown =
        trusted_comment_override.empty() ? comment : std::string(trusted_comment_override);
    std::string file = "untrusted comment: signature from minisign secret key\n" +
                       b64(std::string(prehash ? "ED" : "Ed") + bytes(key_id_) + bytes(sig)) +
                       "\ntrusted comment: " + shown + "\n" + b64(bytes(global)) + "\n";
    return b64(file);
  }

 private:
  template <size_t N>
  static std::string bytes(const std::array<unsigned char, N>& a) {
    // The length is given explicitly because key and signature bytes may include zeros.
    return std::string(reinterpret_cast<const char*>(a.data()), N);
  }
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk_{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk_{};
  std::array<unsigned char, 8> key_id_{};
};

}  // namespace testsupport
