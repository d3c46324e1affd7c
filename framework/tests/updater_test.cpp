// The framework's updater: versions, the release manifest, minisign
// signatures (keys made here), the check over a scripted transport, and the
// install's staging and swap in a temporary program folder.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/updater.h"
#include "support/minisign_keys.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using framework::UpdaterError;
using K = UpdaterError::Kind;
using ::testing::HasSubstr;

// Tests the updater from its smallest parts up to a whole update: version order, manifest parsing,
// signatures, unpacking and swapping the program folder, then check and download together.
// Archives are built in memory with libarchive, by make_archive for ordinary releases and by
// raw_archive where entry types, modes or sizes matter. The Check fixture joins a scripted
// transport, a fresh key and a temporary folder, and records the events an updater sends. The
// install tests keep the program one level down in that folder, so staging left beside it shows
// up.
TEST(SemVer, OrdersByPrecedence) {
  // Each version is lower than the next.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                             "1.1.7",       "1.2.0",         "1.10.0",
                             "2.0.0"};
  // Only neighbours are compared, in both directions, so a comparison that ignores its argument
  // order fails. Two pairs catch plain text order: beta.2 before beta.11 and 1.2.0 before 1.10.0,
  // where the numbers must be compared as numbers.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = framework::parse_semver(ascending[i]);
    auto b = framework::parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_TRUE(framework::compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(framework::compare_semver(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // A leading v is accepted but dropped from the text form. Build metadata stays in the text but
  // has no weight in the order, so 1.2.3+build.5 equals 1.2.3.
  auto x = framework::parse_semver("v1.2.3+build.5");
  auto y = framework::parse_semver("1.2.3");
  ASSERT_TRUE(x && y);
  EXPECT_TRUE(framework::compare_semver(*x, *y) == 0);
  EXPECT_EQ(x->str(), "1.2.3+build.5");
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // Parsing is strict: three numbers, no leading zero, no empty part after a hyphen, dot or plus,
  // and no space around the version.
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-a..b", "1.2.3+", " 1.2.3"}) {
    auto v = framework::parse_semver(bad);
    ASSERT_FALSE(v) << bad;
    EXPECT_EQ(v.error().kind, K::Version);
  }
}

TEST(ReleaseManifest, ReadsThePlatformsAndRefusesOtherObjects) {
  auto m = framework::parse_release_manifest(
      R"({"version":"1.2.0","notes":"n","pub_date":"2026-01-02T03:04:05Z",
          "platforms":{"linux-x86_64":{"url":"https://h/r.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/r.tar.gz");
  // Valid JSON is not enough. The last two cases lack the platforms and a platform's signature,
  // and both must fail here rather than later during a download.
  for (const char* bad : {"{}", "[]", "not json", R"({"version":"1.2.0"})",
                          R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"u"}}})"}) {
    auto r = framework::parse_release_manifest(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, K::Json) << bad;
  }
}

TEST(Minisign, AcceptsOnlyTheSignedDataUnderTheKey) {
  // A second key pair gives a signature that is well formed but made by someone else.
  testsupport::MinisignKey key, other;
  const std::string data = "release bytes\n";
  EXPECT_TRUE(framework::verify_minisign(data, key.sign(data), key.public_key_b64()));
  // The second argument asks for the pre-hashed form, which signs a digest of the data instead of
  // the data; both forms must verify.
  EXPECT_TRUE(framework::verify_minisign(data, key.sign(data, true), key.public_key_b64()));

  // Every failure, from bad base64 to a wrong key, has the one kind Signature. The trusted comment
  // has a signature of its own in minisign, so changing it must fail even though the data still
  // matches.
  struct Case {
    const char* name;
    std::string data, signature, key;
  } cases[] = {
      {"changed data", data + "x", key.sign(data), key.public_key_b64()},
      {"pre-hashed, changed data", data + "x", key.sign(data, true), key.public_key_b64()},
      {"other key", data, other.sign(data), key.public_key_b64()},
      {"changed trusted comment", data, key.sign(data, false, "timestamp:0\tfile:other"),
       key.public_key_b64()},
      {"not base64", data, "%%%", key.public_key_b64()},
      {"empty signature", data, "", key.public_key_b64()},
      {"key not base64", data, key.sign(data), "***"},
  };
  for (auto& c : cases) {
    auto r = framework::verify_minisign(c.data, c.signature, c.key);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, K::Signature) << c.name;
  }
}

// A tar.gz in memory: path -> contents; a value starting with "->" makes a
// symlink. Files get mode 755, those in `plain` 644.
std::string make_archive(const std::vector<std::pair<std::string, std::string>>& entries,
                         const std::set<std::string>& plain = {}) {
  // A fixed 1 MiB buffer, so the packed archive has to fit in it; raw_archive grows its output
  // instead.
  std::string out(1 << 20, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // libarchive keeps writing the byte count through this pointer, so used must outlive the archive
  // and is final only after the close.
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (auto& [path, body] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    if (body.starts_with("->")) {
      archive_entry_set_filetype(e, AE_IFLNK);
      // The text after the two marker characters is the target: "->resources/a.txt" links to
      // resources/a.txt. A link carries no data, so it gets no size.
      archive_entry_set_symlink(e, body.substr(2).c_str());
      archive_entry_set_perm(e, 0777);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, plain.contains(path) ? 0644 : 0755);
      // The size goes into the header, so it must be set before the header is written; libarchive
      // takes no more data for the entry than this.
      archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    }
    archive_write_header(a, e);
    if (!body.starts_with("->")) archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  // Closing flushes the gzip stream and the end of the archive. Cutting the buffer to used before
  // this would lose the tail.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Maps each file's path to its contents, to compare a whole folder at once. Empty folders don't
// show. A link to a file is followed, and fs::relative resolves it too, so it lands on its
// target's key: lib.so pointing to resources/a.txt just sets resources/a.txt again. Tests that
// care about a link must look at it directly.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file())
      files[fs::relative(e.path(), dir).string()] = testsupport::read_file(e.path());
  return files;
}

// Lists direct children only, sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Install, SwapsTheProgramFolderAndLeavesNoStaging) {
  testsupport::TempDir dir;
  fs::path program = dir / "program";
  fs::create_directories(program / "old");
  testsupport::write_file(program / "morvane-cloud-monitor", "old program");
  // A file the new release lacks. It must be gone afterwards, which shows that the folder is
  // replaced and not merged.
  testsupport::write_file(program / "old" / "gone.txt", "x");
  auto archive = make_archive({{"morvane-cloud-monitor", "new program"},
                               {"resources/a.txt", "A"},
                               {"lib.so", "->resources/a.txt"}});

  auto r = framework::install_release_archive(archive, program);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(tree(program),
            (std::map<std::string, std::string>{{"morvane-cloud-monitor", "new program"},
                                                {"resources/a.txt", "A"}}));
  // Needs its own check because tree() files the link under its target's name.
  EXPECT_TRUE(fs::is_symlink(program / "lib.so"));
  EXPECT_EQ(fs::status(program / "morvane-cloud-monitor").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // Neither the staging folder nor the old program may stay beside the new one.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
}

TEST(Install, RefusesEntriesLeavingTheFolderAndKeepsTheOldProgram) {
  testsupport::TempDir dir;
  fs::path program = dir / "program";
  fs::create_directories(program);
  testsupport::write_file(program / "morvane-cloud-monitor", "old program");
  // The good ok.txt comes first in two cases, so a refusal must also undo what was unpacked before
  // the bad entry. An archive without entries is refused too, as swapping it in would leave an
  // empty program folder.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
  } cases[] = {
      {"dot-dot", {{"ok.txt", "1"}, {"../evil.txt", "x"}}},
      {"absolute", {{"/tmp/evil.txt", "x"}}},
      {"link out", {{"ok.txt", "1"}, {"link", "->../../etc/passwd"}}},
      {"absolute link", {{"link", "->/etc/passwd"}}},
      {"empty", {}},
  };
  // The cases share one program folder, which works because a refused install must leave it as it
  // was for the next case.
  for (auto& c : cases) {
    auto r = framework::install_release_archive(make_archive(c.entries), program);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, K::Install) << c.name;
    EXPECT_EQ(tree(program),
              (std::map<std::string, std::string>{{"morvane-cloud-monitor", "old program"}}))
        << c.name;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"}) << c.name;
  }
  // This is where ../evil.txt would land if it were unpacked relative to the program folder or to
  // a folder beside it.
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  auto garbage = framework::install_release_archive("not an archive at all", program);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(tree(program),
            (std::map<std::string, std::string>{{"morvane-cloud-monitor", "old program"}}));
}

// A release of the usual shape sits in one top folder; both shapes install,
// and only when the program and its window module are there.
TEST(Install, FlatAndOneFolderReleasesInstallOnlyWithTheProgramAndItsModule) {
  // By the cases below, the file in the first list must be a regular file with its run bit, and
  // the one in the second list must be present. Both are looked up after a single top folder is
  // stripped.
  const framework::InstallRequirements needs{{"morvane-cloud-monitor"}, {"libmorvane-gui.so"}};
  const std::map<std::string, std::string> old_tree{{"morvane-cloud-monitor", "old program"},
                                                    {"libmorvane-gui.so", "old module"}};
  // Both release shapes must end in this same tree, so the top folder's name may not appear in the
  // installed paths.
  const std::map<std::string, std::string> new_tree{{"morvane-cloud-monitor", "new program"},
                                                    {"libmorvane-gui.so", "new module"},
                                                    {"resources/a.txt", "A"}};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    // Paths stored without the run bit, handed on to make_archive.
    std::set<std::string> plain;
    // The refused cases each miss one condition. With two top folders there is no single one to
    // strip, so neither file is found where it is needed. The linked program is refused although
    // its target is present and runnable.
    bool installs;
  } cases[] = {
      {"flat",
       {{"morvane-cloud-monitor", "new program"},
        {"libmorvane-gui.so", "new module"},
        {"resources/a.txt", "A"}},
       {},
       true},
      {"one top folder",
       {{"morvane-cloud-monitor-1.2.0/morvane-cloud-monitor", "new program"},
        {"morvane-cloud-monitor-1.2.0/libmorvane-gui.so", "new module"},
        {"morvane-cloud-monitor-1.2.0/resources/a.txt", "A"}},
       {},
       true},
      {"no program", {{"libmorvane-gui.so", "new module"}, {"resources/a.txt", "A"}}, {}, false},
      {"top folder without the program",
       {{"morvane-cloud-monitor-1.2.0/libmorvane-gui.so", "new module"}},
       {},
       false},
      {"no window module", {{"morvane-cloud-monitor", "new program"}}, {}, false},
      {"program without its run bit",
       {{"morvane-cloud-monitor", "new program"}, {"libmorvane-gui.so", "new module"}},
       {"morvane-cloud-monitor"},
       false},
      {"program is a link",
       {{"morvane-cloud-monitor", "->libmorvane-gui.so"}, {"libmorvane-gui.so", "new module"}},
       {},
       false},
      {"two top folders",
       {{"a/morvane-cloud-monitor", "new program"}, {"b/libmorvane-gui.so", "new module"}},
       {},
       false},
  };
  // A fresh folder for each case, since a successful install changes it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    fs::path program = dir / "program";
    fs::create_directories(program);
    for (auto& [name, body] : old_tree) testsupport::write_file(program / name, body);
    auto r = framework::install_release_archive(make_archive(c.entries, c.plain), program, needs);
    EXPECT_EQ(r.has_value(), c.installs) << (r ? "" : r.error().message());
    if (!r) {
      EXPECT_EQ(r.error().kind, K::Install);
    }
    // There is no state in between: the folder holds the whole new tree or the whole old one.
    EXPECT_EQ(tree(program), c.installs ? new_tree : old_tree);
    if (c.installs) {
      EXPECT_EQ(fs::status(program / "morvane-cloud-monitor").permissions() & fs::perms::owner_exec,
                fs::perms::owner_exec);
    }
    // Nothing staged is left beside the program folder.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
  }
}

// One entry of a hostile archive: its kind and mode as stored, its body
// (`size` zero bytes in place of `body` when given) or link target.
struct Raw {
  std::string path;
  // The default members describe an empty plain file, so a case names only what is unusual about
  // its entry.
  mode_t type = AE_IFREG;
  int perm = 0644;
  std::string body;  // a link's target for AE_IFLNK
  // Negative means the size comes from body; zero or more means that many zero bytes, so a huge
  // entry needs no huge string.
  la_int64_t size = -1;
};

// Writes entries as they are told, including kinds and modes that make_archive can't express.
std::string raw_archive(const std::vector<Raw>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // The lambda captures nothing, because libarchive takes a plain function pointer; the output
  // string reaches it as the client data. It returns the number of bytes taken, and anything
  // negative would be an error.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* to, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(to)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  const std::string zeros(1 << 20, '\0');
  for (const auto& r : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, r.path.c_str());
    archive_entry_set_filetype(e, r.type);
    archive_entry_set_perm(e, r.perm);
    if (r.type == AE_IFLNK) archive_entry_set_symlink(e, r.body.c_str());
    if (r.type == AE_IFCHR || r.type == AE_IFBLK) archive_entry_set_rdev(e, makedev(1, 3));
    // Only regular files have data. A link with body ".." gets size 0, as its target is in the
    // header; a file gets its explicit size, or else the length of its body.
    la_int64_t size = r.type != AE_IFREG ? 0 : r.size >= 0 ? r.size : la_int64_t(r.body.size());
    archive_entry_set_size(e, size);
    archive_write_header(a, e);
    if (r.size >= 0) {
      // Writes the zeros in blocks of 1 MiB, the last one cut to what is left: 512 MiB takes 512
      // rounds. The counter is signed, so it may pass below zero and still end the loop.
      for (la_int64_t left = size; left > 0; left -= la_int64_t(zeros.size()))
        archive_write_data(a, zeros.data(), std::min<size_t>(zeros.size(), size_t(left)));
    } else if (size > 0) {
      archive_write_data(a, r.body.data(), r.body.size());
    }
    archive_entry_free(e);
  }
  // The last compressed bytes reach out only here, through the callback.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

TEST(Install, HostileArchivesAreRefusedAndLeaveTheProgramFolderAlone) {
  // A valid program goes along with the bad entries, so a refusal can't be put down to a release
  // that lacks its program.
  const Raw program{"morvane-cloud-monitor", AE_IFREG, 0755, "new program"};
  const Raw sub{"sub", AE_IFDIR, 0755};
  // One program plus 50000 empty files makes 50001 entries, far over the limit of 20000 while
  // hardly any data is unpacked.
  std::vector<Raw> many{program};
  for (int i = 0; i < 50000; ++i) many.push_back({"f" + std::to_string(i)});
  struct Case {
    const char* name;
    std::vector<Raw> entries;
    // A part of the expected message, so each case proves it was refused for its own reason. Take
    // a -> sub/b/.. with sub/b -> "..": read as text it ends at sub, but on disk sub/b is already
    // the program folder and the next step leaves it. The order of the entries must not matter.
    // For links in a single top folder, the boundary is that folder, since it becomes the program
    // folder.
    const char* error;
  } cases[] = {
      {"a FIFO", {program, {"pipe", AE_IFIFO}}, "(a FIFO): pipe"},
      {"a character device", {program, {"null", AE_IFCHR}}, "(a character device): null"},
      {"a block device", {program, {"disk", AE_IFBLK}}, "(a block device): disk"},
      {"a link through a link to the folder",
       {program, sub, {"sub/b", AE_IFLNK, 0777, ".."}, {"a", AE_IFLNK, 0777, "sub/b/.."}},
       "link through another link: a"},
      {"a link through a link out of it",
       {program, sub, {"sub/b", AE_IFLNK, 0777, ".."}, {"c", AE_IFLNK, 0777, "sub/b/../.."}},
       "link through another link: c"},
      {"the link named before the link it passes",
       {program, sub, {"a", AE_IFLNK, 0777, "sub/b/.."}, {"sub/b", AE_IFLNK, 0777, ".."}},
       "link through another link: a"},
      {"a chain of links that ends above a release's one top folder",
       {{"top", AE_IFDIR, 0755},
        {"top/morvane-cloud-monitor", AE_IFREG, 0755, "new program"},
        {"top/x", AE_IFLNK, 0777, "y"},
        {"top/y", AE_IFLNK, 0777, ".."}},
       "link outside the folder: top/x"},
      {"a link to the folder above a release's one top folder",
       {{"top", AE_IFDIR, 0755},
        {"top/morvane-cloud-monitor", AE_IFREG, 0755, "new program"},
        {"top/up", AE_IFLNK, 0777, ".."}},
       "link outside the folder: top/up"},
      {"a 512 MiB entry",
       {program, {"big", AE_IFREG, 0644, "", la_int64_t(512) << 20}},
       "unpacks to more than 384 MiB"},
      {"50000 entries", many, "holds more than 20000 entries"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    fs::path folder = dir / "program";
    fs::create_directories(folder);
    testsupport::write_file(folder / "morvane-cloud-monitor", "old program");
    std::string archive = raw_archive(c.entries);
    if (std::string_view(c.name) == "a 512 MiB entry") {
      // The packed size is under 1 MiB, so a limit on the archive's own size would not stop this
      // case; the limit has to count unpacked bytes.
      EXPECT_LT(archive.size(), 1u << 20);
    }
    auto r = framework::install_release_archive(archive, folder);
    // Records the failure and goes on, so one wrongly accepted archive doesn't hide the results of
    // the others, and error() isn't read from a success.
    if (r) {
      ADD_FAILURE() << "installed";
      continue;
    }
    EXPECT_EQ(r.error().kind, K::Install);
    EXPECT_THAT(r.error().message(), HasSubstr(c.error));
    EXPECT_EQ(tree(folder),
              (std::map<std::string, std::string>{{"morvane-cloud-monitor", "old program"}}));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
  }
}

TEST(Install, ModeBitsBeyondTheRunBitsAreClearedAndALibraryChainStays) {
  testsupport::TempDir dir;
  fs::path folder = dir / "program";
  fs::create_directories(folder);
  // The stored modes carry setuid, setgid and sticky bits. The library links form a chain in which
  // each target is itself a link or a file, which is allowed, unlike a path that passes through a
  // link as a folder.
  auto r = framework::install_release_archive(
      raw_archive({{"morvane-cloud-monitor", AE_IFREG, 04755, "new program"},
                   {"helper", AE_IFREG, 02755, "h"},
                   {"shared", AE_IFDIR, 01777},
                   {"lib", AE_IFDIR, 0755},
                   {"lib/libx.so", AE_IFLNK, 0777, "libx.so.1"},
                   {"lib/libx.so.1", AE_IFLNK, 0777, "libx.so.1.2"},
                   {"lib/libx.so.1.2", AE_IFREG, 0644, "x"},
                   {"libx.so", AE_IFLNK, 0777, "lib/libx.so"}}),
      folder);
  ASSERT_TRUE(r) << r.error().message();
  struct stat st {};
  // All twelve mode bits are compared, so 04755 must come out as exactly 0755. The 0777 folder
  // also shows that the stored mode is set explicitly: under a usual umask of 022, creating it
  // alone would give 0755.
  for (auto [name, mode] : {std::pair{"morvane-cloud-monitor", 0755}, std::pair{"helper", 0755},
                            std::pair{"shared", 0777}}) {
    ASSERT_EQ(::lstat((folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode_t(mode)) << name;
  }
  // Reading through the top link follows libx.so, lib/libx.so, libx.so.1 and libx.so.1.2, so one
  // read proves that every link survived.
  EXPECT_EQ(testsupport::read_file(folder / "libx.so"), "x");
}

// A transport that answers from a table and records what was asked.
struct Scripted {
  // Keyed by the exact URL.
  std::map<std::string, framework::UpdateHttpResponse> answers;
  // Requests in the order they came, including those that got no answer.
  std::vector<framework::UpdateHttpRequest> seen;
  std::size_t piece = 0;  // progress in pieces of this size; 0: in two halves
  // The returned function holds this, so the Scripted object must outlive every updater that uses
  // it and must not move meanwhile.
  framework::UpdateTransport transport() {
    return [this](const framework::UpdateHttpRequest& r)
               -> std::expected<framework::UpdateHttpResponse, std::string> {
      seen.push_back(r);
      auto it = answers.find(r.url);
      // An unknown URL fails as a connection would, which is a different path from an answer with
      // an error status.
      if (it == answers.end()) return std::unexpected(std::string("connection refused"));
      const std::size_t size = it->second.body.size();
      if (r.on_progress && piece > 0) {
        // Progress is reported as a running total, not as the size of a piece: 1200 bytes in
        // pieces of 512 give 512, 1024 and 1200. An empty body gives no call here.
        for (std::size_t got = 0; got < size;)
          r.on_progress(got = std::min(size, got + piece), size);
      } else if (r.on_progress) {
        r.on_progress(size / 2, size);
        r.on_progress(size, size);
      }
      // Only a successful answer goes to the file, and its body is then returned empty. An error
      // answer stays in memory and never creates the file.
      if (r.save_to && it->second.status >= 200 && it->second.status <= 299) {
        testsupport::write_file(*r.save_to, it->second.body);
        return framework::UpdateHttpResponse{it->second.status, ""};
      }
      return it->second;
    };
  }
};

std::string manifest(const std::string& version, const std::string& url, const std::string& sig,
                     const std::string& platform = "linux-x86_64") {
  // The doubled braces matter: nlohmann::json reads a list of pairs that start with a string as an
  // object, so the platform name becomes a key and not an array element.
  nlohmann::json j = {{"version", version},
                      {"notes", "Fixes"},
                      {"pub_date", "2026-01-02T03:04:05Z"},
                      {"platforms", {{platform, {{"url", url}, {"signature", sig}}}}}};
  return j.dump();
}

// googletest builds a new fixture for each test, so requests and events start empty there but add
// up across the cases inside one test.
class Check : public ::testing::Test {
 protected:
  // Returns a new updater on each call, so no state passes between cases except through the
  // fixture. The transport and the event callback point back into the fixture.
  framework::Updater updater() {
    framework::UpdaterSettings s{.current_version = "1.1.7",
                                 .public_key = key.public_key_b64(),
                                 .install_dir = dir / "program"};
    framework::Updater u(
        s, http.transport(),
        [this](const std::string& e, const nlohmann::json& p) { events.emplace_back(e, p); });
    u.set_endpoints({kUrl});
    EXPECT_TRUE(u.add_header("authorization", "OZM4-HMAC-SHA256 Credential=x"));
    u.set_timeout(std::chrono::seconds(120));
    return u;
  }
  // Doubles as the key of the manifest's answer in the scripted transport.
  static constexpr const char* kUrl = "https://m.example/base/applications/x/1.1.7";
  testsupport::TempDir dir;
  testsupport::MinisignKey key;
  Scripted http;
  std::vector<std::pair<std::string, nlohmann::json>> events;
};

TEST_F(Check, KindsOfAnswer) {
  struct Case {
    const char* name;
    // Without a value no answer is entered, so the transport reports a refused connection.
    std::optional<framework::UpdateHttpResponse> answer;
    std::optional<K> kind;  // none: success
    bool should_update = false;
    // The status the windows are told; null means that an update is announced instead. A 204 is an
    // error to the caller, of kind UpToDate, but it is still shown as UPTODATE and not as ERROR.
    // An older version counts as up to date as well, so there is no downgrade.
    const char* status = "UPTODATE";
  } cases[] = {
      {"204", framework::UpdateHttpResponse{204, ""}, K::UpToDate},
      {"403", framework::UpdateHttpResponse{403, "{}"}, K::Status, false, "ERROR"},
      {"empty object", framework::UpdateHttpResponse{200, "{}"}, K::Json, false, "ERROR"},
      {"other platform",
       framework::UpdateHttpResponse{200, manifest("2.0.0", "u", "s", "windows-x86_64")},
       K::Platform, false, "ERROR"},
      {"bad version", framework::UpdateHttpResponse{200, manifest("two", "u", "s")}, K::Version,
       false, "ERROR"},
      {"unreachable", std::nullopt, K::Network, false, "ERROR"},
      {"same version", framework::UpdateHttpResponse{200, manifest("1.1.7", "u", "s")},
       std::nullopt, false},
      {"older", framework::UpdateHttpResponse{200, manifest("1.0.0", "u", "s")}, std::nullopt,
       false},
      {"newer", framework::UpdateHttpResponse{200, manifest("1.2.0", "u", "s")}, std::nullopt, true,
       nullptr},
  };
  for (auto& c : cases) {
    http.answers.clear();
    events.clear();
    if (c.answer) http.answers[kUrl] = *c.answer;
    auto r = updater().check();
    if (c.kind) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().kind, *c.kind) << c.name;
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->should_update, c.should_update) << c.name;
      EXPECT_EQ(r->current_version, "1.1.7");
    }
    // One event per check, whatever its outcome, so a window waiting for an answer gets just one.
    ASSERT_EQ(events.size(), 1u) << c.name;
    if (c.status) {
      EXPECT_EQ(events[0].first, framework::kUpdateStatusEvent) << c.name;
      EXPECT_EQ(events[0].second["status"], c.status) << c.name;
    } else {
      EXPECT_EQ(events[0].first, framework::kUpdateAvailableEvent);
      EXPECT_EQ(events[0].second["version"], "1.2.0");
    }
  }
  // The request: exactly the endpoint, JSON asked for, the header, no redirects with it.
  ASSERT_FALSE(http.seen.empty());
  // The request of the last case; seen is not cleared between cases.
  auto& req = http.seen.back();
  EXPECT_EQ(req.url, kUrl);
  EXPECT_EQ(req.timeout, std::chrono::seconds(120));
  EXPECT_FALSE(req.follow_redirects);
  EXPECT_THAT(req.headers, ::testing::Contains(
                               std::pair<std::string, std::string>{"Accept", "application/json"}));
  EXPECT_THAT(req.headers, ::testing::Contains(std::pair<std::string, std::string>{
                               "authorization", "OZM4-HMAC-SHA256 Credential=x"}));
}

TEST_F(Check, RefusesHeadersThatCouldSplitTheRequest) {
  // A line break in a value would begin a header of its own, and a name may not hold a space. A
  // tab inside a value is legal and must pass.
  auto u = updater();
  EXPECT_FALSE(u.add_header("x-a", "v\r\nx-b: evil"));
  EXPECT_FALSE(u.add_header("bad name", "v"));
  EXPECT_TRUE(u.add_header("x-a", "tab\tok"));
}

TEST_F(Check, DownloadVerifiesThenInstalls) {
  fs::create_directories(dir / "program");
  testsupport::write_file(dir / "program" / "morvane-cloud-monitor", "old");
  const std::string archive = make_archive({{"morvane-cloud-monitor", "new"}});
  const std::string release_url = "https://m.example/files/release.tar.gz";

  // The successful case comes last because it replaces the program that the failing ones expect to
  // find unchanged.
  struct Case {
    const char* name;
    std::string signature;
    int status;
    const char* want_error;  // null: installs
  } cases[] = {
      {"refused", key.sign(archive), 403, "Download request failed with status: 403 Forbidden"},
      {"bad signature", key.sign(archive + "x"), 200, "the signature does not match the release"},
      {"good", key.sign(archive), 200, nullptr},
  };
  for (auto& c : cases) {
    http.answers = {{kUrl, {200, manifest("1.2.0", release_url, c.signature)}},
                    {release_url, {c.status, archive}}};
    // The updater is a temporary that is gone after this statement, so the checked update must
    // carry all it needs for the download.
    auto checked = updater().check();
    ASSERT_TRUE(checked) << c.name;
    // Set on the update rather than on the updater, so the download can be signed separately from
    // the check.
    ASSERT_TRUE(checked->add_header("authorization", "signed"));
    // Drops the event of the check, so the first one seen below belongs to the download.
    events.clear();
    auto r = checked->download_and_install();
    auto& req = http.seen.back();
    EXPECT_EQ(req.url, release_url);
    EXPECT_THAT(req.headers, ::testing::Contains(std::pair<std::string, std::string>{
                                 "Accept", "application/octet-stream"}));
    EXPECT_THAT(req.headers, ::testing::Contains(
                                 std::pair<std::string, std::string>{"authorization", "signed"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().second["status"], "PENDING");
    if (c.want_error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.want_error);
      EXPECT_EQ(events.back().second["status"], "ERROR");
      // With the bad signature the download itself succeeds, so an unchanged program shows that
      // verification comes before the install.
      EXPECT_EQ(testsupport::read_file(dir / "program" / "morvane-cloud-monitor"), "old") << c.name;
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(events.back().second["status"], "DONE");
      EXPECT_EQ(testsupport::read_file(dir / "program" / "morvane-cloud-monitor"), "new");
      // Events carry increments while the transport reports totals. For 200 bytes it reports 100
      // and 200; the increments add up to 200, whereas passing the totals on would give 300.
      size_t progress = 0;
      for (auto& [name, payload] : events)
        if (name == framework::kDownloadProgressEvent)
          progress += payload["chunkLength"].get<size_t>();
      EXPECT_EQ(progress, archive.size());
    }
  }
}

// The release goes to a file beside the program folder, within its limit,
// and is gone once installed; a download in thousands of pieces gives the
// windows a handful of progress events that still add up to the whole.
TEST_F(Check, TheReleaseIsStreamedToAFileAndItsProgressComesInBatches) {
  fs::create_directories(dir / "program");
  testsupport::write_file(dir / "program" / "morvane-cloud-monitor", "old");
  std::string pad(1 << 21, '\0');
  // The low eight bits kept after the shift repeat every 8192 bytes, so gzip packs these 2 MiB
  // into the 1 MiB buffer of make_archive.
  for (std::size_t i = 0; i < pad.size(); ++i) pad[i] = static_cast<char>((i * 7919) >> 5);
  const std::string archive = make_archive({{"morvane-cloud-monitor", "new"}, {"pad", pad}});
  const std::string release_url = "https://m.example/files/release.tar.gz";
  http.answers = {{kUrl, {200, manifest("1.2.0", release_url, key.sign(archive))}},
                  {release_url, {200, archive}}};
  http.piece = 512;
  auto checked = updater().check();
  ASSERT_TRUE(checked) << checked.error().message();
  // The manifest is small and stays in memory, with a limit on its body and no file to save to.
  EXPECT_EQ(http.seen.back().max_body, framework::kUpdateManifestLimit);
  EXPECT_FALSE(http.seen.back().save_to);
  events.clear();
  auto r = checked->download_and_install();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testsupport::read_file(dir / "program" / "morvane-cloud-monitor"), "new");
  const auto& req = http.seen.back();
  ASSERT_TRUE(req.save_to);
  // The file lies beside the program folder and not in it, so the swap doesn't touch it.
  EXPECT_EQ(req.save_to->parent_path(), dir.path());
  EXPECT_EQ(req.max_saved, framework::kUpdateArchiveLimit);
  // With the release going to a file under its own limit, the body limit only has to cover the
  // text of an error answer.
  EXPECT_EQ(req.max_body, framework::kUpdateErrorAnswerLimit);
  EXPECT_FALSE(fs::exists(*req.save_to)) << "the downloaded release was left";
  std::size_t progress_events = 0, sum = 0;
  for (auto& [name, payload] : events)
    if (name == framework::kDownloadProgressEvent) {
      ++progress_events;
      sum += payload["chunkLength"].get<std::size_t>();
      EXPECT_EQ(payload["contentLength"], archive.size());
    }
  EXPECT_EQ(sum, archive.size());
  // Rounds up, so a last partial piece counts: 1000 bytes make 2 pieces. The number is used only
  // in the failure message.
  const std::size_t pieces = (archive.size() + 511) / 512;
  // Batching may merge pieces but not lose any, which is why the sum is checked together with the
  // count.
  EXPECT_LE(progress_events, 20u) << "of " << pieces << " pieces";
  EXPECT_GE(progress_events, 1u);
}

TEST(UpdaterErrorText, DebugFormNamesTheKind) {
  UpdaterError e{K::Status, "update endpoint answered 403 Forbidden"};
  EXPECT_EQ(e.debug(), "Status(\"update endpoint answered 403 Forbidden\")");
  EXPECT_EQ(framework::status_text(403), "403 Forbidden");
  // A code without a known reason phrase prints as the bare number, with no space after it.
  EXPECT_EQ(framework::status_text(599), "599");
}

}  // namespace
