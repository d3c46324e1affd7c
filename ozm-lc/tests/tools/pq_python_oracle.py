"""Second oracle of the post-quantum tests: reads a JSON array of requests on
standard input and writes a header line, then one JSON answer per line
(bytes in hex). Prints
{"unavailable": reason} instead when the interpreter's cryptography package
lacks ML-KEM or ML-DSA."""
import json
import sys

try:
    import cryptography
    from cryptography.exceptions import InvalidSignature
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.asymmetric import mldsa, mlkem
except ImportError as e:
    print(json.dumps({"unavailable": "%s: %s" % (sys.executable, e)}))
    sys.exit(0)

KEM = {768: (mlkem.MLKEM768PrivateKey, mlkem.MLKEM768PublicKey),
       1024: (mlkem.MLKEM1024PrivateKey, mlkem.MLKEM1024PublicKey)}
DSA = {44: (mldsa.MLDSA44PrivateKey, mldsa.MLDSA44PublicKey),
       65: (mldsa.MLDSA65PrivateKey, mldsa.MLDSA65PublicKey),
       87: (mldsa.MLDSA87PrivateKey, mldsa.MLDSA87PublicKey)}


def answer(r):
    b = lambda key: bytes.fromhex(r.get(key, ""))
    if r["op"] == "mlkem_keygen_encaps":
        priv = KEM[r["set"]][0].from_seed_bytes(b("seed"))
        shared, ct = priv.public_key().encapsulate()
        return {"ek": priv.public_key().public_bytes_raw().hex(), "c": ct.hex(), "k": shared.hex()}
    if r["op"] == "mlkem_decaps":
        priv = KEM[r["set"]][0].from_seed_bytes(b("seed"))
        return {"k": priv.decapsulate(b("c")).hex()}
    if r["op"] == "mldsa_keygen_sign":
        priv = DSA[r["set"]][0].from_seed_bytes(b("seed"))
        return {"pk": priv.public_key().public_bytes_raw().hex(),
                "sig": priv.sign(b("msg"), b("ctx")).hex()}
    if r["op"] == "mldsa_verify":
        pub = DSA[r["set"]][1].from_public_bytes(b("pk"))
        try:
            pub.verify(b("sig"), b("msg"), b("ctx"))
            return {"ok": True}
        except InvalidSignature:
            return {"ok": False}
    if r["op"] in ("mldsa_der", "mlkem_der"):
        table = DSA if r["op"] == "mldsa_der" else KEM
        priv = table[r["set"]][0].from_seed_bytes(b("seed"))
        der = serialization.Encoding.DER
        return {"pkcs8": priv.private_bytes(der, serialization.PrivateFormat.PKCS8,
                                            serialization.NoEncryption()).hex(),
                "spki": priv.public_key().public_bytes(
                    der, serialization.PublicFormat.SubjectPublicKeyInfo).hex()}
    if r["op"] == "der_load":
        # The raw public key of a DER document, private or public.
        if "pkcs8" in r:
            key = serialization.load_der_private_key(b("pkcs8"), None).public_key()
        else:
            key = serialization.load_der_public_key(b("spki"))
        return {"pk": key.public_bytes_raw().hex()}
    raise ValueError("unknown request " + r["op"])


def main():
    requests = json.load(sys.stdin)
    out = []
    for r in requests:
        try:
            out.append(answer(r))
        except Exception as e:  # an algorithm this build lacks
            out.append({"error": "%s" % e})
    # A header line, then one answer per line.
    print(json.dumps({"interpreter": sys.executable, "version": cryptography.__version__}))
    for a in out:
        print(json.dumps(a))


main()
