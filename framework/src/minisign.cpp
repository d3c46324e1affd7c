// The release signature check, the one place that verifies Ed25519.
#include <sodium.h>

#include <cstring>
#include <vector>

#include "update_detail.h"

namespace framework {
namespace {

using update_detail::base64_decode;
using update_detail::fail;
using Kind = UpdaterError::Kind;

// sodium_init() gives 0 on the first start, 1 when already started and -1 on failure, so anything
// from 0 up will do. The static runs it once per process, and a failure is remembered as well.
bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The views point into `text`, so the decoded string must outlive them. "a\r\nb\n" gives "a" and
// "b": a final newline adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

// Key and signature each arrive as a whole minisign file in base64, so the file is decoded first
// and then the base64 lines inside it. Success needs two signatures to match: one over the release
// and one over the trusted comment.
std::expected<void, UpdaterError> verify_minisign(std::string_view data,
                                                  std::string_view signature_b64,
                                                  std::string_view public_key_b64) {
  if (!sodium_ready()) return fail(Kind::Signature, "the signature library did not start");
  auto key_file = base64_decode(public_key_b64);
  if (!key_file) return fail(Kind::Signature, "the public key is not base64");
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:"))
    return fail(Kind::Signature, "the public key is not a minisign key");
  auto key = base64_decode(key_lines[1]);
  // Two bytes of algorithm, eight of key id and 32 of key: 42 in all. The exact size is what makes
  // the fixed offsets below valid.
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
    return fail(Kind::Signature, "the public key is not a minisign Ed25519 key");

  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return fail(Kind::Signature, "the signature is not base64");
  auto lines = lines_of(*sig_file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // over that comment.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail(Kind::Signature, "the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return fail(Kind::Signature, "the signature is not a minisign signature");
  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail(Kind::Signature, "unknown signature algorithm");
  // The key ids only tell early that the wrong key is in use; the signature checks below decide.
  if (sig->substr(2, 8) != key->substr(2, 8))
    return fail(Kind::Signature, "the signature was made with another key");

  auto pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  auto sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int ok;
  // "ED" signs the 64-byte BLAKE2b hash of the release, "Ed" the release bytes themselves.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk);
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), pk);
  }
  if (ok != 0) return fail(Kind::Signature, "the signature does not match the release");

  // The second signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix, which ties the comment to this release.
  std::string trusted =
      sig->substr(10) + std::string(lines[2].substr(std::strlen("trusted comment: ")));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()),
                                  trusted.size(), pk) != 0)
    return fail(Kind::Signature, "the trusted comment's signature does not match");
  return {};
}

}  // namespace framework
