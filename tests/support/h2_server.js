// HTTPS test server on 127.0.0.1 that speaks HTTP/2, and HTTP/1.1 to
// clients without it.
//   node h2_server.js <key.pem> <cert.pem>
// Prints its port on the first line, then one JSON line per request. Ends
// when its standard input closes, so it never outlives the test.
// Paths: /status/<code> answers with that code; /redirect/<code>?to=<url>
// answers with that code and the decoded URL as its Location; anything else
// echoes the request as JSON.
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [keyPath, certPath] = process.argv.slice(2);
const server = http2.createSecureServer(
  { key: fs.readFileSync(keyPath), cert: fs.readFileSync(certPath), allowHTTP1: true },
  (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const record = {
        method: req.method,
        path: req.url,
        httpVersion: req.httpVersion,
        host: req.headers[':authority'] || req.headers.host || '',
        contentType: req.headers['content-type'] || '',
        body: Buffer.concat(chunks).toString('utf8'),
      };
      process.stdout.write(JSON.stringify(record) + '\n');
      const r = /^\/redirect\/(\d{3})\?to=(.*)$/.exec(req.url);
      if (r) {
        res.statusCode = Number(r[1]);
        res.setHeader('location', decodeURIComponent(r[2]));
        res.end();
        return;
      }
      const m = /^\/status\/(\d{3})$/.exec(req.url);
      if (m) {
        res.statusCode = Number(m[1]);
        res.end();
        return;
      }
      res.setHeader('content-type', 'application/json');
      res.end(JSON.stringify(record));
    });
  });
server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
