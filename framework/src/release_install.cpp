/*
 * Replaces an installed program folder with the content of a release archive held in memory. The
 * archive is read twice: survey() checks names, kinds, links and declared sizes, then unpack()
 * writes the entries to a staging folder next to the installed one. The unpacked tree must hold
 * the required files before it is swapped in by rename. Once the staging folder exists, each way
 * out of install_release_archive() tries to remove it, and failures come back as Kind::Install
 * errors.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "platform/libarchive.h"
#include "update_detail.h"

namespace framework {
namespace {

using update_detail::fail;
using Kind = UpdaterError::Kind;

// Twelve characters out of 36; the "- 1" keeps the array's closing NUL out of the draw.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::string s;
  for (int i = 0; i < 12; ++i) s += kChars[rd() % (sizeof(kChars) - 1)];
  return s;
}

// A relative path of plain components only.
bool safe_relative(std::string_view p) {
  // Any ".." is refused, even in "a/../b", which would stay inside. Empty and "." parts pass, as
  // in "a//./b"; components() drops those later.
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

// Well above what a release unpacks to (the program and its libraries are
// some 130 MB even with debug information), well below what a small
// archive could fill a disk with.
constexpr std::uint64_t kMaxUnpackedBytes = 384ull << 20;
// Empty files and folders add nothing to the byte count, so the number of entries needs a limit of
// its own.
constexpr std::size_t kMaxEntries = 20000;

// Brings "./app/x" and "app/x" to the same name. The archive's own root, "./", becomes "", which
// both passes skip, and so does a null name.
std::string normalized(const char* raw) {
  std::string name = raw != nullptr ? raw : "";
  while (name.starts_with("./")) name.erase(0, 2);
  return name;
}

// "a//./b/" gives "a" and "b". A ".." is kept, since check_link() has to walk it.
std::vector<std::string> components(std::string_view p) {
  std::vector<std::string> out;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view part = p.substr(0, slash);
    if (!part.empty() && part != ".") out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  return out;
}

// Together with components() this gives one spelling per path, which the keys of Survey::links and
// the lookups in them rely on.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// Serves the refusal message in survey() only, so files, folders and symlinks have no case here.
const char* kind_name(mode_t type) {
  switch (type) {
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFCHR:
      return "a character device";
    case AE_IFBLK:
      return "a block device";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "an entry of unknown kind";
  }
}

// What the first pass learns of the archive before anything is written.
struct Survey {
  std::map<std::string, std::string> links;  // symlink entry -> its target
  std::string root;                          // the one top folder, or "" for the archive's root
};

// Follows the link's target from the link's folder, then every link entry
// it lands on. Inside means within `root` all the way; a folder on the way
// that is itself a link entry is refused too, since the text of the target
// no longer tells where it leads.
std::expected<void, UpdaterError> check_link(const Survey& s, const std::string& link) {
  // The number of leading parts that ".." may not remove: one when everything lies in a single top
  // folder, since that folder alone becomes the program folder.
  size_t floor = s.root.empty() ? 0 : 1;
  std::string at = link;
  for (size_t hops = 0;; ++hops) {
    // Ends cycles such as a -> b and b -> a, which would otherwise loop forever.
    if (hops > 40) return fail(Kind::Install, "release archive link chain too long: " + link);
    const std::string& target = s.links.at(at);
    if (target.empty() || target.front() == '/')
      return fail(Kind::Install, "release archive link outside the folder: " + link);
    // For link "app/bin/x" with target "../lib/y", path starts as app/bin, ".." makes it app, and
    // the two further steps make it app/lib/y.
    std::vector<std::string> path = components(at);
    path.pop_back();
    std::vector<std::string> steps = components(target);
    for (size_t i = 0; i < steps.size(); ++i) {
      if (steps[i] == "..") {
        if (path.size() <= floor)
          return fail(Kind::Install, "release archive link outside the folder: " + link);
        path.pop_back();
      } else {
        path.push_back(steps[i]);
      }
      // Only steps before the last are looked up here; a last step that is a link is followed by
      // the next round of the outer loop.
      if (i + 1 < steps.size() && s.links.contains(joined(path)))
        return fail(Kind::Install, "release archive link through another link: " + link);
    }
    std::string end = joined(path);
    // A target that is no link entry ends the chain, whether or not the archive holds such a file.
    if (path.size() < floor || !s.links.contains(end)) return {};
    at = end;
  }
}

// Owns the libarchive read handle and frees it on every way out. It refers to the library table
// without owning it, so that must live longer. It can be neither copied nor moved, hence the
// unique_ptr around it.
struct Reader {
  Reader(const platform::LibArchive& a) : ar(a), in(a.read_new()) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { ar.read_free(in); }
  const platform::LibArchive& ar;
  archive* in;
};

// Accepts tar and zip, under any compression libarchive knows. The bytes are read in place and not
// copied, so `data` must stay alive as long as the Reader. On failure the error text is copied
// before the handle is freed.
std::expected<std::unique_ptr<Reader>, UpdaterError> open_archive(const platform::LibArchive& ar,
                                                                  std::string_view data) {
  auto r = std::make_unique<Reader>(ar);
  ar.read_support_filter_all(r->in);
  ar.read_support_format_tar(r->in);
  ar.read_support_format_zip(r->in);
  if (ar.read_open_memory(r->in, data.data(), data.size()) != ARCHIVE_OK)
    return fail(Kind::Install,
                std::string("cannot read the release archive: ") + ar.error_string(r->in));
  return r;
}

// Shared by both passes; the shift turns the byte limit back into 384 for the message.
std::unexpected<UpdaterError> too_large() {
  return fail(Kind::Install, "the release archive unpacks to more than " +
                                 std::to_string(kMaxUnpackedBytes >> 20) + " MiB");
}

// Reads every header (no data is written): the kinds, names, links, the
// entry count and the sizes the archive declares.
std::expected<Survey, UpdaterError> survey(const platform::LibArchive& ar, std::string_view data) {
  auto reader = open_archive(ar, data);
  if (!reader) return std::unexpected(reader.error());
  archive* in = (*reader)->in;
  Survey s;
  std::set<std::string> tops;
  // Turns false at the first entry that sits at the top and is not a folder; then the archive's
  // root itself is the program folder.
  bool top_is_folder = true;
  std::uint64_t bytes = 0;
  size_t entries = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = ar.read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK)
      return fail(Kind::Install,
                  std::string("cannot read the release archive: ") + ar.error_string(in));
    std::string name = normalized(ar.entry_pathname(e));
    // The root entry is not counted, so an archive with nothing but "./" is reported as empty.
    if (name.empty() || name == ".") continue;
    if (++entries > kMaxEntries)
      return fail(Kind::Install, "the release archive holds more than " +
                                     std::to_string(kMaxEntries) + " entries");
    if (!safe_relative(name))
      return fail(Kind::Install, "release archive entry outside the folder: " + name);
    mode_t type = ar.entry_filetype(e);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      return fail(Kind::Install, std::string("release archive entry of a kind not installed (") +
                                     kind_name(type) + "): " + name);
    // There is at least one part here: normalized() took off leading "./" and safe_relative()
    // refused a leading "/", so front() is valid.
    auto parts = components(name);
    tops.insert(parts.front());
    if (parts.size() == 1 && type != AE_IFDIR) top_is_folder = false;
    if (type == AE_IFLNK) {
      // A missing target is stored as "", which check_link() refuses.
      const char* target = ar.entry_symlink(e);
      s.links[joined(parts)] = target != nullptr ? target : "";
    }
    la_int64_t size = ar.entry_size(e);
    // Zero and negative sizes are skipped before the cast to unsigned. The sum can't wrap: bytes
    // is within the limit before each addition, and a signed 64-bit size adds less than 2^63.
    if (size > 0) {
      bytes += static_cast<std::uint64_t>(size);
      if (bytes > kMaxUnpackedBytes) return too_large();
    }
  }
  if (entries == 0) return fail(Kind::Install, "the release archive is empty");
  // With app/a and app/b the root is "app"; with app/a and a top-level README it stays "".
  if (tops.size() == 1 && top_is_folder) s.root = *tops.begin();
  // Links wait until all headers are read, because a link may name an entry that comes later and
  // the root is known only now.
  for (const auto& [link, target] : s.links)
    if (auto ok = check_link(s, link); !ok) return std::unexpected(ok.error());
  return s;
}

// The second pass: starts writing only after survey() has accepted the whole archive. `dest` must
// exist already.
std::expected<void, UpdaterError> unpack(std::string_view data, const std::filesystem::path& dest) {
  const auto& loaded = platform::libarchive();
  if (!loaded) return fail(Kind::Install, loaded.error());
  const platform::LibArchive& ar = *loaded;
  if (auto s = survey(ar, data); !s) return std::unexpected(s.error());
  // A reader only goes forward and survey() has used its own up, so this pass opens a new one.
  auto reader = open_archive(ar, data);
  if (!reader) return std::unexpected(reader.error());
  archive* in = (*reader)->in;
  // A plain handle without an owner: from here on errors are put in `result` and break out of the
  // loop, so that write_free() below is reached.
  archive* out = ar.write_disk_new();
  // Restores times and modes, and has libarchive refuse ".." in paths and writing through
  // symlinks. The paths written are dest / name and may be absolute, so its option against
  // absolute paths would not fit here.
  ar.write_disk_set_options(out, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  std::expected<void, UpdaterError> result;
  // Counted again as written: a size the header leaves out is no way past the cap.
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* e = nullptr;
    int rc = ar.read_next_header(in, &e);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) {
      result = fail(Kind::Install,
                    std::string("cannot read the release archive: ") + ar.error_string(in));
      break;
    }
    std::string name = normalized(ar.entry_pathname(e));
    if (name.empty() || name == ".") continue;
    // A hard link names its target from the archive's root, so the target needs the same `dest`
    // prefix as the entry. Left alone, it would be looked up from the working folder.
    if (const char* link = ar.entry_hardlink(e)) {
      std::string l = normalized(link);
      if (!safe_relative(l)) {
        result = fail(Kind::Install, "release archive link outside the folder: " + name);
        break;
      }
      ar.entry_set_hardlink(e, (dest / l).c_str());
    }
    // No setuid, setgid or sticky bit comes in with an update.
    ar.entry_set_perm(e, ar.entry_perm(e) & 0777);
    ar.entry_set_pathname(e, (dest / name).c_str());
    if (ar.write_header(out, e) != ARCHIVE_OK) {
      result =
          fail(Kind::Install, std::string("cannot unpack ") + name + ": " + ar.error_string(out));
      break;
    }
    // A regular file is read even when its size is 0, since a header may leave the size out. A
    // truly empty file gives ARCHIVE_EOF at once.
    if (ar.entry_size(e) > 0 || ar.entry_filetype(e) == AE_IFREG) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      int r;
      while ((r = ar.read_data_block(in, &buf, &size, &offset)) == ARCHIVE_OK) {
        written += size;
        // Checked before the block is written, so no more than the limit reaches the disk as file
        // data.
        if (written > kMaxUnpackedBytes) {
          result = too_large();
          break;
        }
        if (ar.write_data_block(out, buf, size, offset) != ARCHIVE_OK) {
          // Any value but ARCHIVE_EOF makes the check after the loop report the failed write.
          r = ARCHIVE_FATAL;
          break;
        }
      }
      // The size limit leaves only the inner loop, with r still ARCHIVE_OK. Testing `result` first
      // keeps its message from being replaced by the general one below.
      if (!result) break;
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
  }
  // Also closes the writer, which is when libarchive sets folder times and modes it held back
  // while filling the folders.
  ar.write_free(out);
  return result;
}

// Reads errno, so it must run before any cleanup that could change it; the callers below build the
// error first and call remove_all() after.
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
  // is_directory() follows symlinks, so a lone link to a folder has to be ruled out separately.
  bool single = it->is_directory(ec) && !it->is_symlink(ec);
  if (++it != end || !single) return staging;
  return only;
}

// lstat() does not follow links, so a symlink under a required name does not count, even if it
// leads to a proper file. For programs the owner's execute bit must be set too.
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
  // `st` is kept for later: the staging folder is made with mode 0700, and the new tree takes over
  // the old folder's mode before the swap.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return sys_fail("no program folder " + dir.string());
  fs::path parent = dir.parent_path();
  std::string base = dir.filename().string();
  // Lies in the same parent, as /opt/.app.update-... does for /opt/app, because rename can't cross
  // file systems. mkdir() fails on a name already taken, so no existing folder is reused.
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
    // The old program now sits at the path `tree` had, which is the staging folder or a folder in
    // it, so this one call removes it either way.
    fs::remove_all(staging, ec);
    return {};
  }
  // These two say that the file system or the kernel has no exchange. Any other error is a real
  // failure, and the installed folder is still in place.
  if (errno != EINVAL && errno != ENOSYS) {
    auto err = sys_fail("cannot swap in the new program folder");
    fs::remove_all(staging, ec);
    return err;
  }
  // Between the two renames no folder bears the program's name; the old one waits under this name
  // so it can be put back.
  fs::path old = parent / ("." + base + ".old-" + random_suffix());
  if (::rename(dir.c_str(), old.c_str()) != 0) {
    auto err = sys_fail("cannot move the program folder aside");
    fs::remove_all(staging, ec);
    return err;
  }
  if (::rename(tree.c_str(), dir.c_str()) != 0) {
    // The message is built before the old folder is renamed back, as that call may change errno.
    auto err = sys_fail("cannot move the new program folder into place");
    (void)::rename(old.c_str(), dir.c_str());
    fs::remove_all(staging, ec);
    return err;
  }
  // The old program goes only once the new one is in place. Errors in removing leftovers are
  // ignored, since the update itself is done.
  fs::remove_all(old, ec);
  fs::remove_all(staging, ec);
  return {};
}

}  // namespace framework
