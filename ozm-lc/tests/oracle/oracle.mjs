// Answers the crypto library's tests: reads a JSON array of requests on
// standard input, writes a JSON array of answers (byte strings in hex).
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
    case 'mlkem_decaps':
      return { k: hex(kem[r.set].decapsulate(bytes(r.c), bytes(r.dk))) };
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
