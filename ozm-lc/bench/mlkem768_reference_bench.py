"""Per-call cost of ML-KEM-768 in the interpreter's cryptography package,
the reference the library's ML-KEM benchmark is held against. Run it in a
process of its own beside ozm_lc_asymmetric_bench."""
import sys
import timeit

try:
    from cryptography.hazmat.primitives.asymmetric import mlkem
except ImportError as e:
    sys.exit("%s has no ML-KEM: %s" % (sys.executable, e))

seed = bytes(range(64))
priv = mlkem.MLKEM768PrivateKey.from_seed_bytes(seed)
pub = priv.public_key()
_, ct = pub.encapsulate()

for name, fn in (("keygen", lambda: mlkem.MLKEM768PrivateKey.from_seed_bytes(seed)),
                 ("encaps", pub.encapsulate),
                 ("decaps", lambda: priv.decapsulate(ct))):
    n = 2000
    best = min(timeit.repeat(fn, number=n, repeat=5)) / n
    print("ML-KEM-768 %s: %.1f us per call" % (name, best * 1e6))
