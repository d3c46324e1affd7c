/*
 * Decides what a page may run or open, and starts nothing itself. A shell request is matched by
 * name against the allow list, its arguments are checked one by one, and only then is the argv
 * built for the caller to execute. Open targets are tested against a single pattern, and the
 * resource folder comes from the test hook first, then from the location of the running
 * executable.
 */
#include "framework/shell_scope.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "framework/test_hooks.h"
#include "platform/regex.h"

namespace framework {

std::expected<std::vector<std::string>, std::string> check_shell_request(
    const std::vector<ShellCommand>& allow_list, const std::string& name,
    const std::vector<std::string>& args, const std::filesystem::path& resource_dir) {
  const ShellCommand* entry = nullptr;
  // The loop does not stop at the first match, so when two entries share a name the later one
  // wins.
  for (auto& c : allow_list)
    if (c.name == name) entry = &c;
  if (entry == nullptr) return std::unexpected("program not allowed: " + name);
  // The counts must be equal before the loop below, which uses one index for both lists.
  if (args.size() != entry->args.size())
    return std::unexpected("program " + name + " takes " + std::to_string(entry->args.size()) +
                           " arguments, got " + std::to_string(args.size()));
  for (size_t i = 0; i < args.size(); ++i) {
    const ShellArg& want = entry->args[i];
    if (!want.validated) {
      if (args[i] != want.text)
        return std::unexpected("argument " + std::to_string(i + 1) + " of " + name + " must be " +
                               want.text);
      continue;
    }
    auto re = platform::Regex::compile(want.text);
    if (!re) return std::unexpected("invalid validator for " + name + ": " + re.error());
    // The whole argument has to match: with the validator [a-z]+, "hello" passes and "hello world"
    // is refused.
    if (!re->full_match(args[i]))
      return std::unexpected("argument " + std::to_string(i + 1) + " of " + name +
                             " does not match " + want.text);
  }
  std::string program = entry->program;
  constexpr std::string_view kResource = "$RESOURCE/";
  // With the resource folder /opt/app/resources, "$RESOURCE/bin/tool" becomes
  // /opt/app/resources/bin/tool; other program texts are kept as written.
  if (program.starts_with(kResource))
    program = (resource_dir / program.substr(kResource.size())).string();
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool open_target_allowed(const std::string& pattern, const std::string& target) {
  auto re = platform::Regex::compile(pattern);
  return re && re->partial_match(target);
}

std::filesystem::path resource_dir() {
  if (auto dir = test_hooks::resource_dir()) return *dir;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable /proc/self/exe the result is relative to the working directory.
  if (ec) return "resources";
  return exe.parent_path() / "resources";
}

}  // namespace framework
