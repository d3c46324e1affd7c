#include "pyside_installer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "app_info.h"
#include "net/http_client.h"
#include "platform/known_folders.h"
#include "platform/libarchive.h"
#include "platform/libcrypto.h"
#include "resources.h"
#include "test_hooks.h"
#include "utils/strict_json.h"
#include "platform/ascii.h"

namespace vorn::pyside {
namespace {

namespace fs = std::filesystem;

InstallError fs_error(const std::error_code& ec, const fs::path& path) {
  return InstallError{fmt::format("{}: {}", ec.message(), path.string())};
}

InstallError errno_error(const fs::path& path) {
  return InstallError{fmt::format("{}: {}", std::strerror(errno), path.string())};
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

bool is_marker(const fs::path& name) {
  return name == "PySide6" || name == "shiboken6";
}

// The entry's name as a path below the target, or none when it must be
// skipped: empty, absolute, a drive or share prefix, or climbing above.
std::optional<fs::path> safe_relative(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  fs::path out;
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part.find(':') != std::string_view::npos) return std::nullopt;  // C:, \\?\ and the like
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
      out = out.parent_path();
      continue;
    }
    ++depth;
    out /= std::string(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Moves `from` to `to`; folders that exist on both sides are merged, so
// files of the target that the package does not have stay.
Result<void> merge_move(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  auto from_status = fs::symlink_status(from, ec);
  auto to_status = fs::symlink_status(to, ec);
  if (fs::is_directory(from_status) && fs::is_directory(to_status)) {
    std::vector<fs::path> children;
    for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
      children.push_back(it->path());
    if (ec) return std::unexpected(fs_error(ec, from));
    for (auto& child : children)
      if (auto r = merge_move(child, to / child.filename()); !r) return r;
    fs::remove(from, ec);
    return {};
  }
  if (fs::exists(to_status) && (fs::is_directory(to_status) || fs::is_directory(from_status))) {
    fs::remove_all(to, ec);
    if (ec) return std::unexpected(fs_error(ec, to));
  }
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(fs_error(ec, to));
  return {};
}

// Well above what the packages' wheels unpack to, well below what a small
// wheel could fill a disk with.
constexpr std::uint64_t kMaxUnpackedBytes = 768ull << 20;
// The packages' wheels hold a few thousand entries; this many empty ones
// would take seconds and an inode each.
constexpr std::uint64_t kMaxEntries = 50000;

InstallError too_large() {
  return InstallError{
      fmt::format("The wheel unpacks to more than {} MiB", kMaxUnpackedBytes >> 20)};
}

InstallError too_many() {
  return InstallError{fmt::format("The wheel holds more than {} entries", kMaxEntries)};
}

// `left`: what the wheel may still unpack to; the entry's bytes are taken off it.
Result<void> write_entry(const platform::LibArchive& ar, struct archive* a, const fs::path& path,
                         bool executable, std::uint64_t& left) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  executable ? 0755 : 0644);
  if (fd < 0) return std::unexpected(errno_error(path));
  char buf[65536];
  for (;;) {
    la_ssize_t n = ar.read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      return std::unexpected(
          InstallError{ar.error_string(a) ? ar.error_string(a) : "unreadable entry"});
    }
    if (static_cast<std::uint64_t>(n) > left) {
      ::close(fd);
      return std::unexpected(too_large());
    }
    left -= static_cast<std::uint64_t>(n);
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(fd, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        InstallError e = errno_error(path);
        ::close(fd);
        return std::unexpected(e);
      }
      off += w;
    }
  }
  if (::close(fd) != 0) return std::unexpected(errno_error(path));
  return {};
}

std::uint64_t le(std::string_view b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The zip archive's end record, where it is, and its zip64 record when it
// points to one.
struct ZipEnd {
  std::size_t at = std::string_view::npos;
  std::size_t zip64 = std::string_view::npos;
};
ZipEnd zip_end(std::string_view b) {
  ZipEnd end;
  if (b.size() < 22) return end;
  for (std::size_t at = b.size() - 22;; --at) {
    if (le(b, at, 4) == 0x06054b50) {
      end.at = at;
      break;
    }
    if (at == 0 || b.size() - at > 22 + 0xffff) return end;
  }
  if (end.at >= 20 && le(b, end.at - 20, 4) == 0x07064b50) {
    std::uint64_t z = le(b, end.at - 12, 8);
    if (b.size() >= 56 && z <= b.size() - 56 && le(b, z, 4) == 0x06064b50) end.zip64 = z;
  }
  return end;
}

// The entry count the end record declares: refused before the archive
// library reads a directory of that many.
std::uint64_t declared_entries(std::string_view b) {
  ZipEnd end = zip_end(b);
  if (end.at == std::string_view::npos) return 0;
  std::uint64_t n = le(b, end.at + 10, 2);
  if (n == 0xffff && end.zip64 != std::string_view::npos) n = le(b, end.zip64 + 32, 8);
  return n;
}

// The names of entries whose stored name (in the central directory or the
// local header) holds a NUL byte, cut where the archive library cuts them:
// the library hands such names on shortened, so they are told apart here.
std::vector<std::string> names_cut_at_nul(std::string_view b) {
  std::vector<std::string> out;
  ZipEnd end = zip_end(b);
  if (end.at == std::string_view::npos) return out;
  std::uint64_t cd = le(b, end.at + 16, 4);
  if (cd == 0xffffffff && end.zip64 != std::string_view::npos) cd = le(b, end.zip64 + 48, 8);
  auto note = [&](std::string_view name) {
    if (auto nul = name.find('\0'); nul != std::string_view::npos)
      out.emplace_back(name.substr(0, nul));
  };
  for (std::uint64_t at = cd; at + 46 <= b.size() && le(b, at, 4) == 0x02014b50;) {
    std::size_t name_len = le(b, at + 28, 2), extra = le(b, at + 30, 2),
                comment = le(b, at + 32, 2);
    if (at + 46 + name_len > b.size()) break;
    note(b.substr(at + 46, name_len));
    std::uint64_t local = le(b, at + 42, 4);
    if (local + 30 <= b.size() && le(b, local, 4) == 0x04034b50) {
      std::size_t local_len = le(b, local + 26, 2);
      if (local + 30 + local_len <= b.size()) note(b.substr(local + 30, local_len));
    }
    at += 46 + name_len + extra + comment;
  }
  return out;
}

Result<void> unpack(std::string_view bytes, const fs::path& staging) {
  const auto& loaded = platform::libarchive();
  if (!loaded) return std::unexpected(InstallError{loaded.error()});
  const platform::LibArchive& ar = *loaded;
  struct archive* a = ar.read_new();
  ar.read_support_format_zip_seekable(a);  // the central directory decides what is in it
  struct Closer {
    const platform::LibArchive& ar;
    struct archive* a;
    ~Closer() { ar.read_free(a); }
  } closer{ar, a};
  if (declared_entries(bytes) > kMaxEntries) return std::unexpected(too_many());
  const std::vector<std::string> cut = names_cut_at_nul(bytes);
  if (ar.read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK)
    return std::unexpected(
        InstallError{ar.error_string(a) ? ar.error_string(a) : "not a zip archive"});
  std::uint64_t left = kMaxUnpackedBytes;
  for (std::uint64_t entries = 0;; ++entries) {
    struct archive_entry* entry = nullptr;
    int rc = ar.read_next_header(a, &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      return std::unexpected(
          InstallError{ar.error_string(a) ? ar.error_string(a) : "unreadable archive"});
    // The end record may understate what the directory holds.
    if (entries == kMaxEntries) return std::unexpected(too_many());
    const char* raw = ar.entry_pathname(entry);
    if (raw == nullptr) continue;
    std::string_view name = raw;
    // Any entry the shortened name could stand for goes: which of them the
    // library gave cannot be told.
    if (std::find(cut.begin(), cut.end(), name) != cut.end()) continue;
    auto rel = safe_relative(name);
    if (!rel) continue;
    auto type = ar.entry_filetype(entry);
    fs::path out = staging / *rel;
    std::error_code ec;
    if (type == AE_IFDIR || name.back() == '/') {
      fs::create_directories(out, ec);
      if (ec) return std::unexpected(fs_error(ec, out));
      continue;
    }
    if (type != AE_IFREG) continue;  // links and devices are no part of a wheel we run
    // The central directory's size fails a huge entry before any byte of it.
    if (la_int64_t size = ar.entry_size(entry); size > 0 && static_cast<std::uint64_t>(size) > left)
      return std::unexpected(too_large());
    fs::create_directories(out.parent_path(), ec);
    if (ec) return std::unexpected(fs_error(ec, out.parent_path()));
    if (auto r = write_entry(ar, a, out, (ar.entry_perm(entry) & 0111) != 0, left); !r) return r;
  }
  return {};
}

// The index's document for one package lists every release's files, a few
// MiB at most; far past that it is not an index.
constexpr std::uint64_t kIndexAnswerLimit = 64 * 1024 * 1024;
// Only the status of an answer that is not the wheel matters.
constexpr std::uint64_t kErrorAnswerLimit = 64 * 1024;
// The packages' wheels are tens of MB; a download many times that is not
// one of them.
constexpr std::uint64_t kMaxWheelBytes = 512ull << 20;

platform::Task<Result<std::string>> fetch_body(net::HttpClient& client, std::string url) {
  net::HttpRequest req;
  req.url = url;
  req.max_body = kIndexAnswerLimit;
  auto r = co_await net::send_with_limits(client, std::move(req), {});
  if (!r) co_return std::unexpected(InstallError{r.error().text});
  co_return std::move(r->body);
}

// A downloaded file mapped for reading, removed with the mapping.
class MappedFile {
 public:
  explicit MappedFile(fs::path path) : path_(std::move(path)) {}
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr && data_ != MAP_FAILED) ::munmap(data_, size_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  Result<std::string_view> map() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_error(path_));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      auto e = errno_error(path_);
      ::close(fd);
      return std::unexpected(e);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    if (size_ == 0) {
      ::close(fd);
      return std::string_view();
    }
    data_ = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data_ == MAP_FAILED) return std::unexpected(errno_error(path_));
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  fs::path path_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

struct FetchedFile {
  fs::path path;
  int status = 0;
};

// A wheel streamed into a hidden file of `dir`, never whole in memory.
// Whatever the status, the digest decides: another answer's body (which
// the client keeps in memory) goes into the file too, to be checked alike.
platform::Task<Result<FetchedFile>> fetch_file(net::HttpClient& client, std::string url,
                                               const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) co_return std::unexpected(fs_error(ec, dir));
  net::HttpRequest req;
  req.url = url;
  fs::path file = dir / (".wheel-" + random_suffix());
  req.save_to = file;
  req.max_body = kErrorAnswerLimit;
  req.max_saved = kMaxWheelBytes;
  auto r = co_await net::send_with_limits(client, std::move(req), {});
  if (!r) co_return std::unexpected(InstallError{r.error().text});
  if (!r->saved_to) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(r->body.data(), static_cast<std::streamsize>(r->body.size()));
    if (!out.flush()) {
      fs::remove(file, ec);
      co_return std::unexpected(InstallError{fmt::format("Could not write {}", file.string())});
    }
  }
  co_return FetchedFile{file, r->status};
}

}  // namespace

std::string_view platform_tag() {
  return "manylinux_2_28_x86_64";
}

std::string index_base_url() {
  if (auto base = test_hooks::package_index_endpoint()) return std::move(*base);
  return "https://pypi.org";
}

Result<fs::path> versioned_data_dir() {
  // The roaming folder, like the settings; a copy under the local data
  // folder (where earlier builds put it) is not looked at.
  auto base = platform::roaming_app_data();
  if (!base) return std::unexpected(InstallError{"Cannot determine app data directory"});
  fs::path dir = *base / kAppIdentifier / kAppVersion;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fs_error(ec, dir));
  return dir;
}

bool is_pyside_installed(const fs::path& versioned_dir) {
  fs::path cli = versioned_dir / "morvane-client" / "cli";
  std::error_code ec;
  return fs::exists(cli / "PySide6", ec) && fs::exists(cli / "shiboken6", ec);
}

fs::path client_program_path(const fs::path& versioned_dir) {
  return versioned_dir / "morvane-client" / "morvane";
}

InstallLock::~InstallLock() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

Result<InstallLock> lock_installation(const fs::path& versioned_dir) {
  fs::path path = versioned_dir / ".install.lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_error(path));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    InstallError e = errno_error(path);
    ::close(fd);
    return std::unexpected(e);
  }
  return InstallLock(fd);
}

Result<void> copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(fs_error(ec, to));
  std::vector<fs::directory_entry> entries;
  for (auto it = fs::directory_iterator(from, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    entries.push_back(*it);
  if (ec) return std::unexpected(fs_error(ec, from));
  for (auto& entry : entries) {
    fs::path dest = to / entry.path().filename();
    if (entry.is_directory(ec)) {
      if (auto r = copy_dir_recursive(entry.path(), dest); !r) return r;
      continue;
    }
    fs::copy_file(entry.path(), dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fs_error(ec, dest));
  }
  return {};
}

Result<void> copy_client_resource(const fs::path& versioned_dir) {
  auto source = resolve_resource("morvane-client");
  if (!source) return std::unexpected(InstallError{"Failed to resolve morvane-client resource"});
  return copy_dir_recursive(*source, versioned_dir / "morvane-client");
}

Result<PyPIFile> choose_wheel(const nlohmann::json& document, std::string_view version) {
  nlohmann::json files;
  if (document.is_object() && document.contains("releases") && document["releases"].is_object())
    if (auto it = document["releases"].find(std::string(version)); it != document["releases"].end())
      files = *it;
  if (!files.is_array())
    return std::unexpected(
        InstallError{fmt::format("invalid type: {}, expected a sequence", json_type_text(files))});
  std::vector<PyPIFile> records;
  for (const auto& f : files) {
    if (!f.is_object())
      return std::unexpected(InstallError{
          fmt::format("invalid type: {}, expected struct PyPIFile", json_type_text(f))});
    PyPIFile rec;
    for (auto [key, field] : {std::pair{"filename", &rec.filename},
                              {"url", &rec.url},
                              {"packagetype", &rec.packagetype}}) {
      auto it = f.find(key);
      if (it == f.end())
        return std::unexpected(InstallError{fmt::format("missing field `{}`", key)});
      if (!it->is_string())
        return std::unexpected(
            InstallError{fmt::format("invalid type: {}, expected a string", json_type_text(*it))});
      *field = it->get<std::string>();
    }
    if (auto d = f.find("digests"); d != f.end() && d->is_object())
      if (auto s = d->find("sha256"); s != d->end() && s->is_string())
        rec.sha256 = s->get<std::string>();
    records.push_back(std::move(rec));
  }
  for (auto& rec : records)
    if (rec.packagetype == "bdist_wheel" && rec.filename.find(platform_tag()) != std::string::npos)
      return rec;
  return std::unexpected(InstallError{"No compatible wheel found"});
}

Result<void> extract_wheel(std::string_view bytes, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(fs_error(ec, target));
  fs::path staging = target / (".staging-" + random_suffix());
  if (!fs::create_directory(staging, ec) || ec) return std::unexpected(fs_error(ec, staging));
  auto done = [&](Result<void> r) {
    fs::remove_all(staging, ec);
    return r;
  };
  if (auto r = unpack(bytes, staging); !r) return done(r);
  // Only a whole package goes into place, and the presence folders last.
  std::vector<fs::path> top;
  for (auto it = fs::directory_iterator(staging, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    top.push_back(it->path().filename());
  if (ec) return done(std::unexpected(fs_error(ec, staging)));
  std::stable_partition(top.begin(), top.end(), [](const fs::path& p) { return !is_marker(p); });
  for (auto& name : top)
    if (auto r = merge_move(staging / name, target / name); !r) return done(r);
  return done({});
}

platform::Task<Result<void>> install_package(net::HttpClient& client, const Package& package,
                                             const fs::path& target) {
  std::string index_url = fmt::format("{}/pypi/{}/json", index_base_url(), package.name);
  auto index = co_await fetch_body(client, index_url);
  if (!index) co_return std::unexpected(index.error());
  auto doc = parse_strict_json(
      *index, [](const JsonKeyPath& p) { return !p.empty() && p[0] == "releases"; });
  if (!doc)
    co_return std::unexpected(
        InstallError{"error decoding the package index answer: " + doc.error()});
  auto wheel = choose_wheel(*doc, package.version);
  if (!wheel) co_return std::unexpected(wheel.error());
  if (!platform::ascii_lowered(wheel->url).starts_with("https://"))
    co_return std::unexpected(InstallError{"The wheel's address is not https: " + wheel->url});
  if (wheel->sha256.empty())
    co_return std::unexpected(InstallError{
        fmt::format("The package index gives no SHA-256 digest for {}", wheel->filename)});
  auto fetched = co_await fetch_file(client, wheel->url, target);
  if (!fetched) co_return std::unexpected(fetched.error());
  auto file = std::make_shared<MappedFile>(fetched->path);
  auto bytes = file->map();
  if (!bytes) co_return std::unexpected(bytes.error());
  auto digest = platform::sha256_hex(*bytes);
  if (!digest) co_return std::unexpected(InstallError{digest.error()});
  if (*digest != platform::ascii_lowered(wheel->sha256)) {
    std::string answer = fetched->status >= 200 && fetched->status <= 299
                             ? std::string()
                             : fmt::format(" ({} answered {})", wheel->url, fetched->status);
    co_return std::unexpected(InstallError{
        fmt::format("{} does not match its SHA-256 digest{}", wheel->filename, answer)});
  }
  auto job = [file, b = *bytes, target] { return extract_wheel(b, target); };
  auto unpacking = platform::run_blocking(std::move(job));
  auto unpacked = co_await std::move(unpacking);
  if (!unpacked) co_return std::unexpected(InstallError{unpacked.error().text});
  co_return std::move(*unpacked);
}

platform::Task<Result<void>> install_pyside_packages(const fs::path& versioned_dir) {
  fs::path cli = versioned_dir / "morvane-client" / "cli";
  // Staging folders and wheels of an installation that never finished.
  std::error_code ec;
  for (auto it = fs::directory_iterator(cli, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (auto name = it->path().filename().string();
        name.starts_with(".staging-") || name.starts_with(".wheel-"))
      fs::remove_all(it->path(), ec);
  net::HttpClient client;
  for (const auto& package : kPackages)
    if (auto r = co_await install_package(client, package, cli); !r) co_return r;
  co_return Result<void>{};
}

platform::Task<Result<void>> install_pyside(const fs::path& versioned_dir) {
  auto job = [versioned_dir] { return copy_client_resource(versioned_dir); };
  auto copying = platform::run_blocking(std::move(job));  // named: the coroutine rule
  auto copied = co_await std::move(copying);
  if (!copied) co_return std::unexpected(InstallError{copied.error().text});
  if (!*copied) co_return std::unexpected(copied->error());
  co_return co_await install_pyside_packages(versioned_dir);
}

}  // namespace vorn::pyside
