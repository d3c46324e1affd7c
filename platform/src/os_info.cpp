#include "platform/os_info.h"

#include <sys/utsname.h>

#include <fstream>

namespace platform {
namespace {

std::string unquoted(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

OsInfo os_info(const std::filesystem::path& os_release) {
  OsInfo info;
  std::ifstream in(os_release);
  std::string line;
  while (std::getline(in, line)) {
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
