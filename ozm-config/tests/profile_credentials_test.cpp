// Profile chains, role-chain providers, the profile-file provider and its
// builder, the chains and the environment sources, over profile files held
// in memory: no network, one loop thread.
#include <atomic>
#include <map>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "ozm_config/default_provider/credentials.h"
#include "ozm_config/environment_credentials.h"
#include "ozm_config/meta/credentials/chain.h"
#include "ozm_config/meta/region.h"
#include "ozm_config/profile/credentials.h"
#include "ozm_tolvek_async/test_util.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace profile_credentials_probe {

using namespace ozm_config;
using namespace ozm_config::profile;
using namespace std::chrono_literals;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::Credentials;
using ozm_credential_types::CredentialsError;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_async::Future;
using ozm_tolvek_types::test_support::RecordingSink;
using K = CredentialsError::Kind;
using ozm_types::Env;
using ozm_types::Fs;
namespace ec = ozm_runtime::env_config;

// What co_spawn hands over must be default-constructible.
template <typename T>
Future<std::optional<T>> optional_of(Future<T> f) {
  co_return co_await std::move(f);
}

template <typename T>
T run(Future<T> f) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, optional_of(std::move(f)),
                        [&](std::exception_ptr e, std::optional<T> v) {
                          if (e) std::rethrow_exception(e);
                          out = std::move(v);
                        });
  io.run();
  return std::move(*out);
}

template <typename T>
T run(ozm_tolvek_async::NowOrLater<T> n) {
  return run(std::move(n).future());
}

// Span events by name in order: "+name" entered, "-name" left.
std::vector<std::string> spans(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    if (e.kind == ozm_tolvek_types::EventKind::Event) continue;
    std::string name = e.message;
    if (auto p = e.field("provider")) name += "(" + *p + ")";
    out.push_back((e.kind == ozm_tolvek_types::EventKind::SpanEnter ? "+" : "-") + name);
  }
  return out;
}

// Counts reads and gives the loop a turn inside each, so a second caller
// arrives while the first load runs; the files may change between loads.
class CountingFs final : public ozm_types::FsSource {
 public:
  explicit CountingFs(std::map<std::string, std::string> files) : files(std::move(files)) {}
  mutable std::atomic<int> reads{0};
  mutable std::map<std::string, std::string> files;
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("CountingFs"); }
  Future<ozm_types::FsRead> read_to_end(std::string path) const override {
    ++reads;
    auto ex = co_await boost::asio::this_coro::executor;
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
    auto it = files.find(path);
    if (it == files.end())
      co_return std::unexpected(
          ozm_types::FsError(path, std::make_error_code(std::errc::no_such_file_or_directory)));
    co_return it->second;
  }
};

ProviderConfig config_with(std::string config_file, std::map<std::string, std::string> env = {}) {
  ProviderConfig c = new_default_provider_config();
  env.emplace("HOME", "/h");
  c.env = Env::fake(std::move(env));
  c.fs = Fs::fake({{"/h/.ozm/config", std::move(config_file)}});
  c.time_source =
      ozm_tolvek_async::SharedTimeSource(std::make_shared<ozm_tolvek_async::ManualTimeSource>(
          ozm_tolvek_async::SystemTime{} + 1'700'000'000s));
  return c;
}

SharedSections sections(std::string config_file, std::string selected) {
  auto s = run(
      provider_config_profile(config_with(std::move(config_file), {{"OZM_PROFILE", selected}})));
  EXPECT_TRUE(s);
  return s;
}

// The plan in brief: the base and its telling fields, then the roles.
std::string summary(const ProfileChain& p) {
  std::string out = std::visit(
      [](const auto& b) -> std::string {
        using T = std::decay_t<decltype(b)>;
        auto o = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
        if constexpr (std::is_same_v<T, base::NamedSource>)
          return "Named(" + b.name + ")";
        else if constexpr (std::is_same_v<T, base::AccessKey>)
          return "Keys(" + std::string(b.credentials.access_key_id()) + ")";
        else if constexpr (std::is_same_v<T, base::WebIdentityTokenRole>)
          return "Web(" + b.role_zrn + "," + b.web_identity_token_file + "," + o(b.session_name) +
                 ")";
        else if constexpr (std::is_same_v<T, base::Sso>)
          return "Sso(" + o(b.sso_session_name) + "," + b.sso_region + "," + b.sso_start_url + "," +
                 o(b.sso_account_id) + "," + o(b.sso_role_name) + ")";
        else
          return "Process(" + b.command_with_sensitive_args + "," + o(b.account_id) + ")";
      },
      p.base);
  out += " [";
  for (std::size_t i = 0; i < p.chain.size(); ++i) {
    if (i) out += ",";
    out += p.chain[i].role_zrn;
    if (p.chain[i].external_id) out += "/x=" + *p.chain[i].external_id;
    if (p.chain[i].session_name) out += "/s=" + *p.chain[i].session_name;
  }
  return out + "]";
}

TEST(ResolveProfileChain, EveryCaseOfTheWalk) {
  const std::string keys_a = "ozm_access_key_id = AKID-A\nozm_secret_access_key = sa\n";
  const std::string keys_b = "ozm_access_key_id = AKID-B\nozm_secret_access_key = sb\n";
  struct Row {
    std::string file, selected, expect;
  } rows[] = {
      {"", "default", "No profiles were defined"},
      {"[profile foo]\nregion = x\n", "default", "No profiles were defined"},
      {"[default]\n" + keys_a, "Default",
       "profile `Default` was not defined: could not find source profile Default referenced from "
       "the root profile"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n", "A",
       "profile `B` was not defined: could not find source profile B referenced from A"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nrole_zrn = rb\n"
       "source_profile = A\n",
       "A",
       "profile formed an infinite loop. first we loaded [\"A\", \"B\"], then attempted to reload "
       "A"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = A\n" + keys_a, "A", "Keys(AKID-A) [ra]"},
      {"[profile A]\nrole_zrn = ra\ncredential_source = Environment\n" + keys_a, "A",
       "Named(Environment) [ra]"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\nexternal_id = e\nrole_session_name = s\n"
       "[profile B]\nrole_zrn = rb\nsource_profile = C\n[profile C]\n"
       "ozm_access_key_id = AKID-C\nozm_secret_access_key = sc\n",
       "A", "Keys(AKID-C) [rb,ra/x=e/s=s]"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nrole_zrn = rb\n"
       "source_profile = C\n" +
           keys_b,
       "A", "Keys(AKID-B) [ra]"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n" + keys_a + "[profile B]\n" + keys_b, "A",
       "Keys(AKID-B) [ra]"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nregion = x\n", "A",
       "invalid credential source in `B`: could not load source profile: profile `B` did not "
       "contain credential information"},
      {"[profile A]\nregion = x\n", "A", "profile `A` did not contain credential information"},
      {"[profile A]\nrole_zrn = ra\nweb_identity_token_file = /t\nsource_profile = B\n", "A",
       "Web(ra,/t,-) []"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nrole_zrn = rb\n"
       "web_identity_token_file = /t\nrole_session_name = sb\n",
       "A", "Web(rb,/t,sb) [ra]"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nrole_zrn = rb\n"
       "web_identity_token_file = /t\n" +
           keys_b,
       "A", "Keys(AKID-B) [ra]"},
      {"[profile A]\ncredential_source = Environment\ncredential_process = tool\n" + keys_a, "A",
       "Named(Environment) []"},
      {"[profile A]\ncredential_process = tool --x\nozm_account_id = 1234\n" + keys_a, "A",
       "Process(tool --x,1234) []"},
      {"[profile A]\nsso_start_url = https://s\nsso_region = r\nsso_account_id = 1\n"
       "sso_role_name = R\n",
       "A", "Sso(-,r,https://s,1,R) []"},
      {"[profile A]\nsso_start_url = https://s\nsso_region = r\nsso_account_id = 1\n"
       "sso_role_name = R\nsso_session = s\n[sso-session s]\nsso_start_url = https://t\n"
       "sso_region = t\n",
       "A",
       "profile `A` has invalid SSO config: `sso_start_url` can only be specified in the "
       "[sso-session] config when a session name is given"},
      {"[profile A]\nsso_region = r\nsso_session = s\n[sso-session s]\nsso_start_url = https://t\n"
       "sso_region = t\n",
       "A",
       "profile `A` has invalid SSO config: `sso_region` can only be specified in the "
       "[sso-session] config when a session name is given"},
      {"[profile A]\nsso_session = nope\n", "A",
       "sso-session named `nope` (referenced by profile `A`) was not found"},
      {"[profile A]\nsso_session = s\n[sso-session s]\nsso_start_url = https://t\n", "A",
       "profile `A` was not defined: `sso_region` was missing"},
      {"[profile A]\nsso_session = s\n[sso-session s]\nsso_start_url = https://t\nsso_region = t\n",
       "A", "Sso(s,t,https://t,-,-) []"},
      {"[profile A]\nsso_region = r\n", "A",
       "profile `A` was not defined: `sso_start_url` was missing"},
      {"[profile A]\nsso_start_url = https://s\nsso_region = r\nsso_account_id = 1\n", "A",
       "profile `A` has invalid SSO config: if `sso_account_id` is set, then `sso_role_name` must "
       "also be set"},
      {"[profile A]\nsso_start_url = https://s\nsso_region = r\nsso_role_name = R\n", "A",
       "profile `A` has invalid SSO config: if `sso_role_name` is set, then `sso_account_id` must "
       "also be set"},
      {"[profile A]\nozm_session_token = t\n", "A",
       "invalid credential source in `A`: profile missing ozm_access_key_id"},
      {"[profile A]\nozm_access_key_id = AKID\n", "A",
       "invalid credential source in `A`: profile missing ozm_secret_access_key"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\ncredential_source = Environment\n", "A",
       "invalid credential source in `A`: profile contained both source_profile and "
       "credential_source. Only one or the other can be defined"},
      {"[profile A]\nrole_zrn = ra\n", "A",
       "invalid credential source in `A`: profile must contain `source_profile` or "
       "`credential_source` but neither were defined"},
      {"[profile A]\nweb_identity_token_file = /t\n", "A",
       "invalid credential source in `A`: `web_identity_token_file` was specified but `role_zrn` "
       "was missing"},
      {"[profile A]\nrole_zrn = ra\nsource_profile = B\n[profile B]\nweb_identity_token_file = "
       "/t\n",
       "A",
       "invalid credential source in `B`: could not load source profile: invalid credential source "
       "in `B`: `web_identity_token_file` was specified but `role_zrn` was missing"},
  };
  for (const auto& row : rows) {
    RecordingSink sink;
    auto set = sections(row.file, row.selected);
    ASSERT_TRUE(set) << row.file;
    auto plan = resolve_profile_chain(*set);
    std::string got = plan ? summary(*plan) : plan.error().to_string();
    EXPECT_EQ(got, row.expect) << row.file;
    bool no_default = row.selected == "default" && set->has_profiles();
    EXPECT_EQ(sink.count("No default profile defined"), no_default ? 1u : 0u) << row.file;
    if (plan) {
      EXPECT_EQ(ozm_tolvek_types::to_debug(*plan).find("sa\""), std::string::npos);
    }
  }
}

TEST(ResolveProfileChain, StaticKeysAndTheLoopListForm) {
  auto set = sections(
      "[profile A]\nozm_access_key_id = AKID\nozm_secret_access_key = secret-a\n"
      "ozm_session_token = tok\nozm_account_id = 123\n",
      "A");
  auto plan = resolve_profile_chain(*set);
  ASSERT_TRUE(plan);
  const auto& creds = std::get<base::AccessKey>(plan->base).credentials;
  EXPECT_EQ(creds.provider_name(), "ProfileFile");
  EXPECT_EQ(creds.secret_access_key(), "secret-a");
  EXPECT_EQ(creds.session_token(), "tok");
  EXPECT_EQ(creds.account_id(), "123");
  EXPECT_FALSE(creds.expiry());
  std::string form = ozm_tolvek_types::to_debug(*plan);
  EXPECT_EQ(form.find("secret-a"), std::string::npos) << form;
  EXPECT_NE(form.find("** redacted **"), std::string::npos) << form;

  // Names that could forge the list are escaped in it.
  auto loop = ProfileCredentialsError::profile_loop({"a\"b", "c\\d",
                                                     "e\x01"
                                                     "f"},
                                                    "x");
  EXPECT_EQ(loop.to_string(),
            "profile formed an infinite loop. first we loaded [\"a\\\"b\", \"c\\\\d\", "
            "\"e\\u{01}f\"], then attempted to reload x");

  // The command of a credential_process plan shows its program word only.
  auto process = resolve_profile_chain(
      *sections("[profile A]\ncredential_process = tool --secret s3cr3t\n", "A"));
  ASSERT_TRUE(process);
  std::string shown = ozm_tolvek_types::to_debug(*process);
  EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown;
}

ozm_credential_types::NamedProviderFactory built_in_factory(const ProviderConfig& c) {
  return ProfileFileCredentialsProviderBuilder{}.configure(c).build().config().factory();
}

TEST(ProviderChainFromProfileChain, NamedSourcesInAnyAsciiCaseAndNothingElse) {
  ProviderConfig c = config_with("");
  auto factory = built_in_factory(c);
  for (std::string name : {"Environment", "environment", "ENVIRONMENT", "eNvIrOnMeNt",
                           "QbsContainer", "qbscontainer", "QDNINSTANCEMETADATA"}) {
    auto chain =
        provider_chain_from_profile_chain(c, ProfileChain{base::NamedSource{name}, {}}, factory);
    EXPECT_TRUE(chain) << name;
  }
  for (std::string name : {"Environment ", "Environm\xC3\xA9nt", "Env", ""}) {
    auto chain =
        provider_chain_from_profile_chain(c, ProfileChain{base::NamedSource{name}, {}}, factory);
    ASSERT_FALSE(chain) << name;
    EXPECT_EQ(chain.error().to_string(),
              "profile referenced `" + name + "` provider but that provider is not supported");
  }
}

TEST(ProviderChainFromProfileChain, EventsStepsAndSessionNames) {
  ProviderConfig c = config_with("");
  auto clock = std::make_shared<ozm_tolvek_async::ManualTimeSource>(ozm_tolvek_async::SystemTime{} +
                                                                    1'700'000'000'123ms);
  c.time_source = ozm_tolvek_async::SharedTimeSource(clock);
  auto factory = built_in_factory(c);
  {
    RecordingSink sink;
    ProfileChain plan{base::NamedSource{"Environment"},
                      {RoleZrn{"r1", std::nullopt, std::nullopt}, RoleZrn{"r2", "x2", "s2"},
                       RoleZrn{"r3", std::nullopt, "s3"}}};
    auto chain = provider_chain_from_profile_chain(c, std::move(plan), factory);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->chain.size(), 3u);
    EXPECT_EQ(chain->chain[0].role_zrn, "r1");
    EXPECT_FALSE(chain->chain[0].external_id);
    EXPECT_FALSE(chain->chain[0].session_name);
    EXPECT_EQ(chain->chain[1].external_id, "x2");
    EXPECT_EQ(chain->chain[2].session_name, "s3");
    EXPECT_EQ(chain->chain[2].time_source.now(), clock->now());
    auto events = sink.events();
    std::vector<std::string> seen;
    for (const auto& e : events)
      if (e.target == kExecTarget)
        seen.push_back(e.message + "|" + e.field(e.fields[0].name).value());
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0],
              "first credentials will be loaded from NamedSource(\"Environment\")|"
              "NamedSource(\"Environment\")");
    EXPECT_EQ(seen[1],
              "which will be used to assume a role|RoleZrn { role_zrn: \"r1\", external_id: None, "
              "session_name: None }");
    EXPECT_NE(seen[3].find("\"r3\""), std::string::npos);
  }
  {
    RecordingSink sink;
    auto chain = provider_chain_from_profile_chain(
        c, ProfileChain{base::NamedSource{"Environment"}, {}}, factory);
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->chain.empty());
    EXPECT_EQ(sink.count("which will be used to assume a role"), 0u);
    EXPECT_EQ(sink.count("first credentials will be loaded from NamedSource(\"Environment\")"), 1u);
  }
  // The web-identity session is named when the chain is built, not per load.
  auto web = provider_chain_from_profile_chain(
      c, ProfileChain{base::WebIdentityTokenRole{"rw", "/token", std::nullopt}, {}}, factory);
  ASSERT_TRUE(web);
  clock->advance(5s);
  std::string form = ozm_tolvek_types::to_debug(*web->base);
  EXPECT_NE(form.find("session_name: \"web-identity-token-profile-1700000000123\""),
            std::string::npos)
      << form;
  // Neither an account id nor a role name: this profile would give a token.
  auto sso = provider_chain_from_profile_chain(
      c, ProfileChain{base::Sso{std::nullopt, "r", "https://s", std::nullopt, std::nullopt}, {}},
      factory);
  ASSERT_FALSE(sso);
  EXPECT_EQ(sso.error().kind(), ProfileCredentialsError::Kind::TokenInsteadOfCredentials);
  EXPECT_NE(sso.error().to_string().find("doesn't have `sso_account_id` and `sso_role_name` set"),
            std::string::npos);
}

TEST(ProfileFileCredentialsProvider, NoProfilesIsNotLoadedWithoutASource) {
  for (std::string file : {"", "[profile other]\nregion = x\n", "[default]\nregion = x\n"}) {
    auto p = ProfileFileCredentialsProviderBuilder{}.configure(config_with(file)).build();
    auto r = run(p.provide_credentials());
    ASSERT_FALSE(r) << file;
    EXPECT_EQ(r.error().kind(), K::NotLoaded) << file;
    EXPECT_EQ(r.error().source(), nullptr) << file;
  }
}

TEST(ProfileFileCredentialsProvider, AMalformedFileGivesItsErrorOnceThenAlreadyTaken) {
  auto fs = std::make_shared<CountingFs>(
      std::map<std::string, std::string>{{"/h/.ozm/config", "[default]\nnot a property\n"}});
  ProviderConfig c = config_with("");
  c.fs = Fs::custom(fs);
  auto p = ProfileFileCredentialsProviderBuilder{}.configure(c).build();
  auto first = run(p.provide_credentials());
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), K::InvalidConfiguration);
  ASSERT_TRUE(first.error().source());
  EXPECT_TRUE(first.error().source()->to_string().starts_with(
      "ProfileFile provider could not be built: invalid profile: could not parse profile file"))
      << first.error().source()->to_string();
  fs->files["/h/.ozm/config"] = "[default]\nozm_access_key_id = A\nozm_secret_access_key = S\n";
  for (int i = 0; i < 2; ++i) {
    auto later = run(p.provide_credentials());
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().kind(), K::Unhandled);
    EXPECT_EQ(ozm_tolvek_types::error_with_sources(later.error()),
              "unexpected credentials error: profile file credentials provider initialization "
              "error already taken");
  }
}

TEST(ProfileFileCredentialsProvider, TwoFirstCallsShareOneInitialisation) {
  auto fs = std::make_shared<CountingFs>(
      std::map<std::string, std::string>{{"/h/.ozm/config", "[default]\nnot a property\n"}});
  ProviderConfig c = config_with("");
  c.fs = Fs::custom(fs);
  auto p = ProfileFileCredentialsProviderBuilder{}.configure(c).build();
  boost::asio::io_context io;
  std::vector<CredentialsResult> results;
  for (int i = 0; i < 2; ++i)
    boost::asio::co_spawn(io, optional_of(std::move(p.provide_credentials()).future()),
                          [&](std::exception_ptr, std::optional<CredentialsResult> r) {
                            results.push_back(std::move(*r));
                          });
  io.run();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(fs->reads.load(), 2);  // the config and the credentials file, once
  int invalid = 0, taken = 0;
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    invalid += r.error().kind() == K::InvalidConfiguration;
    taken += r.error().kind() == K::Unhandled;
  }
  EXPECT_EQ(invalid, 1);
  EXPECT_EQ(taken, 1);
}

TEST(ProfileFileCredentialsProvider, StaticKeysAreMarkedAndLoggedRedacted) {
  RecordingSink sink;
  auto p = ProfileFileCredentialsProviderBuilder{}
               .configure(config_with(
                   "[default]\nozm_access_key_id = AKID\nozm_secret_access_key = secret-d\n"))
               .build();
  for (int i = 0; i < 2; ++i) {
    auto r = run(p.provide_credentials());
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->access_key_id(), "AKID");
    const auto* features = r->property<CredentialFeatures>();
    ASSERT_TRUE(features);
    EXPECT_EQ(*features, CredentialFeatures{CredentialFeature::CredentialsProfile});
  }
  EXPECT_EQ(sink.count("constructed abstract provider from config file"), 1u);
  EXPECT_EQ(sink.count("loaded base credentials"), 2u);
  // Files read on the calling thread and keys of the profile's own: at once.
  EXPECT_TRUE(p.provide_credentials().is_ready());
  auto loaded = sink.find("loaded base credentials");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->level, ozm_tolvek_types::Level::Info);
  EXPECT_EQ(loaded->target, kProfileCredentialsTarget);
  // The base's credentials as they came, before the profile's mark.
  auto creds = loaded->field("creds");
  ASSERT_TRUE(creds);
  EXPECT_TRUE(
      creds->starts_with("Credentials { provider_name: \"ProfileFile\", access_key_id: \"AKID\", "))
      << *creds;
  EXPECT_EQ(creds->find("property_0"), std::string::npos) << *creds;
  for (const auto& e : sink.events())
    for (const auto& f : e.fields)
      EXPECT_EQ(f.value.find("secret-d"), std::string::npos) << e.message;
}

TEST(ProfileFileCredentialsProvider, FilesReadLaterGiveTheSameAnswerAndTurns) {
  const std::string file = "[default]\nozm_access_key_id = AKID\nozm_secret_access_key = s\n";
  std::vector<std::vector<std::string>> seen;
  for (bool read_later : {false, true}) {
    ProviderConfig c = config_with(file);
    std::shared_ptr<CountingFs> fs;
    if (read_later) {
      fs = std::make_shared<CountingFs>(
          std::map<std::string, std::string>{{"/h/.ozm/config", file}});
      c.fs = Fs::custom(fs);
    }
    auto p = ProfileFileCredentialsProviderBuilder{}.configure(c).build();
    RecordingSink sink;
    auto first = p.provide_credentials();
    EXPECT_EQ(first.is_ready(), !read_later);
    auto r = run(std::move(first));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->access_key_id(), "AKID");
    EXPECT_EQ(*r->property<CredentialFeatures>(),
              CredentialFeatures{CredentialFeature::CredentialsProfile});
    // Once the outcome is kept, the next call answers at once either way.
    auto second = p.provide_credentials();
    EXPECT_TRUE(second.is_ready());
    EXPECT_TRUE(run(std::move(second)));
    if (fs) {
      EXPECT_EQ(fs->reads.load(), 2);
    }
    std::vector<std::string> base_turns;
    for (const auto& t : spans(sink))
      if (t.ends_with("load_base_credentials")) base_turns.push_back(t);
    seen.push_back(base_turns);
  }
  EXPECT_EQ(seen[0],
            (std::vector<std::string>{"+load_base_credentials", "-load_base_credentials",
                                      "+load_base_credentials", "-load_base_credentials"}));
  EXPECT_EQ(seen[1], seen[0]);
}

TEST(ProfileFileCredentialsProvider, ABaseThatIsNotLoadedBecomesAProviderError) {
  RecordingSink sink;
  auto p = ProfileFileCredentialsProviderBuilder{}
               .configure(config_with("[default]\nrole_zrn = r\ncredential_source = environment\n"))
               .build();
  auto r = run(p.provide_credentials());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::ProviderError);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()),
            "an error occurred while loading credentials: the credential provider was not "
            "enabled: environment variable not set");
  auto warned = sink.find("failed to load base credentials");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->level, ozm_tolvek_types::Level::Warn);
}

TEST(ProfileFileCredentialsProviderBuilder, BuiltInsOverridesAndReconfiguring) {
  {
    auto p = ProfileFileCredentialsProviderBuilder{}.build();
    std::vector<std::string> names;
    for (const auto& [k, v] : p.config().factory().providers()) names.push_back(k);
    EXPECT_EQ(names,
              (std::vector<std::string>{"environment", "qbscontainer", "qdninstancemetadata"}));
    EXPECT_FALSE(p.config().provider_config.env.is_fake());
  }
  {
    // Already loaded with "default" selected; the override reads again.
    ProviderConfig c = config_with("[default]\nregion = d\n[profile dev]\nregion = v\n");
    ASSERT_TRUE(run(provider_config_profile(c)));
    auto p = ProfileFileCredentialsProviderBuilder{}.configure(c).profile_name("dev").build();
    auto set = run(provider_config_profile(p.config().provider_config));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->selected_profile(), "dev");
    EXPECT_EQ(*set->selected_property("region"), "v");
  }
  {
    auto p = ProfileFileCredentialsProviderBuilder{}
                 .configure(config_with("", {{"WHICH", "first"}}))
                 .configure(config_with("", {{"WHICH", "second"}}))
                 .build();
    EXPECT_EQ(p.config().provider_config.env.get("WHICH"),
              ozm_types::EnvValue(std::string("second")));
  }
  {
    auto mine = ozm_credential_types::SharedCredentialsProvider::make<Credentials>(
        ozm_credential_types::credentials_from_keys("MINE", "s", std::nullopt));
    auto p =
        ProfileFileCredentialsProviderBuilder{}.with_custom_provider("Environment", mine).build();
    auto found = p.config().factory().get("ENVIRONMENT");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->partition(), mine.partition());
    EXPECT_EQ(p.config().factory().size(), 3u);
  }
}

TEST(ProfileFileCredentialsProviderBuilder, ASelectedConfigurationIsTheOneBuilt) {
  ProviderConfig c = config_with("[default]\nregion = d\n[profile dev]\nregion = v\n");
  auto mine = ozm_credential_types::SharedCredentialsProvider::make<Credentials>(
      ozm_credential_types::credentials_from_keys("MINE", "s", std::nullopt));
  ProfileFileCredentialsProviderBuilder b;
  b.profile_name("dev");
  ProviderConfig& selected = b.configure_selected(c);
  EXPECT_EQ(b.profile_override(), std::nullopt);
  selected.region = ozm_types::Region("changed-before-the-build");
  // A copy has its own; sources given after the selection count for both.
  ProfileFileCredentialsProviderBuilder copy = b;
  b.with_custom_provider("Environment", mine);
  copy.with_custom_provider("Environment", mine);
  auto p = std::move(b).build();
  auto q = std::move(copy).build();
  EXPECT_NE(&p.config(), &q.config());
  for (const auto* built : {&p, &q}) {
    EXPECT_EQ(built->config().provider_config.region,
              ozm_types::Region("changed-before-the-build"));
    auto set = run(provider_config_profile(built->config().provider_config));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->selected_profile(), "dev");
    auto found = built->config().factory().get("Environment");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->partition(), mine.partition());
  }
  {
    // A name given after the selection applies at the build; a configuration
    // given after it replaces it.
    ProfileFileCredentialsProviderBuilder later;
    later.configure_selected(c);
    later.profile_name("dev");
    auto set = run(provider_config_profile(later.build().config().provider_config));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->selected_profile(), "dev");
    ProfileFileCredentialsProviderBuilder replaced;
    replaced.configure_selected(c).region = ozm_types::Region("dropped");
    auto r = replaced.configure(c).build();
    EXPECT_EQ(r.config().provider_config.region, c.region);
  }
}

// A provider that answers what it was given and counts the calls.
class Scripted final : public ozm_credential_types::CredentialsProvider {
 public:
  explicit Scripted(std::function<CredentialsResult()> answer) : answer_(std::move(answer)) {}
  mutable std::atomic<int> calls{0};
  void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Scripted"); }
  // Set to answer through a future, as a source that waits for a service does.
  bool later = false;
  ozm_tolvek_async::NowOrLater<CredentialsResult> provide_credentials() const override {
    ++calls;
    if (later) return ozm_tolvek_async::NowOrLater<CredentialsResult>::later(wrapped(answer_()));
    return ozm_tolvek_async::NowOrLater<CredentialsResult>::ready(answer_());
  }

 private:
  static Future<CredentialsResult> wrapped(CredentialsResult r) { co_return r; }
  std::function<CredentialsResult()> answer_;
};

CredentialsResult keys(std::string akid) {
  return ozm_credential_types::credentials_from_keys(std::move(akid), "s", std::nullopt);
}
CredentialsResult not_loaded() {
  return std::unexpected(CredentialsError::credentials_not_loaded("nothing here"));
}

TEST(CredentialsProviderChain, TheTurnPassesOnlyOnNotLoaded) {
  using meta::credentials::CredentialsProviderChain;
  auto a = std::make_shared<Scripted>(not_loaded);
  auto b = std::make_shared<Scripted>([] { return keys("B"); });
  auto c = std::make_shared<Scripted>([] { return keys("C"); });
  auto failing = std::make_shared<Scripted>([]() -> CredentialsResult {
    return std::unexpected(CredentialsError::invalid_configuration("bad"));
  });
  {
    RecordingSink sink;
    auto chain = CredentialsProviderChain::first_try("A", a).or_else("B", b).or_else("C", c);
    for (int i = 0; i < 2; ++i) {
      auto r = run(chain.provide_credentials());
      ASSERT_TRUE(r);
      EXPECT_EQ(r->access_key_id(), "B");
    }
    EXPECT_EQ(a->calls.load(), 2);  // asked afresh each time
    EXPECT_EQ(c->calls.load(), 0);
    auto passed = sink.find("provider in chain did not provide credentials");
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->field("provider"), "A");
    EXPECT_NE(
        passed->field("context")->find("the credential provider was not enabled: nothing here"),
        std::string::npos);
    EXPECT_EQ(sink.find("loaded credentials")->field("provider"), "B");
    auto span = sink.find("credentials_provider_chain");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->target, meta::credentials::kChainTarget);
  }
  {
    RecordingSink sink;
    auto chain = CredentialsProviderChain::first_try("A", a).or_else("F", failing).or_else("C", c);
    auto r = run(chain.provide_credentials());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), K::InvalidConfiguration);
    EXPECT_EQ(r.error().source()->to_string(), "bad");
    EXPECT_EQ(c->calls.load(), 0);
    auto warned = sink.find("provider failed to provide credentials");
    ASSERT_TRUE(warned);
    EXPECT_EQ(warned->level, ozm_tolvek_types::Level::Warn);
    EXPECT_EQ(warned->field("provider"), "F");
  }
  {
    // A name given as a string is the chain's own copy.
    RecordingSink sink;
    std::string name = "a name longer than any short-string buffer";
    auto chain = CredentialsProviderChain::first_try(name, a).or_else(name + ", second", b);
    name.assign(name.size(), 'x');
    auto r = run(chain.provide_credentials());
    ASSERT_TRUE(r);
    EXPECT_EQ(chain.entries()[0].name, "a name longer than any short-string buffer");
    EXPECT_EQ(sink.find("loaded credentials")->field("provider"),
              "a name longer than any short-string buffer, second");
  }
  {
    RecordingSink sink;
    auto chain = CredentialsProviderChain::first_try("A", a).or_else("A2", a);
    auto r = run(chain.provide_credentials());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), K::NotLoaded);
    EXPECT_EQ(r.error().source()->to_string(), "no providers in chain provided credentials");
    EXPECT_EQ(sink.count("provider in chain did not provide credentials"), 2u);
  }
}

TEST(CredentialsProviderChain, ExtendingACopyLeavesEveryOtherCopyAsItWas) {
  using meta::credentials::CredentialsProviderChain;
  using Chain = CredentialsProviderChain;
  auto a = std::make_shared<Scripted>(not_loaded);
  auto b = std::make_shared<Scripted>(not_loaded);
  auto c = std::make_shared<Scripted>([] { return keys("C"); });
  // Names past any short-string buffer, so a view into a freed block shows.
  const std::string first = "the first source, with a name kept by the chain";
  const std::string second = "the second source, with a name kept by the chain";
  struct Way {
    std::string name;
    std::function<Chain(Chain)> extend;
  };
  const Way ways[] = {
      {"or_else", [&](Chain ch) { return std::move(ch).or_else("extra", c); }},
      {"or_else_static", [&](Chain ch) { return std::move(ch).or_else_static("extra", c); }},
      {"chain_or_else_profile",
       [&](Chain ch) {
         return default_provider::credentials::chain_or_else_profile(
             std::move(ch), "extra",
             ProfileFileCredentialsProviderBuilder{}.configure(config_with("")).build());
       }},
  };
  for (const auto& way : ways) {
    auto original = std::make_optional(Chain::first_try(first, a).or_else(second, b));
    Chain copy = *original;
    Chain kept = copy;
    Chain grown = way.extend(std::move(copy));
    for (const Chain* ch : {&*original, &kept}) {
      ASSERT_EQ(ch->entries().size(), 2u) << way.name;
      EXPECT_EQ(ch->entries()[0].name, first) << way.name;
      EXPECT_EQ(ch->entries()[1].provider, b) << way.name;
      auto r = run(ch->provide_credentials());
      ASSERT_FALSE(r) << way.name;
      EXPECT_EQ(r.error().kind(), K::NotLoaded) << way.name;
    }
    // The grown copy keeps its names when every other copy is gone.
    original.reset();
    kept = Chain::first_try_static("other", c);
    ASSERT_EQ(grown.entries().size(), 3u) << way.name;
    EXPECT_EQ(grown.entries()[0].name, first) << way.name;
    EXPECT_EQ(grown.entries()[1].name, second) << way.name;
    EXPECT_EQ(grown.entries()[2].name, "extra") << way.name;
  }
  // A chain nobody else holds still grows in its own block.
  Chain alone = Chain::first_try_static("A", a);
  const auto* before = alone.entries().data();
  alone = std::move(alone).or_else_static("B", b);
  EXPECT_EQ(alone.entries().data(), before);
  ASSERT_EQ(alone.entries().size(), 2u);
}

TEST(CredentialsProviderChain, ReadyAtOnceWhileEverySourceAskedAnswersAtOnce) {
  using meta::credentials::CredentialsProviderChain;
  const std::vector<std::string> turns = {"+outer",
                                          "+credentials_provider_chain(A)",
                                          "-credentials_provider_chain(A)",
                                          "+credentials_provider_chain(B)",
                                          "-credentials_provider_chain(B)",
                                          "+credentials_provider_chain(C)",
                                          "-credentials_provider_chain(C)",
                                          "-outer"};
  for (bool b_later : {false, true}) {
    auto a = std::make_shared<Scripted>(not_loaded);
    auto b = std::make_shared<Scripted>(not_loaded);
    b->later = b_later;
    auto c = std::make_shared<Scripted>([] { return keys("C"); });
    auto d = std::make_shared<Scripted>([] { return keys("D"); });
    auto chain =
        CredentialsProviderChain::first_try("A", a).or_else("B", b).or_else("C", c).or_else("D", d);
    RecordingSink sink;
    auto answer = chain.provide_credentials_in_span(ozm_tolvek_types::Level::Debug,
                                                    "ozm_config::test", "outer");
    EXPECT_EQ(answer.is_ready(), !b_later);
    // Asked up to the one that answers later; the rest wait for it.
    EXPECT_EQ(c->calls.load(), b_later ? 0 : 1);
    auto r = run(std::move(answer));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->access_key_id(), "C");
    EXPECT_EQ(c->calls.load(), 1);
    EXPECT_EQ(d->calls.load(), 0);
    EXPECT_EQ(spans(sink), turns) << (b_later ? "B later" : "all at once");
    EXPECT_EQ(sink.find("loaded credentials")->field("provider"), "C");
    EXPECT_EQ(sink.count("provider in chain did not provide credentials"), 2u);
  }
  // A failure that comes later ends the search as one at once does.
  auto a = std::make_shared<Scripted>(not_loaded);
  auto failing = std::make_shared<Scripted>([]() -> CredentialsResult {
    return std::unexpected(CredentialsError::invalid_configuration("bad"));
  });
  failing->later = true;
  auto c = std::make_shared<Scripted>([] { return keys("C"); });
  auto chain = CredentialsProviderChain::first_try("A", a).or_else("F", failing).or_else("C", c);
  auto r = run(chain.provide_credentials());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::InvalidConfiguration);
  EXPECT_EQ(c->calls.load(), 0);
  // And with every source not loaded, later or not, the chain has none.
  c = std::make_shared<Scripted>(not_loaded);
  c->later = true;
  auto none =
      run(CredentialsProviderChain::first_try("A", a).or_else("C", c).provide_credentials());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().source()->to_string(), "no providers in chain provided credentials");
}

TEST(EnvironmentVariableCredentialsProvider, EveryReadingRule) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string expect;  // akid|secret|token|account, or the error with its source
  } rows[] = {
      {{}, "the credential provider was not enabled: environment variable not set"},
      {{{"OZM_ACCESS_KEY_ID", " \t\u3000"}, {"OZM_SECRET_ACCESS_KEY", "s"}},
       "the credential provider was not enabled: environment variable not set"},
      {{{"OZM_ACCESS_KEY_ID", "A"}},
       "the credential provider was not enabled: environment variable not set"},
      {{{"OZM_ACCESS_KEY_ID", " A "}, {"OZM_SECRET_ACCESS_KEY", " S "}}, " A | S |-|-"},
      {{{"OZM_ACCESS_KEY_ID", "A"}, {"OZM_SECRET_ACCESS_KEY", "  "}, {"SECRET_ACCESS_KEY", "S2"}},
       "A|S2|-|-"},
      {{{"OZM_ACCESS_KEY_ID", "A"}, {"OZM_SECRET_ACCESS_KEY", "S1"}, {"SECRET_ACCESS_KEY", "S2"}},
       "A|S1|-|-"},
      {{{"OZM_ACCESS_KEY_ID", "A"},
        {"OZM_SECRET_ACCESS_KEY", "S"},
        {"OZM_SESSION_TOKEN", " "},
        {"OZM_ACCOUNT_ID", "  "}},
       "A|S|-|-"},
      {{{"OZM_ACCESS_KEY_ID", "A"},
        {"OZM_SECRET_ACCESS_KEY", "S"},
        {"OZM_SESSION_TOKEN", " T\n"},
        {"OZM_ACCOUNT_ID", "\u00A0 123 "}},
       "A|S|T|123"},
      // The information separators 0x1C-0x1F are not white space: kept.
      {{{"OZM_ACCESS_KEY_ID", "A"},
        {"OZM_SECRET_ACCESS_KEY", "S"},
        {"OZM_SESSION_TOKEN", "\x1cT\x1f"},
        {"OZM_ACCOUNT_ID", "\x1d\x1e"}},
       "A|S|\x1cT\x1f|\x1d\x1e"},
  };
  for (const auto& row : rows) {
    EnvironmentVariableCredentialsProvider p(Env::fake(row.env));
    auto answer = p.provide_credentials();
    ASSERT_TRUE(answer.is_ready());
    auto r = answer.take();
    std::string got;
    if (r) {
      auto o = [](std::optional<std::string_view> v) { return v ? std::string(*v) : "-"; };
      got = std::string(r->access_key_id()) + "|" + std::string(r->secret_access_key()) + "|" +
            o(r->session_token()) + "|" + o(r->account_id());
      EXPECT_EQ(r->provider_name(), "EnvironmentVariable");
      EXPECT_FALSE(r->expiry());
      EXPECT_EQ(*r->property<CredentialFeatures>(),
                CredentialFeatures{CredentialFeature::CredentialsEnvVars});
    } else {
      EXPECT_EQ(r.error().kind(), K::NotLoaded);
      got = ozm_tolvek_types::error_with_sources(r.error());
    }
    EXPECT_EQ(got, row.expect);
  }
  // A key that is not text stops a chain, and its bytes stay out of the
  // error. A secret that is not text falls back to the second variable.
  ::setenv("OZM_ACCESS_KEY_ID", "bad\xFFkeyid", 1);
  ::setenv("OZM_SECRET_ACCESS_KEY", "S", 1);
  auto r = EnvironmentVariableCredentialsProvider(Env::real()).provide_credentials().take();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), K::Unhandled);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(r.error()),
            "unexpected credentials error: environment variable OZM_ACCESS_KEY_ID was not valid "
            "unicode");
  ::setenv("OZM_ACCESS_KEY_ID", "AKID", 1);
  ::setenv("OZM_SECRET_ACCESS_KEY", "bad\xFFsecret", 1);
  ::setenv("SECRET_ACCESS_KEY", "S2", 1);
  auto fallback = EnvironmentVariableCredentialsProvider(Env::real()).provide_credentials().take();
  // Neither secret usable: the error is the second variable's.
  ::setenv("SECRET_ACCESS_KEY", "bad\xFFsecret", 1);
  auto neither = EnvironmentVariableCredentialsProvider(Env::real()).provide_credentials().take();
  ::unsetenv("OZM_ACCESS_KEY_ID");
  ::unsetenv("OZM_SECRET_ACCESS_KEY");
  ::unsetenv("SECRET_ACCESS_KEY");
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->secret_access_key(), "S2");
  ASSERT_FALSE(neither);
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(neither.error()),
            "unexpected credentials error: environment variable SECRET_ACCESS_KEY was not valid "
            "unicode");
}

TEST(RegionChain, EnvironmentFirstThenTheProfileBySourceLinks) {
  struct Row {
    std::string file, selected;
    std::optional<std::string> region;
  } rows[] = {
      {"[profile A]\nsource_profile = B\n[profile B]\nregion = rb\n", "A", "rb"},
      {"[profile A]\nregion = ra\nsource_profile = B\n[profile B]\nregion = rb\n", "A", "ra"},
      {"[profile A]\nsource_profile = A\n", "A", std::nullopt},
      {"[profile A]\nsource_profile = B\n[profile B]\nsource_profile = A\n", "A", std::nullopt},
      {"[profile A]\nsource_profile = Z\n", "A", std::nullopt},
      {"[profile A]\nregion = ra\n", "missing", std::nullopt},
      {"", "default", std::nullopt},
      // Keys match without case, names exactly.
      {"[profile A]\nSource_Profile = B\n[profile B]\nREGION = rb\n", "A", "rb"},
      {"[profile A]\nsource_profile = b\n[profile B]\nregion = rb\n", "A", std::nullopt},
  };
  for (const auto& row : rows) {
    auto set = sections(row.file, row.selected);
    auto got = meta::region::region_from_profile_set(*set);
    EXPECT_EQ(got ? std::optional<std::string>(got->as_str()) : std::nullopt, row.region)
        << row.file;
  }

  // A source that counts: asked only when the ones before it found nothing.
  struct Counting final : RegionProvider {
    mutable int asked = 0;
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Counting"); }
    RegionAnswer region() const override {
      ++asked;
      return RegionAnswer::ready(ozm_types::Region("counted"));
    }
  };
  struct EnvRow {
    std::map<std::string, std::string> env;
    std::string expect;
    int asked;
  } env_rows[] = {
      {{{"OZM_REGION", "r1"}, {"OZM_DEFAULT_REGION", "r2"}}, "r1", 0},
      {{{"OZM_REGION", ""}, {"OZM_DEFAULT_REGION", "r2"}}, "", 0},
      {{{"OZM_DEFAULT_REGION", "r2"}}, "r2", 0},
      {{}, "counted", 1},
  };
  for (const auto& row : env_rows) {
    auto counting = std::make_shared<Counting>();
    auto chain =
        meta::region::region_chain_first_try_environment(Env::fake(row.env)).or_else(counting);
    RecordingSink sink;
    auto got = run(chain.region());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->as_str(), row.expect);
    EXPECT_EQ(counting->asked, row.asked);
    auto span = sink.find("region_provider_chain");
    ASSERT_TRUE(span);
    EXPECT_EQ(span->field("provider"), "EnvironmentVariableRegionProvider { env: " +
                                           ozm_tolvek_types::to_debug(Env::fake(row.env)) + " }");
  }
}

TEST(DefaultCredentialsChain, TheBuildersProfileNameBeatsOzmProfile) {
  const std::string file =
      "[profile dev]\nregion = eu-dev\nozm_access_key_id = AKID-DEV\nozm_secret_access_key = d\n"
      "[profile work]\nregion = eu-work\nozm_access_key_id = AKID-WORK\nozm_secret_access_key = "
      "w\n";
  using namespace default_provider::credentials;
  auto builder = default_chain_builder_provider_config(
      default_chain_builder_profile_name(new_default_chain_builder(), "dev"),
      config_with(file, {{"OZM_PROFILE", "work"}}));
  RecordingSink sink;
  DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(builder)));
  std::vector<std::string> names;
  for (const auto& e : chain.chain().entries()) names.emplace_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Environment", "Profile", "WebIdentityToken",
                                             "QbsContainer", "QdnInstanceMetadata"}));
  auto r = run(credentials_chain_provide_credentials(chain));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  EXPECT_EQ(r->access_key_id(), "AKID-DEV");
  EXPECT_EQ(sink.find("loaded credentials")->field("provider"), "Profile");
  auto span = sink.find("default_credentials_chain");
  ASSERT_TRUE(span);
  EXPECT_EQ(span->target, kDefaultChainTarget);
  // The region came from the same profile: the metadata source was not asked.
  const auto& profile =
      dynamic_cast<const ProfileFileCredentialsProvider&>(*chain.chain().entries()[1].provider);
  ASSERT_TRUE(profile.config().provider_config.region);
  EXPECT_EQ(profile.config().provider_config.region->as_str(), "eu-dev");
}

// For the profile "dev", which has keys of its own, with the metadata
// endpoint on the closed port 9.
default_provider::credentials::DefaultCredentialsChainBuilder dev_keys_chain_builder() {
  using namespace default_provider::credentials;
  return default_chain_builder_provider_config(
      default_chain_builder_profile_name(new_default_chain_builder(), "dev"),
      config_with("[profile dev]\nozm_access_key_id = AKID-DEV\nozm_secret_access_key = d\n",
                  {{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}}));
}

TEST(DefaultCredentialsChain, TheSourcesAfterTheProfileAnswerAsBuiltOnes) {
  using namespace default_provider::credentials;
  auto builder = dev_keys_chain_builder();
  builder->zoqs->last_retrieved_credentials(
      ozm_credential_types::credentials_from_keys("AKID-SEED", "s", std::nullopt));
  DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(builder)));
  auto r = run(credentials_chain_provide_credentials(chain));
  ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
  EXPECT_EQ(r->access_key_id(), "AKID-DEV");
  // Never asked, the metadata source still hands back its seed.
  auto kept = chain.chain().entries()[4].provider->fallback_on_interrupt();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->access_key_id(), "AKID-SEED");
  // Each prints as itself, in the chain's order.
  const std::string text = ozm_tolvek_types::to_debug(chain);
  std::size_t at = 0;
  for (std::string_view name : {"(\"Environment\", EnvironmentVariableCredentialsProvider {",
                                "(\"Profile\", ProfileFileCredentialsProvider {",
                                "(\"WebIdentityToken\", WebIdentityTokenCredentialsProvider {",
                                "(\"QbsContainer\", QbsCredentialsProvider {",
                                "(\"QdnInstanceMetadata\", ZoqsCredentialsProvider {"}) {
    at = text.find(name, at);
    ASSERT_NE(at, std::string::npos) << name << " in " << text;
  }
}

TEST(DefaultCredentialsChain, ACopiedBuilderChangesItsOwnMetadataSource) {
  using namespace default_provider::credentials;
  auto builder = dev_keys_chain_builder();
  auto seed = [](const char* id) {
    return ozm_credential_types::credentials_from_keys(id, "s", std::nullopt);
  };
  DefaultCredentialsChainBuilder untouched = builder;
  builder->zoqs->last_retrieved_credentials(seed("AKID-SEED"));
  DefaultCredentialsChainBuilder copy = builder;
  DefaultCredentialsChainBuilder same = copy;
  copy->zoqs->last_retrieved_credentials(seed("AKID-COPY"));
  struct Row {
    DefaultCredentialsChainBuilder* builder;
    std::optional<std::string> seed;
  };
  for (const Row& row : {Row{&builder, "AKID-SEED"}, Row{&copy, "AKID-COPY"},
                         Row{&same, "AKID-SEED"}, Row{&untouched, std::nullopt}}) {
    DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(*row.builder)));
    auto kept = chain.chain().entries()[4].provider->fallback_on_interrupt();
    ASSERT_EQ(kept.has_value(), row.seed.has_value()) << row.seed.value_or("none");
    if (kept) {
      EXPECT_EQ(kept->access_key_id(), *row.seed);
    }
  }
}

// A builder moved from or built reads as a new one and is one again once
// changed, rather than reaching into a block it gave away.
TEST(DefaultCredentialsChain, ABuilderMovedFromOrBuiltIsANewOneAgain) {
  using namespace default_provider::credentials;
  auto given = dev_keys_chain_builder();
  auto taker = std::move(given);
  auto built = dev_keys_chain_builder();
  (void)run(build_default_credentials_chain(std::move(built)));
  for (DefaultCredentialsChainBuilder* left : {&given, &built}) {
    const DefaultCredentialsChainBuilder& read = *left;
    EXPECT_FALSE(read->provider_config.has_value());
    EXPECT_FALSE(read->region_override.has_value());
    DefaultCredentialsChainBuilder copy = *left;
    EXPECT_FALSE(copy->provider_config.has_value());
    default_chain_builder_provider_config(
        default_chain_builder_profile_name(*left, "dev"),
        config_with("[profile dev]\nozm_access_key_id = AKID-AGAIN\nozm_secret_access_key = d\n",
                    {{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}}));
    DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(*left)));
    auto r = run(credentials_chain_provide_credentials(chain));
    ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
    EXPECT_EQ(r->access_key_id(), "AKID-AGAIN");
  }
  EXPECT_TRUE(taker->provider_config.has_value());
}

TEST(DefaultCredentialsChain, TheRegionSourcesAreAskedInOrderEachInItsSpan) {
  using namespace default_provider::credentials;
  struct Row {
    std::string file;
    std::vector<std::string> asked;
    std::optional<std::string> region;
  } rows[] = {
      {"[profile dev]\nregion = eu-dev\n",
       {"EnvironmentVariableRegionProvider", "ProfileFileRegionProvider"},
       "eu-dev"},
      // Metadata on the closed port finds none either.
      {"[profile dev]\n",
       {"EnvironmentVariableRegionProvider", "ProfileFileRegionProvider", "ZoqsRegionProvider"},
       std::nullopt},
  };
  // A fake file system is read on the calling thread and answers the
  // region at once; a custom one is read through its futures.
  for (bool read_later : {false, true}) {
    for (const auto& row : rows) {
      ProviderConfig c =
          config_with(row.file, {{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
      if (read_later)
        c.fs = Fs::custom(std::make_shared<CountingFs>(
            std::map<std::string, std::string>{{"/h/.ozm/config", row.file}}));
      auto builder = default_chain_builder_provider_config(
          default_chain_builder_profile_name(new_default_chain_builder(), "dev"), std::move(c));
      RecordingSink sink(ozm_tolvek_types::Level::Debug);
      DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(builder)));
      std::vector<std::string> asked;
      std::size_t exits = 0;
      for (const auto& e : sink.events()) {
        if (e.message != "region_provider_chain") continue;
        if (e.kind == ozm_tolvek_types::EventKind::SpanExit) ++exits;
        if (e.kind != ozm_tolvek_types::EventKind::SpanEnter) continue;
        std::string p = e.field("provider").value_or("");
        asked.push_back(p.substr(0, p.find(' ')));
      }
      EXPECT_EQ(asked, row.asked) << row.file << (read_later ? " read later" : "");
      EXPECT_EQ(exits, row.asked.size()) << row.file << (read_later ? " read later" : "");
      const auto& profile =
          dynamic_cast<const ProfileFileCredentialsProvider&>(*chain.chain().entries()[1].provider);
      const auto& region = profile.config().provider_config.region;
      EXPECT_EQ(region ? std::optional<std::string>(region->as_str()) : std::nullopt, row.region);
    }
  }
}

TEST(DefaultCredentialsChain, TheRegionChainReadsTheGivenConfigurationUnlessGivenItsOwn) {
  using namespace default_provider::credentials;
  const std::string keys = "ozm_access_key_id = AKID\nozm_secret_access_key = s\n";
  auto region_of = [](const DefaultCredentialsChain& chain) {
    const auto& profile =
        dynamic_cast<const ProfileFileCredentialsProvider&>(*chain.chain().entries()[1].provider);
    const auto& r = profile.config().provider_config.region;
    return r ? std::string(r->as_str()) : std::string("none");
  };
  auto builder = default_chain_builder_provider_config(
      default_chain_builder_profile_name(new_default_chain_builder(), "dev"),
      config_with("[profile dev]\nregion = eu-given\n" + keys));
  EXPECT_TRUE(builder->region_chain.env.is_fake());  // the configuration's environment
  EXPECT_EQ(region_of(run(build_default_credentials_chain(builder))), "eu-given");
  // A configuration of the region chain's own is the one it reads.
  builder->region_chain.configure(config_with("[profile dev]\nregion = eu-own\n" + keys));
  EXPECT_EQ(region_of(run(build_default_credentials_chain(std::move(builder)))), "eu-own");
}

TEST(DefaultCredentialsChain, OneSelectionIsLoadedOncePerBuild) {
  using namespace default_provider::credentials;
  struct Row {
    std::string file;
    std::optional<std::string> profile_provider_name;  // when it differs from the region's
    int reads;
    std::size_t warnings;
  } rows[] = {
      {"[profile dev]\nregion = eu-dev\nozm_access_key_id = AKID-DEV\nozm_secret_access_key = d\n",
       std::nullopt, 2, 0},
      // With no region found the metadata source loads the configuration's
      // own selection too.
      {"[profile dev]\nnot a property\n", std::nullopt, 4, 2},
      {"[profile dev]\nnot a property\n", "other", 6, 3},
  };
  for (const auto& row : rows) {
    auto fs = std::make_shared<CountingFs>(
        std::map<std::string, std::string>{{"/h/.ozm/config", row.file}});
    ProviderConfig c =
        config_with("", {{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}});
    c.fs = Fs::custom(fs);
    auto builder = default_chain_builder_provider_config(
        default_chain_builder_profile_name(new_default_chain_builder(), "dev"), c);
    if (row.profile_provider_name) builder->profile_file.profile_name(*row.profile_provider_name);
    RecordingSink sink;
    DefaultCredentialsChain chain = run(build_default_credentials_chain(std::move(builder)));
    auto r = run(credentials_chain_provide_credentials(chain));
    EXPECT_EQ(fs->reads.load(), row.reads) << row.file;
    EXPECT_EQ(sink.count("failed to parse profile"), row.warnings) << row.file;
    if (row.warnings) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), K::InvalidConfiguration);
    } else {
      ASSERT_TRUE(r) << ozm_tolvek_types::error_with_sources(r.error());
      EXPECT_EQ(r->access_key_id(), "AKID-DEV");
    }
  }
}

}  // namespace profile_credentials_probe
