// Fuzzes what another start hands the serving instance: the message read
// from the profile's channel and the launch link given on the command line.
// Both readers see every input. A message that is read must write as a text
// that reads back to the same message and writes the same again; a link that
// is read must give the same profile and URL when written anew.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "protocol.h"

namespace {

// Every byte but the unreserved ones escaped, as a form value may carry it.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

void message_round_trip(std::string_view input) {
  auto first = vorn::protocol::read_ipc_command(input);
  if (!first) {
    check(!first.error().empty(), "a refused message says why");
    return;
  }
  std::string text = vorn::protocol::write_ipc_command(*first);
  check(text.find('\n') == std::string::npos, "a written message is one line");
  auto second = vorn::protocol::read_ipc_command(text);
  check(second.has_value(), "a written message reads back");
  check(*second == *first, "a written message reads back as the same message");
  check(vorn::protocol::write_ipc_command(*second) == text, "a message writes the same twice");
}

void link_round_trip(std::string_view input) {
  using vorn::protocol::kScheme;
  auto first = vorn::protocol::read_launch_link(input, kScheme);
  if (!first) return;
  std::string text = std::string(kScheme) + "://launch?profile=" + form_encode(first->profile) +
                     "&url=" + form_encode(first->url.str());
  auto second = vorn::protocol::read_launch_link(text, kScheme);
  check(second.has_value(), "a link written from its values reads back");
  check(second->profile == first->profile, "a written link keeps its profile");
  check(second->url == first->url, "a written link keeps its URL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  message_round_trip(input);
  link_round_trip(input);
  return 0;
}
