// The environment as SDK components read it: the process's own, or a fixed
// map that a test or a caller hands in instead.
//
//   Env env = Env::fake({{"OZM_REGION", "eu-west-1"}});
//   EnvValue v = env.get("OZM_REGION");
//   if (auto* s = std::get_if<std::string>(&v)) use(*s);
//   // NotPresent for an unset name, NotUnicode with the raw bytes otherwise
//
// A fake never falls back to the process environment; names are
// case-sensitive in both forms.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_types/debug.h"

namespace ozm_types {

struct NotPresent {
  friend bool operator==(const NotPresent&, const NotPresent&) = default;
};
struct NotUnicode {
  std::string raw;
  friend bool operator==(const NotUnicode&, const NotUnicode&) = default;
};
using EnvValue = std::variant<std::string, NotPresent, NotUnicode>;

class Env {
 public:
  static Env real() { return Env(nullptr); }
  static Env fake(std::map<std::string, std::string> vars) {
    return Env(make_vars(std::move(vars)));
  }
  // The process's own, with the given names answering the given values
  // instead; every other name is read from the process as it is.
  static Env real_with(std::map<std::string, std::string> overrides) {
    Env e(nullptr);
    e.overrides_ = make_vars(std::move(overrides));
    return e;
  }

  EnvValue get(std::string_view name) const;
  bool is_fake() const { return fake_ != nullptr; }

  // Env(Real), Env(Real + {"HOME": "/h"}) or Env(Fake({"NAME": "value"}))
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  struct Vars;
  static std::shared_ptr<const Vars> make_vars(std::map<std::string, std::string> vars);
  explicit Env(std::shared_ptr<const Vars> fake) : fake_(std::move(fake)) {}
  std::shared_ptr<const Vars> fake_;
  std::shared_ptr<const Vars> overrides_;
};

inline EnvValue env_get(const Env& env, std::string_view name) {
  return env.get(name);
}

}  // namespace ozm_types
