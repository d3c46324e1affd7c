// The updater's readers of what a release server sends: the release
// manifest, its versions and the minisign signature with its public key.
// None stops or leaks; a version that is read prints as a text that reads
// back to an equal version; a refusal has a text.
//
// Input: the manifest text; or, after a first byte 's', the signed data, a
// newline, the signature's base64, a newline and the key's base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "framework/updater.h"

namespace {

using framework::compare_semver;
using framework::parse_semver;

void version(std::string_view text) {
  auto v = parse_semver(text);
  if (!v) return;
  auto again = parse_semver(v->str());
  check(again.has_value(), "a printed version reads back");
  check(compare_semver(*again, *v) == 0, "a printed version keeps its precedence");
  check(again->build == v->build, "a printed version keeps its build text");
}

void manifest(std::string_view text) {
  auto m = framework::parse_release_manifest(text);
  if (!m) {
    check(!m.error().text.empty(), "a refused manifest has a text");
    return;
  }
  version(m->version);
}

void signature(std::string_view text) {
  std::size_t first = text.find('\n');
  std::size_t second = first == std::string_view::npos ? first : text.find('\n', first + 1);
  if (second == std::string_view::npos) return;
  auto verdict = framework::verify_minisign(
      text.substr(0, first), text.substr(first + 1, second - first - 1), text.substr(second + 1));
  if (!verdict) check(!verdict.error().text.empty(), "a refused signature has a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty() && text.front() == 's') {
    signature(text.substr(1));
  } else {
    manifest(text);
    version(text);
  }
  return 0;
}
