// Key managers: EC (P-256, P-384), X25519, Ed25519, RSA, RSASSA-PSS and
// X25519MLKEM768.
//
// Keys arrive as parameters: from the base provider's decoders (EC group and
// point, RSA modulus and exponent, raw Ed25519 and X25519 keys, and the
// private components of a server's key), from libssl's encoded key shares,
// or from generation. A private key is re-encoded as the DER that the safe
// interface's signing keys load; generated keys are the safe interface's
// ephemeral keys and serve key agreement only.
#include <cstring>
#include <new>

#include "asym.h"

namespace ozm_lc_rs::provider {
namespace {

using VoidFn = void (*)();

// True when any bit of what is selected, not all of them. Asking about KEYPAIR, which is the
// private and public bits together, therefore succeeds for a selection of just one half.
bool selects(int selection, int what) {
  return (selection & what) != 0;
}

// Makes a key with no key material. X25519 has only one curve, so it is set at once; an EC key
// gets its curve later from import or generation, and code that handles EC keys must allow for
// null until then.
Key* new_key(void* provctx, KeyKind kind) {
  auto* key = new (std::nothrow) Key;
  if (key == nullptr) return nullptr;
  key->provctx = static_cast<const ProviderContext*>(provctx);
  key->kind = kind;
  if (kind == KeyKind::X25519) key->curve = &X25519;
  return key;
}

template <KeyKind K>
void* km_new(void* provctx) {
  return new_key(provctx, K);
}

void km_free(void* keydata) {
  // Deleting null does nothing, so a null key is accepted.
  delete static_cast<Key*>(keydata);
}

// Public parts copied, private halves as further references on the same
// envelopes.
Key* copy_key(const Key& from, int selection) {
  auto* to = new (std::nothrow) Key;
  if (to == nullptr) return nullptr;
  to->provctx = from.provctx;
  to->kind = from.kind;
  to->curve = from.curve;
  // KEYPAIR matches on either half, so a copy asked for only the private half gets the public one
  // as well. km_match depends on that, since it compares public halves.
  if (selects(selection, OSSL_KEYMGMT_SELECT_KEYPAIR)) {
    to->pub = from.pub;
    to->n = from.n;
    to->e = from.e;
    to->rsa_public_der = from.rsa_public_der;
  }
  // What the key came with stays with every copy.
  to->pss = from.pss;
  // These are copied whatever the selection, as is the curve, so a copy of the parameters alone is
  // still a key on the same group with the same restrictions.
  to->explicit_curve = from.explicit_curve;
  if (selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY)) {
    if (from.agreement) to->agreement.emplace(clone_agreement(*from.agreement));
    if (from.hybrid) to->hybrid.emplace(clone_hybrid(*from.hybrid));
    if (from.ecdsa) {
      const auto& p = *from.ecdsa;
      // The pair is rebuilt from its parts: the algorithm, a clone of the key handle and a fresh
      // copy of the public bytes. The RSA and Ed25519 branches do the same with their own parts.
      to->ecdsa.emplace(p.algorithm(), p.key().clone(),
                        std::vector<std::uint8_t>(p.public_key().begin(), p.public_key().end()));
    }
    if (from.rsa) {
      const auto& p = *from.rsa;
      to->rsa.emplace(p.key().clone(),
                      std::vector<std::uint8_t>(p.public_key().begin(), p.public_key().end()));
    }
    if (from.ed25519) {
      std::array<std::uint8_t, 32> raw{};
      // The pair's constructor takes a fixed array of 32 bytes, so the public key is copied into
      // one first.
      std::memcpy(raw.data(), from.ed25519->public_key().data(), raw.size());
      to->ed25519.emplace(from.ed25519->key().clone(), raw);
    }
  }
  return to;
}

void* km_dup(const void* keydata, int selection) {
  return copy_key(*static_cast<const Key*>(keydata), selection);
}

// Each selected part must be present, so the answers are joined with "and". A selection that names
// none of the tested parts gives 1 for any key that is not null.
int km_has(const void* keydata, int selection) {
  const auto* key = static_cast<const Key*>(keydata);
  if (key == nullptr) return 0;
  bool ok = true;
  if (selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) ok = ok && key->has_public();
  if (selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY)) ok = ok && key->has_private();
  // Only EC keys can lack their group, so for other kinds this selection adds no condition.
  if (selects(selection, OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS) && key->kind == KeyKind::Ec)
    ok = ok && key->curve != nullptr;
  return ok ? 1 : 0;
}

int km_match(const void* a, const void* b, int selection) {
  const auto* k1 = static_cast<const Key*>(a);
  const auto* k2 = static_cast<const Key*>(b);
  // RSA and RSA-PSS are separate kinds, so two such keys never match, even with the same modulus
  // and exponent.
  if (k1->kind != k2->kind) return 0;
  // Curves are compared by address, which works because each curve is one shared object. With
  // parameters alone selected, this is the whole comparison.
  if (k1->kind == KeyKind::Ec && selects(selection, OSSL_KEYMGMT_SELECT_ALL_PARAMETERS) &&
      k1->curve != k2->curve)
    return 0;
  if (selects(selection, OSSL_KEYMGMT_SELECT_KEYPAIR)) {
    // The public halves decide for private keys too: every key held here
    // carries its public half.
    if (k1->is_rsa()) return k1->n == k2->n && k1->e == k2->e ? 1 : 0;
    if (k1->curve != k2->curve) return 0;
    // Empty public halves do not count as equal: two EC keys that hold only the same group fail
    // here when the key pair is selected, though they match on parameters.
    return !k1->pub.empty() && k1->pub == k2->pub ? 1 : 0;
  }
  return 1;
}

int km_validate(const void* keydata, int selection, int) {
  const auto* key = static_cast<const Key*>(keydata);
  // Presence is checked first, so the public-key checks below run only on a key that reports the
  // selected parts.
  if (!km_has(keydata, selection)) return 0;
  // For a private half or parameters alone, presence is all that is checked.
  if (!selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) return 1;
  switch (key->kind) {
    case KeyKind::Ec:
    case KeyKind::X25519:
      // Parsing the bytes as a peer key on the curve is the check. The curve is dereferenced, and
      // the paths that fill the public bytes of an EC key set its curve first.
      return peer_public_key_parse(*key->curve, key->pub) ? 1 : 0;
    case KeyKind::X25519MlKem768: {
      if (key->pub.size() != X25519MLKEM768_CLIENT_SHARE_LEN) return 0;
      std::span<const std::uint8_t> share(key->pub);
      // The share is the ML-KEM-768 encapsulation key followed by the X25519 key: bytes 0 to 1183,
      // then the remaining 32. The length test above must come first, because first and subspan
      // need that many bytes.
      return kem_encapsulation_key_from_bytes(ML_KEM_768, share.first(1184)) &&
                     peer_public_key_parse(X25519, share.subspan(1184))
                 ? 1
                 : 0;
    }
    case KeyKind::Ed25519:
      // Only the length is tested here; the bytes are not decoded as a curve point.
      return key->pub.size() == 32 ? 1 : 0;
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      // A cheap shape test, not a proof of a sound modulus. The last byte is the lowest one, so
      // its bottom bit shows whether the modulus is odd, as a product of odd primes must be.
      return !key->n.empty() && (key->n.back() & 1) != 0 && !key->e.empty() ? 1 : 0;
  }
  return 0;
}

// ---- import ----

bool import_ec(Key* key, int selection, const OSSL_PARAM params[]) {
  std::string_view group;
  // The group may be left out when the key already has a curve. A name that is given but not known
  // fails and leaves the curve null.
  if (param_get_utf8(param_find(params, OSSL_PKEY_PARAM_GROUP_NAME), &group)) {
    key->curve = curve_by_name(group);
    if (key->curve == nullptr) {
      raise_error(key->provctx, kReasonUnsupported, "EC group %.*s", static_cast<int>(group.size()),
                  group.data());
      return false;
    }
  }
  if (key->curve == nullptr) {
    raise_error(key->provctx, kReasonUnsupported, "EC keys need a named group");
    return false;
  }
  // Kept so that certificate checks can refuse such keys.
  int explicit_params = 0;
  std::string_view encoding;
  // Either sign is enough: a nonzero flag from a decoder, or an encoding named as explicit. The
  // mark is only set here, never cleared, and follows the key into its copies and into
  // km_get_params.
  if ((param_get_int(param_find(params, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS),
                     &explicit_params) &&
       explicit_params != 0) ||
      (param_get_utf8(param_find(params, OSSL_PKEY_PARAM_EC_ENCODING), &encoding) &&
       encoding == OSSL_PKEY_EC_ENCODING_EXPLICIT))
    key->explicit_curve = true;
  std::span<const std::uint8_t> point;
  // The point is stored without being parsed; km_validate does that.
  if (selects(selection, OSSL_KEYMGMT_SELECT_KEYPAIR) &&
      param_get_octets(param_find(params, OSSL_PKEY_PARAM_PUB_KEY), &point))
    key->pub.assign(point.begin(), point.end());
  const OSSL_PARAM* priv = param_find(params, OSSL_PKEY_PARAM_PRIV_KEY);
  if (selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && priv != nullptr) {
    std::vector<std::uint8_t> scalar;
    if (!param_get_bignum(priv, &scalar)) return false;
    // The scalar is re-encoded together with whatever public point was stored above, which may be
    // empty. The plain scalar is wiped straight after, before the load can fail and return.
    SecretBytes sec1 = der::ec_private_key(*key->curve, scalar, key->pub);
    wipe(scalar);
    auto pair = ecdsa_pair_from_private_key_der(ecdsa_signing_for(*key->curve), sec1.span());
    if (!pair) {
      raise_error(key->provctx, kReasonInvalidArgument, "EC private key: %s",
                  std::string(pair.error().text()).c_str());
      return false;
    }
    // The public half now comes from the loaded pair, replacing any that was passed. A key
    // imported with only its scalar thus still has the public half that km_match compares.
    key->pub.assign(pair->public_key().begin(), pair->public_key().end());
    key->ecdsa.emplace(std::move(pair).value());
  }
  return true;
}

// Serves X25519 and Ed25519, whose public keys and private seeds are plain strings of 32 bytes
// rather than numbers. X25519 takes only the public half.
bool import_raw(Key* key, int selection, const OSSL_PARAM params[]) {
  std::span<const std::uint8_t> raw;
  if (selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY) &&
      param_get_octets(param_find(params, OSSL_PKEY_PARAM_PUB_KEY), &raw)) {
    if (raw.size() != 32) return false;
    key->pub.assign(raw.begin(), raw.end());
  }
  const OSSL_PARAM* priv = param_find(params, OSSL_PKEY_PARAM_PRIV_KEY);
  // A missing private parameter is not an error, even when the private half was selected: the key
  // is then simply public.
  if (!selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY) || priv == nullptr) return true;
  if (key->kind != KeyKind::Ed25519) {
    // The safe interface loads no X25519 private key: its keys are made
    // for one exchange.
    raise_error(key->provctx, kReasonUnsupported, "X25519 private keys are not imported");
    return false;
  }
  if (!param_get_octets(priv, &raw) || raw.size() != 32) return false;
  // The signing key loads from PKCS#8, so the raw bytes are wrapped in that form first.
  SecretBytes pkcs8 = der::ed25519_private_key(raw);
  auto pair = ed25519_pair_from_pkcs8(pkcs8.span());
  if (!pair) {
    raise_error(key->provctx, kReasonInvalidArgument, "Ed25519 private key: %s",
                std::string(pair.error().text()).c_str());
    return false;
  }
  // As with EC, the pair's own public key replaces any that was passed in.
  key->pub.assign(pair->public_key().begin(), pair->public_key().end());
  key->ed25519.emplace(std::move(pair).value());
  return true;
}

// A restricted RSASSA-PSS key names its digest, its MGF1 digest and its
// shortest salt; an unrestricted one names none of them.
bool import_pss_restriction(Key* key, const OSSL_PARAM params[]) {
  const OSSL_PARAM* digest = param_find(params, OSSL_PKEY_PARAM_RSA_DIGEST);
  const OSSL_PARAM* mgf1 = param_find(params, OSSL_PKEY_PARAM_RSA_MGF1_DIGEST);
  const OSSL_PARAM* salt = param_find(params, OSSL_PKEY_PARAM_RSA_PSS_SALTLEN);
  // With none of the three present, the key's restriction stays unset, which is different from a
  // restriction made of default values.
  if (digest == nullptr && mgf1 == nullptr && salt == nullptr) return true;
  // Built in a local and stored only at the end, so a malformed parameter leaves the key without a
  // half-filled restriction. A field whose parameter is missing keeps the default of its type.
  Key::PssRestriction r;
  std::string_view name;
  if (digest != nullptr) {
    if (!param_get_utf8(digest, &name)) return false;
    r.digest = signature_digest(name);
  }
  // MGF1 over the key's digest unless it names another.
  r.mgf1 = r.digest;
  if (mgf1 != nullptr) {
    if (!param_get_utf8(mgf1, &name)) return false;
    r.mgf1 = signature_digest(name);
  }
  if (salt != nullptr) {
    int len = 0;
    // A negative length must be refused before the cast, which would turn -1 into the largest
    // size_t and so into a minimum that no salt could reach.
    if (!param_get_int(salt, &len) || len < 0) return false;
    r.min_salt = static_cast<std::size_t>(len);
  }
  key->pss = r;
  return true;
}

bool import_rsa(Key* key, int selection, const OSSL_PARAM params[]) {
  // Comes before the key-pair test because the restriction is a parameter of the key: an import of
  // parameters alone must still read it.
  if (key->kind == KeyKind::RsaPss && !import_pss_restriction(key, params)) return false;
  if (!selects(selection, OSSL_KEYMGMT_SELECT_KEYPAIR)) return true;
  // Both numbers are needed and neither may be empty, since the public encoding below is built
  // from them.
  if (!param_get_bignum(param_find(params, OSSL_PKEY_PARAM_RSA_N), &key->n) ||
      !param_get_bignum(param_find(params, OSSL_PKEY_PARAM_RSA_E), &key->e) || key->n.empty() ||
      key->e.empty())
    return false;
  key->rsa_public_der = der::rsa_public_key(key->n, key->e);
  // Without a private exponent the import ends here as a public key, even if the private half was
  // selected.
  if (!selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY) ||
      param_find(params, OSSL_PKEY_PARAM_RSA_D) == nullptr)
    return true;
  // The order matters: after modulus and exponent, these fill the remaining slots of the private
  // key structure in PKCS#1 order: d, p, q, d mod p-1, d mod q-1 and the inverse of q mod p.
  static const char* const kPrivate[] = {
      OSSL_PKEY_PARAM_RSA_D,         OSSL_PKEY_PARAM_RSA_FACTOR1,
      OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
      OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1,
  };
  std::vector<std::uint8_t> values[6];
  bool ok = true;
  // Stops at the first value that cannot be read, leaving the later ones empty; ok then keeps the
  // encoder from running on them.
  for (int i = 0; i < 6 && ok; ++i)
    ok = param_get_bignum(param_find(params, kPrivate[i]), &values[i]);
  // Views, not copies: the vectors they point to must stay unwiped until the encoding below is
  // done.
  std::span<const std::uint8_t> parts[8] = {key->n,    key->e,    values[0], values[1],
                                            values[2], values[3], values[4], values[5]};
  SecretBytes pkcs1 = ok ? der::rsa_private_key(parts) : SecretBytes();
  // Runs on success and failure alike, before either return, so private values read before a
  // failed one are cleared too.
  for (auto& v : values) wipe(v);
  if (!ok) {
    raise_error(key->provctx, kReasonUnsupported,
                "RSA private keys need two primes and the CRT values");
    return false;
  }
  auto pair = rsa_pair_from_pkcs1(pkcs1.span());
  if (!pair) {
    raise_error(key->provctx, kReasonInvalidArgument, "RSA private key: %s",
                std::string(pair.error().text()).c_str());
    return false;
  }
  key->rsa.emplace(std::move(pair).value());
  return true;
}

// Only a public share can be imported. The private half of a hybrid key comes from generation, so
// a selection without the public half changes nothing and succeeds.
bool import_hybrid(Key* key, int selection, const OSSL_PARAM params[]) {
  std::span<const std::uint8_t> share;
  if (!selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) return true;
  const OSSL_PARAM* p = param_find(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  // The encoded form wins when both names are present. The plain name is the one km_export writes,
  // so an exported hybrid key can be imported again.
  if (p == nullptr) p = param_find(params, OSSL_PKEY_PARAM_PUB_KEY);
  if (p == nullptr) return true;
  // Must have the exact client share length. The two parts inside it are parsed only by
  // km_validate.
  if (!param_get_octets(p, &share) || share.size() != X25519MLKEM768_CLIENT_SHARE_LEN) return false;
  key->pub.assign(share.begin(), share.end());
  return true;
}

// Sends the parameters to the importer for the key's kind. A failed import can leave the key
// partly filled, for instance with a curve or public half but no private one, so the caller should
// discard it.
int km_import(void* keydata, int selection, const OSSL_PARAM params[]) {
  auto* key = static_cast<Key*>(keydata);
  if (key == nullptr) return 0;
  switch (key->kind) {
    case KeyKind::Ec:
      return import_ec(key, selection, params) ? 1 : 0;
    case KeyKind::X25519:
    case KeyKind::Ed25519:
      return import_raw(key, selection, params) ? 1 : 0;
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      return import_rsa(key, selection, params) ? 1 : 0;
    case KeyKind::X25519MlKem768:
      return import_hybrid(key, selection, params) ? 1 : 0;
  }
  return 0;
}

// Describes a parameter by name and type alone. There is no data behind it, so these entries fit
// only the tables that tell libcrypto what may be passed.
#define OZM_PARAM(key, type) \
  { key, type, nullptr, 0, 0 }
// The entry with a null key that ends a list. The static tables use it, and km_export assigns it
// after its last parameter.
#define OZM_END \
  { nullptr, 0, nullptr, 0, 0 }

// The private key is an unsigned integer here, matching the bignum read in import_ec, while the
// raw kinds below pass theirs as octets.
const OSSL_PARAM kEcTypes[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_GROUP_NAME, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, OSSL_PARAM_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_PUB_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_PRIV_KEY, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_END,
};
// Shared by X25519 and Ed25519, although import_raw refuses the private entry for X25519.
const OSSL_PARAM kRawTypes[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_PUB_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_PRIV_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_END,
};
// Serves both RSA kinds. The last three entries are read only for RSA-PSS keys.
const OSSL_PARAM kRsaTypes[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_N, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_E, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_D, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_DIGEST, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_MGF1_DIGEST, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, OSSL_PARAM_INTEGER),
    OZM_END,
};
// Two names for the same share; import_hybrid looks for them in this order.
const OSSL_PARAM kHybridTypes[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_PUB_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_END,
};

// Chosen by the template argument because libcrypto asks for the types without a key at hand. The
// selection argument is ignored, so the table is the same for each selection.
template <KeyKind K>
const OSSL_PARAM* km_import_types(int) {
  switch (K) {
    case KeyKind::Ec:
      return kEcTypes;
    case KeyKind::X25519:
    case KeyKind::Ed25519:
      return kRawTypes;
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      return kRsaTypes;
    case KeyKind::X25519MlKem768:
      return kHybridTypes;
  }
  return kRawTypes;
}

// ---- export: public halves only ----

int km_export(void* keydata, int selection, OSSL_CALLBACK* cb, void* cbarg) {
  const auto* key = static_cast<const Key*>(keydata);
  if (key == nullptr) return 0;
  // Private halves stay inside the safe interface.
  if (selects(selection, OSSL_KEYMGMT_SELECT_PRIVATE_KEY) &&
      !selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY))
    return 0;
  // Declared out here because the parameters point into them: they must live until the callback
  // has returned, not just to the end of the RSA branch.
  std::vector<std::uint8_t> n_le, e_le;
  // Three slots are the most that get used: group, point and end for EC, or modulus, exponent and
  // end for RSA. Another exported parameter means counting again.
  OSSL_PARAM params[4];
  int count = 0;
  const char* group = nullptr;
  if (key->kind == KeyKind::Ec && key->curve != nullptr &&
      selects(selection, OSSL_KEYMGMT_SELECT_ALL_PARAMETERS | OSSL_KEYMGMT_SELECT_KEYPAIR)) {
    // The parameter borrows the name rather than copying it, so curve_name must return a string
    // that lasts through the callback.
    group = curve_name(*key->curve);
    params[count++] = {OSSL_PKEY_PARAM_GROUP_NAME, OSSL_PARAM_UTF8_STRING, const_cast<char*>(group),
                       std::strlen(group), 0};
  }
  if (selects(selection, OSSL_KEYMGMT_SELECT_PUBLIC_KEY)) {
    if (key->is_rsa()) {
      n_le.resize(key->n.size());
      e_le.resize(key->e.size());
      OSSL_PARAM n{OSSL_PKEY_PARAM_RSA_N, OSSL_PARAM_UNSIGNED_INTEGER, n_le.data(), n_le.size(), 0};
      OSSL_PARAM e{OSSL_PKEY_PARAM_RSA_E, OSSL_PARAM_UNSIGNED_INTEGER, e_le.data(), e_le.size(), 0};
      // The stored numbers go through param_set_bignum because an integer parameter is in the
      // machine's byte order, not that of the stored vectors.
      if (!param_set_bignum(&n, key->n) || !param_set_bignum(&e, key->e)) return 0;
      params[count++] = n;
      params[count++] = e;
    } else if (!key->pub.empty()) {
      params[count++] = {OSSL_PKEY_PARAM_PUB_KEY, OSSL_PARAM_OCTET_STRING,
                         const_cast<std::uint8_t*>(key->pub.data()), key->pub.size(), 0};
    }
  }
  params[count] = OZM_END;
  return cb(params, cbarg);
}

// ---- parameters ----

std::size_t max_size(const Key& key) {
  switch (key.kind) {
    case KeyKind::Ec:
      // A DER ECDSA-Sig-Value of two field-sized integers.
      return key.curve == &ECDH_P384 ? 104 : 72;
    case KeyKind::X25519:
      return 32;
    case KeyKind::Ed25519:
      return 64;
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      // Rounds the modulus up to whole bytes: 2048 bits give 256, and so do 2047.
      return (der::bit_length(key.n) + 7) / 8;
    case KeyKind::X25519MlKem768:
      return X25519MLKEM768_SECRET_LEN;
  }
  return 0;
}

// Any EC key that is not on P-384 counts as P-256, the only other curve offered, and that includes
// a key with no curve yet.
unsigned security_bits(const Key& key) {
  switch (key.kind) {
    case KeyKind::Ec:
      return key.curve == &ECDH_P384 ? 192 : 128;
    case KeyKind::X25519:
    case KeyKind::Ed25519:
      return 128;
    case KeyKind::X25519MlKem768:
      return 192;
    case KeyKind::Rsa:
    case KeyKind::RsaPss: {
      // The usual equivalences of modulus sizes and symmetric strengths.
      std::size_t bits = der::bit_length(key.n);
      // Tested from the largest down, so the first match is the strongest level reached: 4096 bits
      // give 128, and 3071 give 112.
      if (bits >= 15360) return 256;
      if (bits >= 7680) return 192;
      if (bits >= 3072) return 128;
      if (bits >= 2048) return 112;
      if (bits >= 1024) return 80;
      return 0;
    }
  }
  return 0;
}

// Fills in what the caller asked for. A parameter that was not asked for, or does not fit the
// key's kind, is passed over without error; one that fits but cannot be written fails the call.
int km_get_params(void* keydata, OSSL_PARAM params[]) {
  const auto* key = static_cast<const Key*>(keydata);
  if (key == nullptr) return 0;
  OSSL_PARAM* p;
  if ((p = param_find(params, OSSL_PKEY_PARAM_BITS)) &&
      !param_set_int(p, static_cast<int>(key->bits())))
    return 0;
  if ((p = param_find(params, OSSL_PKEY_PARAM_SECURITY_BITS)) &&
      !param_set_int(p, static_cast<int>(security_bits(*key))))
    return 0;
  if ((p = param_find(params, OSSL_PKEY_PARAM_MAX_SIZE)) &&
      !param_set_int(p, static_cast<int>(max_size(*key))))
    return 0;
  // The mandatory and default digests exclude each other: Ed25519 answers only the first, RSA and
  // EC only the second. The key-exchange kinds answer neither.
  if (key->kind == KeyKind::Ed25519) {
    if ((p = param_find(params, OSSL_PKEY_PARAM_MANDATORY_DIGEST)) && !param_set_utf8(p, ""))
      return 0;
  } else if (key->is_rsa() || key->kind == KeyKind::Ec) {
    if ((p = param_find(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) && !param_set_utf8(p, "SHA256"))
      return 0;
  }
  // An EC key without a group answers none of the group questions, since curve_name needs a curve.
  if (key->kind == KeyKind::Ec && key->curve != nullptr) {
    if ((p = param_find(params, OSSL_PKEY_PARAM_GROUP_NAME)) &&
        !param_set_utf8(p, curve_name(*key->curve)))
      return 0;
    if ((p = param_find(params, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT)) &&
        !param_set_utf8(p, "uncompressed"))
      return 0;
    if ((p = param_find(params, OSSL_PKEY_PARAM_EC_ENCODING)) && !param_set_utf8(p, "named_curve"))
      return 0;
    // Certificate checks refuse keys that came with explicit curve
    // parameters, even where those name a known curve.
    if ((p = param_find(params, OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS)) &&
        !param_set_int(p, key->explicit_curve ? 1 : 0))
      return 0;
  }
  if (key->is_rsa()) {
    // RSA keys answer with their two numbers; the other kinds answer with the public bytes, the
    // same ones under both names.
    if ((p = param_find(params, OSSL_PKEY_PARAM_RSA_N)) && !param_set_bignum(p, key->n)) return 0;
    if ((p = param_find(params, OSSL_PKEY_PARAM_RSA_E)) && !param_set_bignum(p, key->e)) return 0;
  } else if (!key->pub.empty()) {
    if ((p = param_find(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY)) &&
        !param_set_octets(p, key->pub))
      return 0;
    if ((p = param_find(params, OSSL_PKEY_PARAM_PUB_KEY)) && !param_set_octets(p, key->pub))
      return 0;
  }
  return 1;
}

// One table for all the kinds, so it lists more than any single key answers; km_get_params sorts
// them by kind.
const OSSL_PARAM kGettable[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_BITS, OSSL_PARAM_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_SECURITY_BITS, OSSL_PARAM_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_MAX_SIZE, OSSL_PARAM_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_DEFAULT_DIGEST, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_MANDATORY_DIGEST, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_GROUP_NAME, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_EC_ENCODING, OSSL_PARAM_UTF8_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_EC_DECODED_FROM_EXPLICIT_PARAMS, OSSL_PARAM_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_PUB_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_N, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_PARAM(OSSL_PKEY_PARAM_RSA_E, OSSL_PARAM_UNSIGNED_INTEGER),
    OZM_END,
};

const OSSL_PARAM* km_gettable_params(void*) {
  return kGettable;
}

// The peer's key share, on a key that holds only its group.
int km_set_params(void* keydata, const OSSL_PARAM params[]) {
  auto* key = static_cast<Key*>(keydata);
  const OSSL_PARAM* p = param_find(params, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY);
  if (p == nullptr) return 1;
  std::span<const std::uint8_t> share;
  // A key that has a private half is refused, because replacing its public bytes would leave the
  // two halves of different pairs.
  if (!param_get_octets(p, &share) || key->has_private()) return 0;
  std::size_t expected = 0;
  switch (key->kind) {
    case KeyKind::Ec:
      // The expected length comes from the curve, so the group must be set before the share.
      if (key->curve == nullptr) return 0;
      expected = key->curve->public_key_len;
      break;
    case KeyKind::X25519:
      expected = 32;
      break;
    case KeyKind::X25519MlKem768:
      expected = X25519MLKEM768_CLIENT_SHARE_LEN;
      break;
    // Ed25519 and RSA keys take part in no key exchange and so have no share to set.
    default:
      return 0;
  }
  // Only the length is checked here; whether the bytes are a valid key is for km_validate.
  if (share.size() != expected) {
    raise_error(key->provctx, kReasonInvalidArgument, "a key share of %zu bytes, not %zu",
                share.size(), expected);
    return 0;
  }
  key->pub.assign(share.begin(), share.end());
  return 1;
}

const OSSL_PARAM kSettable[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, OSSL_PARAM_OCTET_STRING),
    OZM_END,
};

const OSSL_PARAM* km_settable_params(void*) {
  return kSettable;
}

// ---- generation ----

struct GenCtx {
  const ProviderContext* provctx;
  KeyKind kind;
  // Decides in km_gen whether a key pair is made or only an empty key with its group.
  int selection;
  // Null means that no usable group is chosen, and km_gen refuses to run. For the hybrid it is
  // only such a marker, never copied to the key.
  const AgreementAlgorithm* curve;
};

template <KeyKind K>
void* km_gen_init(void* provctx, int selection, const OSSL_PARAM params[]);

int km_gen_set_params(void* genctx, const OSSL_PARAM params[]) {
  auto* gen = static_cast<GenCtx*>(genctx);
  std::string_view name;
  const OSSL_PARAM* p = param_find(params, OSSL_PKEY_PARAM_GROUP_NAME);
  // No group named is fine: X25519 and the hybrid have theirs already, and an EC group may still
  // come from a later call or a template.
  if (p == nullptr) return 1;
  if (!param_get_utf8(p, &name)) return 0;
  switch (gen->kind) {
    case KeyKind::Ec:
      // Null for an unknown name, which the shared test below turns into an error. The two other
      // cases set null themselves to reach the same error.
      gen->curve = curve_by_name(name);
      break;
    case KeyKind::X25519:
      if (!name_equals(name, "X25519")) gen->curve = nullptr;
      break;
    case KeyKind::X25519MlKem768:
      if (!name_equals(name, "X25519MLKEM768")) gen->curve = nullptr;
      break;
    default:
      return 0;
  }
  if (gen->curve == nullptr) {
    raise_error(gen->provctx, kReasonUnsupported, "group %.*s", static_cast<int>(name.size()),
                name.data());
    return 0;
  }
  return 1;
}

template <KeyKind K>
void* km_gen_init(void* provctx, int selection, const OSSL_PARAM params[]) {
  // EC starts without a group because it has two to choose from. The values follow the order of
  // the fields in GenCtx, so reordering those means changing this line.
  auto* gen = new (std::nothrow) GenCtx{static_cast<const ProviderContext*>(provctx), K, selection,
                                        K == KeyKind::Ec ? nullptr : &X25519};
  // If the first parameters are refused, the context is freed here, since the caller gets null and
  // has nothing to clean up.
  if (gen != nullptr && !km_gen_set_params(gen, params)) {
    delete gen;
    return nullptr;
  }
  return gen;
}

// Takes the group from an existing key, such as the peer's, and none of its key material. The
// kinds must be equal; beyond that only EC has anything to take over.
int km_gen_set_template(void* genctx, void* templ) {
  auto* gen = static_cast<GenCtx*>(genctx);
  const auto* key = static_cast<const Key*>(templ);
  if (key == nullptr || key->kind != gen->kind) return 0;
  if (gen->kind == KeyKind::Ec) gen->curve = key->curve;
  return 1;
}

const OSSL_PARAM kGenSettable[] = {
    OZM_PARAM(OSSL_PKEY_PARAM_GROUP_NAME, OSSL_PARAM_UTF8_STRING),
    OZM_END,
};

const OSSL_PARAM* km_gen_settable_params(void*, void*) {
  return kGenSettable;
}

void* km_gen(void* genctx, OSSL_CALLBACK*, void*) {
  const auto* gen = static_cast<GenCtx*>(genctx);
  // Reached by an EC generation that was never given a group, or after a group name was refused.
  if (gen->curve == nullptr) {
    raise_error(gen->provctx, kReasonInvalidArgument, "no group to generate a key on");
    return nullptr;
  }
  Key* key = new_key(const_cast<ProviderContext*>(gen->provctx), gen->kind);
  if (key == nullptr) return nullptr;
  // The hybrid is not a key on one curve, so its curve is left as new_key made it.
  if (gen->kind != KeyKind::X25519MlKem768) key->curve = gen->curve;
  // Parameters alone: libssl's key for a peer's share.
  if (!selects(gen->selection, OSSL_KEYMGMT_SELECT_KEYPAIR)) return key;
  bool ok = false;
  if (gen->kind == KeyKind::X25519MlKem768) {
    auto keys = x25519mlkem768_client_start();
    if (keys) {
      // The share is copied before the next line moves the whole object away. The same order holds
      // below, where the public key is read from the private one before that is moved.
      key->pub = keys->share;
      key->hybrid.emplace(std::move(keys).value());
      ok = true;
    }
  } else {
    auto mine = ephemeral_key_generate(*gen->curve);
    if (mine) {
      auto pub = agreement_public_key(mine.value());
      if (pub) {
        key->pub.assign(pub->bytes().begin(), pub->bytes().end());
        key->agreement.emplace(std::move(mine).value());
        ok = true;
      }
    }
  }
  // The one exit for all the ways generation can fail. The key may already hold a curve, so it is
  // freed rather than returned half made.
  if (!ok) {
    raise_error(gen->provctx, kReasonOperationFailed, "key generation failed");
    delete key;
    return nullptr;
  }
  return key;
}

void km_gen_cleanup(void* genctx) {
  delete static_cast<GenCtx*>(genctx);
}

// ---- names of the operations a key type uses ----

template <KeyKind K>
const char* km_query_operation_name(int operation_id) {
  switch (K) {
    case KeyKind::Ec:
      // EC is the one kind with two operations, so it looks at the id: ECDH for key exchange,
      // ECDSA for anything else.
      return operation_id == OSSL_OP_KEYEXCH ? "ECDH" : "ECDSA";
    case KeyKind::X25519:
      return "X25519";
    case KeyKind::Ed25519:
      return "ED25519";
    case KeyKind::Rsa:
    case KeyKind::RsaPss:
      // Both RSA kinds name the same operation, so an RSA-PSS key is also served by the algorithm
      // called RSA.
      return "RSA";
    case KeyKind::X25519MlKem768:
      return "X25519MLKEM768";
  }
  return nullptr;
}

// The entries that both dispatch tables below share. There is no comma after the last one, so the
// user of the macro writes it. Only three entries depend on K: the constructor, the type lists and
// the operation name; the others find the kind in the key.
#define OZM_KEYMGMT_COMMON(K)                                                                    \
  {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<VoidFn>(km_new<K>)},                                  \
      {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<VoidFn>(km_free)},                               \
      {OSSL_FUNC_KEYMGMT_DUP, reinterpret_cast<VoidFn>(km_dup)},                                 \
      {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<VoidFn>(km_has)},                                 \
      {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<VoidFn>(km_match)},                             \
      {OSSL_FUNC_KEYMGMT_VALIDATE, reinterpret_cast<VoidFn>(km_validate)},                       \
      {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<VoidFn>(km_import)},                           \
      {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<VoidFn>(km_import_types<K>)},            \
      {OSSL_FUNC_KEYMGMT_EXPORT, reinterpret_cast<VoidFn>(km_export)},                           \
      {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, reinterpret_cast<VoidFn>(km_import_types<K>)},            \
      {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<VoidFn>(km_get_params)},                   \
      {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<VoidFn>(km_gettable_params)},         \
      {OSSL_FUNC_KEYMGMT_SET_PARAMS, reinterpret_cast<VoidFn>(km_set_params)},                   \
      {OSSL_FUNC_KEYMGMT_SETTABLE_PARAMS, reinterpret_cast<VoidFn>(km_settable_params)}, {       \
    OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<VoidFn>(km_query_operation_name<K>) \
  }

// Keys that are generated here (for key exchange).
template <KeyKind K>
const OSSL_DISPATCH kGeneratingFunctions[] = {
    OZM_KEYMGMT_COMMON(K),
    {OSSL_FUNC_KEYMGMT_GEN_INIT, reinterpret_cast<VoidFn>(km_gen_init<K>)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_TEMPLATE, reinterpret_cast<VoidFn>(km_gen_set_template)},
    {OSSL_FUNC_KEYMGMT_GEN_SET_PARAMS, reinterpret_cast<VoidFn>(km_gen_set_params)},
    {OSSL_FUNC_KEYMGMT_GEN_SETTABLE_PARAMS, reinterpret_cast<VoidFn>(km_gen_settable_params)},
    {OSSL_FUNC_KEYMGMT_GEN, reinterpret_cast<VoidFn>(km_gen)},
    {OSSL_FUNC_KEYMGMT_GEN_CLEANUP, reinterpret_cast<VoidFn>(km_gen_cleanup)},
    {0, nullptr},
};

// Keys that only arrive (certificates, configured server keys).
template <KeyKind K>
const OSSL_DISPATCH kImportedFunctions[] = {
    OZM_KEYMGMT_COMMON(K),
    {0, nullptr},
};

}  // namespace

// Names as libcrypto's object table knows them, so that libssl's lookups by
// short name, long name or OID all land here.
const OSSL_ALGORITHM kKeymgmtAlgorithms[] = {
    {"EC:id-ecPublicKey:1.2.840.10045.2.1", kProperties, kGeneratingFunctions<KeyKind::Ec>,
     "P-256 and P-384 keys"},
    {"X25519:1.3.101.110", kProperties, kGeneratingFunctions<KeyKind::X25519>, "X25519 keys"},
    {"ED25519:1.3.101.112", kProperties, kImportedFunctions<KeyKind::Ed25519>, "Ed25519 keys"},
    {"RSA:rsaEncryption:1.2.840.113549.1.1.1", kProperties, kImportedFunctions<KeyKind::Rsa>,
     "RSA keys"},
    // libssl keeps the rsa_pss signature schemes only where this exists.
    {"RSA-PSS:RSASSA-PSS:1.2.840.113549.1.1.10", kProperties, kImportedFunctions<KeyKind::RsaPss>,
     "RSA keys for PSS"},
    {"X25519MLKEM768", kProperties, kGeneratingFunctions<KeyKind::X25519MlKem768>,
     "the X25519 and ML-KEM-768 hybrid"},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace ozm_lc_rs::provider
