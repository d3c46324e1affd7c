// Text dumps of key envelopes: the public part, the private part or the
// domain parameters of RSA, DSA, EC and post-quantum signature keys.
#include <stdio.h>

#include "fipsmodule/evp/internal.h"
#include "ozm_lc/bio.h"
#include "ozm_lc/dsa.h"
#include "ozm_lc/ec.h"
#include "ozm_lc/ec_asn1.h"
#include "ozm_lc/ec_key.h"
#include "ozm_lc/mem.h"
#include "ozm_lc/pqdsa.h"
#include "ozm_lc/rsa.h"

namespace ozm_lc {

namespace {

// Renders a key as indented, labelled text on a Bio. The three evp_pkey_print_* entry points
// differ only in which column of kPrinters they hand to print_with, which finds the row for the
// key's type and calls its printer. Each key family funnels thin wrappers into one *_print_text
// function, and these share print_bn_field and print_hex_block for the values. Success is 1 and
// failure 0; text written before a failure stays in the Bio. dsa_print wraps a bare DSA key in a
// temporary envelope to take the same path.
constexpr unsigned kMaxIndent = 128;

// The values index the kLabels arrays of the DSA and EC printers, so they must change together
// with the order of those labels.
enum Kind { kParameters = 0, kPublic = 1, kPrivate = 2 };

// A negative indent counts as 0; the cast alone would turn -1 into 4294967295.
bool indent(Bio *bio, int n) {
  return bio_indent(bio, n < 0 ? 0 : static_cast<unsigned>(n), kMaxIndent) != 0;
}

// Returns 1 although no key was dumped: asking for the parameters of an RSA key yields the line
// "Parameters algorithm unsupported", not an error.
int print_unsupported(Bio *bio, int n, const char *kind) {
  indent(bio, n);
  bio_format(bio, "%s algorithm unsupported\n", kind);
  return 1;
}

// Fifteen bytes a line, each line on its own below the label.
int print_hex_block(Bio *bio, const uint8_t *bytes, size_t len, int n) {
  // The newline comes before each group, so callers leave the label's line open. With len 32 the
  // breaks fall at i = 0, 15 and 30, giving lines of 15, 15 and 2 bytes. A colon follows each byte
  // but the very last, even at a line's end.
  for (size_t i = 0; i < len; i++) {
    if (i % 15 == 0 && (bio_format(bio, "\n") <= 0 || !indent(bio, n + 4))) return 0;
    if (bio_format(bio, "%02x%s", bytes[i], i + 1 == len ? "" : ":") <= 0) return 0;
  }
  return bio_format(bio, "\n") > 0;
}

// A null number is skipped and counts as success, which lets callers list optional parts without
// testing them.
int print_bn_field(Bio *bio, const char *label, const BigNum *bn, int n) {
  if (bn == nullptr) return 1;
  if (!indent(bio, n)) return 0;
  if (BN_is_zero(bn)) return bio_format(bio, "%s 0\n", label) > 0;
  const char *sign = BN_is_negative(bn) ? "-" : "";
  uint64_t small;
  // A value that fits in 64 bits stays on the label's line in both bases: 65537 prints as "65537
  // (0x10001)".
  if (bn_get_u64(bn, &small)) {
    return bio_format(bio, "%s %s%llu (%s0x%llx)\n", label, sign,
                      static_cast<unsigned long long>(small), sign,
                      static_cast<unsigned long long>(small)) > 0;
  }
  if (bio_format(bio, "%s%s", label, BN_is_negative(bn) ? " (Negative)" : "") <= 0) return 0;
  // A leading zero keeps the top bit from reading as a sign.
  size_t len = BN_num_bytes(bn) + 1;
  uint8_t *bytes = static_cast<uint8_t *>(mem_alloc(len));
  if (bytes == nullptr) return 0;
  bytes[0] = 0;
  bn_to_be_bytes_min(bn, bytes + 1);
  // With a top byte of 0xc3 skip is 0 and the dump starts 00:c3; with 0x5a skip is 1 and the zero
  // is left out. bytes[1] exists because zero has already returned above, so len is at least 2.
  size_t skip = (bytes[1] & 0x80) ? 0 : 1;
  int ok = print_hex_block(bio, bytes + skip, len - skip, n);
  mem_free(bytes);
  return ok;
}

struct Field {
  const char *label;
  const BigNum *value;
};

// N is deduced from the array, while count selects a leading part of it. The first field that
// fails ends the dump.
template <size_t N>
int print_fields(Bio *bio, const Field (&fields)[N], size_t count, int n) {
  for (size_t i = 0; i < count && i < N; i++) {
    if (!print_bn_field(bio, fields[i].label, fields[i].value, n)) return 0;
  }
  return 1;
}

// Queues the error and returns 0, so a printer can refuse a key in one statement.
int no_key(void) {
  OZM_PUT_ERROR(EVP, OZM_ERR_R_PASSED_NULL_PARAMETER);
  return 0;
}

int rsa_print_text(Bio *bio, const EVP_PKEY *pkey, int n, bool include_private) {
  const RsaKey *rsa = static_cast<const RsaKey *>(pkey->key);
  if (rsa == nullptr) return no_key();
  unsigned bits = rsa_get_n(rsa) == nullptr ? 0 : BN_num_bits(rsa_get_n(rsa));
  if (!indent(bio, n)) return 0;
  // A key without a private exponent that comes through the private entry point gets the public
  // header and labels. All eight rows are still passed on, and the null ones print nothing.
  bool private_form = include_private && rsa_get_d(rsa) != nullptr;
  int ok = private_form ? bio_format(bio, "Private-Key: (%u bit, %d primes)\n", bits, 2)
                        : bio_format(bio, "Public-Key: (%u bit)\n", bits);
  if (ok <= 0) return 0;
  const Field fields[] = {
      {private_form ? "modulus:" : "Modulus:", rsa_get_n(rsa)},
      {private_form ? "publicExponent:" : "Exponent:", rsa_get_e(rsa)},
      {"privateExponent:", rsa_get_d(rsa)},
      {"prime1:", rsa_get_p(rsa)},
      {"prime2:", rsa_get_q(rsa)},
      {"exponent1:", rsa_get_dmp1(rsa)},
      {"exponent2:", rsa_get_dmq1(rsa)},
      {"coefficient:", rsa_get_iqmp(rsa)},
  };
  // A count of 2 takes just the modulus and the public exponent, so those two rows must stay first
  // or a public dump would show private values.
  return print_fields(bio, fields, include_private ? 8 : 2, n);
}

int rsa_print_public(Bio *bio, const EVP_PKEY *pkey, int n) {
  return rsa_print_text(bio, pkey, n, false);
}

int rsa_print_private(Bio *bio, const EVP_PKEY *pkey, int n) {
  return rsa_print_text(bio, pkey, n, true);
}

int dsa_print_text(Bio *bio, const EVP_PKEY *pkey, int n, Kind kind) {
  const DsaKey *dsa = evp_pkey_peek_dsa(pkey);
  if (dsa == nullptr) return no_key();
  static const char *const kLabels[] = {"DSA-Parameters", "Public-Key", "Private-Key"};
  unsigned bits = dsa->p == nullptr ? 0 : BN_num_bits(dsa->p);
  if (!indent(bio, n) || bio_format(bio, "%s: (%u bit)\n", kLabels[kind], bits) <= 0) return 0;
  // All five rows are passed for each kind; a half that was not asked for is replaced by null,
  // which print_bn_field skips.
  const Field fields[] = {
      {"priv:", kind == kPrivate ? dsa->priv_key : nullptr},
      {"pub:", kind != kParameters ? dsa->pub_key : nullptr},
      {"P:", dsa->p},
      {"Q:", dsa->q},
      {"G:", dsa->g},
  };
  return print_fields(bio, fields, 5, n);
}

int dsa_print_public(Bio *bio, const EVP_PKEY *pkey, int n) {
  return dsa_print_text(bio, pkey, n, kPublic);
}

int dsa_print_private(Bio *bio, const EVP_PKEY *pkey, int n) {
  return dsa_print_text(bio, pkey, n, kPrivate);
}

int dsa_print_params(Bio *bio, const EVP_PKEY *pkey, int n) {
  return dsa_print_text(bio, pkey, n, kParameters);
}

int ec_print_text(Bio *bio, const EVP_PKEY *pkey, int n, Kind kind) {
  const EcKey *ec = static_cast<const EcKey *>(pkey->key);
  const EcGroup *group = ec == nullptr ? nullptr : ec_key_get_group(ec);
  // The group is required for each kind, since it names the curve in the header and encodes the
  // point. A missing private scalar or public point is merely left out.
  if (group == nullptr) return no_key();
  static const char *const kLabels[] = {"ECDSA-Parameters", "Public-Key", "Private-Key"};
  const char *curve = ec_curve_nid_to_name(ec_group_get_nid(group));
  if (!indent(bio, n) || bio_format(bio, "%s: (%s)\n", kLabels[kind],
                                    curve == nullptr ? "unknown curve" : curve) <= 0) {
    return 0;
  }
  if (kind == kPrivate && !print_bn_field(bio, "priv:", ec_key_get_private(ec), n)) return 0;
  const EcPoint *pub = ec_key_get_public(ec);
  if (kind == kParameters || pub == nullptr) return 1;
  uint8_t *octets = nullptr;
  // The point is written in the key's own conversion form. The callee allocates octets and this
  // function frees it whether or not printing worked; a length of 0 makes the result 0.
  size_t len = ec_point_to_octets_alloc(group, pub, ec_key_get_conv_form(ec), &octets);
  int ok = len != 0 && indent(bio, n) && bio_format(bio, "pub:") > 0 &&
           print_hex_block(bio, octets, len, n);
  mem_free(octets);
  return ok;
}

int ec_print_public(Bio *bio, const EVP_PKEY *pkey, int n) {
  return ec_print_text(bio, pkey, n, kPublic);
}

int ec_print_private(Bio *bio, const EVP_PKEY *pkey, int n) {
  return ec_print_text(bio, pkey, n, kPrivate);
}

int ec_print_params(Bio *bio, const EVP_PKEY *pkey, int n) {
  return ec_print_text(bio, pkey, n, kParameters);
}

// A key without the half asked for is refused like a missing one: there is
// nothing to dump.
int pqdsa_print_text(Bio *bio, const EVP_PKEY *pkey, int n, Kind kind) {
  const PqdsaKey *key = static_cast<const PqdsaKey *>(pkey->key);
  if (key == nullptr || key->params == nullptr) return no_key();
  const uint8_t *bytes = kind == kPrivate ? key->private_key : key->public_key;
  // The length comes from the parameter set, so the key's array must hold at least that many
  // bytes. The header shows the size of the encoded key: 1952 bytes print as 15616 bit.
  size_t len = kind == kPrivate ? key->params->private_key_len : key->params->public_key_len;
  if (bytes == nullptr) return no_key();
  if (!indent(bio, n) ||
      bio_format(bio, "%s: (%d bit)\n", kind == kPrivate ? "Private-Key" : "Public-Key",
                 static_cast<int>(8 * len)) <= 0) {
    return 0;
  }
  return print_hex_block(bio, bytes, len, n);
}

int pqdsa_print_public(Bio *bio, const EVP_PKEY *pkey, int n) {
  return pqdsa_print_text(bio, pkey, n, kPublic);
}

int pqdsa_print_private(Bio *bio, const EVP_PKEY *pkey, int n) {
  return pqdsa_print_text(bio, pkey, n, kPrivate);
}

using Printer = int (*)(Bio *, const EVP_PKEY *, int);

// A null slot marks a dump that the key type does not offer.
struct KeyPrintRow {
  int type;
  Printer pub;
  Printer priv;
  Printer params;
};

const KeyPrintRow kPrinters[] = {
    {PKEY_TYPE_RSA, rsa_print_public, rsa_print_private, nullptr},
    {PKEY_TYPE_DSA, dsa_print_public, dsa_print_private, dsa_print_params},
    {PKEY_TYPE_EC, ec_print_public, ec_print_private, ec_print_params},
    {PKEY_TYPE_PQDSA, pqdsa_print_public, pqdsa_print_private, nullptr},
};

// The pointer to member picks the column, so one loop serves all three dumps. A null key is an
// error, whereas an unlisted type or a null slot ends in the unsupported line and returns 1.
int print_with(Bio *bio, const EVP_PKEY *pkey, int n, Printer KeyPrintRow::*slot,
               const char *kind) {
  if (pkey == nullptr) return no_key();
  for (const KeyPrintRow &row : kPrinters) {
    if (row.type == pkey->type && row.*slot != nullptr) return (row.*slot)(bio, pkey, n);
  }
  return print_unsupported(bio, n, kind);
}

}  // namespace

int evp_pkey_print_public(Bio *bio, const EVP_PKEY *pkey, int indent, const void *) {
  return print_with(bio, pkey, indent, &KeyPrintRow::pub, "Public Key");
}

int evp_pkey_print_private(Bio *bio, const EVP_PKEY *pkey, int indent, const void *) {
  return print_with(bio, pkey, indent, &KeyPrintRow::priv, "Private Key");
}

int evp_pkey_print_params(Bio *bio, const EVP_PKEY *pkey, int indent, const void *) {
  return print_with(bio, pkey, indent, &KeyPrintRow::params, "Parameters");
}

// The envelope lives only for this call and is released on both paths. The private form is used
// throughout, so a key without priv_key keeps the "Private-Key" header and loses only the "priv:"
// row.
int dsa_print(Bio *bio, const DsaKey *dsa, int indent) {
  EVP_PKEY *pkey = evp_pkey_create();
  if (pkey == nullptr || !evp_pkey_share_dsa(pkey, const_cast<DsaKey *>(dsa))) {
    evp_pkey_release(pkey);
    return 0;
  }
  int ok = evp_pkey_print_private(bio, pkey, indent, nullptr);
  evp_pkey_release(pkey);
  return ok;
}

int dsa_print_fp(FILE *stream, const DsaKey *dsa, int indent) {
  Bio *bio = bio_create(bio_stream_method());
  // With OZM_BIO_NOCLOSE the stream stays open and remains the caller's when the Bio is released.
  if (bio == nullptr || !bio_set_stream(bio, stream, OZM_BIO_NOCLOSE)) {
    bio_release(bio);
    OZM_PUT_ERROR(RSA, OZM_ERR_LIB_BUF);
    return 0;
  }
  int ok = dsa_print(bio, dsa, indent);
  bio_release(bio);
  return ok;
}

}  // namespace ozm_lc
