// The instance-metadata credentials and region providers against a
// scripted service on 127.0.0.1, and the expiry extension on its own.
#include "ozm_config/zoqs/credentials.h"

#include <fmt/format.h>

#include <cstdio>

#include "../../tests/support/run_capture.h"
#include "metadata_fixture.h"
#include "ozm_config/zoqs/region.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

namespace zoqs_credentials_probe {

using namespace ozm_config;
using namespace ozm_config::zoqs;
using namespace metadata_fixture;
using nlohmann::json;
using ozm_credential_types::CredentialFeature;
using ozm_credential_types::CredentialFeatures;
using ozm_credential_types::CredentialsResult;
using ozm_tolvek_types::Level;
using ozm_tolvek_types::test_support::RecordingSink;
using SystemTime = std::chrono::system_clock::time_point;

// Ends in a slash on purpose: by itself it is the path of the role-name request, and with a role
// appended ("…/web-role") it is the path of that role's credentials. The scripts below key their
// answers on both forms.
const std::string kRoles = "/latest/meta-data/iam/security-credentials/";

// The arguments are pasted into the JSON unescaped, so neither may hold a quote or a backslash.
// The default expiry lies years after the test clock's start at 2023-11-14T22:13:20Z, so such
// credentials come back without an extension; a test of staleness passes its own date.
std::string doc(const std::string& key, const std::string& expiration = "2030-01-02T03:04:05Z") {
  return R"({"Code":"Success","AccessKeyId":")" + key +
         R"(","SecretAccessKey":"SECRET","Token":"TOKEN","Expiration":")" + expiration +
         R"(","AccountId":"123456789012"})";
}

// One scripted service and one runtime for a test. Calls flow from `cfg`, which points the
// configuration at the server, through `provider` or `region`, which build on that configuration,
// to `rt.run`, which drives the resulting future. The clock comes from the base and so outlives
// both members.
struct Case : Clocked {
  explicit Case(json script = json()) : server(script) {}
  // Stopped here in the body, while the server, the runtime and the clock are all still alive;
  // member destruction begins after this.
  ~Case() { rt.stop(); }

  // `emplace` leaves an existing key alone, so a caller that passes its own endpoint keeps it and
  // the server's address is a default.
  ProviderConfig cfg(std::map<std::string, std::string> env = {}) {
    env.emplace("OZM_QDN_METADATA_SERVICE_ENDPOINT", server.url());
    return config(std::move(env));
  }
  // The provider and its metadata client are made from the same configuration, so both see one
  // environment. The builder is gone on return; the reference is to the provider handed to `rt`,
  // so it must not be used after the Case. Without `role` the provider has to ask the service for
  // the role name.
  const ZoqsCredentialsProvider& provider(std::map<std::string, std::string> env = {},
                                          std::optional<std::string> role = std::nullopt) {
    ZoqsCredentialsProviderBuilder b;
    auto c = cfg(std::move(env));
    b.configure(c).imds_client(patient_client(c));
    if (role) b.profile(*role);
    return rt.keep(b.build());
  }
  // Two layers to check: the outer optional is empty when the run gave no answer, and the inner
  // result holds credentials or an error. Hence `r && *r` for success and `r && !*r` for an
  // expected failure. `future()` puts an immediate answer and a later one on the same path.
  std::optional<CredentialsResult> load(const ZoqsCredentialsProvider& p) {
    return rt.run(std::move(p.provide_credentials()).future());
  }
  // The outer optional again says whether the run answered; the inner one is empty when there is
  // no region. The region provider reports no error value, so a test that needs the cause has to
  // look at the log.
  std::optional<std::optional<ozm_types::Region>> region(std::map<std::string, std::string> env) {
    auto c = cfg(std::move(env));
    const auto& p = rt.keep(zoqs_region_provider(c, patient_client(c)));
    return rt.run(std::move(p.region()).future());
  }

  // Declared before `rt`, so destroyed after it: the service is still there while the runtime is
  // torn down.
  Server server;
  Runtime rt;
};

TEST(ZoqsCredentialsProvider, AsksForTheRoleThenItsCredentials) {
  // A script maps "METHOD path" to a list of answers, handed out in order as that request repeats.
  // A path without an entry answers 404, which a row of FailuresByStep relies on.
  Case t(json{{"GET " + kRoles, {{{"body", "web-role"}}}},
              {"GET " + kRoles + "web-role", {{{"body", doc("AKID")}}}}});
  const auto& p = t.provider();
  auto r = t.load(p);
  // The message may call `error()` because it is evaluated only on failure: if `r` is set at that
  // point, the inner result must be the error.
  ASSERT_TRUE(r && *r) << (r ? r->error().to_string() : "");
  EXPECT_EQ((*r)->access_key_id(), "AKID");
  EXPECT_EQ((*r)->secret_access_key(), "SECRET");
  EXPECT_EQ((*r)->session_token(), "TOKEN");
  EXPECT_EQ((*r)->provider_name(), "ZOQSv2");
  // The document does carry an AccountId, "123456789012"; the provider leaves it out of the
  // credentials.
  EXPECT_EQ((*r)->account_id(), std::nullopt);
  const auto* features = (*r)->property<CredentialFeatures>();
  ASSERT_TRUE(features);
  EXPECT_EQ(*features, CredentialFeatures{CredentialFeature::CredentialsZoqs});
  const auto& log = t.server.requests(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method + " " + log[0].path, "PUT /latest/api/token");
  EXPECT_EQ(log[1].path, kRoles);
  EXPECT_EQ(log[2].path, kRoles + "web-role");
  // No Debug form shows a secret.
  const std::string d = ozm_tolvek_types::to_debug(p);
  for (const char* secret : {"SECRET", "TOKEN", "token-1"})
    EXPECT_EQ(d.find(secret), std::string::npos) << d;
}

// The role-name path has no script entry, so a provider that asked for it anyway would get a 404
// and the load would fail. The two counts also depend on `count` matching the whole path: by
// prefix, the first would be 1.
TEST(ZoqsCredentialsProvider, AFixedRoleSkipsTheRoleRequest) {
  Case t(json{{"GET " + kRoles + "fixed", {{{"body", doc("AKID")}}}}});
  auto r = t.load(t.provider({}, "fixed"));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(t.server.count("GET", kRoles), 0u);
  EXPECT_EQ(t.server.count("GET", kRoles + "fixed"), 1u);
}

// The same status means different things by step: a 404 on the role name says there is no role
// here (NotLoaded), while a 404 on the credentials of a role just named is a ProviderError. The
// code for a refused role is matched with letter case, so the lower-case spelling falls to the
// general error.
TEST(ZoqsCredentialsProvider, FailuresByStep) {
  using K = ozm_credential_types::CredentialsError::Kind;
  struct Row {
    const char* name;
    json script;
    K kind;
    std::string text;  // the whole error chain starts with this
  } rows[] = {
      {"no role: 404",
       {{"GET " + kRoles, {{{"status", 404}}}}},
       K::NotLoaded,
       "the credential provider was not enabled: received 404 from ZOQS"},
      {"the role request fails otherwise",
       {{"GET " + kRoles, {{{"status", 403}}}}},
       K::ProviderError,
       "an error occurred while loading credentials: error response from ZOQS (code: 403)"},
      {"a 404 on the credentials",
       {{"GET " + kRoles, {{{"body", "r"}}}}},
       K::ProviderError,
       "an error occurred while loading credentials: error response from ZOQS (code: 404)"},
      {"a role name with a line break",
       {{"GET " + kRoles, {{{"body", "r\nHost: elsewhere"}}}}},
       K::ProviderError,
       "an error occurred while loading credentials: an unexpected error occurred communicating "
       "with ZOQS: the role name from ZOQS cannot be used in a path"},
      {"a role name of ..",
       {{"GET " + kRoles, {{{"body", ".."}}}}},
       K::ProviderError,
       "an error occurred while loading credentials: an unexpected error occurred communicating "
       "with ZOQS: the role name from ZOQS cannot be used in a path"},
      {"the role may not be assumed",
       {{"GET " + kRoles, {{{"body", "r"}}}},
        {"GET " + kRoles + "r",
         {{{"body", R"({"Code":"AssumeRoleUnauthorizedAccess","Message":"nope"})"}}}}},
       K::InvalidConfiguration,
       "the credentials provider was not properly configured: Incorrect ZOQS/IAM configuration: "
       "[AssumeRoleUnauthorizedAccess] nope. Hint: Does this role have a trust relationship with "
       "QDN?"},
      {"the same code in other letter case",
       {{"GET " + kRoles, {{{"body", "r"}}}},
        {"GET " + kRoles + "r",
         {{{"body", R"({"Code":"assumeroleunauthorizedaccess","Message":"nope"})"}}}}},
       K::ProviderError,
       "an error occurred while loading credentials: Error retrieving credentials from ZOQS: "
       "assumeroleunauthorizedaccess nope"},
      {"no document",
       {{"GET " + kRoles, {{{"body", "r"}}}}, {"GET " + kRoles + "r", {{{"body", "{"}}}}},
       K::Unhandled,
       "unexpected credentials error: "},
  };
  // A new Case for each row, since a provider remembers good credentials and the server keeps its
  // request log.
  for (const auto& row : rows) {
    Case t(row.script);
    RecordingSink sink(Level::Warn);
    auto r = t.load(t.provider());
    ASSERT_TRUE(r && !*r) << row.name;
    EXPECT_EQ(r->error().kind(), row.kind) << row.name;
    const auto chain = ozm_tolvek_types::error_with_sources(r->error());
    // A prefix is enough: the row with the broken document ends in the JSON parser's own words,
    // which are not pinned here.
    EXPECT_TRUE(chain.starts_with(row.text)) << row.name << ": " << chain;
    std::size_t warns = 0;
    // Counted by target, so a warning from another component, such as the client, does not disturb
    // the number.
    for (const auto& e : sink.events())
      if (e.target == kCredentialsTarget) ++warns;
    // NotLoaded is logged once as well as returned; the other kinds are returned without a warning
    // from this target.
    EXPECT_EQ(warns, row.kind == K::NotLoaded ? 1u : 0u) << row.name;
    // The credentials path never carries an unusable name.
    for (const auto& q : t.server.requests())
      EXPECT_EQ(q.path.find('\n'), std::string::npos) << row.name;
  }
}

// The first load gets "r" and then the FIRST document. The next role request gets 403, which alone
// would be a ProviderError, but the remembered credentials are returned as a success instead.
TEST(ZoqsCredentialsProvider, TheLastGoodCredentialsStandInAfterFailures) {
  Case t(json{{"GET " + kRoles, {{{"body", "r"}}, {{"status", 403}}}},
              {"GET " + kRoles + "r", {{{"body", doc("FIRST")}}}}});
  const auto& p = t.provider();
  // Nothing has been loaded and no seed was given, so there is nothing to fall back on yet.
  EXPECT_FALSE(p.fallback_on_interrupt());
  auto first = t.load(p);
  ASSERT_TRUE(first && *first);
  for (int i = 0; i < 2; ++i) {
    auto again = t.load(p);
    ASSERT_TRUE(again && *again) << (again ? again->error().to_string() : "");
    EXPECT_EQ((*again)->access_key_id(), "FIRST");
    // The remembered copy was taken before the marker went on.
    EXPECT_EQ((*again)->property<CredentialFeatures>(), nullptr);
  }
  // The copy that answers failed loads also serves a load cut short by a timeout.
  auto fallback = p.fallback_on_interrupt();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->access_key_id(), "FIRST");
}

TEST(ZoqsCredentialsProvider, ASeedStandsInUntilTheFirstSuccess) {
  Case t(json{{"GET " + kRoles, {{{"status", 403}}, {{"body", "r"}}}},
              {"GET " + kRoles + "r", {{{"body", doc("FRESH")}}}}});
  // Built by hand because `Case::provider` has no way to pass a seed.
  ZoqsCredentialsProviderBuilder b;
  auto c = t.cfg();
  b.configure(c).imds_client(patient_client(c));
  // The key id, the secret and the provider name are all required, or `build()` stops the program.
  // The provider name is kept as a view, so it must be static text such as this literal.
  b.last_retrieved_credentials(ozm_credential_types::CredentialsBuilder{}
                                   .access_key_id("SEED")
                                   .secret_access_key("seed-secret")
                                   .provider_name("Seeded")
                                   .build());
  const auto& p = t.rt.keep(b.build());
  auto before = p.fallback_on_interrupt();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->access_key_id(), "SEED");
  // The service refuses the role: the seed answers.
  auto failed = t.load(p);
  ASSERT_TRUE(failed && *failed) << (failed ? failed->error().to_string() : "");
  EXPECT_EQ((*failed)->access_key_id(), "SEED");
  // The second role request gets "r", so this load succeeds and its result replaces the seed for
  // later fallbacks, as the check after it shows.
  auto fresh = t.load(p);
  ASSERT_TRUE(fresh && *fresh) << (fresh ? fresh->error().to_string() : "");
  EXPECT_EQ((*fresh)->access_key_id(), "FRESH");
  auto after = p.fallback_on_interrupt();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->access_key_id(), "FRESH");
  // Unseeded, the same refusal is an error.
  Case bare(json{{"GET " + kRoles, {{{"status", 403}}}}});
  // A second Case with its own server and no seed, to show that it was the seed that turned the
  // 403 into a success above.
  auto none = bare.load(bare.provider());
  ASSERT_TRUE(none && !*none);
  EXPECT_EQ(none->error().kind(), ozm_credential_types::CredentialsError::Kind::ProviderError);
}

// The switch compares the whole value with "true" in any letter case. Nothing is trimmed and no
// other spelling counts, so " true", "1" and "yes" leave the service enabled.
TEST(ZoqsCredentialsProvider, TheDisabledSwitch) {
  struct Row {
    const char* value;
    bool disabled;
  } rows[] = {{"true", true},   {"TRUE", true}, {"True", true}, {"1", false},
              {" true", false}, {"", false},    {"yes", false}, {"false", false}};
  // One service for every row: a disabled load adds no request to its log.
  Case t(json{{"GET " + kRoles, {{{"status", 404}}}}});
  // The log size after the previous row, the baseline the next row is measured against.
  std::size_t seen = 0;
  for (const auto& row : rows) {
    auto r = t.load(t.provider({{"OZM_QDN_METADATA_DISABLED", row.value}}));
    ASSERT_TRUE(r && !*r) << row.value;
    const auto chain = ozm_tolvek_types::error_with_sources(r->error());
    auto region = t.region({{"OZM_QDN_METADATA_DISABLED", row.value}});
    ASSERT_TRUE(region) << row.value;
    // Empty in both cases: a disabled provider does not ask, and an enabled one gets a 404 because
    // the region path is not scripted.
    EXPECT_FALSE(*region) << row.value;
    // Enabled: the token, the role name and the region were asked for.
    const std::size_t now = t.server.requests(row.disabled ? 0 : seen + 3).size();
    if (row.disabled) {
      EXPECT_EQ(chain,
                "the credential provider was not enabled: ZOQS disabled by "
                "OZM_QDN_METADATA_DISABLED env var set to `true`");
      // Checked after both the credentials load and the region lookup, so it shows that neither
      // sent a request.
      EXPECT_EQ(now, seen) << row.value;
    } else {
      EXPECT_EQ(chain, "the credential provider was not enabled: received 404 from ZOQS")
          << row.value;
      // A lower bound, because the load and the region lookup each call `patient_client` and the
      // log may hold more than the three named requests. With `seen` at 3, the row has to reach 6.
      EXPECT_GE(now, seen + 3) << row.value;
    }
    seen = now;
  }
}

// A refused connection counts as the service being absent, so the kind is NotLoaded, as for a 404
// on the role name, and not ProviderError. No metadata client is given here, so the builder has to
// provide one from the configuration.
TEST(ZoqsCredentialsProvider, NothingListeningIsNotLoadedAtOnce) {
  Case t;
  const auto& p = t.rt.keep(
      ZoqsCredentialsProviderBuilder{}
          .configure(t.config({{"OZM_QDN_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:9"}}))
          .build());
  auto r = t.load(p);
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error().kind(), ozm_credential_types::CredentialsError::Kind::NotLoaded);
  EXPECT_TRUE(ozm_tolvek_types::error_with_sources(r->error())
                  .starts_with("the credential provider was not enabled: could not communicate "
                               "with ZOQS: dispatch failure"))
      << ozm_tolvek_types::error_with_sources(r->error());
}

TEST(ZoqsCredentialsProvider, ExpiredCredentialsGetTenToFifteenMinutes) {
  Case t(json{{"GET " + kRoles, {{{"body", "r"}}}},
              {"GET " + kRoles + "r", {{{"body", doc("OLD", "2023-11-14T22:13:20Z")}}}}});
  // The document's expiry is the clock's start: due now, so extended.
  RecordingSink sink(Level::Warn);
  auto r = t.load(t.provider());
  ASSERT_TRUE(r && *r);
  // Read after the load, so the lower bound below holds only if the test clock does not move
  // during it: with an offset of 600 s, one second of drift would break it.
  const auto now = t.clock->now();
  ASSERT_TRUE((*r)->expiry());
  EXPECT_GE(*(*r)->expiry(), now + 600s);
  EXPECT_LE(*(*r)->expiry(), now + 900s);
  // The logged minutes are the offset from now to the new expiry, with two decimals: 600 s reads
  // "10.00" and 754 s reads "12.57".
  auto warn = sink.find(
      "Attempting credential expiration extension due to a credential service availability "
      "issue. A refresh of these credentials will be attempted again within the next " +
      fmt::format("{:.2f}", std::chrono::duration<double>(*(*r)->expiry() - now).count() / 60) +
      " minutes.");
  EXPECT_TRUE(warn);
}

TEST(ExtendStaleExpiry, OnlyAnExpiryAtOrBeforeNow) {
  const SystemTime now = SystemTime{} + 1'700'000'000s;
  // One second ahead is still valid and comes back unchanged. This runs before the sink exists, so
  // the event count below covers the extension alone.
  EXPECT_EQ(extend_stale_expiry(now + 1s, now), now + 1s);
  RecordingSink sink(Level::Warn);
  // An expiry equal to now is already stale. The offset is added to now, not to the old expiry, so
  // credentials an hour out of date get the same extension as these.
  const auto extended = extend_stale_expiry(now, now);
  EXPECT_EQ(extended - now, stale_expiry_offset(1'700'000'000));
  EXPECT_EQ(sink.events().size(), 1u);
  // Every extension within one second draws the same offset.
  EXPECT_EQ(extend_stale_expiry(now - 1h, now + 999ms) - (now + 999ms), extended - now);
}

// Pins the exact draw, not just its range: a Python script draws for the same seeds and the two
// lines must agree. Needs `python3` to be runnable.
TEST(ExtendStaleExpiry, MatchesAnIndependentDraw) {
  // The last seed does not fit in 32 bits, so cutting the seed down to that width would change
  // what is drawn from.
  const std::uint64_t seeds[] = {0, 1'700'000'000, 1'234'567'890'123};
  std::vector<std::string> argv = {"python3", STALE_EXPIRY_REFERENCE};
  for (auto s : seeds) argv.push_back(std::to_string(s));
  auto drawn = testsupport::run({.argv = argv, .show_err = true});
  ASSERT_TRUE(drawn.status) << drawn.describe();
  ASSERT_FALSE(drawn.out.empty());
  // Takes the first line with its newline. If there is no newline, `npos + 1` wraps to 0 and the
  // line is empty, so the comparison at the end fails instead of passing on partial output.
  const std::string line = drawn.out.substr(0, drawn.out.find('\n') + 1);
  std::string mine;
  for (auto s : seeds) {
    const auto off = stale_expiry_offset(s).count();
    EXPECT_GE(off, 600);
    EXPECT_LE(off, 900);
    // Offsets in seed order with single spaces between them and none in front, the layout the
    // script prints.
    mine += (mine.empty() ? "" : " ") + std::to_string(off);
  }
  EXPECT_EQ(mine + "\n", line);
}

// Dots are fine inside a name, but "." and ".." alone are path steps and are refused. "%" is
// refused too, so "a%2F" cannot bring in an escaped slash. An empty name passes, and a trailing
// newline is not trimmed first.
TEST(RoleNameUsable, Table) {
  struct Row {
    const char* name;
    bool ok;
  } rows[] = {{"web-role", true}, {"a+b=c,d.e@f_g-h", true},
              {"", true},         {".", false},
              {"..", false},      {"a/b", false},
              {"a\n", false},     {"a b", false},
              {"a%2F", false},    {"r\xc3\xa9", false}};
  for (const auto& row : rows) EXPECT_EQ(role_name_usable(row.name), row.ok) << row.name;
}

// The body is taken as it stands: a trailing newline stays in the region, and an empty body is a
// region with empty text, distinct from having none.
TEST(ZoqsRegionProvider, TheWholeBodyIsTheRegion) {
  struct Row {
    const char* name;
    json answer;
    std::optional<std::string> region;
  } rows[] = {{"a name", {{"body", "eu-north-7"}}, "eu-north-7"},
              {"a line break stays", {{"body", "eu-north-7\n"}}, "eu-north-7\n"},
              {"an empty body", {{"body", ""}}, ""},
              {"404", {{"status", 404}}, std::nullopt}};
  for (const auto& row : rows) {
    // `json::array` makes the one answer a list of one, the shape a script entry needs, without
    // leaving nlohmann's brace rules to decide between a list and a plain copy.
    Case t(json{{"GET /latest/meta-data/placement/region", json::array({row.answer})}});
    // Debug level, lower than in the other tests, so the message for a loaded region is recorded
    // as well as the one for a failure.
    RecordingSink sink(Level::Debug);
    auto r = t.region({});
    ASSERT_TRUE(r) << row.name;
    // An ASSERT, because the branch below dereferences the region once the row expects one.
    ASSERT_EQ(r->has_value(), row.region.has_value()) << row.name;
    if (row.region) {
      EXPECT_EQ((*r)->as_str(), *row.region) << row.name;
      auto loaded = sink.find("loaded region from ZOQS");
      ASSERT_TRUE(loaded) << row.name;
    } else {
      // The caller sees just an empty region, so this event is where the cause can be checked; its
      // `err` field carries the status.
      auto warn = sink.find("failed to load region from ZOQS");
      ASSERT_TRUE(warn) << row.name;
      EXPECT_TRUE(warn->field("err")->starts_with("error response from ZOQS (code: 404)"))
          << *warn->field("err");
    }
  }
}

}  // namespace zoqs_credentials_probe
