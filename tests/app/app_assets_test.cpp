// The program's embedded assets: its page and native texts, and the
// response the custom scheme gives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/app.h"
#include "framework/assets.h"
#include "framework/headless.h"

namespace {

// The lookup takes paths with a leading slash, and the found asset carries that same path. The
// id="root" text shows that the page itself is embedded, not just some file of that name.
TEST(AppAssets, ProgramEmbedsItsPageAndNativeTexts) {
  auto ctx = vorn::build_app_context();
  auto index = framework::find_asset(ctx.assets, "/index.html");
  ASSERT_TRUE(index) << index.error();
  EXPECT_THAT(index->body, ::testing::HasSubstr("id=\"root\""));
  auto en = framework::find_asset(ctx.assets, "/en.yml");
  ASSERT_TRUE(en);
  EXPECT_EQ(en->path, "/en.yml");
  EXPECT_FALSE(en->body.empty());
}

TEST(AppAssets, SchemeAnswersWithThePolicyHeaderOnItsHostOnly) {
  auto ctx = vorn::build_app_context();
  auto backend = framework::make_headless_backend();
  // Taken before the move below hands the backend over; the pointer is good only while the app
  // lives.
  auto* page = backend.get();
  ctx.windows.clear();
  auto app = framework::Builder().build(ctx, std::move(backend));
  ASSERT_TRUE(app) << app.error();

  // A path without a file extension is still answered as an HTML page.
  auto r = page->fetch("localhost", "/about");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime, "text/html");
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(r.headers[0].second,
            "default-src 'self'; img-src data:; font-src data:; style-src 'self' 'unsafe-inline'; "
            "media-src 'self' blob:");
  // The first test finds this same path among the assets, so the 404 here comes from the host
  // alone.
  EXPECT_EQ(page->fetch("evil.example", "/index.html").status, 404);
}

}  // namespace
