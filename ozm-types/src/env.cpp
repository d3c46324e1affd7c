#include "ozm_types/env.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

namespace ozm_types {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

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
      if (!valid_utf8(*v)) return NotUnicode{*v};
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
  std::string value(v);
  if (!valid_utf8(value)) return NotUnicode{std::move(value)};
  return value;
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
