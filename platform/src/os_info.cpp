/*
 * Takes the system's name and version from a file of KEY=value lines, then fills whatever is still
 * empty from uname, so an unreadable file still gives a result.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

#include <cstdio>
#include <memory>
#include <string_view>

namespace platform {
namespace {

// Strips one matching pair of quotes and leaves escapes inside alone. The size check keeps a lone
// quote from counting as both ends.
std::string unquoted(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

// Read as bytes: a file stream would build the C++ locale, on a start that
// has no other use for it.
std::string file_bytes(const std::filesystem::path& path) {
  std::string out;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "re"), std::fclose);
  if (!f) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f.get())) > 0;) out.append(buf, n);
  return out;
}

}  // namespace

OsInfo os_info(const std::filesystem::path& os_release) {
  OsInfo info;
  const std::string text = file_bytes(os_release);
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string line(rest.substr(0, end));
    // A last line without a newline is still parsed; an empty rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Matched at the line start, so PRETTY_NAME= is not taken.
    if (line.starts_with("NAME=")) info.name = unquoted(line.substr(5));
    if (line.starts_with("VERSION_ID=")) info.version = unquoted(line.substr(11));
  }
  struct utsname u {};
  if (::uname(&u) == 0) {
    if (info.name.empty()) info.name = u.sysname;
    if (info.version.empty()) info.version = u.release;
  }
  return info;
}

}  // namespace platform
