// A hostile and a patient server on 127.0.0.1 for the HTTP client's limits:
// plain HTTP/1.1 on one port, HTTP/2 over TLS (h2 only) on another.
//   node endless_body_server.js <key.pem> <cert.pem>
// Prints the HTTP/1.1 port, then the HTTP/2 port; ends when its standard
// input closes, so it never outlives the test.
// Paths:
//   /endless/<status>        that status and a body that never ends
//   /drip/<ms>               200 and one byte every <ms> ms, for ever
//   /size/<n>                200, Content-Length n, sent as fast as read
//   /slow/<bytes_per_s>/<s>  200, Content-Length bytes_per_s * s, at that rate
//   /late/<ms>/<gap>[/<n>]   after <ms> ms a 200 head and "la", <gap> ms later "te";
//                            with n > 0, after <ms> ms a redirect to n - 1
//   /hints/<ms>              an interim head (103 Early Hints) every <ms> ms, for ever
'use strict';
const fs = require('fs');
const http = require('http');
const http2 = require('http2');

const [keyPath, certPath] = process.argv.slice(2);
const block = Buffer.alloc(64 * 1024, 'e');

// Writes `left` bytes (Infinity: without end) as fast as the peer reads.
function pour(res, left) {
  const more = () => {
    while (left > 0) {
      const n = Math.min(block.length, left);
      left -= n;
      if (!res.write(n === block.length ? block : block.subarray(0, n))) {
        res.once('drain', more);
        return;
      }
    }
    res.end();
  };
  more();
}

function every(res, ms, fn) {
  const t = setInterval(() => {
    if (res.destroyed || res.writableEnded || !fn()) clearInterval(t);
  }, ms);
  res.on('close', () => clearInterval(t));
}

function handle(req, res) {
  req.resume();
  res.on('error', () => {});
  const p = req.url.split('/').filter((x) => x);
  if (p[0] === 'endless') {
    res.writeHead(Number(p[1]), { 'content-type': 'text/html' });
    pour(res, Infinity);
  } else if (p[0] === 'drip') {
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    every(res, Number(p[1]), () => res.write('d') || true);
  } else if (p[0] === 'size') {
    res.writeHead(200, { 'content-length': p[1], 'content-type': 'application/octet-stream' });
    pour(res, Number(p[1]));
  } else if (p[0] === 'slow') {
    const rate = Number(p[1]);
    let left = rate * Number(p[2]);
    res.writeHead(200, { 'content-length': String(left) });
    const tick = Math.max(1, Math.floor(rate / 10));
    every(res, 100, () => {
      const n = Math.min(tick, left);
      left -= n;
      res.write(block.subarray(0, n));
      if (left === 0) res.end();
      return left > 0;
    });
  } else if (p[0] === 'late') {
    const hops = Number(p[3] || 0);
    const head = setTimeout(() => {
      if (hops > 0) {
        res.writeHead(302, { location: `/late/${p[1]}/${p[2]}/${hops - 1}`, 'content-length': '0' });
        res.end();
        return;
      }
      res.writeHead(200, { 'content-length': '4' });
      res.write('la');
      const rest = setTimeout(() => res.end('te'), Number(p[2]));
      res.on('close', () => clearTimeout(rest));
    }, Number(p[1]));
    res.on('close', () => clearTimeout(head));
  } else if (p[0] === 'hints') {
    every(res, Number(p[1]), () => {
      res.writeEarlyHints({ link: '</style.css>; rel=preload; as=style' });
      return true;
    });
  } else {
    res.writeHead(404);
    res.end();
  }
}

const h1 = http.createServer(handle);
const h2 = http2.createSecureServer(
  { key: fs.readFileSync(keyPath), cert: fs.readFileSync(certPath), allowHTTP1: false }, handle);
h1.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${h1.address().port}\n`);
  h2.listen(0, '127.0.0.1', () => process.stdout.write(`${h2.address().port}\n`));
});
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
