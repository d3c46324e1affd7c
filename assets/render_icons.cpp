// Build tool: renders the icon sources into the files the program ships.
//
//   render_icons PROGRAM.svg CONNECTED.svg DISCONNECTED.svg OUT_DIR
//
// Writes into OUT_DIR the program icon as PNGs of 16 to 256 pixels
// ("16x16.png" ... "256x256.png", "128x128@2x.png"), "icon.ico" and
// "icon.icns", and the two tray icons as "connected.png" and
// "disconnected.png" (what the tray loads by name) and as ".ico" files.
// An ICO holds six 32-bit images: 256 as PNG, 128 to 16 as bitmaps.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

GdkPixbuf* render(const std::string& svg, int size) {
  GError* err = nullptr;
  GdkPixbuf* p = gdk_pixbuf_new_from_file_at_scale(svg.c_str(), size, size, FALSE, &err);
  if (p == nullptr) {
    std::fprintf(stderr, "render_icons: %s: %s\n", svg.c_str(), err ? err->message : "?");
    std::exit(1);
  }
  if (!gdk_pixbuf_get_has_alpha(p)) {
    GdkPixbuf* a = gdk_pixbuf_add_alpha(p, FALSE, 0, 0, 0);
    g_object_unref(p);
    p = a;
  }
  return p;
}

Bytes png(GdkPixbuf* p) {
  gchar* buf = nullptr;
  gsize len = 0;
  GError* err = nullptr;
  if (!gdk_pixbuf_save_to_buffer(p, &buf, &len, "png", &err, nullptr)) {
    std::fprintf(stderr, "render_icons: png: %s\n", err ? err->message : "?");
    std::exit(1);
  }
  Bytes out(buf, buf + len);
  g_free(buf);
  return out;
}

void put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xff);
}
void put32be(Bytes& b, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) b.push_back((v >> (8 * i)) & 0xff);
}

// A 32-bit device-independent bitmap as an ICO entry holds it: the header
// with twice the height, the BGRA rows bottom-up, then an all-zero AND mask
// (the alpha channel decides).
Bytes ico_bitmap(GdkPixbuf* p) {
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p);
  int stride = gdk_pixbuf_get_rowstride(p);
  const guchar* px = gdk_pixbuf_read_pixels(p);
  int mask_row = ((w + 31) / 32) * 4;
  Bytes b;
  put32(b, 40);
  put32(b, static_cast<std::uint32_t>(w));
  put32(b, static_cast<std::uint32_t>(2 * h));
  put16(b, 1);
  put16(b, 32);
  put32(b, 0);
  put32(b, static_cast<std::uint32_t>(w * h * 4 + mask_row * h));
  for (int i = 0; i < 4; ++i) put32(b, 0);
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      const guchar* c = px + y * stride + x * 4;
      b.insert(b.end(), {c[2], c[1], c[0], c[3]});
    }
  b.insert(b.end(), static_cast<size_t>(mask_row * h), 0);
  return b;
}

Bytes ico(const std::string& svg) {
  const int sizes[] = {256, 128, 64, 48, 32, 16};
  std::vector<Bytes> images;
  for (int s : sizes) {
    GdkPixbuf* p = render(svg, s);
    images.push_back(s == 256 ? png(p) : ico_bitmap(p));
    g_object_unref(p);
  }
  Bytes b;
  put16(b, 0);
  put16(b, 1);
  put16(b, static_cast<unsigned>(images.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (size_t i = 0; i < images.size(); ++i) {
    b.push_back(sizes[i] == 256 ? 0 : static_cast<unsigned char>(sizes[i]));
    b.push_back(sizes[i] == 256 ? 0 : static_cast<unsigned char>(sizes[i]));
    b.push_back(0);
    b.push_back(0);
    put16(b, 1);
    put16(b, 32);
    put32(b, static_cast<std::uint32_t>(images[i].size()));
    put32(b, offset);
    offset += static_cast<std::uint32_t>(images[i].size());
  }
  for (auto& img : images) b.insert(b.end(), img.begin(), img.end());
  return b;
}

// Apple's icon container with PNG entries of 128 and 256 pixels.
Bytes icns(const std::string& svg) {
  Bytes body;
  for (auto [type, size] : {std::pair{"ic07", 128}, std::pair{"ic08", 256}}) {
    GdkPixbuf* p = render(svg, size);
    Bytes data = png(p);
    g_object_unref(p);
    body.insert(body.end(), type, type + 4);
    put32be(body, static_cast<std::uint32_t>(data.size() + 8));
    body.insert(body.end(), data.begin(), data.end());
  }
  Bytes b = {'i', 'c', 'n', 's'};
  put32be(b, static_cast<std::uint32_t>(body.size() + 8));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

void write(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) {
    std::fprintf(stderr, "render_icons: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

void write_png(const std::string& path, const std::string& svg, int size) {
  GdkPixbuf* p = render(svg, size);
  write(path, png(p));
  g_object_unref(p);
}

}  // namespace

// gdk-pixbuf reads SVG only through a loader of another package, which the
// library itself merely recommends: without it every render fails with an
// unknown-format error that names neither.
static bool has_svg_loader() {
  GSList* formats = gdk_pixbuf_get_formats();
  bool found = false;
  for (GSList* f = formats; f != nullptr && !found; f = f->next) {
    gchar* name = gdk_pixbuf_format_get_name(static_cast<GdkPixbufFormat*>(f->data));
    found = name != nullptr && std::string(name) == "svg";
    g_free(name);
  }
  g_slist_free(formats);
  return found;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: render_icons PROGRAM.svg CONNECTED.svg DISCONNECTED.svg OUT_DIR\n");
    return 2;
  }
  if (!has_svg_loader()) {
    std::fprintf(stderr,
                 "render_icons: gdk-pixbuf has no SVG loader: install librsvg2-common "
                 "(scripts/setup installs it)\n");
    return 1;
  }
  std::string program = argv[1], connected = argv[2], disconnected = argv[3];
  std::string dir = std::string(argv[4]) + "/";
  for (int s : {16, 24, 32, 48, 64, 128, 256})
    write_png(dir + std::to_string(s) + "x" + std::to_string(s) + ".png", program, s);
  write_png(dir + "128x128@2x.png", program, 256);
  write(dir + "icon.ico", ico(program));
  write(dir + "icon.icns", icns(program));
  for (auto [name, svg] :
       {std::pair{"connected", connected}, std::pair{"disconnected", disconnected}}) {
    write_png(dir + name + ".png", svg, 64);
    write(dir + name + ".ico", ico(svg));
  }
  return 0;
}
