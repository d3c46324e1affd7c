// What the key managers, signatures, exchanges and the KEM share: curve and
// digest names, DER forms of keys and big numbers in parameter arrays.
#include <bit>
#include <cstring>

#include "asym.h"

namespace ozm_lc_rs::provider {

// Turns names, keys and numbers into the forms the public-key operations exchange. Names resolve
// to the library's shared algorithm records, and an unknown curve or digest name gives null. The
// private-key encoders append one DER element after another to a body with put and put_integer,
// then pass it to sequence, which adds the outer header and moves the result into SecretBytes.
// Numbers are big-endian bytes whose leading zeros trim removes, so zero is an empty vector; only
// the two parameter functions deal with the machine's byte order.
std::uint32_t Key::bits() const {
  switch (kind) {
    case KeyKind::Ec:
      // The size follows from the shared secret, which is as long as a field element: 32 bytes
      // give 256 for P-256 and 48 give 384 for P-384. Until the group is known the answer is 0.
      return curve == nullptr ? 0 : static_cast<std::uint32_t>(curve->shared_secret_len * 8);
    case KeyKind::X25519:
      return 253;
    case KeyKind::Ed25519:
      return 256;
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      // The modulus alone sets the size, so a key without one reports 0.
      return static_cast<std::uint32_t>(der::bit_length(n));
    case KeyKind::X25519MlKem768:
      return 0;
  }
  return 0;
}

// Each curve goes by its common names and its dotted OID, and all of them lead to the same record.
const AgreementAlgorithm* curve_by_name(std::string_view name) {
  for (std::string_view n : {"prime256v1", "P-256", "secp256r1", "1.2.840.10045.3.1.7"})
    if (name_equals(name, n)) return &ECDH_P256;
  for (std::string_view n : {"secp384r1", "P-384", "1.3.132.0.34"})
    if (name_equals(name, n)) return &ECDH_P384;
  return nullptr;
}

// Anything but P-384 is named as P-256, so the caller must pass one of these two EC curves and not
// the X25519 record.
const char* curve_name(const AgreementAlgorithm& curve) {
  return curve == ECDH_P384 ? "secp384r1" : "prime256v1";
}

const EcdsaVerifier& ecdsa_signing_for(const AgreementAlgorithm& curve) {
  return curve == ECDH_P384 ? ECDSA_P384_SHA384_SIGNING : ECDSA_P256_SHA256_SIGNING;
}

const DigestAlgorithm* signature_digest(std::string_view name) {
  struct Entry {
    std::string_view name;
    const DigestAlgorithm* algorithm;
  };
  // The library's names, the hyphenated forms and the dotted OIDs all need their own row, since a
  // name is matched against whole entries.
  static const Entry kNames[] = {
      {"SHA2-256", &SHA256}, {"SHA-256", &SHA256},
      {"SHA256", &SHA256},   {"2.16.840.1.101.3.4.2.1", &SHA256},
      {"SHA2-384", &SHA384}, {"SHA-384", &SHA384},
      {"SHA384", &SHA384},   {"2.16.840.1.101.3.4.2.2", &SHA384},
      {"SHA2-512", &SHA512}, {"SHA-512", &SHA512},
      {"SHA512", &SHA512},   {"2.16.840.1.101.3.4.2.3", &SHA512},
  };
  for (const auto& e : kNames)
    if (name_equals(name, e.name)) return e.algorithm;
  return nullptr;
}

EphemeralPrivateKey clone_agreement(const EphemeralPrivateKey& key) {
  return EphemeralPrivateKey(key.algorithm(), key.key().clone());
}

HybridClientKeys clone_hybrid(const HybridClientKeys& keys) {
  return HybridClientKeys{clone_agreement(keys.x25519),
                          KemDecapsulationKey(keys.mlkem.algorithm(), keys.mlkem.key().clone()),
                          keys.share};
}

namespace der {
namespace {

// DER wants the shortest length form. Below 128 the length is a single byte; otherwise a count
// byte with the top bit set precedes the length's bytes. The loop collects them lowest first and
// they are written back in reverse: 300 is gathered as 2c 01 and comes out as 82 01 2c.
void put_length(std::vector<std::uint8_t>& out, std::size_t len) {
  if (len < 0x80) {
    out.push_back(static_cast<std::uint8_t>(len));
    return;
  }
  std::uint8_t bytes[sizeof(std::size_t)];
  int count = 0;
  for (std::size_t v = len; v != 0; v >>= 8) bytes[count++] = static_cast<std::uint8_t>(v);
  out.push_back(static_cast<std::uint8_t>(0x80 | count));
  while (count > 0) out.push_back(bytes[--count]);
}

// Appends tag, length and |content| to |out|.
void put(std::vector<std::uint8_t>& out, std::uint8_t tag, std::span<const std::uint8_t> content) {
  out.push_back(tag);
  put_length(out, content.size());
  out.insert(out.end(), content.begin(), content.end());
}

// A non-negative INTEGER of a big-endian magnitude.
void put_integer(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> magnitude) {
  std::vector<std::uint8_t> m = trim(magnitude);
  // DER integers are signed, so a magnitude with its top bit set needs a zero byte in front or it
  // would read as negative: 80 becomes 02 02 00 80. Zero, empty after trim, still needs one
  // content byte and becomes 02 01 00.
  if (m.empty() || (m[0] & 0x80) != 0) m.insert(m.begin(), 0);
  put(out, 0x02, m);
  wipe(m);
}

// Wraps a finished body in a SEQUENCE header. The body is consumed: it is wiped here, so the
// caller must not use it afterwards.
SecretBytes sequence(std::vector<std::uint8_t>& body) {
  std::vector<std::uint8_t> out;
  // Eight spare bytes hold the tag and the length field, so out does not grow while the body is
  // copied in and leaves no earlier buffer behind.
  out.reserve(body.size() + 8);
  put(out, 0x30, body);
  SecretBytes result(out);
  wipe(body);
  wipe(out);
  return result;
}

}  // namespace

std::vector<std::uint8_t> trim(std::span<const std::uint8_t> big_endian) {
  std::size_t i = 0;
  while (i < big_endian.size() && big_endian[i] == 0) ++i;
  return {big_endian.begin() + static_cast<std::ptrdiff_t>(i), big_endian.end()};
}

// Counts from the highest set bit and accepts leading zeros: 01 00 01 gives 2 * 8 + 1 = 17, and
// zero gives 0.
std::size_t bit_length(std::span<const std::uint8_t> big_endian) {
  std::size_t i = 0;
  while (i < big_endian.size() && big_endian[i] == 0) ++i;
  if (i == big_endian.size()) return 0;
  return (big_endian.size() - i - 1) * 8 + static_cast<std::size_t>(std::bit_width(big_endian[i]));
}

std::vector<std::uint8_t> rsa_public_key(std::span<const std::uint8_t> n,
                                         std::span<const std::uint8_t> e) {
  std::vector<std::uint8_t> body, out;
  put_integer(body, n);
  put_integer(body, e);
  put(out, 0x30, body);
  return out;
}

// Version 0 marks the two-prime form. The parts are written as they come, with neither their
// number nor their order checked, so the caller must supply all eight in the structure's order.
SecretBytes rsa_private_key(std::span<const std::span<const std::uint8_t>> parts) {
  std::vector<std::uint8_t> body;
  const std::uint8_t version[] = {0};
  put_integer(body, version);
  for (auto part : parts) put_integer(body, part);
  return sequence(body);
}

SecretBytes ec_private_key(const AgreementAlgorithm& curve, std::span<const std::uint8_t> scalar,
                           std::span<const std::uint8_t> point) {
  static const std::uint8_t kP256[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};
  static const std::uint8_t kP384[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
  const std::size_t field_len = curve.shared_secret_len;
  std::vector<std::uint8_t> body;
  const std::uint8_t version[] = {1};
  put_integer(body, version);
  // The private key is an OCTET STRING of the field's length.
  std::vector<std::uint8_t> fixed(field_len, 0);
  std::vector<std::uint8_t> s = trim(scalar);
  // The scalar is right-aligned so that its leading zeros survive: a 31-byte P-256 scalar is
  // copied to offset 1 and keeps a zero byte in front.
  if (s.size() <= field_len) std::memcpy(fixed.data() + field_len - s.size(), s.data(), s.size());
  put(body, 0x04, fixed);
  wipe(fixed);
  wipe(s);
  std::span<const std::uint8_t> oid = curve == ECDH_P384 ? std::span<const std::uint8_t>(kP384)
                                                         : std::span<const std::uint8_t>(kP256);
  // The OID arrays already carry their own tag and length, so only the explicit [0] wrapper for
  // the parameters is added.
  put(body, 0xa0, oid);
  if (!point.empty()) {
    // A BIT STRING's content starts with the number of unused bits, which is 0 for whole bytes.
    // The finished element then goes inside the explicit [1] wrapper.
    std::vector<std::uint8_t> bits{0};
    bits.insert(bits.end(), point.begin(), point.end());
    std::vector<std::uint8_t> bit_string;
    put(bit_string, 0x03, bits);
    put(body, 0xa1, bit_string);
  }
  return sequence(body);
}

SecretBytes ed25519_private_key(std::span<const std::uint8_t> seed) {
  static const std::uint8_t kAlgorithm[] = {0x30, 0x05, 0x06, 0x03, 0x2b, 0x65, 0x70};
  std::vector<std::uint8_t> body;
  const std::uint8_t version[] = {0};
  put_integer(body, version);
  body.insert(body.end(), std::begin(kAlgorithm), std::end(kAlgorithm));
  // The seed is wrapped twice: PKCS #8 holds the key in an OCTET STRING, and for Ed25519 that
  // content is itself an OCTET STRING. A 32-byte seed makes a 34-byte inner element and a 36-byte
  // outer one.
  std::vector<std::uint8_t> inner;
  put(inner, 0x04, seed);
  put(body, 0x04, inner);
  wipe(inner);
  return sequence(body);
}

}  // namespace der

// On a little-endian machine the bytes are reversed before trimming: 01 00 01 00 becomes 00 01 00
// 01 and then 01 00 01. On failure the caller's vector is left as it was.
bool param_get_bignum(const OSSL_PARAM* p, std::vector<std::uint8_t>* big_endian) {
  if (p == nullptr || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER || p->data == nullptr)
    return false;
  const auto* bytes = static_cast<const std::uint8_t*>(p->data);
  std::vector<std::uint8_t> out(p->data_size);
  for (std::size_t i = 0; i < p->data_size; ++i)
    out[i] = std::endian::native == std::endian::little ? bytes[p->data_size - 1 - i] : bytes[i];
  *big_endian = der::trim(out);
  wipe(out);
  return true;
}

bool param_set_bignum(OSSL_PARAM* p, std::span<const std::uint8_t> big_endian) {
  if (p == nullptr || p->data_type != OSSL_PARAM_UNSIGNED_INTEGER) return false;
  std::vector<std::uint8_t> m = der::trim(big_endian);
  // The needed size is set before the buffer is looked at, so both a size query with null data and
  // a buffer that is too small learn it. Zero has no bytes after trimming but still asks for one.
  p->return_size = m.empty() ? 1 : m.size();
  if (p->data == nullptr) return true;
  if (p->data_size < m.size()) return false;
  auto* out = static_cast<std::uint8_t*>(p->data);
  std::memset(out, 0, p->data_size);
  for (std::size_t i = 0; i < m.size(); ++i) {
    std::uint8_t b = m[m.size() - 1 - i];  // least significant first
    if (std::endian::native == std::endian::little)
      out[i] = b;
    else
      out[p->data_size - 1 - i] = b;
  }
  // The number fills the whole buffer, padded with zeros at its most significant end, so the size
  // reported is the buffer's and not the number's. On a little-endian machine 65537 in 8 bytes is
  // 01 00 01 00 00 00 00 00.
  p->return_size = p->data_size;
  return true;
}

}  // namespace ozm_lc_rs::provider
