// A compiled regular expression. The engine is a shared library of its own
// (libmorvane-regex.so), opened with the first compile: it brings the shared
// C++ runtime, which a start that matches no pattern never loads. It is
// looked for beside the image that holds this code (the program module,
// beside the executable), then by its bare name.
//
//   auto re = platform::Regex::compile("^[a-z]+-\\d+$");
//   if (!re) return fail(re.error());   // the engine's error, or why it could not be opened
//   re->full_match("eu-1");             // true
//   re->partial_match("xx eu-1");       // false: the anchors hold
//
// Copies share the compiled form; matching only reads it, from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The engine's file name, beside the program module.
inline constexpr const char* kRegexLibraryName = "libmorvane-regex.so";

class Regex {
 public:
  struct Options {
    // Off: a pattern that does not compile is only reported to the caller,
    // never written to the standard error as well.
    bool log_errors = true;
  };

  static std::expected<Regex, std::string> compile(std::string_view pattern, Options options);
  static std::expected<Regex, std::string> compile(std::string_view pattern) {
    return compile(pattern, Options{});
  }

  // The whole text matches.
  bool full_match(std::string_view text) const;
  // A match anywhere in the text; anchors in the pattern still hold.
  bool partial_match(std::string_view text) const;
  const std::string& pattern() const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace platform
