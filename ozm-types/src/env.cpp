#include "ozm_types/env.h"

#include <cstdlib>
#include <map>
#include <string>

#include "ozm_tolvek_types/utf8.h"

namespace ozm_types {

// Looked up by view, so a name is not copied for each lookup.
struct Env::Vars {
  std::map<std::string, std::string, std::less<>> by_name;

  const std::string* find(std::string_view name) const {
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : &it->second;
  }
};

std::shared_ptr<const Env::Vars> Env::make_vars(std::map<std::string, std::string> vars) {
  auto out = std::make_shared<Vars>();
  out->by_name.merge(vars);  // the nodes move over: nothing is copied
  return out;
}

EnvValue Env::get(std::string_view name) const {
  if (fake_) {
    const std::string* v = fake_->find(name);
    if (!v) return NotPresent{};
    return *v;
  }
  if (overrides_) {
    if (const std::string* v = overrides_->find(name)) {
      if (!ozm_tolvek_types::is_valid_utf8(*v)) return NotUnicode{*v};
      return *v;
    }
  }
  // The variables the SDK reads have short names: those are terminated on
  // the stack instead of in a copy on the heap.
  char buf[64];
  std::string longer;
  const char* c_name = buf;
  if (name.size() < sizeof buf) {
    name.copy(buf, name.size());
    buf[name.size()] = '\0';
  } else {
    longer.assign(name);
    c_name = longer.c_str();
  }
  const char* v = std::getenv(c_name);
  if (!v) return NotPresent{};
  // Checked where it stands, so the text is copied once, into its place.
  const std::string_view value(v);
  if (!ozm_tolvek_types::is_valid_utf8(value)) return NotUnicode{std::string(value)};
  return EnvValue(std::in_place_index<0>, value);
}

void Env::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.raw("Env(");
  if (fake_)
    w.tuple("Fake").field(fake_->by_name).finish();
  else if (overrides_)
    w.raw("Real + ").value(overrides_->by_name);
  else
    w.raw("Real");
  w.raw(")");
}

}  // namespace ozm_types
