// An immutable, shared byte buffer: copies and slices share the bytes.
//
//   Bytes b = Bytes::from_string(std::move(body_text));   // takes the text, no copy
//   Bytes c = Bytes::copy_from("literal");                // one copy, here
//   Bytes head = b.slice(0, 4);                           // shares b's bytes
//   std::string_view v = b.view();
//
// The Debug form shows only the length: bodies carry secrets.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ozm_tolvek_types/debug.h"

namespace ozm_tolvek_types {

class Bytes {
 public:
  Bytes() = default;  // empty, allocates nothing
  static Bytes from_string(std::string s) {
    auto store = std::make_shared<const std::string>(std::move(s));
    std::size_t n = store->size();
    return Bytes(std::move(store), 0, n);
  }
  static Bytes copy_from(std::string_view s) { return from_string(std::string(s)); }
  // The same for text that holds a secret: the bytes are overwritten with
  // zeros when the last share goes.
  static Bytes from_secret_string(std::string s);
  // Shares a text its owner keeps to fill again: the owner writes it only
  // once no Bytes made from it is left (its share count is back to one).
  // For bytes that are no secret, such as a body on its way to a file.
  static Bytes from_shared(std::shared_ptr<const std::string> s) {
    std::size_t n = s ? s->size() : 0;
    return Bytes(std::move(s), 0, n);
  }

  std::string_view view() const {
    return store_ ? std::string_view(*store_).substr(offset_, size_) : std::string_view();
  }
  const char* data() const { return view().data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // `n` bytes from `offset`, clamped to what is there; shares the bytes.
  Bytes slice(std::size_t offset, std::size_t n) const {
    if (offset > size_) offset = size_;
    if (n > size_ - offset) n = size_ - offset;
    return Bytes(store_, offset_ + offset, n);
  }
  // Splits off the first `n` bytes (at most all) and keeps the rest.
  Bytes split_to(std::size_t n) {
    Bytes head = slice(0, n);
    *this = slice(head.size(), size_);
    return head;
  }
  // Whether both share one buffer.
  bool shares_storage_with(const Bytes& o) const { return store_ && store_ == o.store_; }

  void debug(DebugWriter& w) const;  // Bytes { len: 3 }

 private:
  Bytes(std::shared_ptr<const std::string> s, std::size_t off, std::size_t n)
      : store_(std::move(s)), offset_(off), size_(n) {}
  std::shared_ptr<const std::string> store_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
};

}  // namespace ozm_tolvek_types
