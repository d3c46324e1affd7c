/*
 * Turns config and credentials texts into one merged set of sections and checks what can be looked
 * up in it afterwards. Most tests pass text through build, which parses the given files in order
 * for a selected profile, and then compare a lookup result with the expected value. Where warnings
 * or other events matter, a RecordingSink created before the call under test collects them. The
 * last tests combine such a set with a fake environment to check which source of a setting wins.
 * No file is opened here: the texts are literals or are generated in the test.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ozm_runtime/env_config/section.h"
#include "ozm_runtime/env_config/value.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace ozm_runtime::env_config;
using ozm_tolvek_types::Level;
using ozm_tolvek_types::test_support::RecordingSink;

namespace {

// The kind picks the header rules: `[dev]` makes a profile in a credentials text, but is dropped
// with a warning in a config text. The path is left empty because the text comes from no file.
LoadedConfigFile config(std::string text) {
  return {ConfigFileKind::Config, std::nullopt, std::move(text)};
}
LoadedConfigFile credentials(std::string text) {
  return {ConfigFileKind::Credentials, std::nullopt, std::move(text)};
}

// Reports a parse error with EXPECT, because the ASSERT macros need a function returning void. The
// test then goes on with an empty set, so its later lookups run on a valid object.
EnvConfigSections build(LoadedConfigFiles files, std::string profile = "default") {
  auto set = parse_profile_sources(LoadedProfileFiles{std::move(files), std::move(profile)});
  EXPECT_TRUE(set) << (set ? "" : set.error().to_string());
  return set ? std::move(*set) : EnvConfigSections{};
}

// Copies the value out, so the result does not depend on the set staying alive. An unknown profile
// and an unknown key both give nullopt, so a case cannot tell them apart by value; the expected
// warnings do that.
std::optional<std::string> prop(const EnvConfigSections& s, std::string_view profile,
                                std::string_view key) {
  const ProfileSection* p = s.get_profile(profile);
  if (!p) return std::nullopt;
  const std::string* v = p->get(key);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

// Filters by level and target, so warnings raised under another target do not disturb the exact
// comparisons. The order of the events is kept, so a case with several warnings must list them as
// they are raised.
std::vector<std::string> warnings(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events())
    if (e.level == Level::Warn && e.target == kNormalizeTarget) out.push_back(e.message);
  return out;
}

}  // namespace

// Each row makes one lookup and also compares the complete list of warnings, so an empty `warned`
// asserts that the parse raised none under this target.
TEST(ProfileSet, SectionRules) {
  struct Case {
    std::string name;
    LoadedConfigFiles files;
    std::string profile, key;
    // nullopt means that the lookup must find nothing, which differs from an empty string as the
    // value.
    std::optional<std::string> value;
    std::vector<std::string> warned;
  };
  const std::string prefix_warning =
      "profile [dev] ignored; sections in the OZM config file (other than [default]) must have a "
      "prefix i.e. [profile my-profile]";
  // Two rules look alike but differ. Inside a config text `[profile default]` replaces `[default]`
  // whole: `only = x` is gone, not merged in. Between a config and a credentials text the merge
  // goes key by key: `region` becomes b, while `out` stays c because the credentials text has no
  // such key.
  const Case cases[] = {
      {"[profile default] beats [default]",
       {config("[default]\nregion = a\nonly = x\n[profile default]\nregion = b\n")},
       "default",
       "only",
       std::nullopt,
       {"profile `[default]` ignored because `[profile default]` was found which takes priority"}},
      {"credentials file overrides config",
       {config("[profile default]\nregion = a\nout = c\n"), credentials("[default]\nregion = b\n")},
       "default",
       "region",
       "b",
       {}},
      {"config keeps keys the credentials file lacks",
       {config("[profile default]\nregion = a\nout = c\n"), credentials("[default]\nregion = b\n")},
       "default",
       "out",
       "c",
       {}},
      {"unprefixed in config",
       {config("[dev]\nregion = a\n")},
       "dev",
       "region",
       std::nullopt,
       {prefix_warning}},
      {"unprefixed in credentials", {credentials("[dev]\nregion = a\n")}, "dev", "region", "a", {}},
      {"profile prefix in credentials",
       {credentials("[profile dev]\nregion = a\n")},
       "dev",
       "region",
       std::nullopt,
       {"profile `dev` ignored because credential profiles must NOT begin with `profile`"}},
      {"other prefix in credentials",
       {credentials("[services dev]\nx =\n  a = b\n")},
       "dev",
       "x",
       std::nullopt,
       {"section [services dev] ignored; config must be in the OZM config file rather than the "
        "credentials file"}},
      {"name with a blank",
       {config("[profile my dev]\nregion = a\n")},
       "my dev",
       "region",
       std::nullopt,
       {"section [profile my dev] ignored; `my dev` is not a valid identifier"}},
      {"credentials name not an identifier",
       {credentials("[a*b]\nregion = a\n")},
       "a*b",
       "region",
       std::nullopt,
       {"profile [a*b] ignored because `a*b` is not a valid identifier"}},
      {"bad key dropped, others kept",
       {config("[profile dev]\nbad key = 1\nregion = r\n")},
       "dev",
       "region",
       "r",
       {"key ignored because `bad key` was not a valid identifier"}},
      {"case of keys", {config("[profile dev]\nRegion = r\n")}, "dev", "REGION", "r", {}},
      {"blanks around the header",
       {config("[ profile   dev ]\nregion = r\n")},
       "dev",
       "region",
       "r",
       {}},
      {"empty name in credentials", {credentials("[]\nk = v\n")}, "", "k", "v", {}},
      {"empty name in config",
       {config("[]\nk = v\n")},
       "",
       "k",
       std::nullopt,
       {"profile [] ignored; sections in the OZM config file (other than [default]) must have a "
        "prefix i.e. [profile my-profile]"}},
      {"equivalent headers merge in file order",
       {config("[profile  dev]\nregion = first\n[profile dev]\nregion = second\n")},
       "dev",
       "region",
       "second",
       {}},
      {"equivalent headers, reversed",
       {config("[profile dev]\nregion = first\n[profile  dev]\nregion = second\n")},
       "dev",
       "region",
       "second",
       {}},
  };
  for (const auto& c : cases) {
    // A new sink for each case keeps the warnings of one row out of the next, and it has to exist
    // before build because the warnings are raised during the parse.
    RecordingSink sink;
    auto set = build(c.files);
    EXPECT_EQ(prop(set, c.profile, c.key), c.value) << c.name;
    EXPECT_EQ(warnings(sink), c.warned) << c.name;
  }
}

// Section keywords and profile names are compared with case, property keys without. `[Profile
// dev2]` is therefore no profile and ends up among the other sections, while `Region` finds
// `region`.
TEST(ProfileSet, LookupsAndSections) {
  auto set = build({config("[profile dev]\nregion = r\n[sso-session corp]\nsso_region = s\n"
                           "[Profile dev2]\nx =\n  a = b\n")},
                   "dev");
  EXPECT_EQ(set.selected_profile(), "dev");
  ASSERT_NE(set.get_sso_session("corp"), nullptr);
  EXPECT_EQ(*set.get_sso_session("corp")->get("sso_region"), "s");
  // Session names and profile names live in separate maps, so a session does not show up as a
  // profile.
  EXPECT_EQ(set.get_profile("corp"), nullptr);
  EXPECT_EQ(set.get_profile("Dev"), nullptr);
  EXPECT_EQ(*set.selected_property("Region"), "r");
  EXPECT_EQ(set.get_profile("dev2"), nullptr);
  // The key must carry `Profile` with its capital, as written in the header; the section keeps its
  // spelling when it is filed.
  auto key = PropertiesKeyFields{}
                 .section_key("Profile")
                 .section_name("dev2")
                 .property_name("x")
                 .sub_property_name("a")
                 .build();
  ASSERT_TRUE(key);
  EXPECT_EQ(set.other_sections().at(*key), "b");

  // Selecting a profile that no text defines is no parse error. The selected lookup gives null,
  // and has_profiles still reports the profile that was read.
  auto missing = build({config("[profile dev]\nregion = r\n")}, "absent");
  EXPECT_EQ(missing.selected_property("region"), nullptr);
  EXPECT_TRUE(missing.has_profiles());
  EXPECT_FALSE(EnvConfigSections{}.has_profiles());
  EXPECT_EQ(EnvConfigSections{}.selected_profile(), "default");
}

// A small set and section are searched name by name, a large one through
// its hash: both find what the map itself finds, on either side of the size
// where the search changes.
TEST(ProfileSet, LookupsFindWhatTheMapsFindAtEverySize) {
  // The counts sit closely around 20, with 0 for an empty set and 45 well beyond, so that both
  // ways of searching are used for profiles as well as for keys.
  for (int profiles : {0, 1, 2, 19, 20, 21, 45}) {
    for (int keys : {1, 20, 21, 33}) {
      std::string text;
      for (int p = 0; p < profiles; ++p) {
        text += "[profile p" + std::to_string(p) + "]\n";
        for (int k = 0; k < keys; ++k)
          text += "key_" + std::to_string(k) + "_of_a_longer_name = v" + std::to_string(p) + "_" +
                  std::to_string(k) + "\n";
        // Sessions are added in step with the profiles, so the session search passes through the
        // same sizes. Their names start with s, which lets the loop below also ask one map for
        // names held by the other.
        text += "[sso-session s" + std::to_string(p) + "]\nsso_region = r\n";
      }
      auto set = build({config(text)});
      const std::string at = std::to_string(profiles) + "x" + std::to_string(keys);
      // Without this check, names lost in the parse would go unnoticed, since the lookups below
      // are compared with the same maps.
      ASSERT_EQ(set.profiles().size(), std::size_t(profiles)) << at;
      // Runs one step past both ends, so names that do not exist are asked for too: with 20
      // profiles, p-1 and p20 must miss.
      for (int p = -1; p <= profiles; ++p) {
        for (const std::string& name : {"p" + std::to_string(p), "s" + std::to_string(p)}) {
          // The comparison is between addresses, not contents: the lookup has to return the map's
          // own entry and not an equal copy.
          auto in_map = set.profiles().find(name);
          EXPECT_EQ(set.get_profile(name),
                    in_map == set.profiles().end() ? nullptr : &in_map->second)
              << at << " " << name;
          auto in_sessions = set.sso_sessions().find(name);
          EXPECT_EQ(set.get_sso_session(name),
                    in_sessions == set.sso_sessions().end() ? nullptr : &in_sessions->second)
              << at << " " << name;
        }
        const ProfileSection* section = set.get_profile("p" + std::to_string(p));
        // Null here is expected for the two names outside the range; whether it was right has been
        // checked just above.
        if (!section) continue;
        for (int k = -1; k <= keys; ++k) {
          const std::string key = "key_" + std::to_string(k) + "_of_a_longer_name";
          auto in_map = section->properties().find(key);
          const std::string* want =
              in_map == section->properties().end() ? nullptr : &in_map->second.value.str();
          EXPECT_EQ(section->get(key), want) << at << " " << key;
          // Changes the case of the first and last letter, as in `Key_3_of_a_longer_namE`, which
          // must still find the key because property keys ignore case.
          std::string upper = key;
          upper[0] = 'K';
          upper.back() = 'E';
          EXPECT_EQ(section->get(upper), want) << at << " " << upper;
          // A key that is one character short matches a stored key up to its end, so a search that
          // compares too little would wrongly accept it.
          EXPECT_EQ(section->get(key.substr(0, key.size() - 1)), nullptr) << at << " " << key;
          // Here the length is right and just the last letter differs, which catches a comparison
          // that stops early or trusts the length.
          upper.back() = 'X';
          EXPECT_EQ(section->get(upper), nullptr) << at << " " << upper;
        }
      }
    }
  }
}

// The first text is good and the second has a line without `=`. The result is an error and not a
// set holding the part that could be read.
TEST(ProfileSet, ParseErrorFailsTheWholeSet) {
  auto set = parse_profile_sources(LoadedProfileFiles{
      {config("[profile a]\nk = 1\n"), credentials("[a]\nnot a property\n")}, "default"});
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "Expected an '=' sign defining a property");
}

TEST(OtherSections, SubProperties) {
  struct Case {
    std::string name;
    LoadedConfigFiles files;
    std::string property, sub;
    std::optional<std::string> value;
    std::vector<std::string> warned;
  };
  // Outside profiles, values are filed by section, name, property and sub-property, and the
  // sub-property name keeps its case: `Endpoint_URL` is not found as `endpoint_url`, and no
  // warning is given. A value on the property line is itself read as a sub-property, so `svc =
  // a=b` gives a the value b, while `address-text` has no equals sign and is dropped.
  const Case cases[] = {
      {"sub-property",
       {config("[services dev]\nsvc =\n  endpoint_url = address-text\n")},
       "svc",
       "endpoint_url",
       "address-text",
       {}},
      {"capitals kept",
       {config("[services dev]\nsvc =\n  Endpoint_URL = x\n")},
       "svc",
       "endpoint_url",
       std::nullopt,
       {}},
      {"plain setting dropped",
       {config("[services dev]\nendpoint_url = address-text\n")},
       "endpoint_url",
       "endpoint_url",
       std::nullopt,
       {"`address-text` ignored because it is not a valid sub-property"}},
      {"equals on the property line", {config("[services dev]\nsvc = a=b\n")}, "svc", "a", "b", {}},
      {"later file wins",
       {config("[services dev]\nsvc =\n  k = one\n"), config("[services dev]\nsvc =\n  k = two\n")},
       "svc",
       "k",
       "two",
       {}},
      {"bad property name",
       {config("[services dev]\nbad key =\n  a = b\n")},
       "bad key",
       "a",
       std::nullopt,
       {"`[services dev].bad key` ignored because `bad key` was not a valid identifier"}},
  };
  for (const auto& c : cases) {
    RecordingSink sink;
    auto set = build(c.files);
    PropertiesKey key{"services", "dev", c.property, c.sub};
    // Uses find and not at, because several rows expect the key to be absent and at would throw.
    auto it = set.other_sections().find(key);
    std::optional<std::string> got;
    if (it != set.other_sections().end()) got = it->second;
    EXPECT_EQ(got, c.value) << c.name;
    EXPECT_EQ(warnings(sink), c.warned) << c.name;
  }
}

// A repeated sub-property in one section is allowed and the later one wins. The event names both
// values, so the lost one can still be traced.
TEST(OtherSections, OverwriteIsTraced) {
  RecordingSink sink;
  auto set = build({config("[services dev]\nsvc =\n  k = one\n  k = two\n")});
  EXPECT_EQ(set.other_sections().at(PropertiesKey{"services", "dev", "svc", "k"}), "two");
  EXPECT_TRUE(sink.find("overwriting [services dev].svc.k: was one, now two"));
}

TEST(PropertiesKey, BuildAndDisplay) {
  EXPECT_EQ(PropertiesKeyFields{}.section_name("a").property_name("b").build().error(),
            "A section_key is required");
  EXPECT_EQ(PropertiesKeyFields{}.section_key("s").property_name("b").build().error(),
            "A section_name is required");
  EXPECT_EQ(PropertiesKeyFields{}.section_key("s").section_name("a").build().error(),
            "A property_name is required");
  auto k =
      PropertiesKeyFields{}.section_key("services").section_name("a").property_name("b").build();
  ASSERT_TRUE(k);
  EXPECT_EQ(k->to_string(), "[services a].b");
  // The copy leaves `k` without a sub-property, so the comparison below shows that two keys
  // differing in that part alone are unequal.
  PropertiesKey with_sub = *k;
  with_sub.sub_property_name = "c";
  EXPECT_EQ(with_sub.to_string(), "[services a].b.c");
  EXPECT_FALSE(*k == with_sub);
  // The empty name counts as valid, which fits the `[]` case above, where a credentials text
  // yields a profile with an empty name.
  EXPECT_TRUE(is_valid_identifier(""));
  EXPECT_TRUE(is_valid_identifier("a-Z/0_+:@%."));
  EXPECT_FALSE(is_valid_identifier("a b"));
  EXPECT_FALSE(is_valid_identifier("\xC3\xA9"));
}

// The order checked is the service's variable, the global variable, the service's entry in the
// named services section, then the profile's own property. With `corp` in place and both variables
// set the answer is b; with the global variable alone it is a, although d is more specific; with
// neither it is d.
TEST(StandardProperty, SourcesInOrder) {
  const std::string corp =
      "[profile dev]\nservices = corp\nendpoint_url = c\n[services corp]\nsts =\n"
      "  endpoint_url = d\n";
  struct Case {
    std::string name;
    std::map<std::string, std::string> vars;
    std::optional<std::string> file;  // none: no profile set
    std::string service;
    std::optional<std::string> value;
    std::string source;  // Debug form
  };
  // The service id takes a different form in each place: `SSO OIDC` becomes the suffix `SSO_OIDC`
  // of the variable and the property `sso-oidc` in the services section, while the reported source
  // keeps the id as given.
  const Case cases[] = {
      {"service variable wins",
       {{"OZM_ENDPOINT_URL", "a"}, {"OZM_ENDPOINT_URL_STS", "b"}},
       corp,
       "STS",
       "b",
       "EnvConfigSource { key: \"OZM_ENDPOINT_URL_STS\", location: Environment, scope: Service { "
       "service_id: \"STS\" } }"},
      {"global variable",
       {{"OZM_ENDPOINT_URL", "a"}},
       corp,
       "STS",
       "a",
       "EnvConfigSource { key: \"OZM_ENDPOINT_URL\", location: Environment, scope: Global }"},
      {"services section",
       {},
       corp,
       "STS",
       "d",
       "EnvConfigSource { key: \"endpoint_url\", location: Profile { name: \"dev\" }, scope: "
       "Service { service_id: \"STS\" } }"},
      {"sub-property case matters",
       {},
       "[profile dev]\nservices = corp\nendpoint_url = c\n[services corp]\nsts =\n"
       "  Endpoint_Url = d\n",
       "STS",
       "c",
       "EnvConfigSource { key: \"endpoint_url\", location: Profile { name: \"dev\" }, scope: "
       "Global }"},
      {"services names no section",
       {},
       "[profile dev]\nservices = missing\nendpoint_url = c\n",
       "STS",
       "c",
       "EnvConfigSource { key: \"endpoint_url\", location: Profile { name: \"dev\" }, scope: "
       "Global }"},
      {"two-word service id",
       {{"OZM_ENDPOINT_URL_SSO_OIDC", "e"}},
       corp,
       "SSO OIDC",
       "e",
       "EnvConfigSource { key: \"OZM_ENDPOINT_URL_SSO_OIDC\", location: Environment, scope: "
       "Service { service_id: \"SSO OIDC\" } }"},
      {"two-word service section",
       {},
       "[profile dev]\nservices = corp\n[services corp]\nsso-oidc =\n  endpoint_url = f\n",
       "SSO OIDC",
       "f",
       "EnvConfigSource { key: \"endpoint_url\", location: Profile { name: \"dev\" }, scope: "
       "Service { service_id: \"SSO OIDC\" } }"},
      {"empty variable is a value",
       {{"OZM_ENDPOINT_URL", ""}},
       corp,
       "STS",
       "",
       "EnvConfigSource { key: \"OZM_ENDPOINT_URL\", location: Environment, scope: Global }"},
      {"no profile set", {}, std::nullopt, "STS", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto env = ozm_types::Env::fake(c.vars);
    // Lives outside the `if` below because the query gets a pointer to it; left empty, it turns
    // into the null pointer that means no profile set.
    std::optional<EnvConfigSections> set;
    if (c.file) set = build({config(*c.file)}, "dev");
    ConfigValueQuery q;
    q.env_key("OZM_ENDPOINT_URL").profile_key("endpoint_url").service_id(c.service);
    auto found = load_standard_property(q, env, set ? &*set : nullptr);
    if (!c.value) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    ASSERT_TRUE(found) << c.name;
    EXPECT_EQ(found->first, *c.value) << c.name;
    EXPECT_EQ(ozm_tolvek_types::to_debug(found->second), c.source) << c.name;
  }
}

// The sink is created after the set, so it holds the events of the lookup alone. Both messages
// name the plain keys from the query, not the variable with the service suffix.
TEST(StandardProperty, NothingFoundLogsBothParts) {
  auto set = build({config("[profile dev]\nregion = r\n")}, "absent");
  RecordingSink sink;
  ConfigValueQuery q;
  q.env_key("OZM_ENDPOINT_URL").profile_key("endpoint_url").service_id("STS");
  EXPECT_FALSE(load_standard_property(q, ozm_types::Env::fake({}), &set));
  EXPECT_TRUE(sink.find("(env) no value set for OZM_ENDPOINT_URL"));
  EXPECT_TRUE(sink.find("(service profile) no value set for endpoint_url"));
}
