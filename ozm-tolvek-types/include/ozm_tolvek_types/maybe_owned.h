// Text that is either a view of the caller's input or owned: codecs hand the
// input back unchanged, without a copy, when there is nothing to change.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace ozm_tolvek_types {

class MaybeOwnedText {
 public:
  MaybeOwnedText(std::string_view borrowed) : text_(borrowed) {}
  MaybeOwnedText(std::string owned) : text_(std::move(owned)) {}

  bool is_borrowed() const { return std::holds_alternative<std::string_view>(text_); }
  std::string_view view() const {
    return is_borrowed() ? std::get<std::string_view>(text_)
                         : std::string_view(std::get<std::string>(text_));
  }
  std::string into_string() && {
    return is_borrowed() ? std::string(std::get<std::string_view>(text_))
                         : std::move(std::get<std::string>(text_));
  }
  friend bool operator==(const MaybeOwnedText& a, std::string_view b) { return a.view() == b; }

 private:
  std::variant<std::string_view, std::string> text_;
};

}  // namespace ozm_tolvek_types
