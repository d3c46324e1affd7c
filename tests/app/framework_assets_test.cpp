// Embedded assets: lookup by path with the index page for the interface's
// routes, and the response the custom scheme gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/headless.h"

namespace {

// Brotli-compressed bytes; lookup decompresses them, so the tests compare against the plain text
// noted beside the array.
constexpr unsigned char kCss[] = {
    0x21, 0x38, 0x00, 0x04, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x63,
    0x6f, 0x6c, 0x6f, 0x72, 0x3a, 0x72, 0x65, 0x64, 0x7d, 0x03};  // body{color:red}
constexpr unsigned char kIndex[] = {
    0x21, 0x2c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x69, 0x6e,
    0x64, 0x65, 0x78, 0x3c, 0x2f, 0x70, 0x3e, 0x03};  // <p>index</p>
// The first five bytes of kIndex and nothing after them. The path can be found, but the stream
// ends too early to decompress.
constexpr unsigned char kBroken[] = {0x21, 0x2c, 0x00, 0x04, 0x3c};

const framework::Asset kAssets[] = {
    {"/index.html", kIndex},
    {"/assets/index-1.css", kCss},
    {"/broken.js", kBroken},
};

// Each case checks which entry was served as well as its body. A query or fragment is cut off
// before the lookup, so "/assets/index-1.css?v=2#x" still gives the stylesheet, while an unknown
// path gives the index page, even one that looks like a file, such as "/assets/missing.js".
TEST(FrameworkAssets, PathsRoutesAndQueries) {
  struct Case {
    const char* path;
    const char* served;
    const char* body;
    const char* mime;
  } cases[] = {
      {"/assets/index-1.css", "/assets/index-1.css", "body{color:red}", "text/css"},
      {"/assets/index-1.css?v=2#x", "/assets/index-1.css", "body{color:red}", "text/css"},
      {"/", "/index.html", "<p>index</p>", "text/html"},
      {"", "/index.html", "<p>index</p>", "text/html"},
      {"/?lng=pt-BR", "/index.html", "<p>index</p>", "text/html"},
      {"/about", "/index.html", "<p>index</p>", "text/html"},
      {"/change-log", "/index.html", "<p>index</p>", "text/html"},
      {"/assets/missing.js", "/index.html", "<p>index</p>", "text/html"},
      {"/ASSETS/index-1.css", "/index.html", "<p>index</p>",
       "text/html"},  // paths are case-sensitive
  };
  for (auto& c : cases) {
    auto a = framework::find_asset(kAssets, c.path);
    ASSERT_TRUE(a) << c.path << ": " << a.error();
    EXPECT_EQ(a->path, c.served) << c.path;
    EXPECT_EQ(a->body, c.body) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
  }
}

// An entry that exists but cannot be decompressed is an error naming its path; it does not fall
// back to the index page.
TEST(FrameworkAssets, BrokenDataAndMissingIndexAreErrors) {
  auto broken = framework::find_asset(kAssets, "/broken.js");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::HasSubstr("/broken.js"));
  // "/about" has no entry here and there is no "/index.html" to stand in for it, so the lookup has
  // nothing to return.
  const framework::Asset no_index[] = {{"/assets/index-1.css", kCss}};
  EXPECT_FALSE(framework::find_asset(no_index, "/about"));
}

TEST(FrameworkAssets, ProgramEmbedsItsPageAndNativeTexts) {
  auto ctx = vorn::build_app_context();
  auto index = framework::find_asset(ctx.assets, "/index.html");
  ASSERT_TRUE(index) << index.error();
  EXPECT_THAT(index->body, ::testing::HasSubstr("id=\"root\""));
  auto en = framework::find_asset(ctx.assets, "/en.yml");
  ASSERT_TRUE(en);
  // Success alone would prove little, since an unknown path gives the index page; the served path
  // shows that the texts themselves are embedded.
  EXPECT_EQ(en->path, "/en.yml");
  EXPECT_FALSE(en->body.empty());
}

TEST(FrameworkAssets, SchemeAnswersWithThePolicyHeaderOnItsHostOnly) {
  auto ctx = vorn::build_app_context();
  auto backend = framework::make_headless_backend();
  // Taken before the move below, which leaves backend empty. The pointer is good only while the
  // app keeps the backend alive.
  auto* page = backend.get();
  ctx.windows.clear();
  auto app = framework::Builder().build(ctx, std::move(backend));
  ASSERT_TRUE(app) << app.error();

  // No asset has this path, so the 200 and the HTML type come from the index page.
  auto r = page->fetch("localhost", "/about");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/html");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(r.headers[0].second,
            "default-src 'self'; img-src data:; font-src data:; style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(page->fetch("evil.example", "/index.html").status, 404);
}

}  // namespace
