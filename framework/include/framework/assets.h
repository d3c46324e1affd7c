// Embedded assets by path, decompressed on request.
//
//   auto a = framework::find_asset(ctx.assets, "/about");   // falls back to /index.html
//   if (a) serve(a->mime, a->body);
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "framework/context.h"

namespace framework {

struct DecodedAsset {
  std::string path;  // the asset served, after the fallback
  std::string mime;
  std::string body;
};

// The asset at `path` (query and fragment ignored), else "/index.html";
// "/" names "/index.html". An error only when neither exists or the bytes
// do not decompress.
std::expected<DecodedAsset, std::string> find_asset(std::span<const Asset> assets,
                                                    std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data);
std::string mime_type_for(std::string_view path);

}  // namespace framework
