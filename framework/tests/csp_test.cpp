// The policy a served page gets: its inline scripts and styles hashed in.
#include <gtest/gtest.h>

#include "framework/app.h"
#include "framework/csp.h"
#include "framework/headless.h"

namespace {

using framework::csp_hash_source;
using framework::inline_blocks;
using framework::policy_for_page;

// Checks how a page's inline scripts and styles become hashes in its Content-Security-Policy. The
// tests follow the path of the data: hashing a block's bytes, finding blocks in HTML, joining
// their hashes to a policy, and last an app on a headless backend that serves the result as a
// header. Later expectations are built with csp_hash_source itself, so only the fixed digests
// tested first anchor them. The shared policy has no script-src and allows inline styles, and the
// joining cases rely on both.
constexpr const char* kPolicy =
    "default-src 'self'; img-src data:; font-src data:; style-src 'self' 'unsafe-inline'";

TEST(PagePolicy, HashIsSha256OfTheExactBytesInBase64) {
  // sha256("") and sha256("abc"), the published digests.
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PagePolicy, FindsInlineBlocksOnly) {
  struct Case {
    const char* html;
    // Views of the text between the tags, byte for byte, since a hash over trimmed text would not
    // match what the browser hashes. A block without its end tag yields nothing.
    std::vector<std::string_view> scripts;
    std::vector<std::string_view> styles;
  } cases[] = {
      {"<p>no scripts</p>", {}, {}},
      {R"(<script type="module" crossorigin src="/assets/index.js"></script>)", {}, {}},
      {"<SCRIPT>a()</SCRIPT><script\n>b()</script >", {"a()", "b()"}, {}},
      {R"(<script data-x="src=1 >">c()</script>)", {"c()"}, {}},  // '>' and "src" inside a value
      {R"(<script SRC='x.js'></script><script>d()</script>)", {"d()"}, {}},
      {"<scripts>no</scripts><script>e()</script>", {"e()"}, {}},
      {"<style>body{}</style><style media=print>p{}</style>", {}, {"body{}", "p{}"}},
      {"<script>unclosed()", {}, {}},
      {"<script", {}, {}},
  };
  for (const auto& c : cases) {
    auto b = inline_blocks(c.html);
    EXPECT_EQ(b.scripts, c.scripts) << c.html;
    EXPECT_EQ(b.styles, c.styles) << c.html;
  }
}

TEST(PagePolicy, HashesJoinTheRightDirectives) {
  const std::string a = csp_hash_source("a()");
  const std::string s = csp_hash_source("p{}");
  struct Case {
    const char* policy;
    const char* html;
    // 'none' counts only when it stands alone, so default-src 'none' gives a script-src holding
    // just the hash. Directive names and keywords match in any letter case, yet the policy keeps
    // its own spelling.
    std::string expected;
  } cases[] = {
      // Nothing inline: the policy exactly as configured.
      {kPolicy, "<p>x</p>", kPolicy},
      // No script-src: scripts fall back to default-src, so it starts from there;
      // style-src allows inline styles already and a hash would switch that off.
      {kPolicy, "<script>a()</script><style>p{}</style>",
       std::string(kPolicy) + "; script-src 'self' " + a},
      {"default-src 'self'; script-src 'self' https://cdn.test", "<script>a()</script>",
       "default-src 'self'; script-src 'self' https://cdn.test " + a},
      {"default-src 'self'; style-src 'self'", "<style>p{}</style>",
       "default-src 'self'; style-src 'self' " + s},
      {"default-src 'none'", "<script>a()</script>", "default-src 'none'; script-src " + a},
      {"img-src data:", "<script>a()</script>", "img-src data:"},  // scripts are unrestricted
      {"Script-Src 'self' 'UNSAFE-INLINE'", "<script>a()</script>",
       "Script-Src 'self' 'UNSAFE-INLINE'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(policy_for_page(c.policy, c.html), c.expected) << c.policy << " | " << c.html;
}

TEST(PagePolicy, TheSchemeServesPagesWithTheirHashesAndOtherFilesWithThePolicy) {
  static constexpr unsigned char kPage[] = {0x1f, 0x13, 0x00, 0xf8, 0x8d, 0x94, 0xaa, 0xcb,
                                            0xb3, 0x4e, 0x79, 0xe1, 0x09, 0x13, 0x28, 0x65,
                                            0x48, 0x2b, 0xb5, 0xc0, 0x2f, 0xca, 0x49};
  // Both paths share the same bytes, so any difference between the two headers below comes from
  // the path and not from the content.
  static const framework::Asset kAssets[] = {{"/index.html", kPage},
                                             {"/inline.js", kPage}};  // <script>a()</script>
  framework::Context ctx;
  ctx.product_name = "Test";
  ctx.asset_scheme = "morvane-app";
  ctx.asset_host = "localhost";
  ctx.content_security_policy = kPolicy;
  ctx.assets = kAssets;
  auto backend = framework::make_headless_backend();
  // Taken before the move, which leaves backend empty; the test still needs the backend to fetch
  // pages.
  auto* page = backend.get();
  auto app = framework::Builder().build(ctx, std::move(backend));
  ASSERT_TRUE(app) << app.error();

  // The root path serves /index.html, whose header gains the hash.
  auto html = page->fetch("localhost", "/");
  ASSERT_EQ(html.headers.size(), 1u);
  EXPECT_EQ(html.headers[0].second,
            std::string(kPolicy) + "; script-src 'self' " + csp_hash_source("a()"));
  auto js = page->fetch("localhost", "/inline.js");
  ASSERT_EQ(js.headers.size(), 1u);
  EXPECT_EQ(js.headers[0].second, kPolicy);
}

}  // namespace
