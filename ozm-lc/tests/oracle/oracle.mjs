// Answers the crypto library's tests: reads a JSON array of requests on
// standard input, writes a JSON array of answers (byte strings in hex).
import { gcmsiv } from '@noble/ciphers/aes.js';
import { ed25519ctx, ed25519ph } from '@noble/curves/ed25519.js';
import { ml_dsa44, ml_dsa65, ml_dsa87 } from '@noble/post-quantum/ml-dsa.js';
import { ml_kem512, ml_kem768, ml_kem1024 } from '@noble/post-quantum/ml-kem.js';
import { createPrivateKey, createPublicKey, diffieHellman } from 'node:crypto';

const kem = { 512: ml_kem512, 768: ml_kem768, 1024: ml_kem1024 };
// The round-3 package is loaded only when a request needs it.
let round3 = null;
async function kyber() {
  round3 ??= (await import('crystals-kyber')).default;
  return round3;
}
const dsa = { 44: ml_dsa44, 65: ml_dsa65, 87: ml_dsa87 };
const bytes = (h) => Uint8Array.from(Buffer.from(h ?? '', 'hex'));
const hex = (b) => Buffer.from(b).toString('hex');
const fromB64url = (t) => Buffer.from(t, 'base64url').toString('hex');

// DER of the post-quantum keys: PKCS#8 in the seed form ([0] IMPLICIT OCTET
// STRING) and SubjectPublicKeyInfo, under the NIST algorithm identifiers.
const der = (tag, ...parts) => {
  const body = Buffer.concat(parts.map((p) => Buffer.from(p)));
  const n = body.length;
  const len = n < 0x80 ? [n] : n < 0x100 ? [0x81, n] : [0x82, n >> 8, n & 0xff];
  return Buffer.concat([Buffer.from([tag, ...len]), body]);
};
const algorithm = (kind, set) =>
  der(0x30, der(0x06, Buffer.from([0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, kind, set])));
const dsaId = { 44: 0x11, 65: 0x12, 87: 0x13 };
const kemId = { 512: 0x01, 768: 0x02, 1024: 0x03 };
const keyDer = (kind, id, seed, pub) => ({
  pkcs8: hex(der(0x30, Buffer.from([0x02, 0x01, 0x00]), algorithm(kind, id), der(0x04, der(0x80, seed)))),
  spki: hex(der(0x30, algorithm(kind, id), der(0x03, Buffer.from([0]), pub))),
});
// One element of DER at |at|: its tag, its content and where the next begins.
function element(buf, at) {
  const tag = buf[at];
  let len = buf[at + 1], start = at + 2;
  if (len & 0x80) {
    const count = len & 0x7f;
    len = 0;
    for (let i = 0; i < count; i++) len = len * 256 + buf[start + i];
    start += count;
  }
  if (start + len > buf.length) throw new Error('truncated DER');
  return { tag, body: buf.subarray(start, start + len), next: start + len };
}
const children = (buf) => {
  const out = [];
  for (let at = 0; at < buf.length; at = out[out.length - 1].next) out.push(element(buf, at));
  return out;
};
// The raw public key of an ML-DSA key in DER: a private key in its seed
// form (alone or with the expanded key), or a public key.
function derPublic(r) {
  const top = children(element(bytes(r.pkcs8 ?? r.spki), 0).body);
  const [alg] = children(top[r.pkcs8 ? 1 : 0].body);
  const set = Object.keys(dsaId).find((k) => dsaId[k] === alg.body[alg.body.length - 1]);
  if (alg.body.length !== 9 || alg.body[7] !== 0x03 || !set) throw new Error('not an ML-DSA key');
  if (!r.pkcs8) return top[1].body.subarray(1);
  const inner = element(top[2].body, 0);
  const seed = inner.tag === 0x80 ? inner.body : inner.tag === 0x30 ? children(inner.body)[0].body : null;
  if (!seed || seed.length !== 32) throw new Error('no seed in the private key');
  return dsa[set].keygen(seed).publicKey;
}

async function answer(r) {
  switch (r.op) {
    case 'kyber_keygen': {
      const [pk, sk] = (await kyber())[`KeyGen${r.set}`]();
      return { pk: hex(pk), sk: hex(sk) };
    }
    case 'kyber_encaps': {
      const [c, k] = (await kyber())[`Encrypt${r.set}`](Buffer.from(bytes(r.pk)));
      return { c: hex(c), k: hex(k) };
    }
    case 'kyber_decaps':
      return { k: hex((await kyber())[`Decrypt${r.set}`](Buffer.from(bytes(r.c)), Buffer.from(bytes(r.sk)))) };
    case 'mlkem_keygen': {
      const k = kem[r.set].keygen(bytes(r.seed));
      return { ek: hex(k.publicKey), dk: hex(k.secretKey) };
    }
    case 'mlkem_encaps': {
      const e = kem[r.set].encapsulate(bytes(r.ek), bytes(r.m));
      return { c: hex(e.cipherText), k: hex(e.sharedSecret) };
    }
    case 'mlkem_decaps': {
      const dk = r.seed ? kem[r.set].keygen(bytes(r.seed)).secretKey : bytes(r.dk);
      return { k: hex(kem[r.set].decapsulate(bytes(r.c), dk)) };
    }
    // Key generation from a seed and an encapsulation to that key at once.
    case 'mlkem_keygen_encaps': {
      const k = kem[r.set].keygen(bytes(r.seed));
      const e = kem[r.set].encapsulate(k.publicKey);
      return { ek: hex(k.publicKey), c: hex(e.cipherText), k: hex(e.sharedSecret) };
    }
    case 'mlkem_der':
      return keyDer(0x04, kemId[r.set], bytes(r.seed), kem[r.set].keygen(bytes(r.seed)).publicKey);
    case 'mldsa_keygen': {
      const k = dsa[r.set].keygen(bytes(r.seed));
      return { pk: hex(k.publicKey), sk: hex(k.secretKey) };
    }
    case 'mldsa_sign':
      return {
        sig: hex(dsa[r.set].sign(bytes(r.msg), bytes(r.sk), {
          context: bytes(r.ctx), extraEntropy: bytes(r.rnd),
        })),
      };
    case 'mldsa_sign_mu':
      return {
        sig: hex(dsa[r.set].internal.sign(bytes(r.mu), bytes(r.sk), {
          externalMu: true, extraEntropy: bytes(r.rnd),
        })),
      };
    // Key generation from a seed and a randomised signature with that key.
    case 'mldsa_keygen_sign': {
      const k = dsa[r.set].keygen(bytes(r.seed));
      return { pk: hex(k.publicKey), sig: hex(dsa[r.set].sign(bytes(r.msg), k.secretKey, { context: bytes(r.ctx) })) };
    }
    case 'mldsa_der':
      return keyDer(0x03, dsaId[r.set], bytes(r.seed), dsa[r.set].keygen(bytes(r.seed)).publicKey);
    case 'der_load':
      return { pk: hex(derPublic(r)) };
    // An AES-GCM-SIV record: the ciphertext, then the tag.
    case 'gcmsiv_seal':
      return { sealed: hex(gcmsiv(bytes(r.key), bytes(r.nonce), bytes(r.ad)).encrypt(bytes(r.msg))) };
    case 'mldsa_verify':
      return { ok: dsa[r.set].verify(bytes(r.sig), bytes(r.msg), bytes(r.pk), { context: bytes(r.ctx) }) };
    // X25519 from the runtime's own crypto: the public key of a raw private key
    // and, given a peer's public key, the shared secret.
    case 'x25519': {
      const der = Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), bytes(r.priv)]);
      const privateKey = createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
      const pub = fromB64url(createPublicKey(privateKey).export({ format: 'jwk' }).x);
      if (!r.peer) return { pub };
      const publicKey = createPublicKey({
        key: { kty: 'OKP', crv: 'X25519', x: Buffer.from(bytes(r.peer)).toString('base64url') },
        format: 'jwk',
      });
      return { pub, k: hex(diffieHellman({ privateKey, publicKey })) };
    }
    case 'ed25519ctx_sign':
      return { sig: hex(ed25519ctx.sign(bytes(r.msg), bytes(r.seed), { context: bytes(r.ctx) })) };
    case 'ed25519ph_sign':
      return { sig: hex(ed25519ph.sign(bytes(r.msg), bytes(r.seed), { context: bytes(r.ctx) })) };
    case 'ed25519ctx_verify':
      return { ok: ed25519ctx.verify(bytes(r.sig), bytes(r.msg), bytes(r.pk), { context: bytes(r.ctx) }) };
    case 'ed25519ph_verify':
      return { ok: ed25519ph.verify(bytes(r.sig), bytes(r.msg), bytes(r.pk), { context: bytes(r.ctx) }) };
    default:
      throw new Error(`unknown request ${r.op}`);
  }
}

const chunks = [];
for await (const c of process.stdin) chunks.push(c);
const requests = JSON.parse(Buffer.concat(chunks).toString());
const answers = [];
for (const r of requests) {
  try {
    answers.push(await answer(r));
  } catch (e) {
    answers.push({ error: String(e.message ?? e) });
  }
}
process.stdout.write(JSON.stringify(answers));
