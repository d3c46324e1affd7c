#include "ozm_runtime/fs_util.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "ozm_tolvek_types/event.h"

namespace ozm_runtime::fs_util {

namespace ev = ozm_tolvek_types;

namespace {

std::optional<std::string> passwd_home() {
  struct passwd pw {};
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &out) != 0 || out == nullptr ||
      out->pw_dir == nullptr || out->pw_dir[0] != '/')
    return std::nullopt;
  return std::string(out->pw_dir);
}

}  // namespace

ozm_types::EnvValue home_dir_value(const ozm_types::Env& env) {
  // One value throughout, so the caller's is built in place and the home
  // is never moved.
  ozm_types::EnvValue v = env.get("HOME");
  if (auto* s = std::get_if<std::string>(&v); s && s->starts_with('/')) {
    // Checked first: with debug events off this costs no call.
    if (ev::event_enabled(ev::Level::Debug, kTarget))
      ev::event(ev::Level::Debug, kTarget, "loaded home directory",
                ev::field("src", std::string_view("HOME")));
    return v;
  }
  // A fake environment stands for the whole process view: no other source.
  std::optional<std::string> home;
  if (!env.is_fake()) home = passwd_home();
  if (home) {
    ev::event(ev::Level::Debug, kTarget, "loaded home directory",
              ev::field("src", std::string_view("passwd")));
    v = std::move(*home);
  } else {
    v = ozm_types::NotPresent{};
  }
  return v;
}

std::optional<std::string> home_dir(const ozm_types::Env& env) {
  ozm_types::EnvValue v = home_dir_value(env);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

}  // namespace ozm_runtime::fs_util
