// The content security policy a served page gets: the application's policy
// with the hashes of the page's own inline scripts and styles, so they run
// under a policy that otherwise allows only the application's files.
//
//   headers.emplace_back("Content-Security-Policy", framework::policy_for_page(ctx.csp, html));
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace framework {

// The bodies of the inline <script> elements (those without a src) and of
// the <style> elements of `html`, in document order.
struct InlineBlocks {
  std::vector<std::string_view> scripts;
  std::vector<std::string_view> styles;
};
InlineBlocks inline_blocks(std::string_view html);

// "'sha256-<base64>'" of the exact bytes.
std::string csp_hash_source(std::string_view content);

// `policy` with the hashes added to script-src and style-src. A directive
// that allows 'unsafe-inline' is left alone (a hash would switch it off);
// a missing one starts from default-src's sources, and with no default-src
// nothing restricts the page and the policy is returned as it is.
std::string policy_for_page(std::string_view policy, std::string_view html);

}  // namespace framework
