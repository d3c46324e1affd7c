"""AES-GCM-SIV seals by Python's cryptography package, for the tests.

Reads lines of hex fields "key nonce ad message" (a dash for an empty
field) and prints the sealed record in hex per line. Prints one line
"unavailable: <reason>" when the package or the algorithm is missing.
"""
import sys

try:
    import cryptography
    from cryptography.hazmat.primitives.ciphers.aead import AESGCMSIV
except Exception as e:  # the package, or this algorithm in it, is missing
    print("unavailable: %s (%s)" % (e, sys.executable))
    sys.exit(0)


def field(text):
    return b"" if text == "-" else bytes.fromhex(text)


print("version %s %s" % (cryptography.__version__, sys.executable))
for line in sys.stdin:
    parts = line.split()
    if len(parts) != 4:
        continue
    key, nonce, ad, msg = (field(p) for p in parts)
    print(AESGCMSIV(key).encrypt(nonce, msg, ad or None).hex())
