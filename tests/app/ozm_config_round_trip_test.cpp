// What the program writes into the shared config file at sign-in must read
// back exactly through the SDK's own profile loading.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "ozm_config.h"
#include "ozm_config/provider_config.h"
#include "ozm_runtime/env_config/parse.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;
using testsupport::write_file;

// Loads the shared config the way the SDK does, with an environment that holds only HOME, so
// variables of the machine running the tests cannot change the result. co_spawn merely queues the
// work; io.run() carries it out and returns once the handler has filled out, which is why
// capturing by reference works.
ozm_config::SharedSections load(const std::filesystem::path& home) {
  ozm_config::ProviderConfig c = ozm_config::new_default_provider_config();
  c.env = ozm_types::Env::fake({{"HOME", home.string()}});
  c.fs = ozm_types::Fs::real();
  boost::asio::io_context io;
  ozm_config::SharedSections out;
  boost::asio::co_spawn(io, ozm_config::provider_config_profile(c),
                        [&](std::exception_ptr e, ozm_config::SharedSections s) {
                          // Thrown from the handler, the exception leaves io.run() and fails the
                          // test that called load.
                          if (e) std::rethrow_exception(e);
                          out = std::move(s);
                        });
  io.run();
  return out;
}

// Gives a marker text for a missing profile or key, so a failed comparison shows which of the two
// was absent.
std::string prop(const ozm_config::SharedSections& s, std::string_view profile,
                 std::string_view key) {
  const auto* p = s->get_profile(profile);
  if (!p) return "<no profile>";
  const std::string* v = p->get(key);
  return v ? *v : "<absent>";
}

// A user's file the SDK reads: comments, other sections, CR LF ends.
const std::string kSdkReadFile =
    "# my cloud config\r\n"
    "[default]\r\n"
    "region = eu-west-1   ; mine\r\n"
    "output=json\r\n"
    "\r\n"
    "[profile work]\n"
    "credential_process = /usr/bin/tool --x\n"
    "[sso-session corp]\n"
    "sso_start_url = https://corp.example/start\n"
    "[services corp]\n"
    "sts =\n"
    "  endpoint_url = https://127.0.0.1:1\n";

}  // namespace

TEST(SharedConfigRoundTrip, WrittenProfilesReadBackExactly) {
  struct Case {
    std::string name, region, monitor, user, store;
  };
  const Case cases[] = {
      {"alpha", "us-west-2", "m-1", "u-1", "d-1"},
      {"beta", "", "monitor-2", "user.two@example", "d-2"},
  };
  TempDir tmp;
  auto folder = tmp / ".ozm";
  std::filesystem::create_directories(folder);
  write_file(folder / "config", kSdkReadFile);
  for (const auto& c : cases)
    ASSERT_TRUE(
        vorn::write_profile_to_ozm_config(folder, c.name, c.region, c.monitor, c.user, c.store));
  // Loaded once after both writes, so the second write must also have kept the section of the
  // first.
  auto set = load(tmp.path());
  ASSERT_TRUE(set);
  for (const auto& c : cases) {
    std::string section = "profile " + c.name;
    EXPECT_EQ(prop(set, c.name, "region"), c.region);
    // The writer stores the path of the running program, here the test binary, so the expected
    // command is built from the same path.
    EXPECT_EQ(prop(set, c.name, "credential_process"),
              *vorn::credential_process_value(vorn::current_exe_path_string(), c.name));
    EXPECT_EQ(prop(set, c.name, "user_id"), c.user);
    EXPECT_EQ(prop(set, c.name, "identity_store_id"), c.store);
    EXPECT_EQ(prop(set, c.name, "monitor_id"), c.monitor);
  }
  // The "; mine" after the value is cut off, because white space stands before the comment sign.
  EXPECT_EQ(prop(set, "default", "region"), "eu-west-1");
  EXPECT_EQ(prop(set, "default", "output"), "json");
  EXPECT_EQ(prop(set, "work", "credential_process"), "/usr/bin/tool --x");
  ASSERT_NE(set->get_sso_session("corp"), nullptr);
  EXPECT_EQ(*set->get_sso_session("corp")->get("sso_start_url"), "https://corp.example/start");
  // This one is [services corp]; the rest of the file is made up of profiles and the sso-session.
  EXPECT_EQ(set->other_sections().size(), 1u);
}

TEST(SharedConfigRoundTrip, ProgramPaths) {
  // written tells whether credential_process_value accepts the path. A "#" or ";" is refused only
  // after white space, where the SDK would begin a comment: "/opt/a#b;c/x" passes and "/opt/a
  // #b/x" does not. The white space may be a tab or a Unicode blank, as in the two cases with
  // UTF-8 bytes. A double quote or "$" is refused wherever it stands.
  struct Case {
    std::string program;
    bool written;
  };
  const Case cases[] = {
      {"/opt/morvane/morvane-cloud-monitor", true},
      {"/opt/My Apps/morvane-cloud-monitor", true},
      {"/opt/a#b;c/x", true},
      {"/opt/#x/y", true},
      {"/opt/a #b/x", false},
      {"/opt/a\t;b/x", false},
      {"/opt/a ;b", false},
      {"/opt/a\xC2\xA0#b", false},
      {"/opt/a\xE2\x80\x83;b", false},
      {"/opt/a\"b/x", false},
      {"/opt/$HOME/x", false},
  };
  for (const auto& c : cases) {
    auto value = vorn::credential_process_value(c.program, "alpha");
    EXPECT_EQ(value.has_value(), c.written) << c.program;
    if (!value) continue;
    // Each accepted value goes through the SDK's own parser and must come back whole, with the
    // quotes around the path still there.
    std::string text = "[profile alpha]\ncredential_process=" + *value + "\n";
    auto raw = ozm_runtime::env_config::parse_profile_text(text, "");
    ASSERT_TRUE(raw) << c.program;
    EXPECT_EQ(raw->get("profile alpha")->get("credential_process")->value, *value) << c.program;
  }
}
