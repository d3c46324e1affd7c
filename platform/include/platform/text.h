// Text as the program reads it from files and the environment, and as its
// debug renderings show it.
//
//   auto text = platform::read_text_file(path);
//   if (!text) log(platform::io_error_text(text.error()));  // "No such file or directory (os error 2)"
//   if (!platform::is_utf8(value)) value = platform::to_utf8_lossy(value);
//   platform::debug_quoted("a\"b\n")                        // "\"a\\\"b\\n\""
//
// UTF-8 here is the strict form: no overlong sequence, no surrogate, nothing
// above U+10FFFF.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/utf8.h"

namespace platform {

// is_utf8 and to_utf8_lossy come with platform/utf8.h.

// The text in double quotes with `"` and `\` escaped, tab, CR and LF as
// \t, \r and \n, and every other control character (DEL among them) as
// \u{hex}: one line, whatever the text holds.
std::string debug_quoted(std::string_view text);

// A file's whole text. A missing file is `errc::no_such_file_or_directory`;
// text that is not UTF-8 is `errc::illegal_byte_sequence`. Read as
// read_rest reads it: the text may be a secret, and no other copy is left.
std::expected<std::string, std::error_code> read_text_file(const std::filesystem::path& path);
// The rest of the open file `fd`, which stays open, read into `out`, which
// holds empty text; 0, or the error's number with `out` wiped. It is read in
// place, into text sized from the file's length and one byte over to see its
// end, so no copy of a secret is left on the stack or in memory let go: a
// buffer that a growing file outgrows is wiped.
int read_rest(int fd, std::string& out);
// The text and a line end written straight to the stream's file, after what
// the stream holds: no copy is left in its buffer, where a printed secret
// would stay until the process ends. 0 once all of it went, else the
// error's number (a full disk, a closed pipe or stream); a write that stops
// short with no error is EIO. Callers that print a message may ignore it.
int write_line(std::FILE* stream, std::string_view text);
// An error as the user reads it; an operating-system error carries its
// number: "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& ec);

}  // namespace platform
