/*
 * Finds the home directory, expands `~` in paths, and loads the config and credentials files
 * together with the name of the selected profile. The load exists in two forms, one returning a
 * future and one reading on the calling thread. Many tests run both through load and load_now,
 * then compare the results with expect_same_load and the recorded events with seen, so a change to
 * one form must be matched in the other. Most cases use a fake environment and file system; a few
 * change the HOME of the test process or write to a temporary folder.
 */
#include <unistd.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ozm_runtime/env_config/section.h"
#include "ozm_runtime/env_config/source.h"
#include "ozm_runtime/fs_util.h"
#include "ozm_tolvek_types/testing/recording_sink.h"
#include "run_future.h"

using namespace ozm_runtime::env_config;
using ozm_tolvek_types::Level;
using ozm_tolvek_types::test_support::RecordingSink;
using ozm_types::Env;
using ozm_types::Fs;
using test_support::run_future;

// A value counts as a home when it starts with a slash. Empty, relative and `~` values give
// nullopt, and a fake environment does not fall back to the password entry of the real user.
// USERPROFILE is not consulted.
TEST(HomeDir, OnlyAnAbsoluteHomeCounts) {
  EXPECT_EQ(ozm_runtime::fs_util::home_dir(Env::fake({{"HOME", "/home/a"}})), "/home/a");
  EXPECT_EQ(ozm_runtime::fs_util::home_dir(Env::fake({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(ozm_runtime::fs_util::home_dir(Env::fake({{"HOME", "rel/dir"}})), std::nullopt);
  EXPECT_EQ(ozm_runtime::fs_util::home_dir(Env::fake({{"HOME", "~"}})), std::nullopt);
  EXPECT_EQ(ozm_runtime::fs_util::home_dir(Env::fake({{"USERPROFILE", "C:\\Users\\a"}})),
            std::nullopt);
}

TEST(HomeDir, RealEnvironmentFallsBackToThePasswordEntry) {
  // The test's own process: HOME is changed for this check only.
  const char* saved = std::getenv("HOME");
  // Copied before setenv runs, since the pointer from getenv may no longer be valid once the
  // variable changes.
  std::string keep = saved ? saved : "";
  ::setenv("HOME", "relative", 1);
  auto home = ozm_runtime::fs_util::home_dir(Env::real());
  if (saved)
    ::setenv("HOME", keep.c_str(), 1);
  else
    ::unsetenv("HOME");
  // HOME is already restored at this point, because a failing ASSERT leaves the test at once and
  // would skip anything after it.
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->starts_with('/')) << *home;
}

// home_dir_value answers the same question as home_dir but as an EnvValue, with NotPresent where
// the other gives nullopt. The two have to agree for usable, unusable and missing values of HOME.
TEST(HomeDir, TheValueFormHoldsTheSameHome) {
  const char* saved = std::getenv("HOME");
  std::string keep = saved ? saved : "";
  const std::map<std::string, std::string> fakes[] = {
      {{"HOME", "/home/a"}}, {{"HOME", "/"}}, {{"HOME", ""}}, {{"HOME", "rel/dir"}}, {}};
  for (const auto& vars : fakes) {
    Env env = Env::fake(vars);
    auto value = ozm_runtime::fs_util::home_dir_value(env);
    auto home = ozm_runtime::fs_util::home_dir(env);
    EXPECT_EQ(value,
              home ? ozm_types::EnvValue(*home) : ozm_types::EnvValue(ozm_types::NotPresent{}))
        << (vars.empty() ? "no HOME" : vars.begin()->second);
  }
  // The real environment, with HOME absolute and then left to the password entry.
  for (const char* given : {"/from-env", "relative"}) {
    ::setenv("HOME", given, 1);
    // With `relative` in HOME, both calls have to reach the password entry by themselves and
    // arrive at the same directory.
    auto value = ozm_runtime::fs_util::home_dir_value(Env::real());
    auto home = ozm_runtime::fs_util::home_dir(Env::real());
    ASSERT_TRUE(home) << given;
    EXPECT_EQ(value, ozm_types::EnvValue(*home)) << given;
  }
  if (saved)
    ::setenv("HOME", keep.c_str(), 1);
  else
    ::unsetenv("HOME");
}

// Only a `~` that is the whole first component is replaced, so `~user/cfg` and `/abs/~/cfg` come
// back unchanged. During a replacement the path is rebuilt by component: `~/other//./cfg` loses
// the empty part and the dot and becomes `/home/a/other/cfg`. A `..` is kept, since removing it as
// text could name another file when a symbolic link is involved.
TEST(ExpandHomeDir, Components) {
  struct Case {
    std::string path;
    // Tells a built-in path from one the user gave. It matters for the warning about a missing
    // home, which a later test checks.
    bool is_default;
    // Without a home the path is returned as it stands. An empty string is still a home for this
    // function and gives `/.ozm/config`; rejecting it is up to home_dir, which the load asks
    // first.
    std::optional<std::string> home;
    std::string out;
  };
  // The homes `/` and `/home/a/` check the join: no second slash may appear, so `~/cfg` under `/`
  // is `/cfg`. `./~/cfg` is expanded as well, because the leading dot is dropped before the first
  // component is looked at.
  const Case cases[] = {
      {"~/.ozm/config", true, "/home/a", "/home/a/.ozm/config"},
      {"~/other//./cfg", false, "/home/a", "/home/a/other/cfg"},
      {"~/x/../y", false, "/home/a", "/home/a/x/../y"},
      {"~user/cfg", false, "/home/a", "~user/cfg"},
      {"~~/cfg", false, "/home/a", "~~/cfg"},
      {"/abs/~/cfg", false, "/home/a", "/abs/~/cfg"},
      {"~", false, "/home/a", "/home/a"},
      {"~/.ozm/config", true, std::nullopt, "~/.ozm/config"},
      {"", false, "/home/a", ""},
      {"~/a/./b", false, "/home/a", "/home/a/a/b"},
      {"~/a/", false, "/home/a", "/home/a/a"},
      {"~/./a", false, "/home/a", "/home/a/a"},
      {"~/a/.", false, "/home/a", "/home/a/a"},
      {"~/.", false, "/home/a", "/home/a"},
      {"~//a", false, "/home/a", "/home/a/a"},
      {"~/", false, "/home/a", "/home/a"},
      {"~/.a/b./..", false, "/home/a", "/home/a/.a/b./.."},
      {"./~/cfg", false, "/home/a", "/home/a/cfg"},
      {"~/cfg", false, "/", "/cfg"},
      {"~/x/cfg", false, "/home/a/", "/home/a/x/cfg"},
      {"~/x/cfg", false, std::nullopt, "~/x/cfg"},
      {"~/.ozm/config", true, "", "/.ozm/config"},
      {"~/..", false, "/home/a", "/home/a/.."},
      {"~/a./.b/c", false, "/home/a", "/home/a/a./.b/c"},
      {"~/a/b/", false, "/home/a/", "/home/a/a/b"},
      {"~/a/b/.", false, "/", "/a/b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(expand_home_dir(c.path, c.is_default, c.home), c.out) << c.path;
}

// The event has to show the path before its clean-up, for example `~/a//b` with both slashes.
// Field values are recorded in their debug form, hence the added quotes.
TEST(ExpandHomeDir, TellsOfEverySubstitutionWithThePathAsGiven) {
  for (std::string path : {"~/.ozm/config", "~/a//b", "~", "./~/a/."}) {
    RecordingSink sink(Level::Debug);
    expand_home_dir(path, true, "/home/a");
    auto e = sink.find("performing home directory substitution");
    ASSERT_TRUE(e) << path;
    EXPECT_EQ(e->field("home"), "\"/home/a\"") << path;
    EXPECT_EQ(e->field("path"), "\"" + path + "\"") << path;
  }
  // An absolute path needs no substitution, so no event may claim one, even though a home is
  // available.
  RecordingSink sink(Level::Debug);
  expand_home_dir("/abs/cfg", true, "/home/a");
  EXPECT_FALSE(sink.find("performing home directory substitution"));
}

// A missing home is worth a warning when the user named the path, but not for the built-in paths,
// which are tried on every default load.
TEST(ExpandHomeDir, WarnsOnlyForAnOverridePath) {
  for (bool is_default : {true, false}) {
    RecordingSink sink(Level::Warn);
    expand_home_dir("~/cfg", is_default, std::nullopt);
    bool warned = false;
    // Looks for the field that marks this warning and not for its message, so the wording can
    // change without breaking the test.
    for (const auto& e : sink.events())
      warned = warned || e.field("HOME_EXPANSION_FAILURE_WARNING").has_value();
    EXPECT_EQ(warned, !is_default);
  }
}

namespace {

struct Load {
  std::optional<std::string> config_path;
  std::string config_text;
  std::string credentials_text;
};

// Runs the future form to its end, so a test can use the result like that of an ordinary call.
std::expected<LoadedProfileFiles, ConfigFileLoadError> load(
    std::map<std::string, std::string> vars, std::map<std::string, std::string> files,
    ConfigFileSources sources = default_env_config_sources()) {
  return run_future(load_profile_files(Env::fake(std::move(vars)), Fs::fake(std::move(files)),
                                       std::move(sources)));
}

// The result has two layers: the outer one tells whether the file system could read on the calling
// thread at all, the inner one whether the load succeeded. This helper removes the outer layer,
// which a fake file system is expected to fill.
std::expected<LoadedProfileFiles, ConfigFileLoadError> load_now(
    std::map<std::string, std::string> vars, std::map<std::string, std::string> files,
    const ConfigFileSources& sources = default_env_config_sources()) {
  auto r = load_profile_files_now(Env::fake(std::move(vars)), Fs::fake(std::move(files)), sources);
  EXPECT_TRUE(r.has_value()) << "a fake file system reads on the calling thread";
  // Gives the caller an error to compare, so a missing outer result shows up as a failed test and
  // not as a read of an empty object.
  if (!r) return std::unexpected(ConfigFileLoadError(EnvConfigParseError({}, "not loaded")));
  return std::move(*r);
}

// What a sink saw, without the span ids that differ from run to run.
std::vector<std::string> seen(const RecordingSink& sink) {
  std::vector<std::string> out;
  // Kind, message and fields go into each line in the order recorded, so equal vectors mean the
  // same events in the same sequence. Level and target are left out and would need a check of
  // their own.
  for (const auto& e : sink.events()) {
    std::string line = std::to_string(int(e.kind)) + " " + e.message;
    for (const auto& f : e.fields) line += " " + f.name + "=" + f.value;
    out.push_back(std::move(line));
  }
  return out;
}

// The ASSERT macros return from this helper alone, so the calling test goes on after a mismatch.
// Two failed loads count as equal when their error texts match; there are no files to compare
// then.
void expect_same_load(const std::expected<LoadedProfileFiles, ConfigFileLoadError>& a,
                      const std::expected<LoadedProfileFiles, ConfigFileLoadError>& b,
                      const std::string& name) {
  ASSERT_EQ(a.has_value(), b.has_value()) << name;
  if (!a) {
    EXPECT_EQ(a.error().to_string(), b.error().to_string()) << name;
    return;
  }
  EXPECT_EQ(a->profile, b->profile) << name;
  // The sizes must agree before the loop, which indexes both lists by the length of the first.
  ASSERT_EQ(a->files.size(), b->files.size()) << name;
  for (std::size_t i = 0; i < a->files.size(); ++i) {
    EXPECT_EQ(a->files[i].kind, b->files[i].kind) << name;
    EXPECT_EQ(a->files[i].path, b->files[i].path) << name;
    EXPECT_EQ(a->files[i].contents, b->files[i].contents) << name;
  }
}

}  // namespace

TEST(LoadProfileFiles, DefaultsAndOverrides) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::map<std::string, std::string> files;
    std::optional<std::string> config_path;
    std::string config_text;
    std::string message;  // an event expected, or empty
  };
  // A default or override file that is missing or is not UTF-8 does not fail the load: its
  // contents are empty and an event tells why. An override spelled exactly `~/.ozm/config` is
  // reported like the default path, not as an override. An empty or relative HOME leaves the `~`
  // in the path, so the file placed at the relative path must not be picked up.
  const Case cases[] = {
      {"default paths",
       {{"HOME", "/h"}},
       {{"/h/.ozm/config", "[default]\n"}},
       "/h/.ozm/config",
       "[default]\n",
       "config file loaded"},
      {"override expands ~",
       {{"HOME", "/h"}, {"OZM_CONFIG_FILE", "~/other/cfg"}},
       {{"/h/other/cfg", "x"}},
       "/h/other/cfg",
       "x",
       "home directory expanded"},
      {"override used as given",
       {{"HOME", "/h"}, {"OZM_CONFIG_FILE", "/etc/ozm"}},
       {{"/etc/ozm", "y"}},
       "/etc/ozm",
       "y",
       "config file loaded"},
      {"missing default file", {{"HOME", "/h"}}, {}, "/h/.ozm/config", "", "config file not found"},
      {"literal default path as override",
       {{"HOME", "/h"}, {"OZM_CONFIG_FILE", "~/.ozm/config"}},
       {},
       "/h/.ozm/config",
       "",
       "config file not found"},
      {"missing override",
       {{"HOME", "/h"}, {"OZM_CONFIG_FILE", "/nope"}},
       {},
       "/nope",
       "",
       "config file overridden via environment variable not found"},
      {"not utf-8",
       {{"HOME", "/h"}},
       {{"/h/.ozm/config", "\xFF"}},
       "/h/.ozm/config",
       "",
       "config file did not contain utf-8 encoded data"},
      {"empty HOME reads nothing relative",
       {{"HOME", ""}},
       {{".ozm/config", "[default]\n"}},
       "~/.ozm/config",
       "",
       "config file not found"},
      {"relative HOME reads nothing relative",
       {{"HOME", "."}},
       {{"./.ozm/config", "[default]\n"}},
       "~/.ozm/config",
       "",
       "config file not found"},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    auto r = load(c.vars, c.files);
    ASSERT_TRUE(r) << c.name;
    ASSERT_EQ(r->files.size(), 2u);
    // The order config, then credentials, matters to the parser, where the credentials text
    // overrides keys from the config text.
    EXPECT_EQ(r->files[0].kind, ConfigFileKind::Config);
    EXPECT_EQ(r->files[1].kind, ConfigFileKind::Credentials);
    EXPECT_EQ(r->files[0].path, c.config_path) << c.name;
    EXPECT_EQ(r->files[0].contents, c.config_text) << c.name;
    EXPECT_TRUE(sink.find(c.message)) << c.name << ": " << c.message;
    EXPECT_EQ(r->profile, "default");

    // The same load on the calling thread gives the same files and events.
    RecordingSink now_sink;
    auto now = load_now(c.vars, c.files);
    expect_same_load(r, now, c.name);
    EXPECT_EQ(seen(sink), seen(now_sink)) << c.name;
  }
}

// A default path is expanded without the general walk: it must come out as
// the walk gives it, whatever the home looks like, and tell of the same
// substitution.
TEST(LoadProfileFiles, DefaultPathsAreTheHomeExpansionsOfTheirNames) {
  for (std::string home : {"/h", "/h/", "/", "//h//", "/h/./x/..", "/home/a-longer-name"}) {
    RecordingSink sink(Level::Debug);
    // No files are given, because the paths and events under test do not depend on a file being
    // found.
    auto r = load_now({{"HOME", home}}, {});
    std::vector<std::string> substituted;
    for (const auto& e : sink.events())
      if (e.message == "performing home directory substitution")
        substituted.push_back(*e.field("home") + " " + *e.field("path"));
    ASSERT_TRUE(r) << home;
    ASSERT_EQ(r->files.size(), 2u);
    for (const auto& f : r->files)
      EXPECT_EQ(f.path, expand_home_dir(default_path(f.kind), true, home)) << home;
    const std::string quoted = "\"" + home + "\" ";
    // Two substitutions are expected, config first, and the home appears exactly as given: for
    // `//h//` the first entry is `"//h//" "~/.ozm/config"`, even though the resulting path is
    // cleaned up.
    EXPECT_EQ(substituted, (std::vector<std::string>{quoted + "\"~/.ozm/config\"",
                                                     quoted + "\"~/.ozm/credentials\""}))
        << home;
  }
  // Without a home the "~" stays, and a default path warns of nothing.
  RecordingSink sink(Level::Debug);
  auto r = load_now({}, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files[0].path, "~/.ozm/config");
  EXPECT_EQ(r->files[1].path, "~/.ozm/credentials");
  for (const auto& e : sink.events()) {
    EXPECT_NE(e.message, "performing home directory substitution");
    EXPECT_FALSE(e.field("HOME_EXPANSION_FAILURE_WARNING"));
  }
}

TEST(LoadProfileFiles, SelectedProfile) {
  EXPECT_EQ(load({}, {})->profile, "default");
  // A variable that is set but empty is a choice of its own: it selects the profile with the empty
  // name and does not fall back to `default`.
  EXPECT_EQ(load({{"OZM_PROFILE", ""}}, {})->profile, "");
  EXPECT_EQ(load({{"OZM_PROFILE", "work"}}, {})->profile, "work");
  EXPECT_EQ(load_now({}, {})->profile, "default");
  EXPECT_EQ(load_now({{"OZM_PROFILE", "work"}}, {})->profile, "work");
  // A profile the caller gives wins over the variable, even an empty one.
  for (std::string_view given : {"dev", ""}) {
    auto r = load_profile_files_now(Env::fake({{"OZM_PROFILE", "work"}}), Fs::fake({}),
                                    default_env_config_sources(), given);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->profile, given);
  }
}

// A path given in code is a firm request, so a missing file fails the load, unlike a default path
// or one from the environment. It stands first in the list so the test can also see that the load
// stops there and does not go on to the credentials file.
TEST(LoadProfileFiles, ExplicitPathMustBeReadable) {
  ConfigFileSources sources{
      ConfigFileSource{ConfigFileSource::FilePath{ConfigFileKind::Config, "/missing/cfg"}},
      ConfigFileSource{ConfigFileSource::Default{ConfigFileKind::Credentials}}};
  RecordingSink sink;
  auto r = load({{"HOME", "/h"}}, {{"/h/.ozm/credentials", "[default]\n"}}, sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "could not read file `/missing/cfg`");
  // The outer error names the file and its source holds the cause from the system. The pointer is
  // checked first because the next line reads through it.
  ASSERT_NE(r.error().source(), nullptr);
  EXPECT_EQ(r.error().source()->to_string(), "No such file or directory (os error 2)");
  // The credentials file was not read.
  for (const auto& e : sink.events()) EXPECT_NE(e.message, "config file loaded");

  RecordingSink now_sink;
  auto now = load_now({{"HOME", "/h"}}, {{"/h/.ozm/credentials", "[default]\n"}}, sources);
  expect_same_load(r, now, "explicit path");
  EXPECT_EQ(seen(sink), seen(now_sink));
}

// The read on the calling thread is offered by file systems that say they can do it. One that
// cannot yields no result, and the caller then has to use the future form.
TEST(LoadProfileFiles, OnTheCallingThreadOnlyWhereTheFileSystemReadsThere) {
  struct AsyncOnly final : ozm_types::FsSource {
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("AsyncOnly"); }
    // Overrides the asynchronous read but not reads_now, in contrast to the source in the next
    // test, which answers true.
    ozm_tolvek_async::Future<ozm_types::FsRead> read_to_end(std::string) const override {
      ++reads;
      co_return std::string("[default]\n");
    }
    // Mutable because the read is a const method but has to count its calls.
    mutable int reads = 0;
  };
  auto source = std::make_shared<AsyncOnly>();
  RecordingSink sink;
  auto r = load_profile_files_now(Env::fake({{"HOME", "/h"}}), Fs::custom(source),
                                  default_env_config_sources());
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(source->reads, 0);
  EXPECT_TRUE(sink.events().empty());  // nothing done, so nothing shown twice
  // Its own load still reads through it.
  auto later = run_future(load_profile_files(Env::fake({{"HOME", "/h"}}), Fs::custom(source),
                                             default_env_config_sources()));
  ASSERT_TRUE(later);
  // Two default sources give two reads. Together with the zero above, this shows that the refused
  // attempt did not touch the file system.
  EXPECT_EQ(source->reads, 2);
  EXPECT_EQ(later->files[0].contents, "[default]\n");
}

TEST(LoadProfileFiles, ADefaultFileThatFailsToReadReadsAsEmptyWithAWarning) {
  struct Denied final : ozm_types::FsSource {
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Denied"); }
    ozm_tolvek_async::Future<ozm_types::FsRead> read_to_end(std::string path) const override {
      // Hands over to read_now, so both forms of the load meet the same answers and any difference
      // must come from the load itself.
      co_return read_now(path);
    }
    bool reads_now() const override { return true; }
    ozm_types::FsRead read_now(const std::string& path) const override {
      // The comparison uses the expanded path, since that is what the load passes to the file
      // system.
      if (path == "/h/.ozm/credentials") return std::string("[default]\n");
      return std::unexpected(
          ozm_types::FsError(path, std::make_error_code(std::errc::permission_denied)));
    }
  };
  Fs fs = Fs::custom(std::make_shared<Denied>());
  Env env = Env::fake({{"HOME", "/h"}});
  RecordingSink sink;
  auto r = run_future(load_profile_files(env, fs, default_env_config_sources()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files[0].contents, "");
  EXPECT_EQ(r->files[1].contents, "[default]\n");
  auto warned = sink.find("failed to read config file");
  ASSERT_TRUE(warned);
  // The warning shows the path as it was before expansion, not the `/h/.ozm/config` that was
  // tried.
  EXPECT_EQ(warned->field("path"), "\"~/.ozm/config\"");

  RecordingSink now_sink;
  auto now = load_profile_files_now(env, fs, default_env_config_sources());
  ASSERT_TRUE(now);
  expect_same_load(r, *now, "denied");
  EXPECT_EQ(seen(sink), seen(now_sink));
}

TEST(ConfigTextFromBytes, TellsWhereTheFirstBadSequenceStartsWhateverTheLength) {
  // Lengths about the word and block sizes a scan may take, and bad bytes
  // at every place in them, after plain text or after a good sequence.
  for (std::size_t n : {1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 64u, 65u, 135u}) {
    const std::string plain(n, 'a');
    EXPECT_EQ(config_text_from_bytes("/p", plain), plain) << n;
    // Moves the damaged spot through all positions, so it falls at the start, in the middle and at
    // the end of whatever blocks the scan uses.
    for (std::size_t k = 0; k < n; ++k) {
      struct Case {
        std::string text;
        std::size_t bad;  // where the first bad sequence starts, or npos
      };
      std::string good = plain, cut = plain, late = plain;
      // One letter becomes a valid two-byte sequence, so this text has n + 1 bytes and must pass
      // unchanged.
      good.replace(k, 1, "\xC3\xA9");
      cut[k] = '\xC3';  // a sequence the text ends or breaks
      late.replace(k, 1, "\xC3\xA9");
      // The bad byte comes after a good sequence. With n = 7 and k = 3 the first 8 bytes are
      // valid, `b` is at 8 and the bad byte at 9, which is n + 2; an offset counted in characters
      // would be one too low.
      late += "b\xFF";
      const Case cases[] = {
          {plain.substr(0, k) + "\xFF" + plain.substr(k + 1), k},
          {good, std::string::npos},
          {cut, k},
          {late, n + 2},
      };
      for (const auto& c : cases) {
        RecordingSink sink(Level::Warn);
        const std::string out = config_text_from_bytes("/p", c.text);
        auto warned = sink.find("config file did not contain utf-8 encoded data");
        if (c.bad == std::string::npos) {
          EXPECT_EQ(out, c.text) << n << " " << k;
          EXPECT_FALSE(warned) << n << " " << k;
          continue;
        }
        // One bad sequence empties the whole text; the valid part before it is not returned.
        EXPECT_EQ(out, "") << n << " " << k;
        ASSERT_TRUE(warned) << n << " " << k;
        // For the same n = 7 and k = 3, the late case must report `valid_up_to: 9, length: 10 }`.
        // The closing brace is part of the search, so a length of 100 cannot pass for 10.
        const std::string told = "valid_up_to: " + std::to_string(c.bad) +
                                 ", length: " + std::to_string(c.text.size()) + " }";
        EXPECT_NE(warned->field("error").value_or("").find(told), std::string::npos)
            << n << " " << k << ": " << warned->field("error").value_or("");
      }
    }
  }
}

// Text given in code is neither expanded nor parsed by the load, so the `~` stays and the path is
// empty. The debug form replaces the contents with a fixed text, as they may hold credentials.
TEST(LoadProfileFiles, ContentsAreTakenAsTheyStand) {
  ConfigFileSources sources{
      ConfigFileSource{ConfigFileSource::FileContents{ConfigFileKind::Config, "~/[x]"}}};
  auto r = load({}, {}, sources);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files[0].contents, "~/[x]");
  EXPECT_EQ(r->files[0].path, std::nullopt);
  expect_same_load(r, load_now({}, {}, sources), "given text");
  EXPECT_EQ(ozm_tolvek_types::to_debug(sources[0]),
            "FileContents { kind: Config, contents: \"** redacted **\" }");
}

TEST(LoadProfileFiles, RealFilesUnderATemporaryHome) {
  // A writable array is needed, because mkdtemp puts the final name in place of the X letters.
  char dir[] = "/tmp/ozm-home-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  std::string home = dir;
  ASSERT_EQ(::mkdir((home + "/.ozm").c_str(), 0700), 0);
  {
    FILE* f = std::fopen((home + "/.ozm/credentials").c_str(), "w");
    std::fputs("[default]\nregion = from-file\n", f);
    std::fclose(f);
  }
  ASSERT_EQ(::mkdir((home + "/.ozm/config").c_str(), 0700), 0);  // a folder: unreadable
  RecordingSink sink;
  // HOME comes from a fake environment while the files are real, so the test process keeps its own
  // HOME.
  auto r = run_future(
      load_profile_files(Env::fake({{"HOME", home}}), Fs::real(), default_env_config_sources()));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->files[0].contents, "");
  EXPECT_TRUE(sink.find("failed to read config file"));
  auto now =
      load_profile_files_now(Env::fake({{"HOME", home}}), Fs::real(), default_env_config_sources());
  ASSERT_TRUE(now.has_value());
  expect_same_load(r, *now, "real files");
  // The unreadable config arrives as an empty text, which parses to nothing, so the region from
  // the credentials file is still found.
  auto set = parse_profile_sources(*r);
  ASSERT_TRUE(set);
  EXPECT_EQ(*set->selected_property("region"), "from-file");
  std::filesystem::remove_all(home);
}

// The order of the rows is part of the test, because each load starts from what the one before
// left in `reused`. The number of files goes from 2 to 1, 2 and 3, then one load fails, and the
// last row repeats the first to show that the object is still usable after the failure.
TEST(LoadProfileFiles, OneSetLoadedIntoAgainAndAgainEndsAsAFreshLoad) {
  using S = ConfigFileSource;
  const std::map<std::string, std::string> files{
      {"/home/someone-with-a-long-name/.ozm/config", "[default]\nregion = a\n"},
      {"/home/someone-with-a-long-name/.ozm/credentials", "[default]\nk = v\n"},
      {"/given/cfg", "[profile given]\n"}};
  struct Row {
    std::map<std::string, std::string> vars;
    ConfigFileSources sources;
  } rows[] = {
      {{{"HOME", "/home/someone-with-a-long-name"}}, default_env_config_sources()},
      // A given text has no path, and a missing file no contents: neither
      // keeps what the load before left there.
      {{}, {S{S::FileContents{ConfigFileKind::Config, "[profile text]\n"}}}},
      {{{"HOME", "/nowhere"}, {"OZM_PROFILE", "p"}}, default_env_config_sources()},
      {{{"HOME", "/h"}},
       {S{S::FilePath{ConfigFileKind::Credentials, "/given/cfg"}},
        S{S::Default{ConfigFileKind::Config}},
        S{S::FileContents{ConfigFileKind::Credentials, ""}}}},
      {{}, {S{S::FilePath{ConfigFileKind::Config, "/missing"}}}},
      {{{"HOME", "/home/someone-with-a-long-name"}}, default_env_config_sources()},
  };
  LoadedProfileFiles reused;
  for (const auto& row : rows) {
    auto fresh = load_now(row.vars, files, row.sources);
    std::optional<ConfigFileLoadError> error;
    // The return value says whether the load ran on the calling thread; a failed load still
    // returns true and reports through `error`.
    ASSERT_TRUE(load_profile_files_now_into(Env::fake(row.vars), Fs::fake(files), row.sources,
                                            std::nullopt, reused, error));
    ASSERT_EQ(error.has_value(), !fresh.has_value());
    if (error) {
      EXPECT_EQ(ozm_tolvek_types::to_debug(*error), ozm_tolvek_types::to_debug(fresh.error()));
      // After a failure the state of `reused` is not checked; the next row just has to overwrite
      // it fully.
      continue;
    }
    EXPECT_EQ(reused.profile, fresh->profile);
    ASSERT_EQ(reused.files.size(), fresh->files.size());
    // Path and contents are compared for each slot, since a reused entry could keep either of them
    // from an earlier row.
    for (std::size_t i = 0; i < reused.files.size(); ++i) {
      EXPECT_EQ(reused.files[i].kind, fresh->files[i].kind) << i;
      EXPECT_EQ(reused.files[i].path, fresh->files[i].path) << i;
      EXPECT_EQ(reused.files[i].contents, fresh->files[i].contents) << i;
    }
  }
}
