/*
 * Text helpers around raw descriptors: reading whole files as checked UTF-8, writing a line, and
 * quoting or wording things for messages. Reading wipes the buffers it abandons, on growth and on
 * failure, so file contents do not linger in freed memory.
 */
#include "platform/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/wipe.h"

namespace platform {
namespace fs = std::filesystem;

namespace {

std::expected<std::string, std::error_code> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  const int e = read_rest(fd, out);
  ::close(fd);
  if (e != 0) return std::unexpected(std::error_code(e, std::generic_category()));
  return out;
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::expected<std::string, std::error_code> read_text_file(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return bytes;
  if (!is_utf8(*bytes)) {
    // The rejected content is cleared before its memory is released.
    wipe(*bytes);
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return bytes;
}

// Reads from the current position to the end and replaces what `out` held. Returns 0 or an errno
// value.
int read_rest(int fd, std::string& out) {
  struct stat st {};
  // For a regular file, one byte over its size: 10 bytes fill 10 of 11, and the next read sees the
  // end without growing. It also keeps the size above zero, which doubling needs.
  std::size_t want = 4096;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0)
    want = static_cast<std::size_t>(st.st_size) + 1;
  out.resize(want);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) {
      // Grown by hand, because the string's own reallocation would free the old bytes unwiped.
      std::string larger(out.size() * 2, '\0');
      std::memcpy(larger.data(), out.data(), have);
      wipe(out);
      out.swap(larger);
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      wipe(out);
      return e;
    }
    if (n == 0) {
      out.resize(have);
      return 0;
    }
    have += static_cast<std::size_t>(n);
  }
}

int write_line(std::FILE* stream, std::string_view text) {
  // The write below bypasses the stream's buffer, so earlier buffered text has to go out first to
  // keep its order.
  std::fflush(stream);
  const int fd = ::fileno(stream);
  if (fd < 0) return EBADF;
  char end = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&end, 1}};
  iovec* next = parts;
  std::size_t left = 2;
  while (left > 0) {
    const ssize_t n = ::writev(fd, next, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    // At least the newline is still due here, so zero means no progress and would loop forever.
    if (n == 0) return EIO;
    // Past what went, which may end inside a part.
    auto done = static_cast<std::size_t>(n);
    // With "hello" and 3 bytes written, the first part moves on by 3 and keeps 2; with 5 written,
    // only the newline is left.
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return 0;
}

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

}  // namespace platform
