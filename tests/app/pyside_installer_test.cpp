// The PySide6 installer: wheel unpacking with hostile names, the wheel
// choice, and whole installations against a fake package index on loopback
// (HTTPS through the test host map) serving wheels made by the test.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

#include "pyside_installer.h"
#include "support/endless_body_server.h"
#include "support/fake_files.h"
#include "support/temp_dir.h"
#include "support/test_zip.h"
#include "support/pyside_fixture.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::TestZip;

// The target already holds files, so this pins a merge: same-named files are replaced, others
// stay, and an entry with an unusable name is dropped without failing the wheel.
TEST(ExtractWheel, TakesSafeEntriesOfEveryMethodAndSkipsTheRest) {
  testsupport::TempDir dir;
  // The target sits two levels below the temporary folder, so an entry that climbs out by one or
  // two levels still lands where the test can look for it.
  fs::path target = dir / "root/cli";
  testsupport::write_file(target / "PySide6/extra.txt", "kept");
  testsupport::write_file(target / "PySide6/__init__.py", "old");
  testsupport::write_file(target / "client_main.py", "client");
  TestZip zip(dir.path());
  zip.add("PySide6/__init__.py", "new = 1\n", TestZip::Deflate);
  // No folder entry precedes this deep path, so the extraction has to create the missing parents
  // itself. The 20,000 bytes are compared in full further down.
  zip.add("PySide6/Qt/lib/deep/a/b/libQt.so", std::string(20000, 'q'), TestZip::Zstd);
  zip.add("PySide6/plugins/readme.txt", "bz", TestZip::Bzip2);
  zip.add("PySide6/stored.txt", "plain", TestZip::Stored);
  zip.add_folder("PySide6/empty/");
  zip.add("../evil.txt", "x");
  zip.add("/abs.txt", "x");
  zip.add("a/../../evil2.txt", "x");
  zip.add("C:/win.txt", "x");
  // A name with ".." is judged by where it ends up: this one resolves to inside.txt within the
  // target and is kept, while a/../../evil2.txt resolves to one level above the target and is
  // skipped.
  zip.add("ok/../inside.txt", "in");
  zip.add_symlink("PySide6/link", "/etc/passwd");
  zip.add("shiboken6/__init__.py", "s", TestZip::Deflate);

  auto r = vorn::pyside::extract_wheel(zip.bytes(), target);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testsupport::read_file(target / "PySide6/__init__.py"), "new = 1\n");
  EXPECT_EQ(testsupport::read_file(target / "PySide6/Qt/lib/deep/a/b/libQt.so"),
            std::string(20000, 'q'));
  EXPECT_EQ(testsupport::read_file(target / "PySide6/plugins/readme.txt"), "bz");
  EXPECT_EQ(testsupport::read_file(target / "PySide6/stored.txt"), "plain");
  EXPECT_TRUE(fs::is_directory(target / "PySide6/empty"));
  EXPECT_EQ(testsupport::read_file(target / "inside.txt"), "in");
  EXPECT_EQ(testsupport::read_file(target / "PySide6/extra.txt"), "kept");
  EXPECT_EQ(testsupport::read_file(target / "client_main.py"), "client");
  // symlink_status looks at the link itself. A plain exists() would follow it and report on the
  // file it points to instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "PySide6/link")));
  // These are the places the skipped names would reach if joined to the target unchecked, or with
  // the leading slash stripped. The last one would be a folder made from the drive prefix.
  for (auto p : {dir / "root/evil.txt", dir / "evil.txt", dir / "root/evil2.txt",
                 target / "abs.txt", target / "C:"})
    EXPECT_FALSE(fs::exists(p)) << p;
  // Directory order is unspecified, so the names are sorted before comparing. The sort is by byte
  // value, which puts the capital P first. The list is exact, so an "ok" folder left by
  // ok/../inside.txt would also fail it.
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(target)) top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"PySide6", "client_main.py", "inside.txt",
                                           "shiboken6"}));  // no staging left
}

TEST(ExtractWheel, AnEntryWhoseStoredNameHoldsANulIsSkipped) {
  testsupport::TempDir dir;
  fs::path target = dir / "root/cli";
  TestZip zip(dir.path());
  zip.add("PySide6/__init__.py", "ok", TestZip::Deflate);
  // The explicit length of 32 keeps the part after the NUL: 11 characters up to "nul", the NUL,
  // then 20 more. Built from the bare literal, the name would end at "nul" and the case would test
  // nothing.
  zip.add(std::string("PySide6/nul\0/../../../escaped.py", 32), "bad", TestZip::Stored);
  // Here the NUL is the last of 15 bytes. Read as a C string the name looks like an ordinary
  // shiboken6/x.py, so the check has to use the stored length.
  zip.add(std::string("shiboken6/x.py\0", 15), "bad", TestZip::Deflate);
  zip.add("shiboken6/__init__.py", "s", TestZip::Deflate);
  auto r = vorn::pyside::extract_wheel(zip.bytes(), target);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(testsupport::read_file(target / "PySide6/__init__.py"), "ok");
  EXPECT_EQ(testsupport::read_file(target / "shiboken6/__init__.py"), "s");
  // The first two paths are what would appear if a name were cut at its NUL and then accepted. The
  // entries on either side of the bad ones must still be unpacked, as checked above.
  for (auto p : {target / "PySide6/nul", target / "shiboken6/x.py", dir / "escaped.py"})
    EXPECT_FALSE(fs::exists(p)) << p;
}

TEST(ExtractWheel, ABrokenArchiveLeavesTheTargetAsItWas) {
  testsupport::TempDir dir;
  fs::path target = dir / "cli";
  testsupport::write_file(target / "client_main.py", "client");
  TestZip zip(dir.path());
  zip.add("PySide6/__init__.py", "x", TestZip::Deflate);
  std::string bytes = zip.bytes();
  // A zip's directory and end record stand at the end of the file, so the half archive still
  // starts with real entry data but has lost what is needed to list it.
  for (const std::string& b :
       {std::string("not a zip at all"), bytes.substr(0, bytes.size() / 2)}) {
    EXPECT_FALSE(vorn::pyside::extract_wheel(b, target));
    std::vector<std::string> top;
    for (auto& e : fs::directory_iterator(target)) top.push_back(e.path().filename().string());
    // An exact listing catches a leftover staging folder as well as a partly unpacked package.
    // Both inputs run against the same target, so the second also shows that the first left
    // nothing behind.
    EXPECT_EQ(top, std::vector<std::string>{"client_main.py"});
  }
}

TEST(ExtractWheel, AWheelThatUnpacksPastTheCapFailsAndLeavesTheTargetAsItWas) {
  testsupport::TempDir dir;
  fs::path target = dir / "cli";
  testsupport::write_file(target / "client_main.py", "client");
  TestZip zip(dir.path());
  // This small entry comes before the oversized one, so a failure midway must not leave it in the
  // target either.
  zip.add("PySide6/__init__.py", "x", TestZip::Deflate);
  // 1u << 30 is 1 GiB, above the 768 MiB cap. One entry alone is enough to pass it.
  zip.add_zeros("PySide6/blob", 1u << 30);
  zip.add("shiboken6/__init__.py", "s", TestZip::Deflate);
  std::string bytes = zip.bytes();
  // The archive itself stays under 2 MiB, so a limit on the download size would not stop it. The
  // cap has to apply to the unpacked bytes.
  EXPECT_LT(bytes.size(), 2u << 20);
  auto r = vorn::pyside::extract_wheel(bytes, target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "The wheel unpacks to more than 768 MiB");
  std::vector<std::string> top;
  for (auto& e : fs::directory_iterator(target)) top.push_back(e.path().filename().string());
  EXPECT_EQ(top, std::vector<std::string>{"client_main.py"});
}

// Entries cost an inode and time each, even empty: past the cap the wheel
// fails, at once when its end record says so, and leaves the target as it was.
TEST(ExtractWheel, AWheelOfTooManyEntriesFailsAndLeavesTheTargetAsItWas) {
  testsupport::TempDir dir;
  fs::path target = dir / "cli";
  testsupport::write_file(target / "client_main.py", "client");
  struct Case {
    const char* name;
    std::uint32_t entries;
    // When set, the counts in the end record are overwritten, so the limit must also hold against
    // the entries really present. That case has 50,001 entries, one more than the limit allows.
    bool understated;  // the end record says 1
  } cases[] = {{"200,000 empty entries", 200000, false},
               {"50,001 entries, the end record saying one", 50001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestZip zip(dir.path());
    zip.add("PySide6/__init__.py", "x", TestZip::Stored);
    // Counting starts at 1 because __init__.py is already the first entry, so the archive holds
    // exactly c.entries of them.
    for (std::uint32_t i = 1; i < c.entries; ++i)
      zip.add("PySide6/e/" + std::to_string(i), "", TestZip::Stored);
    std::string bytes = zip.bytes();
    if (c.understated) {
      // An end record without a trailing comment is 22 bytes long, so it starts that far from the
      // end. The signature check below stops the test if that does not hold, before the wrong
      // bytes are patched.
      const std::size_t end = bytes.size() - 22;
      ASSERT_EQ(bytes.compare(end, 4, "PK\x05\x06"), 0);
      // Offsets 8 and 10 hold the entry count for this disk and the total, each 16 bits with the
      // low byte first. 50,001 is stored as 0x51 0xC3. Setting the low bytes to 1 and the high
      // bytes to 0 makes both read 1.
      bytes[end + 8] = bytes[end + 10] = 1;
      bytes[end + 9] = bytes[end + 11] = 0;
    }
    // Memory and time are measured from here, after the archive is built, so the cost of making it
    // is left out. The figures are printed, not asserted, since they vary between machines.
    testsupport::ResidentGrowth growth;
    const auto start = std::chrono::steady_clock::now();
    auto r = vorn::pyside::extract_wheel(bytes, target);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    testsupport::print_measured(c.name, r.error().message(), took, growth.bytes());
    EXPECT_EQ(r.error().message(), "The wheel holds more than 50000 entries");
    std::vector<std::string> top;
    for (auto& e : fs::directory_iterator(target)) top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"client_main.py"});
  }
}

TEST(ChooseWheel, FirstQualifyingRecordOrTheReadersError) {
  // Builds one release record in the index's shape. The default URL serves the records that must
  // be passed over, so picking one of them shows up as a wrong url below.
  auto rec = [](std::string name, std::string type, std::string url = "https://f/x") {
    return json{
        {"filename", name}, {"url", url}, {"packagetype", type}, {"digests", {{"sha256", "ab"}}}};
  };
  std::string tag(vorn::pyside::platform_tag());
  // Release 6.9.3 lists, in order, a source package, an egg with the right tag, a wheel for
  // another platform and two matching wheels. Type and platform tag must both fit, and the earlier
  // of the two matches wins.
  json doc = {{"releases",
               {{"6.9.3",
                 {rec("p-6.9.3.tar.gz", "sdist"), rec("p-" + tag + ".zip", "bdist_egg"),
                  rec("p-win_amd64.whl", "bdist_wheel"),
                  rec("p-6.9.3-cp39-abi3-" + tag + ".whl", "bdist_wheel", "https://f/first"),
                  rec("p-" + tag + ".whl", "bdist_wheel", "https://f/second")}},
                {"1.0", json::array()},
                {"2.0", {{{"filename", "a"}, {"packagetype", "bdist_wheel"}}}},
                {"3.0", {{{"filename", "a"}, {"url", 5}, {"packagetype", "bdist_wheel"}}}}}}};
  auto w = vorn::pyside::choose_wheel(doc, "6.9.3");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->url, "https://f/first");
  EXPECT_EQ(w->sha256, "ab");
  struct Case {
    json doc;
    std::string version, error;
  };
  // An empty release gives "no compatible wheel", while an absent release or an absent "releases"
  // key reads as null and gives a type error. In 2.0 and 3.0 the file name "a" carries no platform
  // tag, yet the malformed url is still reported: records are checked for shape before they are
  // filtered.
  for (auto& c :
       std::vector<Case>{{doc, "1.0", "No compatible wheel found"},
                         {doc, "9.9", "invalid type: null, expected a sequence"},
                         {json{{"info", {}}}, "6.9.3", "invalid type: null, expected a sequence"},
                         {doc, "2.0", "missing field `url`"},
                         {doc, "3.0", "invalid type: integer `5`, expected a string"}}) {
    auto r = vorn::pyside::choose_wheel(c.doc, c.version);
    ASSERT_FALSE(r) << c.version;
    EXPECT_EQ(r.error().message(), c.error);
  }
}

// Adds nothing to the shared fixture and just gives these tests their suite name. The folders,
// served packages and host map they use are members of the base class.
class Installer : public testsupport::PysideFixture {};

TEST_F(Installer, AnInstallUnderTheLocalDataFolderDoesNotCount) {
  // This copy has the same layout and version as a real installation and both marker folders, so
  // its location is the one thing that can disqualify it.
  fs::path old_cli = local_ / "com.zentariozm.morvane.monitor" / "1.1.7" / "morvane-client/cli";
  fs::create_directories(old_cli / "PySide6");
  fs::create_directories(old_cli / "shiboken6");
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, roaming_ / "com.zentariozm.morvane.monitor" / "1.1.7");
  // versioned_data_dir does more than compute a path: the folder must exist once it returns.
  EXPECT_TRUE(fs::is_directory(*dir));
  EXPECT_FALSE(vorn::pyside::is_pyside_installed(*dir));
}

TEST_F(Installer, InstallsBothPackagesIntoTheClientCopy) {
  auto server = serve_good_index();
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, roaming_ / "com.zentariozm.morvane.monitor" / "1.1.7");
  EXPECT_FALSE(vorn::pyside::is_pyside_installed(*dir));
  auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
  // The results are nested. r has to hold a value before *r may be read, and *r carries the
  // install's own success or error.
  ASSERT_TRUE(r);
  ASSERT_TRUE(*r) << r->error().message();
  EXPECT_TRUE(vorn::pyside::is_pyside_installed(*dir));
  fs::path cli = *dir / "morvane-client/cli";
  EXPECT_EQ(testsupport::read_file(cli / "PySide6/QtCore.py"), "qt core");
  EXPECT_EQ(testsupport::read_file(cli / "shiboken6/__init__.py"), "shiboken");
  // This file comes from the bundled client, not from either wheel, so it shows that the client
  // was copied into the data folder and survived the unpacking.
  EXPECT_EQ(testsupport::read_file(cli / "client_main.py"), "# the client's own module\n");
  // The client is started from the copy, so its program must be executable by the owner there.
  auto perms = fs::status(vorn::pyside::client_program_path(*dir)).permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
  // The order is part of the contract: the first package's index and wheel are fetched before the
  // second package is looked up. RefusesWhatDoesNotCheckOut relies on this.
  auto seen = server->requests(4, std::chrono::seconds(5));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"GET /pypi/PySide6-Essentials/json", "GET /w/essentials.whl",
                                      "GET /pypi/shiboken6/json", "GET /w/shiboken.whl"}));
}

TEST_F(Installer, RefusesWhatDoesNotCheckOut) {
  struct Case {
    std::string name;
    json essentials_index;  // the first package's document
    std::string error_part;
  };
  std::string good_sha = sha_of(essentials_);
  std::string tag(vorn::pyside::platform_tag());
  // Makes an index with one otherwise acceptable wheel, so a refusal can be traced to the url or
  // the digest passed in. An empty sha leaves the digest out of the record instead of storing an
  // empty string.
  auto index = [&](std::string url, std::string sha) {
    json digests = sha.empty() ? json::object() : json{{"sha256", sha}};
    return json{{"releases",
                 {{"6.9.3",
                   {{{"filename", "PySide6_Essentials-" + tag + ".whl"},
                     {"url", url},
                     {"packagetype", "bdist_wheel"},
                     {"digests", digests}}}}}}};
  };
  // The plain http case carries the correct digest, so the scheme alone must cause the refusal.
  // The missing release offers 6.9.2 while 6.9.3 is wanted, which gives the same null error as in
  // choose_wheel.
  for (auto& c : std::vector<Case>{
           {"wrong digest", index("https://files.test/w/essentials.whl", std::string(64, '0')),
            "SHA-256"},
           {"no digest", index("https://files.test/w/essentials.whl", ""), "SHA-256"},
           {"plain http", index("http://files.test/w/essentials.whl", good_sha), "not https"},
           {"missing release", json{{"releases", {{"6.9.2", json::array()}}}},
            "null, expected a sequence"},
           {"not json", json("<html>busy</html>"), "error decoding"}}) {
    auto server = serve_index(c.essentials_index);
    auto dir = vorn::pyside::versioned_data_dir();
    ASSERT_TRUE(dir);
    auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r) << c.name;
    EXPECT_NE(r->error().message().find(c.error_part), std::string::npos)
        << c.name << ": " << r->error().message();
    // The cases share one data folder and none may install, so a package folder found here means
    // this case or an earlier one unpacked something it should have refused.
    EXPECT_FALSE(fs::exists(*dir / "morvane-client/cli/PySide6")) << c.name;
    // Some cases stop after the index and others after the wheel, so two requests may not arrive.
    // The short wait keeps those cases from stalling the test.
    auto seen = server->requests(2, std::chrono::milliseconds(300));
    for (auto& line : seen) EXPECT_NE(line, "GET /pypi/shiboken6/json") << c.name;
  }
}

// The digest alone decides what is unpacked, whatever the wheel's answer says.
TEST_F(Installer, AWheelAnswerOfAnyStatusIsJudgedByItsDigest) {
  testsupport::write_file(dir_ / "not_found.html", "<html>not here</html>");
  struct Case {
    int status;
    std::string file;
    bool installs;
  } cases[] = {{404, "not_found.html", false},
               {200, "not_found.html", false},
               {503, "essentials.whl", true}};
  // The index is good in each round, with the digest of the real wheel. What changes is the status
  // and the body given for the wheel: a 200 with the wrong body fails, and a 503 with the right
  // bytes installs.
  for (const auto& c : cases) {
    auto server = serve_index(
        index_for("PySide6_Essentials", "https://files.test/w/essentials.whl", sha_of(essentials_)),
        c.status, c.file);
    auto dir = vorn::pyside::versioned_data_dir();
    ASSERT_TRUE(dir);
    // The data folder outlives a round, so the client copy is removed to keep one round's packages
    // from being counted in the next.
    fs::remove_all(*dir / "morvane-client");
    auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
    ASSERT_TRUE(r);
    std::string name = std::to_string(c.status) + " " + c.file;
    EXPECT_EQ(bool(*r), c.installs) << name << ": " << (*r ? "" : r->error().message());
    EXPECT_EQ(fs::exists(*dir / "morvane-client/cli/PySide6/QtCore.py"), c.installs) << name;
    if (!*r) {
      std::string text = r->error().message();
      EXPECT_NE(text.find("does not match its SHA-256 digest"), std::string::npos) << text;
      // An answer other than 2xx is named, so a missing file is not taken for tampering.
      EXPECT_EQ(text.find("answered 404") != std::string::npos, c.status == 404) << text;
    }
    // No downloaded file is left behind.
    std::error_code ec;
    // The error code overload gives an empty range if the folder does not exist, where the plain
    // constructor would throw.
    for (const auto& e : fs::directory_iterator(*dir / "morvane-client/cli", ec))
      EXPECT_FALSE(e.path().filename().string().starts_with(".wheel-")) << e.path();
  }
}

TEST_F(Installer, UnreachableIndexAndMissingResource) {
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  {
    // Nothing is expected to listen on this loopback port, so the index cannot be reached. The
    // setting ends with the block, and the steps after it run without it.
    testsupport::ScopedEnv closed("MORVANE_TEST_PYPI_ENDPOINT", "http://127.0.0.1:9");
    auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  // With the bundled client folder gone there is nothing to copy, and the install must name that
  // as its failure, not a network error.
  fs::remove_all(resources_ / "morvane-client");
  auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error().message(), "Failed to resolve morvane-client resource");
  // nullopt removes the variable instead of setting it to empty. Both are removed because either
  // could lead to a data folder.
  testsupport::ScopedEnv no_home("HOME", std::nullopt);
  testsupport::ScopedEnv no_roaming("XDG_CONFIG_HOME", std::nullopt);
  auto none = vorn::pyside::versioned_data_dir();
  // A folder may still be found without these variables, so success is accepted. Only the wording
  // of a failure is fixed.
  if (!none) {
    EXPECT_EQ(none.error().message(), "Cannot determine app data directory");
  }
}

// The check runs with neither marker, then one, then both. Existence is what counts: shiboken6 is
// a plain file here and still satisfies it, so a positive answer says nothing about the contents
// of the packages.
TEST(PysideMarkers, BothFoldersOrNothing) {
  testsupport::TempDir dir;
  EXPECT_FALSE(vorn::pyside::is_pyside_installed(dir.path()));
  fs::create_directories(dir / "morvane-client/cli/PySide6");
  EXPECT_FALSE(vorn::pyside::is_pyside_installed(dir.path()));
  testsupport::write_file(dir / "morvane-client/cli/shiboken6", "a file counts too");
  EXPECT_TRUE(vorn::pyside::is_pyside_installed(dir.path()));
}

}  // namespace

// An index or a wheel's error page that never ends fails the install with
// what the server did, before it fills the memory.
TEST_F(Installer, AnEndlessIndexOrWheelErrorPageFailsSayingWhy) {
  testsupport::EndlessBodyServer endless(ca_);
  ASSERT_NE(endless.h2_port(), 0);
  const std::string endless_at = "127.0.0.1:" + std::to_string(endless.h2_port());
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  {
    // The old mapping is dropped before the new one is set, so that ending it cannot undo its
    // successor.
    map_.reset();
    map_.emplace("MORVANE_TEST_HOST_MAP", "pypi.test=" + endless_at);
    testsupport::ScopedEnv index("MORVANE_TEST_PYPI_ENDPOINT", "https://pypi.test/endless/200");
    auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_NE(r->error().message().find("the answer is larger than 64 MiB"), std::string::npos)
        << r->error().message();
  }
  // In this second part the index is an ordinary one and its wheel link leads to the endless error
  // page. The limit differs: 64 KiB for a wheel's error page against 64 MiB for an index.
  auto server = serve_index(
      index_for("PySide6_Essentials", "https://files.test/endless/404", sha_of(essentials_)));
  map_.reset();
  // The two host names now go to different servers. The map can be built only once the index
  // server is running, because it needs that server's port.
  map_.emplace("MORVANE_TEST_HOST_MAP", "pypi.test=127.0.0.1:" + std::to_string(server->port()) +
                                            ",files.test=" + endless_at);
  auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  EXPECT_NE(r->error().message().find("the answer is larger than 64 KiB"), std::string::npos)
      << r->error().message();
  EXPECT_FALSE(fs::exists(*dir / "morvane-client/cli/PySide6"));
}

// A wheel keeps a cap of its own beside the free-space reserve: one that
// declares more fails at its head, before a byte of it is written.
TEST_F(Installer, AWheelOverItsCapFailsBeforeItsBody) {
  testsupport::EndlessBodyServer endless(ca_);
  ASSERT_NE(endless.h2_port(), 0);
  // 600u << 20 is 629,145,600 bytes, above the cap of 512 MiB, which is 536,870,912.
  auto server = serve_index(index_for("PySide6_Essentials",
                                      "https://files.test/size/" + std::to_string(600u << 20),
                                      sha_of(essentials_)));
  map_.reset();
  map_.emplace("MORVANE_TEST_HOST_MAP",
               "pypi.test=127.0.0.1:" + std::to_string(server->port()) +
                   ",files.test=127.0.0.1:" + std::to_string(endless.h2_port()));
  // Should the cap be gone, the write fails long before the disk fills.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Exceeding the file size limit raises SIGXFSZ, whose default action ends the process. Ignored,
  // it lets the write fail with an error that the install can return.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, to 64 MiB. The hard limit stays as it was, so the process may
  // raise the soft one again afterwards without privileges.
  small.rlim_cur = 64 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto dir = vorn::pyside::versioned_data_dir();
  ASSERT_TRUE(dir);
  auto r = platform::runtime().block_on(vorn::pyside::install_pyside(*dir));
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the signal handler are put back before r is checked, since a failed ASSERT
  // leaves the function at once and later tests would run with both still changed.
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(r);
  ASSERT_FALSE(*r);
  // The whole message is compared: a download that had started writing would hit the 64 MiB file
  // limit and report a different error.
  EXPECT_EQ(r->error().message(), "the answer is larger than 512 MiB");
  // This iterator throws if the folder is missing, so the test also requires that the client's
  // folder exists by the time the download fails.
  for (auto& e : fs::directory_iterator(*dir / "morvane-client/cli"))
    EXPECT_FALSE(e.path().filename().string().starts_with(".wheel-")) << e.path();
  EXPECT_FALSE(fs::exists(*dir / "morvane-client/cli/PySide6"));
}
