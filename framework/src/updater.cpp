/*
 * Finds, downloads and installs a newer release through a transport supplied by the caller.
 * Updater::check asks the endpoints in turn and turns a usable manifest into an UpdateResponse,
 * which is handed the settings, transport, event sink and timeout it needs to continue alone.
 * UpdateResponse::download_and_install then saves the archive to a temporary file, maps it,
 * verifies its signature and installs it. Both stages return their outcome and also announce it as
 * events.
 */
#include "framework/updater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <random>

#include "platform/text.h"
#include "update_detail.h"

namespace framework {

using update_detail::check_header;
using update_detail::fail;
using Kind = UpdaterError::Kind;

std::string_view kind_name(UpdaterError::Kind k) {
  switch (k) {
    case Kind::UpToDate:
      return "UpToDate";
    case Kind::Json:
      return "Json";
    case Kind::Network:
      return "Network";
    case Kind::Status:
      return "Status";
    case Kind::Platform:
      return "Platform";
    case Kind::Version:
      return "Version";
    case Kind::Signature:
      return "Signature";
    case Kind::Download:
      return "Download";
    case Kind::Install:
      return "Install";
    case Kind::NoEndpoint:
      return "NoEndpoint";
    case Kind::InvalidHeader:
      return "InvalidHeader";
  }
  // Reached only for a value outside the enumerators above; with no default label, compilers can
  // warn when a new kind is not handled.
  return "Unknown";
}

std::string UpdaterError::debug() const {
  return std::string(kind_name(kind)) + "(" + platform::debug_quoted(text) + ")";
}

// Known codes get their phrase and others stay bare: 404 gives "404 Not Found", 418 gives just
// "418".
std::string status_text(int status) {
  static const std::map<int, const char*> phrases = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {304, "Not Modified"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {408, "Request Timeout"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"}};
  auto it = phrases.find(status);
  return it == phrases.end() ? std::to_string(status) : std::to_string(status) + " " + it->second;
}

Updater::Updater(UpdaterSettings settings, UpdateTransport transport, UpdateEventSink events)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      events_(std::move(events)) {}

// The check runs before the strings are moved, and a refused header leaves the list unchanged.
std::expected<void, UpdaterError> Updater::add_header(std::string name, std::string value) {
  if (auto r = check_header(name, value); !r) return r;
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

// Two conditions must hold: the settings enable events and a sink was given. Calling an empty
// std::function would throw.
void Updater::emit(const std::string& event, const nlohmann::json& payload) const {
  if (settings_.events && events_) events_(event, payload);
}

void UpdateResponse::emit(const std::string& event, const nlohmann::json& payload) const {
  if (settings_.events && events_) events_(event, payload);
}

std::expected<UpdateResponse, UpdaterError> Updater::check() {
  // This starting value is what the caller gets when the endpoint list is empty, because the loop
  // then never runs.
  std::expected<UpdateResponse, UpdaterError> last =
      fail(Kind::NoEndpoint, "no update endpoint is set");
  for (auto& url : endpoints_) {
    // With three endpoints where the first is unreachable and the second answers 500, the result
    // is the second's Status error and the third is not asked. If all are unreachable, the last
    // network error is returned.
    last = check_one(url);
    // Only an endpoint that could not be reached hands over to the next.
    if (last || last.error().kind != Kind::Network) break;
  }
  if (last) {
    if (last->should_update) {
      emit(kUpdateAvailableEvent,
           {{"version", last->latest_version},
            {"date", last->date ? nlohmann::json(*last->date) : nlohmann::json()},
            {"body", last->notes}});
    } else {
      emit(kUpdateStatusEvent, {{"status", "UPTODATE"}});
    }
  } else if (last.error().kind == Kind::UpToDate) {
    emit(kUpdateStatusEvent, {{"status", "UPTODATE"}});
  } else {
    emit(kUpdateStatusEvent, {{"status", "ERROR"}, {"error", last.error().message()}});
  }
  return last;
}

std::expected<UpdateResponse, UpdaterError> Updater::check_one(const std::string& url) {
  // The program's own version is parsed first, so a malformed one ends the check before a request
  // is sent.
  auto current = parse_semver(settings_.current_version);
  if (!current) return std::unexpected(current.error());
  UpdateHttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", settings_.user_agent}};
  // Added after the two defaults, so a caller's header does not replace them in this list.
  for (auto& h : headers_) req.headers.push_back(h);
  req.timeout = timeout_;
  // Headers added by the caller may be meant for this endpoint alone, so their presence turns
  // redirects off. A 302 answer then fails the status check below.
  req.follow_redirects = headers_.empty();
  req.max_body = kUpdateManifestLimit;
  auto answer = transport_(req);
  if (!answer) return fail(Kind::Network, answer.error());
  // Must come before the range test, since 204 is also a 2xx status but has no manifest to parse.
  if (answer->status == 204)
    return fail(Kind::UpToDate, "the endpoint has no update (204 No Content)");
  if (answer->status < 200 || answer->status >= 300)
    return fail(Kind::Status, "update endpoint answered " + status_text(answer->status));
  auto manifest = parse_release_manifest(answer->body);
  if (!manifest) return std::unexpected(manifest.error());
  auto latest = parse_semver(manifest->version);
  if (!latest) return std::unexpected(latest.error());
  auto platform = manifest->platforms.find(settings_.platform_key);
  // A release without this platform is an error even when its version is not newer, because the
  // lookup comes before the comparison.
  if (platform == manifest->platforms.end())
    return fail(Kind::Platform, "the release has no entry for platform " + settings_.platform_key);

  UpdateResponse r;
  // Strictly greater: with 1.2.0 installed, a manifest for 1.2.0 or 1.1.9 still gives a response,
  // but with should_update false.
  r.should_update = compare_semver(*latest, *current) > 0;
  r.current_version = current->str();
  r.latest_version = manifest->version;
  r.date = manifest->pub_date;
  r.notes = manifest->notes;
  r.download_url = platform->second.url;
  r.signature = platform->second.signature;
  // The response gets what it needs to download without the Updater. The headers added to the
  // Updater are not passed on; those for the download go through UpdateResponse::add_header.
  r.settings_ = settings_;
  r.transport_ = transport_;
  r.events_ = events_;
  r.timeout_ = timeout_;
  return r;
}

std::expected<void, UpdaterError> UpdateResponse::add_header(std::string name, std::string value) {
  if (auto r = check_header(name, value); !r) return r;
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

// The signature covers the archive bytes exactly as given and must verify before anything is
// unpacked, so a refused archive never reaches the install folder.
std::expected<void, UpdaterError> UpdateResponse::install(std::string_view archive) {
  if (auto v = verify_minisign(archive, signature, settings_.public_key); !v) return v;
  return install_release_archive(archive, settings_.install_dir, settings_.requirements);
}

namespace {

// The downloaded release beside the program folder (which an install needs
// writable anyway), removed once it is installed or refused.
class DownloadFile {
 public:
  explicit DownloadFile(const std::filesystem::path& install_dir) {
    std::random_device rd;
    // For /opt/app the file is /opt/.app.download- followed by a random number, which keeps
    // separate downloads from sharing a name.
    path_ = install_dir.parent_path() /
            ("." + install_dir.filename().string() + ".download-" + std::to_string(rd()));
  }
  // Copying is disabled because two owners would unmap the same memory and remove the same file
  // twice.
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;
  ~DownloadFile() {
    // Views returned by map() end here, so the object must outlive every use of them. The
    // error_code overload of remove keeps the destructor from throwing, also when no file was ever
    // written.
    if (data_ != nullptr) ::munmap(data_, size_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

  // The file's bytes, mapped read-only: a release is never copied into memory.
  std::expected<std::string_view, UpdaterError> map() {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Kind::Download, "cannot open the downloaded release: " + why());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      // The message is taken before close, which may overwrite errno.
      auto text = why();
      ::close(fd);
      return fail(Kind::Download, "cannot read the downloaded release: " + text);
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap refuses a length of zero, so an empty file is returned as an empty view, with data_
    // left null and nothing to unmap.
    if (size_ == 0) {
      ::close(fd);
      return std::string_view();
    }
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // Read right after mmap and before close for the sake of errno; the text is meaningful only
    // when the mapping failed. A mapping stays valid once its descriptor is closed.
    auto text = why();
    ::close(fd);
    if (data == MAP_FAILED)
      return fail(Kind::Download, "cannot read the downloaded release: " + text);
    data_ = data;
    return std::string_view(static_cast<const char*>(data_), size_);
  }

 private:
  static std::string why() { return std::strerror(errno); }
  std::filesystem::path path_;
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Gathers the transport's progress into events of at most one per interval,
// so a download in thousands of pieces does not become thousands of events
// for the windows; `flush` sends what is left.
class ProgressBatches {
 public:
  using Send = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;
  explicit ProgressBatches(Send send) : send_(std::move(send)) {}
  // Here received is the running total, not the size of the piece. If totals of 100, 250 and 400
  // arrive within one interval, the first sends 100 at once and the final flush sends the
  // remaining 300.
  void piece(std::uint64_t received, std::optional<std::uint64_t> total) {
    received_ = received;
    total_ = total;
    const auto now = std::chrono::steady_clock::now();
    // While nothing has been sent the interval is ignored, so the first bytes are reported without
    // delay.
    if (sent_ == 0 || now - last_ >= kDownloadProgressInterval) {
      flush();
      last_ = now;
    }
  }
  void flush() {
    // Stops empty events when nothing new has arrived, and keeps the unsigned subtraction below
    // from wrapping.
    if (received_ <= sent_) return;
    send_(received_ - sent_, total_);
    sent_ = received_;
  }

 private:
  Send send_;
  std::uint64_t received_ = 0, sent_ = 0;
  std::optional<std::uint64_t> total_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace

// Listeners see PENDING, then progress, then DOWNLOADED if the transfer succeeded, and finally
// DONE or ERROR. The returned result matches that last status.
std::expected<void, UpdaterError> UpdateResponse::download_and_install() {
  emit(kUpdateStatusEvent, {{"status", "PENDING"}});
  UpdateHttpRequest req;
  req.url = download_url;
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", settings_.user_agent}};
  for (auto& h : headers_) req.headers.push_back(h);
  req.timeout = timeout_;
  req.follow_redirects = headers_.empty();
  // Lives until the function returns, so the mapped archive stays valid throughout install and the
  // file is removed on every path out.
  DownloadFile file(settings_.install_dir);
  req.save_to = file.path();
  req.max_body = kUpdateErrorAnswerLimit;
  req.max_saved = kUpdateArchiveLimit;
  ProgressBatches progress([this](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    emit(kDownloadProgressEvent,
         {{"chunkLength", chunk},
          {"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}});
  });
  // Captures a local by reference, so the transport may call this only until it returns.
  req.on_progress = [&progress](std::uint64_t received, std::optional<std::uint64_t> total) {
    progress.piece(received, total);
  };
  std::expected<void, UpdaterError> result;
  auto answer = transport_(req);
  // Sends the bytes held back by the interval, before any DOWNLOADED or ERROR status, so the chunk
  // lengths add up to the last total reported.
  progress.flush();
  if (!answer) {
    result = fail(Kind::Network, answer.error());
  } else if (answer->status < 200 || answer->status >= 300) {
    result =
        fail(Kind::Download, "Download request failed with status: " + status_text(answer->status));
  } else {
    // Says only that the transfer ended with a 2xx status; ERROR can still follow if mapping,
    // verification or installation fails.
    emit(kUpdateStatusEvent, {{"status", "DOWNLOADED"}});
    auto archive = file.map();
    result = archive ? install(*archive) : std::unexpected(archive.error());
  }
  if (result)
    emit(kUpdateStatusEvent, {{"status", "DONE"}});
  else
    emit(kUpdateStatusEvent, {{"status", "ERROR"}, {"error", result.error().message()}});
  return result;
}

}  // namespace framework
