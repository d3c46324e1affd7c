// The partial file of a saved body, and the free space every such file of
// the process claims from its file system's one account.
//
//   PartFile file(save_to);
//   if (auto opened = file.open(content_length); !opened) ...  // refused at the head
//   std::array<std::string_view, 2> parts{gathered, piece};
//   if (auto w = file.write(parts, gathered.size() + piece.size()); !w) ...
//   if (auto done = file.finish(); !done) ...                 // renamed into place
//
// Accounting: one account per file system (by device) holds what the open
// part files of the process have claimed and not yet written. A known
// length claims its whole length at the head, and is refused there only
// where it does not fit in what is free less those claims; a body without
// a length claims as it writes, and stops where it would take the file
// system under its `free_space_reserve` (so does what a body writes past
// its stated length). A file gives back what it claimed and did not write
// when it closes, whether finished, failed or cancelled; what it wrote is
// from then on the file system's own free space. Only writers outside the
// process can make a write meet the system's "no space".
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace net {

// "3 MiB", "64 KiB", or the bytes where the size is no whole unit.
std::string size_text(std::uint64_t n);

// Written beside its final path as `<name>.part`; removed unless finished.
class PartFile {
 public:
  explicit PartFile(std::filesystem::path final_path);
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Creates the file; fails, before any byte of the body, when a declared
  // `length` does not fit.
  std::expected<void, HttpError> open(std::optional<std::uint64_t> length);
  // The parts in order, kMaxParts to a call.
  static constexpr std::size_t kMaxParts = 16;
  std::expected<void, HttpError> write(std::span<const std::string_view> parts, std::size_t size);
  // Flushes, closes and renames the file into place.
  std::expected<void, std::string> finish();

 private:
  std::expected<void, HttpError> claim(std::uint64_t size);
  void count_written(std::uint64_t before);
  void leave_account(bool removed);
  std::expected<void, HttpError> write_some(std::span<const std::string_view> parts);

  std::filesystem::path final_, part_;
  int fd_ = -1;
  bool opened_ = false;
  bool done_ = false;
  std::optional<dev_t> device_;  // of the account it claims from, while it does
  std::uint64_t written_ = 0;
  std::uint64_t claimed_ = 0;  // the blocks it may take, those written included
};

}  // namespace net
