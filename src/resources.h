// The program's resource folder (the files it ships beside itself, such as
// the job service's command-line client in `morvane-client`).
//
//   auto client = vorn::resolve_resource("morvane-client");
//   if (!client) return fail("Failed to resolve morvane-client resource");
//
// The folder is `resources` beside the executable, or, for an installed
// program in <prefix>/bin, <prefix>/share/morvane-cloud-monitor/resources.
// A test build takes MORVANE_TEST_RESOURCE_DIR in its place (test_hooks.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

std::optional<std::filesystem::path> resource_dir();
// The named entry of the resource folder, when it exists.
std::optional<std::filesystem::path> resolve_resource(std::string_view name);

// The file of one of the program's icons, such as "icons/connected.png":
// the one in the resource folder, else the one the build put beside the
// executable, else the embedded copy, written once into the local data
// folder. The name itself when none of them can be had.
std::string icon_file(std::string_view name);

}  // namespace vorn
