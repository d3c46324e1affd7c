// A command line whose arguments may hold secrets: shown only by its program
// word, used whole only to start the process.
//
//   SensitiveCommand cmd(std::string("tool --token abc"));
//   to_display(cmd);        // "tool ** arguments redacted **"
//   to_debug(cmd);          // "\"tool ** arguments redacted **\""
//   run(cmd.unredacted());  // the full text
//
// A command whose first word assigns a variable ("TOKEN=abc tool") would
// show that value as its program word, so it shows the note alone.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ozm_tolvek_types/debug.h"

namespace ozm_config {

inline constexpr std::string_view kArgumentsRedacted = " ** arguments redacted **";

// The text up to its first Unicode white-space character, then the note; a
// text without white space whole; the note alone when the first word holds
// "=". Bytes that are not UTF-8 count as no white space.
void display_sensitive_command(std::string_view command, std::string& out);

class SensitiveCommand {
 public:
  explicit SensitiveCommand(std::string owned) : text_(std::move(owned)) {}
  static SensitiveCommand borrowed(std::string_view text) { return SensitiveCommand(text); }

  std::string_view unredacted() const {
    return std::visit([](const auto& t) { return std::string_view(t); }, text_);
  }
  void display(std::string& out) const { display_sensitive_command(unredacted(), out); }
  std::string to_display() const {
    std::string s;
    display(s);
    return s;
  }
  // The display text quoted and escaped.
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  explicit SensitiveCommand(std::string_view borrowed) : text_(borrowed) {}
  std::variant<std::string, std::string_view> text_;
};

}  // namespace ozm_config
