// libarchive, opened on first use (see shared_library.h): the release
// archive of an update and the wheels of the Python package. Linked in, it
// brings a dozen libraries (XML, ICU, compressors) into every start.
//
//   const auto& ar = platform::libarchive();
//   if (!ar) return fail(ar.error());      // "cannot load libarchive.so.13: ..."
//   struct archive* a = ar->read_new();
#pragma once

#include <expected>
#include <string>

#include <archive.h>
#include <archive_entry.h>

namespace platform {

struct LibArchive {
  decltype(&::archive_entry_filetype) entry_filetype;
  decltype(&::archive_entry_hardlink) entry_hardlink;
  decltype(&::archive_entry_pathname) entry_pathname;
  decltype(&::archive_entry_perm) entry_perm;
  decltype(&::archive_entry_set_hardlink) entry_set_hardlink;
  decltype(&::archive_entry_set_pathname) entry_set_pathname;
  decltype(&::archive_entry_set_perm) entry_set_perm;
  decltype(&::archive_entry_size) entry_size;
  decltype(&::archive_entry_symlink) entry_symlink;
  decltype(&::archive_error_string) error_string;
  decltype(&::archive_read_data) read_data;
  decltype(&::archive_read_data_block) read_data_block;
  decltype(&::archive_read_free) read_free;
  decltype(&::archive_read_new) read_new;
  decltype(&::archive_read_next_header) read_next_header;
  decltype(&::archive_read_open_memory) read_open_memory;
  decltype(&::archive_read_support_filter_all) read_support_filter_all;
  decltype(&::archive_read_support_format_tar) read_support_format_tar;
  decltype(&::archive_read_support_format_zip) read_support_format_zip;
  decltype(&::archive_read_support_format_zip_seekable) read_support_format_zip_seekable;
  decltype(&::archive_write_data_block) write_data_block;
  decltype(&::archive_write_disk_new) write_disk_new;
  decltype(&::archive_write_disk_set_options) write_disk_set_options;
  decltype(&::archive_write_finish_entry) write_finish_entry;
  decltype(&::archive_write_free) write_free;
  decltype(&::archive_write_header) write_header;
};

// Loaded once per process; every later call gives the same result.
const std::expected<LibArchive, std::string>& libarchive();

}  // namespace platform
