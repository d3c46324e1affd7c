#!/usr/bin/env python3
"""Writes the self-tests' known answers, crypto/fipsmodule/self_check/vectors.inc.

Run once from ozm-lc/, after scripts/setup has installed the test oracles:

    python3 tools/gen_selftest_vectors.py > crypto/fipsmodule/self_check/vectors.inc

Inputs (keys, messages, seeds) are SHAKE-256 of a fixed label, so a run
writes the same file every time. Expected values come from the oracles:
Python's cryptography package (AES, GCM, HKDF, the one-step and counter-mode
KDFs, RSA, ECDSA, ECDH, Ed25519), hashlib (digests, PBKDF2), hmac (the TLS
PRF's P_SHA256), pow (finite-field DH), and the test oracle's
@noble/post-quantum and @noble/curves (ML-KEM-512, ML-DSA-44, Ed25519ph).
The CTR-DRBG is SP 800-90A's AES-256 form without derivation function,
written out below over the package's AES. The RSA key is the committed test
key tests/data/rsa_2048_e65537.pem; the 2048-bit group with a 224-bit
subgroup was made once with
    openssl genpkey -genparam -algorithm DHX -pkeyopt dh_paramgen_type:2 \
      -pkeyopt dh_paramgen_prime_len:2048 -pkeyopt dh_paramgen_subprime_len:224 \
      -out tools/selftest_dh_2048_224.pem
"""
import hashlib
import hmac
import json
import os
import re
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, utils
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.concatkdf import ConcatKDFHash
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.kbkdf import KBKDFHMAC, CounterLocation, Mode

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def fixed(label, n):
    return hashlib.shake_256(b"ozm-lc self-test " + label.encode()).digest(n)


out = []


def emit(name, data):
    rows = [", ".join("0x%02x" % b for b in data[i:i + 12]) for i in range(0, len(data), 12)]
    out.append("static const uint8_t %s[%d] = {\n    %s};" % (name, len(data), ",\n    ".join(rows)))


def aes_ecb(key, block):
    e = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return e.update(block) + e.finalize()


# AES-128-CBC, AES-128-GCM.
aes_key = fixed("aes key", 16)
aes_iv = fixed("aes iv", 16)
cbc_plain = fixed("aes-cbc plaintext", 32)
enc = Cipher(algorithms.AES(aes_key), modes.CBC(aes_iv)).encryptor()
emit("kAesKey", aes_key)
emit("kAesIv", aes_iv)
emit("kAesCbcPlaintext", cbc_plain)
emit("kAesCbcCiphertext", enc.update(cbc_plain) + enc.finalize())
cbc_dec_cipher = fixed("aes-cbc ciphertext", 32)
dec = Cipher(algorithms.AES(aes_key), modes.CBC(aes_iv)).decryptor()
emit("kAesCbcDecryptCiphertext", cbc_dec_cipher)
emit("kAesCbcDecryptPlaintext", dec.update(cbc_dec_cipher) + dec.finalize())
gcm_plain = fixed("aes-gcm plaintext", 32)
emit("kAesGcmPlaintext", gcm_plain)
emit("kAesGcmSealed", AESGCM(aes_key).encrypt(bytes(12), gcm_plain, None))
gcm_open_plain = fixed("aes-gcm open plaintext", 32)
emit("kAesGcmOpenSealed", AESGCM(aes_key).encrypt(bytes(12), gcm_open_plain, None))
emit("kAesGcmOpenPlaintext", gcm_open_plain)

# Digests over one 16-byte input.
digest_in = fixed("digest input", 16)
emit("kDigestInput", digest_in)
emit("kSha1Digest", hashlib.sha1(digest_in).digest())
emit("kSha512Digest", hashlib.sha512(digest_in).digest())
emit("kSha3_256Digest", hashlib.sha3_256(digest_in).digest())
emit("kSha256Digest", hashlib.sha256(digest_in).digest())
emit("kHmacSha256Tag", hmac.new(digest_in, digest_in, "sha256").digest())

# HKDF-SHA-256.
hk_secret, hk_salt, hk_info = fixed("hkdf secret", 32), fixed("hkdf salt", 13), fixed("hkdf info", 10)
emit("kHkdfSecret", hk_secret)
emit("kHkdfSalt", hk_salt)
emit("kHkdfInfo", hk_info)
emit("kHkdfOutput", HKDF(hashes.SHA256(), 42, hk_salt, hk_info).derive(hk_secret))


# CTR-DRBG, AES-256 without derivation function (SP 800-90A 10.2.1).
class CtrDrbg:
    def __init__(self, entropy, personalization):
        self.key, self.v = bytes(32), bytes(16)
        self._update(xor_pad(entropy, personalization))

    def _update(self, data):
        temp = b""
        for _ in range(3):
            self.v = (int.from_bytes(self.v, "big") + 1).to_bytes(16, "big")
            temp += aes_ecb(self.key, self.v)
        temp = xor_pad(temp, data)
        self.key, self.v = temp[:32], temp[32:]

    def reseed(self, entropy, additional):
        self._update(xor_pad(entropy, additional))

    def generate(self, n, additional):
        if additional:
            self._update(additional)
        stream = b""
        while len(stream) < n:
            self.v = (int.from_bytes(self.v, "big") + 1).to_bytes(16, "big")
            stream += aes_ecb(self.key, self.v)
        self._update(additional)
        return stream[:n]


def xor_pad(a, b):
    b = b + bytes(len(a) - len(b))
    return bytes(x ^ y for x, y in zip(a, b))


drbg_entropy, drbg_pers = fixed("drbg entropy", 48), fixed("drbg personalization", 18)
drbg_ad, drbg_reseed = fixed("drbg additional input", 16), fixed("drbg reseed entropy", 48)
drbg = CtrDrbg(drbg_entropy, drbg_pers)
emit("kDrbgEntropy", drbg_entropy)
emit("kDrbgPersonalization", drbg_pers)
emit("kDrbgAdditional", drbg_ad)
emit("kDrbgReseedEntropy", drbg_reseed)
emit("kDrbgOutput", drbg.generate(64, drbg_ad))
drbg.reseed(drbg_reseed, drbg_ad)
emit("kDrbgReseedOutput", drbg.generate(64, drbg_ad))


# TLS 1.2 PRF with SHA-256 (RFC 5246 section 5).
def p_sha256(secret, seed, n):
    a, result = seed, b""
    while len(result) < n:
        a = hmac.new(secret, a, "sha256").digest()
        result += hmac.new(secret, a + seed, "sha256").digest()
    return result[:n]


tls_secret = fixed("tls-prf secret", 32)
tls_label = b"ozm test label\x00"  # 14 characters and the terminating zero
assert len(tls_label) == 15
tls_seed1, tls_seed2 = fixed("tls-prf seed 1", 16), fixed("tls-prf seed 2", 16)
emit("kTlsSecret", tls_secret)
emit("kTlsLabel", tls_label)
emit("kTlsSeed1", tls_seed1)
emit("kTlsSeed2", tls_seed2)
emit("kTlsOutput", p_sha256(tls_secret, tls_label + tls_seed1 + tls_seed2, 32))

# PBKDF2-HMAC-SHA-256, 2 iterations.
pb_password = fixed("pbkdf2 password", 18).hex()[:18].encode()
pb_salt = fixed("pbkdf2 salt", 36)
emit("kPbkdf2Password", pb_password)
emit("kPbkdf2Salt", pb_salt)
emit("kPbkdf2Output", hashlib.pbkdf2_hmac("sha256", pb_password, pb_salt, 2, 25))

# One-step KDF, digest form (SP 800-56C), and counter-mode KBKDF with
# HMAC-SHA-256 (SP 800-108) over a whole fixed input.
ss_secret, ss_info = fixed("sskdf secret", 51), fixed("sskdf info", 32)
emit("kSskdfSecret", ss_secret)
emit("kSskdfInfo", ss_info)
emit("kSskdfOutput", ConcatKDFHash(hashes.SHA256(), 256, ss_info).derive(ss_secret))
kb_secret, kb_info = fixed("kbkdf secret", 32), fixed("kbkdf info", 60)
emit("kKbkdfSecret", kb_secret)
emit("kKbkdfInfo", kb_info)
emit("kKbkdfOutput", KBKDFHMAC(hashes.SHA256(), Mode.CounterMode, 16, 4, None,
                               CounterLocation.BeforeFixed, None, None, kb_info).derive(kb_secret))

# RSA-2048 PKCS #1 v1.5 with SHA-256.
with open(os.path.join(ROOT, "tests/data/rsa_2048_e65537.pem"), "rb") as f:
    rsa_key = serialization.load_pem_private_key(f.read(), None)
rn = rsa_key.private_numbers()
for name, value, size in [("kRsaN", rn.public_numbers.n, 256), ("kRsaE", rn.public_numbers.e, 3),
                          ("kRsaD", rn.d, 256), ("kRsaP", rn.p, 128), ("kRsaQ", rn.q, 128),
                          ("kRsaDmp1", rn.dmp1, 128), ("kRsaDmq1", rn.dmq1, 128),
                          ("kRsaIqmp", rn.iqmp, 128)]:
    emit(name, value.to_bytes(size, "big"))
rsa_msg, rsa_verify_msg = fixed("rsa message", 32), fixed("rsa verify message", 32)
emit("kRsaMessage", rsa_msg)
emit("kRsaSignature", rsa_key.sign(rsa_msg, padding.PKCS1v15(), hashes.SHA256()))
emit("kRsaVerifyMessage", rsa_verify_msg)
emit("kRsaVerifySignature", rsa_key.sign(rsa_verify_msg, padding.PKCS1v15(), hashes.SHA256()))

# ECDSA and ECDH on P-256. The fixed-nonce signature is computed from its
# definition: r is the x of kG (the package's public key of k), s = (h + rd)/k.
P256_N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
curve = ec.SECP256R1()


def scalar(label):
    v = int.from_bytes(fixed(label, 32), "big")
    assert 0 < v < P256_N
    return v


def point(k):
    return ec.derive_private_key(k, curve).public_key()


ec_d, ec_k = scalar("ecdsa private key"), scalar("ecdsa nonce")
ec_pub = point(ec_d).public_numbers()
emit("kEcPrivate", ec_d.to_bytes(32, "big"))
emit("kEcPublicX", ec_pub.x.to_bytes(32, "big"))
emit("kEcPublicY", ec_pub.y.to_bytes(32, "big"))
ec_msg = fixed("ecdsa message", 32)


def ecdsa_sign(msg, k):
    h = int.from_bytes(hashlib.sha256(msg).digest(), "big")
    r = point(k).public_numbers().x % P256_N
    s = (h + r * ec_d) * pow(k, -1, P256_N) % P256_N
    point(ec_d).verify(utils.encode_dss_signature(r, s), msg, ec.ECDSA(hashes.SHA256()))
    return r.to_bytes(32, "big") + s.to_bytes(32, "big")


emit("kEcdsaNonce", ec_k.to_bytes(32, "big"))
emit("kEcdsaMessage", ec_msg)
emit("kEcdsaSignature", ecdsa_sign(ec_msg, ec_k))
ec_verify_msg = fixed("ecdsa verify message", 32)
emit("kEcdsaVerifyMessage", ec_verify_msg)
emit("kEcdsaVerifySignature", ecdsa_sign(ec_verify_msg, scalar("ecdsa verify nonce")))
peer_k, ecdh_k = scalar("ecdh peer"), scalar("ecdh scalar")
uncompressed = serialization.PublicFormat.UncompressedPoint
emit("kEcdhPeer", point(peer_k).public_bytes(serialization.Encoding.X962, uncompressed))
emit("kEcdhScalar", ecdh_k.to_bytes(32, "big"))
z = point(peer_k * ecdh_k % P256_N).public_bytes(serialization.Encoding.X962, uncompressed)
assert z[1:33] == ec.derive_private_key(ecdh_k, curve).exchange(ec.ECDH(), point(peer_k))
emit("kEcdhZ", z)

# Finite-field DH: ffdhe2048 with a 256-bit private value, then the
# 2048/224 group with all five values given.
with open(os.path.join(ROOT, "crypto/fipsmodule/dh/groups.txt")) as f:
    groups = {l.split()[0]: l.split() for l in f if l.strip() and not l.startswith("#")}
ff_p = int(groups["ffdhe2048"][2], 16)
ff_x = int.from_bytes(fixed("ffdhe2048 private", 32), "big")
ff_peer = pow(2, int.from_bytes(fixed("ffdhe2048 peer", 32), "big"), ff_p)
out.append("static const BN_ULONG kFfdhePrivateWords[4] = {%s};" %
           ", ".join("0x%016xull" % ((ff_x >> (64 * i)) & (2**64 - 1)) for i in range(4)))
out.append("static const BN_ULONG kFfdhePeerWords[32] = {%s};" %
           ", ".join("0x%016xull" % ((ff_peer >> (64 * i)) & (2**64 - 1)) for i in range(32)))
emit("kFfdheShared", pow(ff_peer, ff_x, ff_p).to_bytes(256, "big"))


class Group:
    pass


# The parameters as the openssl command prints them.
text = subprocess.run(["openssl", "pkeyparam", "-noout", "-text", "-in",
                       os.path.join(HERE, "selftest_dh_2048_224.pem")],
                      capture_output=True, check=True, text=True).stdout
fb = Group()
for field in ("P", "Q", "G"):
    m = re.search(r"^%s: *\n((?: {4}[0-9a-f:]+\n)+)" % field, text, re.M)
    setattr(fb, field.lower(), int(re.sub(r"[\s:]", "", m.group(1)), 16))
assert fb.p.bit_length() == 2048 and fb.q.bit_length() == 224
fb_x = int.from_bytes(fixed("fb private", 28), "big") % fb.q
fb_y = int.from_bytes(fixed("fb peer private", 28), "big") % fb.q
emit("kFbP", fb.p.to_bytes(256, "big"))
emit("kFbQ", fb.q.to_bytes(28, "big"))
emit("kFbG", fb.g.to_bytes(256, "big"))
emit("kFbPrivate", fb_x.to_bytes(28, "big"))
emit("kFbPublic", pow(fb.g, fb_x, fb.p).to_bytes(256, "big"))
fb_peer = pow(fb.g, fb_y, fb.p)
emit("kFbPeer", fb_peer.to_bytes(256, "big"))
emit("kFbShared", pow(fb_peer, fb_x, fb.p).to_bytes(256, "big"))

# Ed25519 (RFC 8032) with seed || public key as the private key.
ed_seed = fixed("ed25519 seed", 32)
ed_key = ed25519.Ed25519PrivateKey.from_private_bytes(ed_seed)
ed_pub = ed_key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
emit("kEd25519PrivateKey", ed_seed + ed_pub)
ed_msg, ed_verify_msg = fixed("ed25519 message", 32), fixed("ed25519 verify message", 32)
emit("kEd25519Message", ed_msg)
emit("kEd25519Signature", ed_key.sign(ed_msg))
emit("kEd25519VerifyMessage", ed_verify_msg)
emit("kEd25519VerifySignature", ed_key.sign(ed_verify_msg))

# The test oracle: ML-KEM-512, ML-DSA-44, Ed25519ph.
mk_seed1, mk_seed2 = fixed("ml-kem keygen seed 1", 64), fixed("ml-kem keygen seed 2", 64)
mk_m = fixed("ml-kem encapsulation randomness", 32)
mk_pair_seed = fixed("ml-kem stored key seed", 64)
md_seed, md_rnd = fixed("ml-dsa seed", 32), fixed("ml-dsa randomness", 32)
md_msg, md_verify_msg = fixed("ml-dsa message", 32), fixed("ml-dsa verify message", 32)
ph_msg, ph_ctx = fixed("ed25519ph message", 32), fixed("ed25519ph context", 32)
ph_verify_msg = fixed("ed25519ph verify message", 32)


def oracle(requests):
    text = subprocess.run(["node", os.path.join(ROOT, "tests/oracle/oracle.mjs")],
                          input=json.dumps(requests).encode(), capture_output=True,
                          check=True).stdout
    answers = json.loads(text)
    for a in answers:
        assert "error" not in a, a
    return answers


k1, k2, pair = oracle([{"op": "mlkem_keygen", "set": 512, "seed": s.hex()}
                       for s in (mk_seed1, mk_seed2, mk_pair_seed)])
enc_ans = oracle([{"op": "mlkem_encaps", "set": 512, "ek": pair["ek"], "m": mk_m.hex()}])[0]
reject_c = bytearray(bytes.fromhex(enc_ans["c"]))
reject_c[0] ^= 0x01
dec_ok, dec_reject = oracle([{"op": "mlkem_decaps", "set": 512, "c": c, "dk": pair["dk"]}
                             for c in (enc_ans["c"], bytes(reject_c).hex())])
assert dec_ok["k"] == enc_ans["k"] and dec_reject["k"] != enc_ans["k"]
emit("kMlkemKeygenSeed1", mk_seed1)
emit("kMlkemKeygenPublic", bytes.fromhex(k1["ek"]))
emit("kMlkemKeygenSeed2", mk_seed2)
emit("kMlkemKeygenSecret", bytes.fromhex(k2["dk"]))
emit("kMlkemEncapsPublic", bytes.fromhex(pair["ek"]))
emit("kMlkemEncapsRandomness", mk_m)
emit("kMlkemEncapsCiphertext", bytes.fromhex(enc_ans["c"]))
emit("kMlkemEncapsShared", bytes.fromhex(enc_ans["k"]))
emit("kMlkemDecapsSecret", bytes.fromhex(pair["dk"]))
emit("kMlkemDecapsCiphertext", bytes.fromhex(enc_ans["c"]))
emit("kMlkemDecapsShared", bytes.fromhex(dec_ok["k"]))
emit("kMlkemRejectCiphertext", bytes(reject_c))
emit("kMlkemRejectShared", bytes.fromhex(dec_reject["k"]))

dsa = oracle([{"op": "mldsa_keygen", "set": 44, "seed": md_seed.hex()}])[0]
sig, vsig = oracle([{"op": "mldsa_sign", "set": 44, "sk": dsa["sk"], "msg": m.hex(), "ctx": "",
                     "rnd": md_rnd.hex()} for m in (md_msg, md_verify_msg)])
emit("kMldsaSeed", md_seed)
emit("kMldsaPublic", bytes.fromhex(dsa["pk"]))
emit("kMldsaSecret", bytes.fromhex(dsa["sk"]))
emit("kMldsaRandomness", md_rnd)
emit("kMldsaMessage", md_msg)
emit("kMldsaSignature", bytes.fromhex(sig["sig"]))
emit("kMldsaVerifyMessage", md_verify_msg)
emit("kMldsaVerifySignature", bytes.fromhex(vsig["sig"]))

ph = oracle([{"op": "ed25519ph_sign", "seed": ed_seed.hex(), "msg": m.hex(), "ctx": ph_ctx.hex()}
             for m in (ph_msg, ph_verify_msg)])
emit("kEd25519phMessage", ph_msg)
emit("kEd25519phContext", ph_ctx)
emit("kEd25519phSignature", bytes.fromhex(ph[0]["sig"]))
emit("kEd25519phVerifyMessage", ph_verify_msg)
emit("kEd25519phVerifySignature", bytes.fromhex(ph[1]["sig"]))

sys.stdout.write("// The self-tests' known answers, written by tools/gen_selftest_vectors.py\n"
                 "// (see there for how); do not edit.\n")
for line in out:
    sys.stdout.write(line + "\n")
