/*
 * Looks up an embedded file by request path and returns it decompressed with its MIME type.
 * find_asset normalises the path, picks the entry, then passes its bytes to brotli_decompress and
 * its stored path to mime_type_for. Nothing is cached, so each successful lookup decodes the asset
 * again, and failures come back as text in the std::expected.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace framework {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::unexpected("cannot create a brotli decoder");
  std::string out;
  size_t in_left = data.size();
  const uint8_t* in = data.data();
  std::array<uint8_t, 65536> buf{};
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder asks for more output when buf is full, so each pass empties buf into out and
  // offers it whole again. All input is handed over at once, so truncated data leaves the loop
  // asking for more input and fails below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t out_left = buf.size();
    uint8_t* next = buf.data();
    r = BrotliDecoderDecompressStream(st, &in_left, &in, &out_left, &next, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - out_left);
  }
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS)
    return std::unexpected("embedded asset is not valid brotli data");
  return out;
}

std::string mime_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".ico", "image/x-icon"}, {".json", "application/json"}, {".yml", "text/yaml"},
      {".mp4", "video/mp4"},    {".woff2", "font/woff2"},      {".woff", "font/woff"},
      {".txt", "text/plain"},   {".map", "application/json"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a directory: /v1.2/readme has no extension, while
  // /js/app.min.js gives .js.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = path.substr(dot);
    for (auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::expected<DecodedAsset, std::string> find_asset(std::span<const Asset> assets,
                                                    std::string_view path) {
  // npos is the largest size_t, so min picks whichever mark comes first, or keeps the whole path
  // if neither occurs: /app.js?v=2#x is cut at 7 to /app.js.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));
  if (path.empty() || path == "/") path = "/index.html";
  auto by_path = [&](std::string_view p) -> const Asset* {
    auto it =
        std::find_if(assets.begin(), assets.end(), [&](const Asset& a) { return a.path == p; });
    return it == assets.end() ? nullptr : &*it;
  };
  const Asset* a = by_path(path);
  // Routes of the interface (/about, /change-log, ...) are its index page.
  if (a == nullptr) a = by_path("/index.html");
  if (a == nullptr) return std::unexpected("asset not found: " + std::string(path));
  auto body = brotli_decompress(a->brotli);
  if (!body) return std::unexpected(body.error() + ": " + std::string(a->path));
  // The type follows the stored path, not the requested one, so /about answered with the index
  // page gets text/html.
  return DecodedAsset{std::string(a->path), mime_type_for(a->path), std::move(*body)};
}

}  // namespace framework
