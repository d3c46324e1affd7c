// Embedded assets: lookup by path with the index page for the interface's
// routes, broken data, and a table made by the build's embedding step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/assets.h"

// Defined by the output of the build's embedding step, so this test must be linked with that
// generated source.
std::span<const framework::Asset> framework_test_assets();

namespace {

constexpr unsigned char kCss[] = {
    0x21, 0x38, 0x00, 0x04, 0x62, 0x6f, 0x64, 0x79, 0x7b, 0x63,
    0x6f, 0x6c, 0x6f, 0x72, 0x3a, 0x72, 0x65, 0x64, 0x7d, 0x03};  // body{color:red}
constexpr unsigned char kIndex[] = {
    0x21, 0x2c, 0x00, 0x04, 0x3c, 0x70, 0x3e, 0x69, 0x6e,
    0x64, 0x65, 0x78, 0x3c, 0x2f, 0x70, 0x3e, 0x03};  // <p>index</p>
// The first five bytes of kIndex, so the data breaks off before its end.
constexpr unsigned char kBroken[] = {0x21, 0x2c, 0x00, 0x04, 0x3c};

const framework::Asset kAssets[] = {
    {"/index.html", kIndex},
    {"/assets/index-1.css", kCss},
    {"/broken.js", kBroken},
};

// The served column is the path of the table entry that answered, not the one asked for. Query and
// fragment are dropped before the lookup, and a path with no entry gets the index page, even
// /assets/missing.js, which therefore comes back as text/html.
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
    // Has to be a fatal check, since the lines below dereference the result; the error text is
    // evaluated only when it fails.
    ASSERT_TRUE(a) << c.path << ": " << a.error();
    EXPECT_EQ(a->path, c.served) << c.path;
    EXPECT_EQ(a->body, c.body) << c.path;
    EXPECT_EQ(a->mime, c.mime) << c.path;
  }
}

// An entry that exists but cannot be unpacked is reported with its path instead of falling back to
// the index. Without /index.html in the table, a route has nothing to fall back on and fails as
// well.
TEST(FrameworkAssets, BrokenDataAndMissingIndexAreErrors) {
  auto broken = framework::find_asset(kAssets, "/broken.js");
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error(), ::testing::HasSubstr("/broken.js"));
  const framework::Asset no_index[] = {{"/assets/index-1.css", kCss}};
  EXPECT_FALSE(framework::find_asset(no_index, "/about"));
}

// Runs the same lookup over a generated table, so the embedding step and find_asset are checked
// against each other.
TEST(FrameworkAssets, TheEmbeddingStepServesTreeFilesAndFallbacks) {
  auto assets = framework_test_assets();
  std::vector<std::string> paths;
  for (const auto& a : assets) paths.emplace_back(a.path);
  // The tree's hidden folder is a build tool's, not served; the fallback
  // index loses to the tree's own.
  EXPECT_EQ(paths, (std::vector<std::string>{"/assets/app.js", "/index.html", "/notes.txt"}));
  struct Case {
    const char* path;
    // The newline at the end of each expected body shows that the files are embedded without
    // trimming.
    const char* body;
  } cases[] = {
      {"/index.html", "<p>from the tree</p>\n"},
      {"/assets/app.js", "run();\n"},
      {"/notes.txt", "named file\n"},
      {"/elsewhere", "<p>from the tree</p>\n"},
  };
  for (const auto& c : cases) {
    auto a = framework::find_asset(assets, c.path);
    ASSERT_TRUE(a) << c.path << ": " << a.error();
    EXPECT_EQ(a->body, c.body) << c.path;
  }
}

}  // namespace
