// The credential_process line the program writes for a profile, read back
// through the SDK's own profile loading and run through the real shell,
// starts the program itself (here through a link in a folder whose name
// holds a blank) and yields the credentials stored for that profile.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "credentials.h"
#include "ozm_config.h"
#include "ozm_config/credential_process.h"
#include "ozm_config/provider_config.h"
#include "ozm_tolvek_types/date_time.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

// What co_spawn hands over must be default-constructible.
template <typename T>
ozm_tolvek_async::Future<std::optional<T>> optional_of(ozm_tolvek_async::Future<T> f) {
  // The future is a by-value parameter and so lives in the coroutine's frame until the await is
  // done. Its result is wrapped on return, so T itself needs no default constructor.
  co_return co_await std::move(f);
}

// Runs one future to its end on an event loop of its own, for at most 60 s. An empty result means
// that it threw or did not finish in time; the two are not told apart.
template <typename T>
std::optional<T> run_bounded(ozm_tolvek_async::Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, optional_of(std::move(f)),
                        [&](std::exception_ptr e, std::optional<T> v) {
                          if (!e) out = std::move(v);
                        });
  // Returns as soon as no work is left, so a future that finishes early does not use up the whole
  // time.
  io.run_for(60s);
  return out;
}

TEST(CredentialProcessRoundTrip, TheWrittenLineRunsTheProgramForItsStoredCredentials) {
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::path folder = tmp / "my tools";
  fs::create_directories(home / ".ozm");
  fs::create_directories(folder);
  fs::path program = folder / "morvane-cloud-monitor";
  // The line written names the link and not its target, so the run below only works if the program
  // can be started through it.
  fs::create_symlink(MORVANE_PROGRAM, program);

  auto line = vorn::credential_process_value(program.string(), "round-trip");
  ASSERT_TRUE(line) << line.error();
  // Written with blanks around the equals signs, unlike the program's own file, so the value read
  // back must come without them.
  write_file(home / ".ozm/config",
             "[profile round-trip]\nregion = eu-west-1\ncredential_process = " + *line + "\n");
  fs::path data = home / ".local/share/com.zentariozm.morvane.monitor";
  fs::create_directories(data);
  write_file(vorn::credentials_file_path(data, "round-trip"),
             R"({"Version":1,"AccessKeyId":"AKIDROUNDTRIP","SecretAccessKey":"round-trip-secret",)"
             R"("SessionToken":"round-trip-token","Expiration":"2100-01-02T03:04:05Z"})");

  // The child inherits this process's environment, as a tool's would.
  ScopedEnv h("HOME", home.string());
  ScopedEnv c("XDG_CONFIG_HOME", (home / ".config").string());
  ScopedEnv d("XDG_DATA_HOME", (home / ".local/share").string());
  // These variables are cleared so that values inherited from the surrounding session cannot reach
  // the child.
  ScopedEnv o1("CONFIG_DIR_OVERRIDE", std::nullopt);
  ScopedEnv o2("HOME_DIR_OVERRIDE", std::nullopt);
  ScopedEnv u("USER_TYPE", std::nullopt);

  ozm_config::ProviderConfig config = ozm_config::new_default_provider_config();
  // The loader sees only HOME, so nothing else in the real environment can lead it to another
  // file. The file itself is read from the real disk.
  config.env = ozm_types::Env::fake({{"HOME", home.string()}});
  config.fs = ozm_types::Fs::real();
  auto sections = run_bounded(ozm_config::provider_config_profile(config));
  // Two layers: the first says that the future finished, the second that loading succeeded. Both
  // must hold before the profile is looked up.
  ASSERT_TRUE(sections && *sections);
  const auto* profile = (*sections)->get_profile("round-trip");
  ASSERT_NE(profile, nullptr);
  const std::string* value = profile->get("credential_process");
  ASSERT_NE(value, nullptr);
  // The quotes and the blank in the path must come through the loader unchanged, since the shell
  // needs them.
  EXPECT_EQ(*value, *line);

  ozm_config::CredentialProcessProvider provider(ozm_config::SensitiveCommand(*value),
                                                 std::nullopt);
  // The same bound covers the shell, the program it starts and the reading of its output.
  auto got = run_bounded(std::move(provider.provide_credentials()).future());
  ASSERT_TRUE(got) << "no result within 60 s";
  ASSERT_TRUE(*got) << ozm_tolvek_types::error_with_sources(got->error());
  EXPECT_EQ((*got)->access_key_id(), "AKIDROUNDTRIP");
  EXPECT_EQ((*got)->secret_access_key(), "round-trip-secret");
  EXPECT_EQ((*got)->session_token(), "round-trip-token");
  ASSERT_TRUE((*got)->expiry());
  // Turned back into text to compare with the stored time, which shows that the expiry came
  // through printing and parsing without a shift.
  EXPECT_EQ(ozm_tolvek_types::display_date_time(
                ozm_tolvek_types::date_time_from_system_time(*(*got)->expiry())),
            "2100-01-02T03:04:05Z");
  EXPECT_EQ((*got)->provider_name(), "CredentialProcess");
}

}  // namespace
