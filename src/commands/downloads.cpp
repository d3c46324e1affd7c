#include "commands/downloads.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <random>
#include <set>

#include <fmt/format.h>

#include "app_info.h"
#include "commands/log_target.h"
#include "framework/app.h"
#include "logging.h"
#include "platform/known_folders.h"
#include "utils/webview_utilities.h"
#include "platform/ascii.h"

namespace vorn::commands {
namespace {

namespace fs = std::filesystem;

void emit(const DownloadEmitter& out, const char* event, const DownloadEvent& ev) {
  out(event, to_json(ev));
}

void fail(const DownloadEmitter& out, DownloadEvent& ev, std::string error) {
  ev.error = std::move(error);
  emit(out, "download-failed", ev);
  log::error(kLogTarget, "{}", debug_string(ev));
}

constexpr std::uint64_t kErrorAnswerLimit = 64 * 1024;

// An answer outside 200-299.
std::string refused(const std::string& url, int status) {
  return fmt::format("Failed to download {} Received {} status response.", url, status);
}

// The record's field is 32 bits wide; a larger file still downloads.
std::int32_t clamp_size(std::int64_t n) {
  return n > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n);
}

std::expected<fs::path, std::string> download_folder() {
  auto dir = platform::download_dir();
  if (!dir) return std::unexpected(std::string("Cannot determine the download folder"));
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec)
    return std::unexpected(
        fmt::format("Cannot create the download folder {} {}", dir->string(), ec.message()));
  return *dir;
}

// A name of a file directly in the folder: "", "." and ".." name nothing.
std::string plain_name(std::string name) {
  if (name == "." || name == "..") return {};
  return name;
}

// Paths `download` has chosen in this run; never given out twice.
std::mutex reserved_mutex;
std::set<std::string>& reserved_paths() {
  static std::set<std::string> paths;
  return paths;
}

// The first name of `base` in `dir` (base, base(1), ...) that neither
// exists nor was chosen by a download of this run; chosen from now on.
fs::path reserve_name(const fs::path& dir, const std::string& base) {
  std::lock_guard lock(reserved_mutex);
  for (std::int32_t n = 0;; ++n) {
    fs::path candidate = n == 0 ? dir / base : dir / numbered_file_name(base, n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    if (reserved_paths().contains(candidate.string())) continue;
    reserved_paths().insert(candidate.string());
    return candidate;
  }
}

// Moves `temp` to `target`, never replacing a file another program made
// there meanwhile; the system's reason on failure.
std::expected<void, std::string> place_at(const fs::path& temp, const fs::path& target) {
  int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the flag: a hard link is just as exclusive.
    rc = ::link(temp.c_str(), target.c_str());
    if (rc == 0) ::unlink(temp.c_str());
  }
  if (rc != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

// Moves `temp` to the first free name of `base` in `dir` (base, base(1),
// ...), never replacing a file that exists, even one made a moment ago by
// another program.
std::expected<fs::path, std::string> place_exclusively(const fs::path& temp, const fs::path& dir,
                                                       const std::string& base) {
  for (std::int32_t n = 0;; ++n) {
    if (n == INT32_MAX) return std::unexpected(std::string("no free file name"));
    fs::path candidate = n == 0 ? dir / base : dir / numbered_file_name(base, n);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(candidate, ec))) continue;
    int rc = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the flag: a hard link is just as exclusive.
      rc = ::link(temp.c_str(), candidate.c_str());
      if (rc == 0) ::unlink(temp.c_str());
    }
    if (rc == 0) return candidate;
    if (errno == EEXIST) continue;
    return std::unexpected(fmt::format("{} {}", candidate.string(), std::strerror(errno)));
  }
}

// The name that would be chosen now; only for the record when writing failed.
fs::path first_free(const fs::path& dir, const std::string& base) {
  for (std::int32_t n = 0;; ++n) {
    fs::path candidate = n == 0 ? dir / base : dir / numbered_file_name(base, n);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate;
  }
}

std::expected<void, std::string> write_new_file(const fs::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t w = ::write(fd, content.data() + off, content.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return std::unexpected(std::string(std::strerror(e)));
    }
    off += static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return std::unexpected(std::string(std::strerror(e)));
  }
  return {};
}

}  // namespace

DownloadEmitter main_window_emitter(framework::App& app) {
  return [&app](const std::string& event, const nlohmann::ordered_json& payload) {
    (void)app.emit_to(std::string(kMainWindowLabel), event, payload);
  };
}

DownloadEmitter host_emitter(std::shared_ptr<CommandHost> host) {
  return [host = std::move(host)](const std::string& event, const nlohmann::ordered_json& payload) {
    (void)host->emit_to_main(event, payload);
  };
}

std::string new_download_id() {
  static constexpr std::string_view kChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
  std::string id(20, ' ');
  for (char& c : id) c = kChars[pick(rng)];
  return id;
}

platform::Task<void> download(DownloadEmitter app, Download input, net::TransferLimits limits) {
  DownloadEvent ev;
  ev.downloadId = new_download_id();
  ev.url = input.url;
  if (!is_valid_download_url(input.url)) {
    fail(app, ev, "Invalid download URL " + input.url);
    co_return;
  }
  emit(app, "download-started", ev);

  auto dir = download_folder();
  if (!dir) {
    fail(app, ev, dir.error());
    co_return;
  }
  // The body streams into a hidden file and takes the chosen name only once
  // it arrived whole.
  fs::path temp = *dir / ("." + ev.downloadId + ".download");
  const std::string base = plain_name(download_file_name(input.url));
  std::optional<fs::path> chosen;
  int status = 0;  // of the final answer, once its head is in
  net::HttpRequest req;
  req.url = input.url;
  req.save_to = temp;
  // Only the status of an answer that is not the file matters: past this
  // its page is not read, and the status alone is told.
  req.max_body = kErrorAnswerLimit;
  // The name is chosen as soon as a good answer's head is in.
  req.on_head = [&](const net::HttpResponse& head) {
    status = head.status;
    if (head.status < 200 || head.status > 299) return;
    if (auto length = head.header("Content-Length")) {
      std::int64_t n = 0;
      auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
      if (ec == std::errc() && end == length->data() + length->size() && n >= 0)
        ev.sizeInBytes = clamp_size(n);
    }
    chosen = reserve_name(*dir, base);
    ev.downloadLocation = chosen->string();
    emit(app, "download-saving", ev);
  };
  net::HttpClient client;
  auto r = co_await net::send_with_limits(client, std::move(req), limits);
  if (!r && status != 0 && (status < 200 || status > 299)) {
    // Whatever became of the error page (too long, cut, dripping), the
    // status says what happened.
    fail(app, ev, refused(input.url, status));
    co_return;
  }
  if (!r) {
    if (r.error().kind == net::HttpError::Kind::File && chosen)
      fail(app, ev,
           fmt::format("Failed to write downloaded content to {} {}", chosen->string(),
                       r.error().text));
    else if (r.error().kind == net::HttpError::Kind::TooLarge ||
             r.error().kind == net::HttpError::Kind::TooSlow)  // what the server did wrong
      fail(app, ev, fmt::format("Failed to download {}: {}", input.url, r.error().text));
    else
      fail(app, ev, "Failed to download " + input.url);
    co_return;
  }
  if (r->status < 200 || r->status > 299 || !chosen) {
    fail(app, ev, refused(input.url, r->status));
    co_return;
  }
  if (auto placed = place_at(temp, *chosen); !placed) {
    std::error_code ec;
    fs::remove(temp, ec);
    fail(app, ev,
         fmt::format("Failed to write downloaded content to {} {}", chosen->string(),
                     placed.error()));
    co_return;
  }
  emit(app, "download-complete", ev);
}

platform::Task<void> save_log(DownloadEmitter app, SaveLog input) {
  DownloadEvent ev;
  ev.downloadId = new_download_id();
  ev.url = input.filename;
  emit(app, "download-started", ev);

  auto dir = download_folder();
  if (!dir) {
    fail(app, ev, dir.error());
    co_return;
  }
  std::string name = input.filename;
  if (auto slash = name.find_last_of("/\\"); slash != std::string::npos)
    name = name.substr(slash + 1);
  if (name.size() >= 2 && name[1] == ':' && platform::is_ascii_alpha(name[0]))
    name = name.substr(2);
  name = plain_name(std::move(name));
  ev.sizeInBytes = clamp_size(static_cast<std::int64_t>(input.content.size()));

  fs::path temp = *dir / ("." + ev.downloadId + ".log-part");
  if (auto w = write_new_file(temp, input.content); !w) {
    ev.downloadLocation = first_free(*dir, name).string();
    emit(app, "download-saving", ev);
    fail(app, ev,
         fmt::format("Failed to write log content to {} {}", ev.downloadLocation, w.error()));
    co_return;
  }
  auto placed = place_exclusively(temp, *dir, name);
  if (!placed) {
    std::error_code ec;
    fs::remove(temp, ec);
    ev.downloadLocation = first_free(*dir, name).string();
    emit(app, "download-saving", ev);
    fail(app, ev, "Failed to write log content to " + placed.error());
    co_return;
  }
  ev.downloadLocation = placed->string();
  emit(app, "download-saving", ev);
  emit(app, "download-complete", ev);
}

}  // namespace vorn::commands
