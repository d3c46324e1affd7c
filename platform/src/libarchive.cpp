/*
 * Loads libarchive at run time and offers its functions as one table of pointers shared by the
 * whole process. The first call does the loading, and its outcome, either the table or an error
 * text, is what later calls get back.
 */
#include "platform/libarchive.h"

#include "platform/shared_library.h"

namespace platform {

// A function-local static is initialised once even when several threads arrive together; the
// others wait for it. A failed load is kept too, so there is no second attempt, and callers must
// test the result before they use the table.
const std::expected<LibArchive, std::string>& libarchive() {
  // Never destroyed: threads may still call in while the process exits.
  static const auto& lib = *new std::expected<LibArchive, std::string>(
      load_library<LibArchive>("libarchive.so.13", [](SymbolBinder& bind, LibArchive& f) {
        // A C symbol name carries no signature, so the declared type of the field has to agree
        // with the library's own prototype.
        bind(f.entry_filetype, "archive_entry_filetype");
        bind(f.entry_hardlink, "archive_entry_hardlink");
        bind(f.entry_pathname, "archive_entry_pathname");
        bind(f.entry_perm, "archive_entry_perm");
        bind(f.entry_set_hardlink, "archive_entry_set_hardlink");
        bind(f.entry_set_pathname, "archive_entry_set_pathname");
        bind(f.entry_set_perm, "archive_entry_set_perm");
        bind(f.entry_size, "archive_entry_size");
        bind(f.entry_symlink, "archive_entry_symlink");
        bind(f.error_string, "archive_error_string");
        bind(f.read_data, "archive_read_data");
        bind(f.read_data_block, "archive_read_data_block");
        bind(f.read_free, "archive_read_free");
        bind(f.read_new, "archive_read_new");
        bind(f.read_next_header, "archive_read_next_header");
        bind(f.read_open_memory, "archive_read_open_memory");
        bind(f.read_support_filter_all, "archive_read_support_filter_all");
        bind(f.read_support_format_tar, "archive_read_support_format_tar");
        bind(f.read_support_format_zip, "archive_read_support_format_zip");
        bind(f.read_support_format_zip_seekable, "archive_read_support_format_zip_seekable");
        bind(f.write_data_block, "archive_write_data_block");
        bind(f.write_disk_new, "archive_write_disk_new");
        bind(f.write_disk_set_options, "archive_write_disk_set_options");
        bind(f.write_finish_entry, "archive_write_finish_entry");
        bind(f.write_free, "archive_write_free");
        bind(f.write_header, "archive_write_header");
      }));
  return lib;
}

}  // namespace platform
