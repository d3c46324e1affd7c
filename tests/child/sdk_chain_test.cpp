// A local profile whose base is the program's own `credential_process`
// line, under a role: the chain the portal launch builds runs the real
// program's get-credentials for the stored record, then signs AssumeRole
// with that record's secret against a fake token service on loopback.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ozm_config.h"
#include "platform/async_runtime.h"
#include "sdk_credentials.h"
#include "sdk_digests.h"
#include "support/child_env.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::kAppId;

TEST(SdkChain, TheProgramsCredentialProcessLineFeedsARoleStep) {
  // What start-up installs before the first SDK call.
  vorn::install_sdk_digests();
  vorn::install_sdk_runtime();
  TempDir tmp;
  fs::path home = tmp / "home";
  fs::create_directories(home / ".ozm");
  // These variables must be in place before the chain is built: the config file, the stored record
  // and the program run by credential_process all depend on the temporary home.
  ScopedEnv home_var("HOME", home.string());
  ScopedEnv no_override("HOME_DIR_OVERRIDE", std::nullopt);
  ScopedEnv data("XDG_DATA_HOME", (home / ".local/share").string());
  ScopedEnv config("XDG_CONFIG_HOME", (home / ".config").string());

  // The fake service gets its plan as one JSON argument: the secret that belongs to the stored key
  // id, and the reply to AssumeRole. The reply's key id, AKIDROLE, differs from the stored one, so
  // the two steps can be told apart.
  testsupport::ServerProcess sts(std::vector<std::string>{
      "python3", std::string(MORVANE_SOURCE_DIR) + "/tests/support/fake_sts.py",
      json{{"secrets", {{"AKIDEXAMPLE", "SECRETsecret"}}},
           {"actions",
            {{"AssumeRole",
              {{{"body",
                 "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>AKIDROLE"
                 "</AccessKeyId><SecretAccessKey>role-secret</SecretAccessKey><SessionToken>"
                 "role-token</SessionToken><Expiration>2040-01-01T00:00:00Z</Expiration>"
                 "</Credentials></AssumeRoleResult></AssumeRoleResponse>"}}}}}}}
          .dump()});
  ASSERT_NE(sts.port(), 0);
  ScopedEnv endpoint("OZM_ENDPOINT_URL_STS", "http://127.0.0.1:" + std::to_string(sts.port()));

  // The name in the file name has to match the profile passed to credential_process_value below.
  // The expiry lies far ahead, so the record counts as current.
  write_file(home / ".local/share" / kAppId / "credentials_signed-in.json",
             R"({"Version":1,"AccessKeyId":"AKIDEXAMPLE","SecretAccessKey":"SECRETsecret",)"
             R"("SessionToken":"TOKENtoken","Expiration":"2040-01-02T03:04:05Z"})");
  auto line = vorn::credential_process_value(MORVANE_PROGRAM, "signed-in");
  ASSERT_TRUE(line) << line.error();
  // local-dev holds no keys itself: source_profile leads to signed-in, whose credential_process
  // line supplies the keys that sign the role request.
  write_file(home / ".ozm/config", "[profile signed-in]\ncredential_process = " + *line +
                                       "\n[profile local-dev]\nregion = eu-west-1\n"
                                       "role_zrn = zrn:ozm:iam::1:role/dev\n"
                                       "source_profile = signed-in\n");

  auto build = vorn::sdk_default_chain_builder();
  auto task = platform::runtime().spawn(
      [build]() -> platform::Task<std::optional<vorn::CredentialsResult>> {
        // The chain is a local of the coroutine, so it stays alive while the request for
        // credentials is suspended.
        auto building = build("local-dev");
        auto chain = co_await std::move(building);
        auto asking = chain->provide_credentials();
        std::optional<vorn::CredentialsResult> out(co_await std::move(asking));
        co_return out;
      });
  auto got = task.wait();
  // Three layers are opened in order: the task's result, the optional inside it, then the
  // credentials or their error. Reading the error's detail is valid only once the first two hold.
  ASSERT_TRUE(got && *got);
  ASSERT_TRUE(**got) << (**got).error().detail;
  // This id occurs only in the fake reply, so the result comes from the role step and not straight
  // from the stored record.
  EXPECT_EQ((**got)->access_key_id(), "AKIDROLE");

  auto logged = sts.next_line(std::chrono::seconds(5));
  ASSERT_FALSE(logged.empty());
  auto r = json::parse(logged);
  // The secret itself is not sent in a signed request, so a matching signature is what shows that
  // it came through the program's output intact.
  EXPECT_EQ(r["signature"], "ok") << logged;
  // The slash closes the key id, so a longer id with the same beginning would not match.
  EXPECT_NE(r["headers"]["authorization"].get<std::string>().find("Credential=AKIDEXAMPLE/"),
            std::string::npos);
  // The session token has to travel with the temporary keys it was issued with.
  EXPECT_EQ(r["headers"]["x-ztr-security-token"], "TOKENtoken");
  EXPECT_EQ(r["form"]["RoleZrn"], "zrn:ozm:iam::1:role/dev");
}

}  // namespace
