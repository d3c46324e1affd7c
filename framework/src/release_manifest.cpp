/*
 * Turns the JSON text of a release manifest into a ReleaseManifest. `version` and `platforms` must
 * be there with the right types, while `notes` and `pub_date` are left at their defaults when
 * missing or not strings. One malformed platform entry refuses the whole manifest, even if the
 * others are well formed.
 */
#include <nlohmann/json.hpp>

#include "update_detail.h"

namespace framework {

using update_detail::fail;
using Kind = UpdaterError::Kind;

std::expected<ReleaseManifest, UpdaterError> parse_release_manifest(std::string_view json_text) {
  // With exceptions turned off by the last argument, bad JSON gives a discarded value, which the
  // next line turns into an error.
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail(Kind::Json, "the answer is not a JSON object");
  ReleaseManifest m;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string())
    return fail(Kind::Json, "the release manifest lacks `version`");
  m.version = version->get<std::string>();
  if (auto n = j.find("notes"); n != j.end() && n->is_string()) m.notes = n->get<std::string>();
  if (auto d = j.find("pub_date"); d != j.end() && d->is_string())
    m.pub_date = d->get<std::string>();
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object())
    return fail(Kind::Json, "the release manifest lacks `platforms`");
  for (auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) return fail(Kind::Json, "platform " + key + " is not an object");
    auto url = entry.find("url");
    auto sig = entry.find("signature");
    if (url == entry.end() || !url->is_string() || sig == entry.end() || !sig->is_string())
      return fail(Kind::Json, "platform " + key + " lacks `url` or `signature`");
    m.platforms[key] = {url->get<std::string>(), sig->get<std::string>()};
  }
  return m;
}

}  // namespace framework
