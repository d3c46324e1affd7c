#include "platform/regex.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/shared_library.h"
#include "regex_engine.h"

namespace platform {
namespace {

struct Engine {
  decltype(&::morvane_regex_compile) compile;
  decltype(&::morvane_regex_error) error;
  decltype(&::morvane_regex_full_match) full_match;
  decltype(&::morvane_regex_partial_match) partial_match;
  decltype(&::morvane_regex_pattern) pattern;
  decltype(&::morvane_regex_free) free;
};

std::expected<Engine, std::string> load_engine(const char* file) {
  return load_library<Engine>(file, [](SymbolBinder& bind, Engine& f) {
    bind(f.compile, "morvane_regex_compile");
    bind(f.error, "morvane_regex_error");
    bind(f.full_match, "morvane_regex_full_match");
    bind(f.partial_match, "morvane_regex_partial_match");
    bind(f.pattern, "morvane_regex_pattern");
    bind(f.free, "morvane_regex_free");
  });
}

// Beside the image this code is in: the program module is loaded by path,
// so the loader would not look in its folder. A test program that links the
// engine finds it by its bare name (loaded already, or on its run path).
std::expected<Engine, std::string> open_engine() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&open_engine), &info) != 0 &&
      info.dli_fname != nullptr) {
    std::filesystem::path image(info.dli_fname);
    if (image.has_parent_path()) {
      const std::string beside = (image.parent_path() / kRegexLibraryName).string();
      auto engine = load_engine(beside.c_str());
      if (engine) return engine;
      // Where the program's own copy should be: the clearer error.
      if (auto loaded = load_engine(kRegexLibraryName)) return loaded;
      return engine;
    }
  }
  return load_engine(kRegexLibraryName);
}

const std::expected<Engine, std::string>& engine() {
  // Never destroyed: patterns held by statics may be freed at exit.
  static const auto& lib = *new std::expected<Engine, std::string>(open_engine());
  return lib;
}

}  // namespace

struct Regex::Compiled {
  const Engine& engine;
  morvane_regex* handle;
  std::string pattern;

  Compiled(const Engine& e, morvane_regex* h) : engine(e), handle(h) {
    size_t size = 0;
    const char* text = engine.pattern(handle, &size);
    pattern.assign(text, size);
  }
  ~Compiled() { engine.free(handle); }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

std::expected<Regex, std::string> Regex::compile(std::string_view pattern, Options options) {
  const auto& e = engine();
  if (!e) return std::unexpected(e.error());
  morvane_regex* handle = e->compile(pattern.data(), pattern.size(), options.log_errors ? 1 : 0);
  if (handle == nullptr)
    return std::unexpected(std::string("the pattern engine ran out of memory"));
  auto compiled = std::make_shared<const Compiled>(*e, handle);
  if (const char* error = e->error(handle)) return std::unexpected(std::string(error));
  return Regex(std::move(compiled));
}

bool Regex::full_match(std::string_view text) const {
  return compiled_->engine.full_match(compiled_->handle, text.data(), text.size()) != 0;
}

bool Regex::partial_match(std::string_view text) const {
  return compiled_->engine.partial_match(compiled_->handle, text.data(), text.size()) != 0;
}

const std::string& Regex::pattern() const {
  return compiled_->pattern;
}

}  // namespace platform
