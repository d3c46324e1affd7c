#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/libarchive.h"
#include "update_detail.h"

namespace framework {
namespace {

using update_detail::fail;
using Kind = UpdaterError::Kind;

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

}  // namespace framework
