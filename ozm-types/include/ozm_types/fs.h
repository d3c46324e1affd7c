// The file system as SDK components read it: the disk, a fixed map of paths
// to bytes, or a folder of the disk seen under another prefix.
//
//   Fs fs = Fs::fake({{"/home/u/.ozm/config", "[default]\nregion = eu-west-1\n"}});
//   auto bytes = co_await fs.read_to_end("/home/u/.ozm/config");
//   if (!bytes && bytes.error().not_found()) ...   // a missing file, told apart
//
//   Fs::namespaced("/home/u", "/tmp/t");   // /home/u/x reads /tmp/t/x
//   co_await fs.write_secret_file(path, std::move(json));   // atomic, mode 0600
//
// Copies share the shim. A caller may bring its own source (`Fs::custom`),
// for example to count reads.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "ozm_tolvek_async/time.h"
#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/error.h"

namespace ozm_types {

class FsError final : public ozm_tolvek_types::Error {
 public:
  FsError(std::string path, std::error_code code) : path_(std::move(path)), code_(code) {}
  bool not_found() const { return code_ == std::errc::no_such_file_or_directory; }
  std::error_code code() const { return code_; }
  const std::string& path() const { return path_; }
  // "No such file or directory (os error 2)"
  void display(std::string& out) const override;
  // FsError { path: "..", code: 2 }
  void debug(ozm_tolvek_types::DebugWriter& w) const override;

 private:
  std::string path_;
  std::error_code code_;
};

using FsRead = std::expected<std::string, FsError>;
using FsWrite = std::expected<void, FsError>;

class FsSource {
 public:
  virtual ~FsSource() = default;
  virtual void debug(ozm_tolvek_types::DebugWriter& w) const = 0;
  virtual ozm_tolvek_async::Future<FsRead> read_to_end(std::string path) const = 0;
  // True for a source that reads on the calling thread anyway: read_now
  // then answers every read, and a caller needs no coroutine for it.
  virtual bool reads_now() const { return false; }
  // Asked only of a source that reads now; the others answer "operation not
  // supported".
  virtual FsRead read_now(const std::string& path) const;
  // The same read with a missing file as nullopt, for a caller to whom a
  // missing file is no error: none is built for it.
  virtual std::optional<FsRead> read_now_if_present(const std::string& path) const;
  // A source that cannot write answers "operation not supported".
  virtual ozm_tolvek_async::Future<FsWrite> write_secret_file(std::string path,
                                                              std::string contents) const;
};

class Fs {
 public:
  static Fs real();
  static Fs fake(std::map<std::string, std::string> files);
  static Fs namespaced(std::string prefix, std::string real_dir);
  static Fs custom(std::shared_ptr<const FsSource> source) { return Fs(std::move(source)); }

  ozm_tolvek_async::Future<FsRead> read_to_end(std::string path) const {
    return source_->read_to_end(std::move(path));
  }
  // The disk, a fake and a namespaced folder read on the calling thread; a
  // custom source only through read_to_end unless it says otherwise.
  bool reads_now() const { return source_->reads_now(); }
  // Only where reads_now() holds.
  FsRead read_now(const std::string& path) const { return source_->read_now(path); }
  std::optional<FsRead> read_now_if_present(const std::string& path) const {
    return source_->read_now_if_present(path);
  }
  // Replaces a file that holds secrets: written beside it and renamed over
  // it, so a reader never meets half a file, mode 0600 whether it existed or
  // not; its folder must exist. `contents` is wiped. A fake keeps the bytes
  // in memory, where later reads see them.
  ozm_tolvek_async::Future<FsWrite> write_secret_file(std::string path,
                                                      std::string contents) const {
    return source_->write_secret_file(std::move(path), std::move(contents));
  }
  // Fs(Real), Fs(Fake(["<path>", ..])), Fs(Namespaced { .. })
  void debug(ozm_tolvek_types::DebugWriter& w) const;

 private:
  explicit Fs(std::shared_ptr<const FsSource> s) : source_(std::move(s)) {}
  std::shared_ptr<const FsSource> source_;
};

// The whole file, read on the calling thread; profile files are small.
FsRead read_file_now(const std::string& path);

}  // namespace ozm_types
