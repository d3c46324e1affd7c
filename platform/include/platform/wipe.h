// Overwrites memory that held a secret so no copy outlives its use.
//
//   std::string text = read_the_file();
//   use(text);
//   platform::wipe(text);   // zeros, capacity included; `text` is empty
//
//   platform::WipingString held(std::move(text));   // takes the buffer
//   held.append(more);      // a buffer it outgrows is wiped before it is freed
//   use(held.view());       // and its own bytes go when it is replaced or ends
//
// The writes are not optimised away even when the memory is freed next.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// Inline, as the C library's explicit_bzero is (a fill the compiler must
// assume is read): a wiping string pays no call for it.
inline void wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

// The vector registers, where the C library's copies and searches leave up
// to a few hundred bytes of what they last moved: called once a secret's
// last buffer is wiped, before a process ends whose memory a core or a
// debugger may still read. Nothing on other processors.
void wipe_vector_registers() noexcept;

// The whole buffer, capacity included; the string is left empty.
template <class Alloc>
void wipe(std::basic_string<char, std::char_traits<char>, Alloc>& text) noexcept {
  // The short-string buffer lives inside the object, so the capacity covers it too.
  wipe(text.data(), text.capacity());
  text.clear();
}

// Text that holds a secret, such as a credentials file's text or a value
// read from it. Its bytes are wiped when it ends, before an assignment
// replaces them, and from a buffer it outgrows before that goes back to the
// heap; a short text held inside the object is wiped the same way. A
// moved-from string is empty, with nothing of the text left in it.
//
// It holds a plain string and changes it only through its own members, so
// it costs no allocation a plain string would not; `str()` lends it for
// reading. `Alloc` is for tests, which watch the buffers it gives back.
template <class Alloc = std::allocator<char>>
class BasicWipingString {
 public:
  using String = std::basic_string<char, std::char_traits<char>, Alloc>;

  BasicWipingString() = default;
  explicit BasicWipingString(std::string_view text) : s_(text) {}
  // Takes the buffer; what a short text left in `text` is wiped.
  explicit BasicWipingString(String&& text) noexcept : s_(moved_out(text)) {}
  BasicWipingString(const BasicWipingString&) = default;
  BasicWipingString(BasicWipingString&& other) noexcept : s_(moved_out(other.s_)) {}
  BasicWipingString& operator=(const BasicWipingString& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  BasicWipingString& operator=(BasicWipingString&& other) noexcept {
    if (this != &other) {
      wipe();
      // A string that moves in may hand this one's old buffer to `other`:
      // it is wiped already.
      s_ = moved_out(other.s_);
    }
    return *this;
  }
  ~BasicWipingString() { platform::wipe(s_.data(), s_.capacity()); }

  const String& str() const noexcept { return s_; }
  std::string_view view() const noexcept { return s_; }
  operator std::string_view() const noexcept { return s_; }
  const char* data() const noexcept { return s_.data(); }
  const char* c_str() const noexcept { return s_.c_str(); }
  std::size_t size() const noexcept { return s_.size(); }
  std::size_t capacity() const noexcept { return s_.capacity(); }
  bool empty() const noexcept { return s_.empty(); }

  // Hands the text to an owner that wipes it in turn (a secret's record, a
  // body's bytes); this string is left empty.
  String into_string() && noexcept { return moved_out(s_); }

  // Zeros, capacity included, and empties; the room stays.
  void wipe() noexcept { platform::wipe(s_); }
  // Wipes and gives the heap buffer back.
  void release() noexcept {
    wipe();
    // Ended and begun again in place, with none of a swap's cases for
    // short texts.
    Alloc alloc = s_.get_allocator();
    std::destroy_at(&s_);
    std::construct_at(&s_, alloc);
  }
  // `text` must not lie within this string.
  void assign(std::string_view text) {
    wipe();
    s_.assign(text);
  }
  // Room for `size` bytes; a buffer it outgrows is wiped first.
  void reserve(std::size_t size) { reserve_in(s_, size); }
  // `more` must not lie within this string. Grows by doubling, as a plain
  // append would.
  BasicWipingString& append(std::string_view more) {
    append_to(s_, more);
    return *this;
  }
  BasicWipingString& push_back(char c) { return append(std::string_view(&c, 1)); }

  // The same growth for a plain string that holds a secret on its way to an
  // owner of another kind (a socket's write, a body's bytes), which wipes it
  // in the end.
  static void reserve_in(String& text, std::size_t size) {
    if (size <= text.capacity()) return;
    String larger(text.get_allocator());
    larger.reserve(size);
    larger.append(text);
    platform::wipe(text);
    text.swap(larger);
  }
  static void append_to(String& text, std::string_view more) {
    if (more.size() > text.capacity() - text.size())
      reserve_in(text, std::max(text.size() + more.size(), 2 * text.capacity()));
    text.append(more);
  }

  friend bool operator==(const BasicWipingString& a, const BasicWipingString& b) noexcept {
    return a.s_ == b.s_;
  }
  friend bool operator==(const BasicWipingString& a, std::string_view b) noexcept {
    return a.view() == b;
  }

 private:
  // The text out of `from`, which is left empty: a moved short text is
  // copied, and the copy it leaves is wiped.
  static String moved_out(String& from) noexcept {
    const std::size_t size = from.size();
    String out(std::move(from));
    platform::wipe(from.data(), std::min(size, from.capacity()));
    from.clear();
    return out;
  }

  String s_;
};

using WipingString = BasicWipingString<>;

// So that one call wipes either kind of string.
template <class Alloc>
void wipe(BasicWipingString<Alloc>& text) noexcept {
  text.wipe();
}

}  // namespace platform
