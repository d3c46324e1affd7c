// The icon files the build renders, their embedded copies, and where the
// program finds them.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app_context.h"
#include "framework/assets.h"
#include "resources.h"
#include "support/temp_dir.h"

std::span<const framework::Asset> morvane_app_icons();

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;

const fs::path kIconDir = MORVANE_ICON_DIR;

// The image the bytes hold, decoded by GdkPixbuf; null when they do not load.
GdkPixbuf* decode(const std::string& bytes, const char* type) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, nullptr);
  if (loader == nullptr) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                    bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  return image;
}

std::uint32_t le(const std::string& b, size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST(Icons, EveryFileLoadsAtItsSize) {
  struct Case {
    const char* name;
    const char* type;
    // The width and height GdkPixbuf gives: an ICNS's largest image, an
    // ICO's largest bitmap (its reader passes over PNG-compressed entries).
    int size;
  } cases[] = {
      {"16x16.png", "png", 16},      {"24x24.png", "png", 24},
      {"32x32.png", "png", 32},      {"48x48.png", "png", 48},
      {"64x64.png", "png", 64},      {"128x128.png", "png", 128},
      {"256x256.png", "png", 256},   {"128x128@2x.png", "png", 256},
      {"icon.ico", "ico", 128},      {"icon.icns", "icns", 256},
      {"connected.png", "png", 64},  {"disconnected.png", "png", 64},
      {"connected.ico", "ico", 128}, {"disconnected.ico", "ico", 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GdkPixbuf* image = decode(read_file(kIconDir / c.name), c.type);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(image), c.size);
    EXPECT_EQ(gdk_pixbuf_get_height(image), c.size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(image));
    g_object_unref(image);
  }
}

// Six 32-bit images, 256 as PNG and 128 to 16 as bitmaps; each one on its
// own decodes at its size (the PNG as a PNG: GdkPixbuf's ICO reader takes
// bitmaps only).
TEST(Icons, EachIcoHoldsSixImagesThatDecodeOneByOne) {
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  for (const char* name : {"icon.ico", "connected.ico", "disconnected.ico"}) {
    SCOPED_TRACE(name);
    std::string ico = read_file(kIconDir / name);
    ASSERT_GE(ico.size(), 6u + 6 * 16);
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u);
    ASSERT_EQ(le(ico, 4, 2), 6u);
    for (int i = 0; i < 6; ++i) {
      SCOPED_TRACE(sizes[i]);
      size_t entry = 6 + 16 * static_cast<size_t>(i);
      EXPECT_EQ(static_cast<unsigned char>(ico[entry]), sizes[i] % 256);
      EXPECT_EQ(le(ico, entry + 6, 2), 32u);
      std::uint32_t length = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
      ASSERT_LE(std::uint64_t(offset) + length, ico.size());
      std::string image = ico.substr(offset, length);
      EXPECT_EQ(image.starts_with("\x89PNG"), sizes[i] == 256);
      // A bitmap alone in an ICO of its own.
      std::string single = ico.substr(0, 4) + std::string("\x01\x00", 2) + ico.substr(entry, 12) +
                           std::string("\x16\x00\x00\x00", 4) + image;
      GdkPixbuf* decoded = sizes[i] == 256 ? decode(image, "png") : decode(single, "ico");
      ASSERT_NE(decoded, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(decoded), sizes[i]);
      EXPECT_EQ(gdk_pixbuf_get_height(decoded), sizes[i]);
      g_object_unref(decoded);
    }
  }
}

TEST(Icons, TheEmbeddedCopiesAreTheFilesTheContextNames) {
  std::set<std::string> embedded;
  for (const auto& a : morvane_app_icons()) {
    SCOPED_TRACE(std::string(a.path));
    ASSERT_TRUE(a.path.starts_with("/icons/"));
    auto bytes = framework::brotli_decompress(a.brotli);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, read_file(kIconDir / fs::path(a.path).filename()));
    embedded.insert(std::string(a.path.substr(1)));
  }
  auto ctx = vorn::build_app_context();
  EXPECT_EQ(ctx.icon_assets.data(), morvane_app_icons().data());
  for (const auto& name : ctx.icons) EXPECT_TRUE(embedded.contains(name)) << name;
  for (const char* tray : {"icons/connected.png", "icons/disconnected.png"})
    EXPECT_TRUE(embedded.contains(tray)) << tray;
}

// The resource folder's copy first; without one, the embedded copy written
// into the local data folder, once.
TEST(Icons, IconFilePrefersTheResourceFolderThenTheEmbeddedCopy) {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
  {
    testsupport::write_file(tmp / "resources/icons/connected.png", "shipped");
    testsupport::ScopedEnv res("MORVANE_TEST_RESOURCE_DIR", (tmp / "resources").string());
    EXPECT_EQ(vorn::icon_file("icons/connected.png"),
              (tmp / "resources/icons/connected.png").string());
  }
  testsupport::ScopedEnv res("MORVANE_TEST_RESOURCE_DIR", (tmp / "empty").string());
  fs::path written = tmp / "data/com.zentariozm.morvane.monitor/icons/disconnected.png";
  EXPECT_EQ(vorn::icon_file("icons/disconnected.png"), written.string());
  EXPECT_EQ(read_file(written), read_file(kIconDir / "disconnected.png"));
  auto first = fs::last_write_time(written);
  EXPECT_EQ(vorn::icon_file("icons/disconnected.png"), written.string());
  EXPECT_EQ(fs::last_write_time(written), first);
  EXPECT_EQ(vorn::icon_file("icons/no-such-icon.png"), "icons/no-such-icon.png");
}

}  // namespace
