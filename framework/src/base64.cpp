/*
 * Decodes standard base64 text with libsodium, skipping CR and LF, and gives nullopt for malformed
 * input.
 */
#include <sodium.h>

#include "update_detail.h"

namespace framework::update_detail {

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // sodium can succeed and stop early, so text left unread counts as failure.
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

}  // namespace framework::update_detail
