// A shared library opened on first use, with a table of the functions the
// program calls in it. `get-credentials` runs before every request of the
// cloud's tools, and each library linked into the executable is mapped and
// relocated on every such start; so the libraries only some paths need
// (HTTP, archives, digests, international names) are opened here instead,
// when the first call needs them.
//
//   struct ZipFunctions {
//     decltype(&::archive_read_new) read_new;
//     decltype(&::archive_read_free) read_free;
//   };
//   const std::expected<ZipFunctions, std::string>& zip() {
//     static const auto lib = platform::load_library<ZipFunctions>(
//         "libarchive.so.13", [](platform::SymbolBinder& bind, ZipFunctions& f) {
//           bind(f.read_new, "archive_read_new");
//           bind(f.read_free, "archive_read_free");
//         });
//     return lib;
//   }
//
// A library that opens is kept for the rest of the process: handles and
// threads made by it may live until exit.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace platform {

// Looks up the functions of one opened library; remembers the first
// required one the library lacks.
class SymbolBinder {
 public:
  explicit SymbolBinder(void* handle) : handle_(handle) {}

  template <class Fn>
  void operator()(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(lookup(name, true));
  }
  // A function the caller does without in a library that lacks it: the
  // slot stays null.
  template <class Fn>
  void optional(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(lookup(name, false));
  }

  // The first name that was not found, or empty.
  const std::string& missing() const { return missing_; }

 private:
  void* lookup(const char* name, bool required);

  void* handle_;
  std::string missing_;
};

namespace detail {
// Opens `file`; on failure the error reads "cannot load <file>: <reason>".
std::expected<void*, std::string> open_library(const char* file);
// Closes a library that lacked a function; the error reads
// "cannot use <file>: it has no <name>".
std::string reject_library(void* handle, const char* file, const std::string& missing);
}  // namespace detail

// Opens `file` (a soname, or a path) and fills a `Table` through `bind_all`.
// A library without one of the functions is closed again and nothing of it
// is used.
template <class Table, class BindAll>
std::expected<Table, std::string> load_library(const char* file, BindAll bind_all) {
  auto handle = detail::open_library(file);
  if (!handle) return std::unexpected(std::move(handle.error()));
  Table table{};
  SymbolBinder bind(*handle);
  bind_all(bind, table);
  if (!bind.missing().empty())
    return std::unexpected(detail::reject_library(*handle, file, bind.missing()));
  return table;
}

}  // namespace platform
