/*
 * Parses, prints and orders semantic versions. parse_semver() cuts the text from the back, build
 * first, then pre-release, then the three numbers, and refuses anything malformed with a
 * Kind::Version error. compare_semver() ignores the build part, so two versions that differ only
 * there are equal.
 */
#include <algorithm>
#include <tuple>

#include "update_detail.h"
#include "platform/ascii.h"

namespace framework {

using update_detail::fail;
using Kind = UpdaterError::Kind;

// Pre-release parts "rc" and "1" with build "x" print as 1.2.3-rc.1+x. A leading "v" accepted in
// parsing does not come back.
std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemVer, UpdaterError> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(Kind::Version, "invalid version: " + std::string(text)); };
  std::string_view t = text;
  if (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  SemVer v;
  // The build goes first because it may hold a dash: in 1.0.0+a-b the dash starts no pre-release.
  if (size_t plus = t.find('+'); plus != std::string_view::npos) {
    v.build = std::string(t.substr(plus + 1));
    if (v.build.empty()) return bad();
    t = t.substr(0, plus);
  }
  std::string_view pre;
  if (size_t dash = t.find('-'); dash != std::string_view::npos) {
    pre = t.substr(dash + 1);
    if (pre.empty()) return bad();
    t = t.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = t.find('.');
    std::string_view n = t.substr(0, dot);
    // Nineteen digits stay below 10^19 and so fit in 64 bits, which keeps stoull() from throwing.
    if (n.empty() || n.size() > 19 ||
        !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return bad();
    // "0" is fine, "01" is not.
    if (n.size() > 1 && n.front() == '0') return bad();
    *parts[i] = std::stoull(std::string(n));
    if (i < 2) {
      if (dot == std::string_view::npos) return bad();
      t.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return bad();
    }
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(),
                                   [](char c) { return platform::is_ascii_alnum(c) || c == '-'; }))
      return bad();
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    // Catches a final dot as in "rc.", where the loop would otherwise end without an error.
    if (pre.empty()) return bad();
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  // A pre-release sorts before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  // Parts made of digits compare by length first and then as text, so "9" sorts before "10" and no
  // number is too long to compare. A numeric part sorts before one with letters.
  auto numeric = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = numeric(x), ny = numeric(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny)
      c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x <=> y;
    if (c != 0) return c;
  }
  // All shared parts are equal, so the longer list is the later version: rc comes before rc.1.
  return a.pre.size() <=> b.pre.size();
}

}  // namespace framework
