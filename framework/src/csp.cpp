/*
 * Extends a Content-Security-Policy so that a page's own inline scripts and styles may run, by
 * adding a SHA-256 source for each block. policy_for_page drives it: inline_blocks scans the HTML,
 * directives splits the policy, add_hashes amends script-src and style-src, and the parts are
 * joined again. The scan is a plain text search, not an HTML parser. Blocks are views into the
 * HTML, which must outlive them.
 */
#include "framework/csp.h"

#include <sodium.h>

#include <algorithm>
#include <optional>

#include "platform/ascii.h"

namespace framework {
namespace {

// Case-insensitive search for an ASCII needle.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    bool same = true;
    // Only the hay side is lowered, so the needle must already be lower case.
    for (size_t k = 0; k < needle.size() && same; ++k)
      same = platform::ascii_lower(hay[i + k]) == needle[k];
    if (same) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Whether the attribute text of a start tag names `src` (as a whole name).
bool has_src_attribute(std::string_view attrs) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (is_space(attrs[i]) || attrs[i] == '/')) ++i;
    size_t name_start = i;
    while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    std::string name(attrs.substr(name_start, i - name_start));
    platform::ascii_lower_in_place(name);
    if (name == "src") return true;
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      // A quoted value is skipped whole, so the src inside title="a src=b" is not taken for an
      // attribute name.
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        char quote = attrs[i++];
        while (i < attrs.size() && attrs[i] != quote) ++i;
        ++i;
      } else {
        while (i < attrs.size() && !is_space(attrs[i])) ++i;
      }
    }
    if (name.empty() && i == name_start) ++i;
  }
  return false;
}

// The end of the start tag beginning at `open` (the index after '>'), with
// quoted attribute values skipped.
std::optional<size_t> start_tag_end(std::string_view html, size_t open) {
  // A '>' inside quotes does not end the tag: in data-x="a>b"> only the last one does.
  char quote = 0;
  for (size_t i = open; i < html.size(); ++i) {
    char c = html[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// Appends the body of each matching element to out, as views into html. An unfinished start tag or
// a missing end tag stops the scan, keeping what was found before.
void collect(std::string_view html, std::string_view tag, bool skip_with_src,
             std::vector<std::string_view>& out) {
  std::string open = "<" + std::string(tag);
  std::string close = "</" + std::string(tag);
  size_t at = 0;
  while ((at = find_ci(html, open, at)) != std::string_view::npos) {
    size_t after_name = at + open.size();
    // "<scripts>" or "<style-x>" are other elements.
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      at = after_name;
      continue;
    }
    auto body_start = start_tag_end(html, after_name);
    if (!body_start) return;
    size_t body_end = find_ci(html, close, *body_start);
    if (body_end == std::string_view::npos) return;
    // body_start is one past the '>', so the minus one keeps that character out of the attributes.
    std::string_view attrs = html.substr(after_name, *body_start - 1 - after_name);
    if (!(skip_with_src && has_src_attribute(attrs)))
      out.push_back(html.substr(*body_start, body_end - *body_start));
    at = body_end + close.size();
  }
}

struct Directive {
  std::string name;  // lower case
  std::string text;  // as written, trimmed
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Keeps the written order and any repeats; empty parts, as from ";;" or a trailing semicolon, are
// dropped.
std::vector<Directive> directives(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    size_t semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (part.empty()) continue;
    size_t sp = 0;
    while (sp < part.size() && !is_space(part[sp])) ++sp;
    std::string name(part.substr(0, sp));
    platform::ascii_lower_in_place(name);
    out.push_back({std::move(name), std::string(part)});
  }
  return out;
}

bool allows_unsafe_inline(const Directive& d) {
  return find_ci(d.text, "'unsafe-inline'", 0) != std::string::npos;
}

// Adds the hashes to `name`, or to a copy of default-src under that name.
void add_hashes(std::vector<Directive>& ds, std::string_view name,
                const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return;
  std::string hashes;
  for (auto b : blocks) hashes.append(" ").append(csp_hash_source(b));
  auto it = std::find_if(ds.begin(), ds.end(), [&](const Directive& d) { return d.name == name; });
  if (it != ds.end()) {
    // Browsers ignore 'unsafe-inline' once a hash is in the list, so adding one would block inline
    // code that the policy allowed.
    if (!allows_unsafe_inline(*it)) it->text += hashes;
    return;
  }
  auto def = std::find_if(ds.begin(), ds.end(),
                          [](const Directive& d) { return d.name == "default-src"; });
  // With neither directive the policy does not restrict this kind at all, and adding one would
  // start to.
  if (def == ds.end() || allows_unsafe_inline(*def)) return;
  // A specific directive replaces default-src instead of adding to it, so the sources are carried
  // over: default-src 'self' yields script-src 'self' plus the hashes. Cutting by length works for
  // any letter case.
  std::string sources = def->text.substr(std::string("default-src").size());
  // 'none' with a source after it is not a valid list.
  if (trim(sources) == "'none'") sources.clear();
  ds.push_back({std::string(name), std::string(name) + sources + hashes});
}

}  // namespace

InlineBlocks inline_blocks(std::string_view html) {
  InlineBlocks out;
  collect(html, "script", true, out.scripts);
  collect(html, "style", false, out.styles);
  return out;
}

// The digest covers the exact bytes between the tags, so content must not be trimmed or re-encoded
// first; one changed space gives another hash.
std::string csp_hash_source(std::string_view content) {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string policy_for_page(std::string_view policy, std::string_view html) {
  auto blocks = inline_blocks(html);
  // Without inline blocks the policy is returned as written, not split and rejoined.
  if (blocks.scripts.empty() && blocks.styles.empty()) return std::string(policy);
  auto ds = directives(policy);
  add_hashes(ds, "script-src", blocks.scripts);
  add_hashes(ds, "style-src", blocks.styles);
  std::string out;
  for (const auto& d : ds) out += (out.empty() ? "" : "; ") + d.text;
  return out;
}

}  // namespace framework
