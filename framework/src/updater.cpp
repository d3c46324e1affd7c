#include "framework/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/libarchive.h"

namespace framework {
namespace {

using Kind = UpdaterError::Kind;

std::unexpected<UpdaterError> fail(Kind k, std::string text) {
  return std::unexpected(UpdaterError{k, std::move(text)});
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

bool is_header_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7f);
  });
}

std::expected<void, UpdaterError> check_header(const std::string& name, const std::string& value) {
  if (!is_token(name)) return fail(Kind::InvalidHeader, "invalid header name: " + name);
  if (!is_header_value(value)) return fail(Kind::InvalidHeader, "invalid value for header " + name);
  return {};
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::optional<std::string> base64_decode(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 12; ++i) s += kChars[rd() % (sizeof(kChars) - 1)];
  return s;
}

// A relative path of plain components only.
bool safe_relative(std::string_view p) {
  if (p.empty() || p.front() == '/') return false;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view part = p.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return true;
}

// A link target that stays inside the folder, counted from the link's own folder.
bool safe_link_target(std::string_view entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  long depth = static_cast<long>(std::count(entry.begin(), entry.end(), '/'));
  while (!target.empty()) {
    size_t slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

std::expected<void, UpdaterError> unpack(std::string_view data, const std::filesystem::path& dest) {
  const auto& loaded = platform::libarchive();
  if (!loaded) return fail(Kind::Install, loaded.error());
  const platform::LibArchive& ar = *loaded;
  archive* in = ar.read_new();
  archive* out = ar.write_disk_new();
  ar.read_support_filter_all(in);
  ar.read_support_format_tar(in);
  ar.read_support_format_zip(in);
  ar.write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::expected<void, UpdaterError> result;
  auto cleanup = [&] {
    ar.read_free(in);
    ar.write_free(out);
  };
  if (ar.read_open_memory(in, data.data(), data.size()) != ARCHIVE_OK) {
    result =
        fail(Kind::Install, std::string("cannot read the release archive: ") + ar.error_string(in));
    cleanup();
    return result;
  }
  size_t entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = ar.read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      result = fail(Kind::Install,
                    std::string("cannot read the release archive: ") + ar.error_string(in));
      break;
    }
    std::string name = ar.entry_pathname(e) ? ar.entry_pathname(e) : "";
    while (name.starts_with("./")) name.erase(0, 2);
    if (name.empty() || name == ".") continue;
    if (!safe_relative(name)) {
      result = fail(Kind::Install, "release archive entry outside the folder: " + name);
      break;
    }
    if (const char* link = ar.entry_hardlink(e)) {
      std::string l = link;
      while (l.starts_with("./")) l.erase(0, 2);
      if (!safe_relative(l)) {
        result = fail(Kind::Install, "release archive link outside the folder: " + name);
        break;
      }
      ar.entry_set_hardlink(e, (dest / l).c_str());
    }
    if (ar.entry_filetype(e) == AE_IFLNK) {
      const char* target = ar.entry_symlink(e);
      if (!target || !safe_link_target(name, target)) {
        result = fail(Kind::Install, "release archive link outside the folder: " + name);
        break;
      }
    }
    ar.entry_set_pathname(e, (dest / name).c_str());
    if (ar.write_header(out, e) != ARCHIVE_OK) {
      result =
          fail(Kind::Install, std::string("cannot unpack ") + name + ": " + ar.error_string(out));
      break;
    }
    if (ar.entry_size(e) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = ar.read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
        if (ar.write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
          r = ARCHIVE_FATAL;
          break;
        }
      }
      if (r != ARCHIVE_EOF) {
        result = fail(Kind::Install, std::string("cannot unpack ") + name);
        break;
      }
    }
    if (ar.write_finish_entry(out) != ARCHIVE_OK) {
      result =
          fail(Kind::Install, std::string("cannot unpack ") + name + ": " + ar.error_string(out));
      break;
    }
    ++entries;
  }
  cleanup();
  if (result && entries == 0) return fail(Kind::Install, "the release archive is empty");
  return result;
}

std::unexpected<UpdaterError> sys_fail(const std::string& what) {
  return fail(Kind::Install, what + ": " + std::strerror(errno));
}

}  // namespace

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
  return "Unknown";
}

std::string UpdaterError::debug() const {
  std::string quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return std::string(kind_name(kind)) + "(\"" + quoted + "\")";
}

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

// ---------------------------------------------------------------- versions

std::string SemVer::str() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::expected<SemVer, UpdaterError> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(Kind::Version, "invalid version: " + std::string(text)); };
  std::string_view t = text;
  if (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  SemVer v;
  if (size_t plus = t.find('+'); plus != std::string_view::npos) {
    v.build = std::string(t.substr(plus + 1));
    if (v.build.empty()) return bad();
    t = t.substr(0, plus);
  }
  std::string_view pre;
  if (size_t dash = t.find('-'); dash != std::string_view::npos) {
    pre = t.substr(dash + 1);
    if (pre.empty()) return bad();
    t = t.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = t.find('.');
    std::string_view n = t.substr(0, dot);
    if (n.empty() || n.size() > 19 ||
        !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return bad();
    if (n.size() > 1 && n.front() == '0') return bad();
    *parts[i] = std::stoull(std::string(n));
    if (i < 2) {
      if (dot == std::string_view::npos) return bad();
      t.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return bad();
    }
  }
  while (!pre.empty()) {
    size_t dot = pre.find('.');
    std::string_view id = pre.substr(0, dot);
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        }))
      return bad();
    v.pre.emplace_back(id);
    if (dot == std::string_view::npos) break;
    pre.remove_prefix(dot + 1);
    if (pre.empty()) return bad();
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0)
    return c;
  // A pre-release sorts before its release.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  auto numeric = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  for (size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    bool nx = numeric(x), ny = numeric(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (nx && ny)
      c = x.size() != y.size() ? x.size() <=> y.size() : x <=> y;
    else if (nx != ny)
      c = nx ? std::strong_ordering::less : std::strong_ordering::greater;
    else
      c = x <=> y;
    if (c != 0) return c;
  }
  return a.pre.size() <=> b.pre.size();
}

// ---------------------------------------------------------------- manifest

std::expected<ReleaseManifest, UpdaterError> parse_release_manifest(std::string_view json_text) {
  auto j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    return fail(Kind::Json, "the answer is not a JSON object");
  ReleaseManifest m;
  auto version = j.find("version");
  if (version == j.end() || !version->is_string())
    return fail(Kind::Json, "the release manifest lacks `version`");
  m.version = version->get<std::string>();
  if (auto n = j.find("notes"); n != j.end() && n->is_string()) m.notes = n->get<std::string>();
  if (auto d = j.find("pub_date"); d != j.end() && d->is_string())
    m.pub_date = d->get<std::string>();
  auto platforms = j.find("platforms");
  if (platforms == j.end() || !platforms->is_object())
    return fail(Kind::Json, "the release manifest lacks `platforms`");
  for (auto& [key, entry] : platforms->items()) {
    if (!entry.is_object()) return fail(Kind::Json, "platform " + key + " is not an object");
    auto url = entry.find("url");
    auto sig = entry.find("signature");
    if (url == entry.end() || !url->is_string() || sig == entry.end() || !sig->is_string())
      return fail(Kind::Json, "platform " + key + " lacks `url` or `signature`");
    m.platforms[key] = {url->get<std::string>(), sig->get<std::string>()};
  }
  return m;
}

// ---------------------------------------------------------------- minisign

std::expected<void, UpdaterError> verify_minisign(std::string_view data,
                                                  std::string_view signature_b64,
                                                  std::string_view public_key_b64) {
  if (!sodium_ready()) return fail(Kind::Signature, "the signature library did not start");
  auto key_file = base64_decode(public_key_b64);
  if (!key_file) return fail(Kind::Signature, "the public key is not base64");
  auto key_lines = lines_of(*key_file);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:"))
    return fail(Kind::Signature, "the public key is not a minisign key");
  auto key = base64_decode(key_lines[1]);
  if (!key || key->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || key->substr(0, 2) != "Ed")
    return fail(Kind::Signature, "the public key is not a minisign Ed25519 key");

  auto sig_file = base64_decode(signature_b64);
  if (!sig_file) return fail(Kind::Signature, "the signature is not base64");
  auto lines = lines_of(*sig_file);
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    return fail(Kind::Signature, "the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return fail(Kind::Signature, "the signature is not a minisign signature");
  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED")
    return fail(Kind::Signature, "unknown signature algorithm");
  if (sig->substr(2, 8) != key->substr(2, 8))
    return fail(Kind::Signature, "the signature was made with another key");

  auto pk = reinterpret_cast<const unsigned char*>(key->data() + 10);
  auto sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int ok;
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, digest, sizeof digest, pk);
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), pk);
  }
  if (ok != 0) return fail(Kind::Signature, "the signature does not match the release");

  std::string trusted =
      sig->substr(10) + std::string(lines[2].substr(std::strlen("trusted comment: ")));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(trusted.data()),
                                  trusted.size(), pk) != 0)
    return fail(Kind::Signature, "the trusted comment's signature does not match");
  return {};
}

// ---------------------------------------------------------------- install

namespace {

// The folder of the unpacked tree that becomes the program folder: the one
// top folder when it is all the archive held, else the staging folder.
std::filesystem::path program_tree(const std::filesystem::path& staging) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(staging, ec), end;
  if (ec || it == end) return staging;
  fs::path only = it->path();
  bool single = it->is_directory(ec) && !it->is_symlink(ec);
  if (++it != end || !single) return staging;
  return only;
}

std::expected<void, UpdaterError> meets(const std::filesystem::path& tree,
                                        const InstallRequirements& needs) {
  struct stat st {};
  for (const auto& name : needs.executables) {
    auto p = tree / name;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(Kind::Install, "the release has no program " + name);
    if ((st.st_mode & S_IXUSR) == 0)
      return fail(Kind::Install, "the release's program " + name + " is not executable");
  }
  for (const auto& name : needs.files) {
    auto p = tree / name;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return fail(Kind::Install, "the release has no " + name);
  }
  return {};
}

}  // namespace

std::expected<void, UpdaterError> install_release_archive(std::string_view archive,
                                                          const std::filesystem::path& install_dir,
                                                          const InstallRequirements& requirements) {
  namespace fs = std::filesystem;
  fs::path dir = install_dir;
  while (!dir.empty() && !dir.has_filename()) dir = dir.parent_path();  // "a/b/" -> "a/b"
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return sys_fail("no program folder " + dir.string());
  fs::path parent = dir.parent_path();
  std::string base = dir.filename().string();
  fs::path staging = parent / ("." + base + ".update-" + random_suffix());
  if (::mkdir(staging.c_str(), 0700) != 0) return sys_fail("cannot make " + staging.string());
  std::error_code ec;
  if (auto r = unpack(archive, staging); !r) {
    fs::remove_all(staging, ec);
    return r;
  }
  fs::path tree = program_tree(staging);
  if (auto r = meets(tree, requirements); !r) {
    fs::remove_all(staging, ec);
    return r;
  }
  ::chmod(tree.c_str(), st.st_mode & 07777);

  // One atomic exchange where the file system has it (the old program is
  // then inside the staging folder); two renames else.
  if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) == 0) {
    fs::remove_all(staging, ec);
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {
    auto err = sys_fail("cannot swap in the new program folder");
    fs::remove_all(staging, ec);
    return err;
  }
  fs::path old = parent / ("." + base + ".old-" + random_suffix());
  if (::rename(dir.c_str(), old.c_str()) != 0) {
    auto err = sys_fail("cannot move the program folder aside");
    fs::remove_all(staging, ec);
    return err;
  }
  if (::rename(tree.c_str(), dir.c_str()) != 0) {
    auto err = sys_fail("cannot move the new program folder into place");
    (void)::rename(old.c_str(), dir.c_str());
    fs::remove_all(staging, ec);
    return err;
  }
  fs::remove_all(old, ec);
  fs::remove_all(staging, ec);
  return {};
}

// ---------------------------------------------------------------- updater

Updater::Updater(UpdaterSettings settings, UpdateTransport transport, UpdateEventSink events)
    : settings_(std::move(settings)),
      transport_(std::move(transport)),
      events_(std::move(events)) {}

std::expected<void, UpdaterError> Updater::add_header(std::string name, std::string value) {
  if (auto r = check_header(name, value); !r) return r;
  headers_.emplace_back(std::move(name), std::move(value));
  return {};
}

void Updater::emit(const std::string& event, const nlohmann::json& payload) const {
  if (settings_.events && events_) events_(event, payload);
}

void UpdateResponse::emit(const std::string& event, const nlohmann::json& payload) const {
  if (settings_.events && events_) events_(event, payload);
}

std::expected<UpdateResponse, UpdaterError> Updater::check() {
  std::expected<UpdateResponse, UpdaterError> last =
      fail(Kind::NoEndpoint, "no update endpoint is set");
  for (auto& url : endpoints_) {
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
  auto current = parse_semver(settings_.current_version);
  if (!current) return std::unexpected(current.error());
  UpdateHttpRequest req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}, {"User-Agent", settings_.user_agent}};
  for (auto& h : headers_) req.headers.push_back(h);
  req.timeout = timeout_;
  req.follow_redirects = headers_.empty();
  auto answer = transport_(req);
  if (!answer) return fail(Kind::Network, answer.error());
  if (answer->status == 204)
    return fail(Kind::UpToDate, "the endpoint has no update (204 No Content)");
  if (answer->status < 200 || answer->status >= 300)
    return fail(Kind::Status, "update endpoint answered " + status_text(answer->status));
  auto manifest = parse_release_manifest(answer->body);
  if (!manifest) return std::unexpected(manifest.error());
  auto latest = parse_semver(manifest->version);
  if (!latest) return std::unexpected(latest.error());
  auto platform = manifest->platforms.find(settings_.platform_key);
  if (platform == manifest->platforms.end())
    return fail(Kind::Platform, "the release has no entry for platform " + settings_.platform_key);

  UpdateResponse r;
  r.should_update = compare_semver(*latest, *current) > 0;
  r.current_version = current->str();
  r.latest_version = manifest->version;
  r.date = manifest->pub_date;
  r.notes = manifest->notes;
  r.download_url = platform->second.url;
  r.signature = platform->second.signature;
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

std::expected<void, UpdaterError> UpdateResponse::install(std::string_view archive) {
  if (auto v = verify_minisign(archive, signature, settings_.public_key); !v) return v;
  return install_release_archive(archive, settings_.install_dir, settings_.requirements);
}

std::expected<void, UpdaterError> UpdateResponse::download_and_install() {
  emit(kUpdateStatusEvent, {{"status", "PENDING"}});
  UpdateHttpRequest req;
  req.url = download_url;
  req.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", settings_.user_agent}};
  for (auto& h : headers_) req.headers.push_back(h);
  req.timeout = timeout_;
  req.follow_redirects = headers_.empty();
  std::uint64_t seen = 0;
  req.on_progress = [this, &seen](std::uint64_t received, std::optional<std::uint64_t> total) {
    if (received <= seen) return;
    emit(kDownloadProgressEvent,
         {{"chunkLength", received - seen},
          {"contentLength", total ? nlohmann::json(*total) : nlohmann::json()}});
    seen = received;
  };
  std::expected<void, UpdaterError> result;
  auto answer = transport_(req);
  if (!answer) {
    result = fail(Kind::Network, answer.error());
  } else if (answer->status < 200 || answer->status >= 300) {
    result =
        fail(Kind::Download, "Download request failed with status: " + status_text(answer->status));
  } else {
    emit(kUpdateStatusEvent, {{"status", "DOWNLOADED"}});
    result = install(answer->body);
  }
  if (result)
    emit(kUpdateStatusEvent, {{"status", "DONE"}});
  else
    emit(kUpdateStatusEvent, {{"status", "ERROR"}, {"error", result.error().message()}});
  return result;
}

}  // namespace framework
