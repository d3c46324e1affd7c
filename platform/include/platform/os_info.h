// The name and version of the operating system, as telemetry reports them.
//
//   auto os = platform::os_info();   // {"Debian GNU/Linux", "12"}
//
// NAME and VERSION_ID of os-release (quotes taken off); what it lacks, or
// all of it when the file cannot be read, comes from the kernel ("Linux",
// "6.1.0-18-amd64").
#pragma once

#include <filesystem>
#include <string>

namespace platform {

struct OsInfo {
  std::string name;
  std::string version;
};

OsInfo os_info(const std::filesystem::path& os_release = "/etc/os-release");

}  // namespace platform
