// Writes src/content/attributions.txt: the licence notices of every package
// the built interface contains (the production closure of package-lock.json),
// then the libraries the native program links. Run after changing packages:
//   node tools/attributions.mjs
import { existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const root = new URL("..", import.meta.url).pathname;
const lock = JSON.parse(readFileSync(join(root, "package-lock.json"), "utf8"));

const NATIVE = [
  ["Boost (Asio, URL, Stacktrace)", "BSL-1.0"],
  ["brotli", "MIT"],
  ["bzip2", "bzip2-1.0.6"],
  ["CLI11", "BSD-3-Clause"],
  ["date", "MIT"],
  ["{fmt}", "MIT"],
  ["GLib, GTK 3", "LGPL-2.1-or-later"],
  ["libarchive", "BSD-2-Clause"],
  ["libayatana-appindicator", "LGPL-3.0 / LGPL-2.1"],
  ["libidn2", "LGPL-3.0-or-later / GPL-2.0-or-later"],
  ["libnotify", "LGPL-2.1-or-later"],
  ["libsodium", "ISC"],
  ["nghttp2", "MIT"],
  ["nlohmann/json", "MIT"],
  ["OpenSSL 3", "Apache-2.0"],
  ["RE2", "BSD-3-Clause"],
  ["spdlog", "MIT"],
  ["WebKitGTK", "LGPL-2.1 / BSD-2-Clause"],
  ["zlib", "Zlib"],
  ["zstd", "BSD-3-Clause"],
];

function licenceText(dir) {
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  return file ? readFileSync(join(dir, file), "utf8").trim() : "";
}

const entries = Object.entries(lock.packages)
  .filter(([path, info]) => path.startsWith("node_modules/") && !info.dev && !info.devOptional && !info.optional)
  .map(([path, info]) => {
    const dir = join(root, path);
    const pkg = existsSync(join(dir, "package.json")) ? JSON.parse(readFileSync(join(dir, "package.json"), "utf8")) : {};
    return { name: path.slice(path.lastIndexOf("node_modules/") + 13), version: info.version, license: info.license ?? pkg.license ?? "see package", text: existsSync(dir) ? licenceText(dir) : "" };
  })
  .sort((a, b) => a.name.localeCompare(b.name));

let out = "This program contains the following third-party software.\n\n";
out += "== The local user interface ==\n\n";
for (const e of entries) {
  out += `${e.name}@${e.version}  ${e.license}\n`;
  if (e.text) out += "\n" + e.text + "\n";
  out += "\n----------------------------------------\n\n";
}
out += "== The program ==\n\n";
for (const [name, licence] of NATIVE) out += `${name}  ${licence}\n`;
writeFileSync(join(root, "src/content/attributions.txt"), out);
console.log(`${entries.length} packages`);
