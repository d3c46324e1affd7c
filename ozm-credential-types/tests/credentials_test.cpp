/*
 * Checks how credentials are built, copied, printed and converted into identities. Two helpers
 * make the common values, one from `Secret` objects and one through the builder. Many tests
 * compare buffer addresses as well as contents, because equal text alone can't show whether a
 * record is shared or a key was copied. Others search the printed form for the secret. Missing
 * required fields end the process, so those cases are death tests.
 */
#include "ozm_credential_types/credentials.h"

#include <random>

#include <gtest/gtest.h>

using namespace ozm_credential_types;
using namespace std::chrono;

namespace {
// The secret and the token have unusual spellings so that a search for "S3CR3T" or "T0KEN" in
// printed text can't hit a field name by accident.
Credentials make(std::optional<Instant> expiry, std::optional<std::string> account = std::nullopt) {
  return credentials_new(Secret(std::string_view("AKID")), Secret(std::string_view("S3CR3T-value")),
                         Secret(std::string_view("T0KEN-value")), expiry, "Static",
                         std::move(account));
}
}  // namespace

TEST(Credentials, FromKeysIsStaticAndNeverExpires) {
  std::string akid = "AKID", secret = "SECRET";
  std::optional<std::string> token = std::string("TOKEN");
  auto c = credentials_from_keys(std::move(akid), std::move(secret), std::move(token));
  EXPECT_EQ(c.access_key_id(), "AKID");
  EXPECT_EQ(c.secret_access_key(), "SECRET");
  EXPECT_EQ(c.session_token(), "TOKEN");
  EXPECT_EQ(c.provider_name(), "Static");
  EXPECT_FALSE(c.expiry());
  EXPECT_FALSE(c.account_id());
  // Reading the strings after the move is intended: the function takes them by rvalue reference
  // and wipes the caller's own objects, so they must be empty here.
  EXPECT_TRUE(akid.empty());
  EXPECT_TRUE(secret.empty());
  // The optional itself must be disengaged, not merely hold an empty string.
  EXPECT_FALSE(token);
}

TEST(Credentials, CopiesShareTheRecord) {
  auto a = make(std::nullopt);
  auto b = a;
  // Equal addresses show that both objects read the same record; equal text would also pass for
  // two separate copies.
  EXPECT_EQ(a.secret_access_key().data(), b.secret_access_key().data());
}

struct DebugCase {
  std::optional<Instant> expiry;
  std::optional<std::string> account;
  std::string expected;
};

TEST(Credentials, DebugFormHidesTheSecretAndToken) {
  // The base time is 03:04:05. The second case adds 1900 ms, giving 03:04:06.9, and expects :06,
  // which shows that the fraction is dropped and not rounded. The third lies five seconds before
  // 1970 and expects the clock's own form, without quotes.
  const Instant whole = sys_days{year{2024} / 1 / 2} + hours{3} + minutes{4} + seconds{5};
  const DebugCase cases[] = {
      {std::nullopt, std::nullopt,
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: \"never\" }"},
      {whole + milliseconds{1900}, std::string("123456789012"),
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: \"2024-01-02T03:04:06Z\", account_id: \"123456789012\" }"},
      {Instant{} - seconds{5}, std::nullopt,
       "Credentials { provider_name: \"Static\", access_key_id: \"AKID\", secret_access_key: \"** "
       "redacted **\", "
       "expires_after: SystemTime { tv_sec: -5, tv_nsec: 0 } }"},
  };
  for (const auto& c : cases) {
    auto text = debug_string(make(c.expiry, c.account));
    EXPECT_EQ(text, c.expected);
    // These searches state the rule apart from the exact text, so they still guard it if the
    // expected strings are edited to match a new format.
    EXPECT_EQ(text.find("S3CR3T"), std::string::npos);
    EXPECT_EQ(text.find("T0KEN"), std::string::npos);
  }
}

TEST(Credentials, IdentityCarriesDataExpiryAndAccount) {
  const Instant exp = sys_days{year{2030} / 1 / 1};
  auto id = identity_from_credentials(make(exp, "42"));
  ASSERT_NE(id.data<Credentials>(), nullptr);
  EXPECT_EQ(id.data<Credentials>()->access_key_id(), "AKID");
  // Asking for a type other than the stored one answers null rather than failing.
  EXPECT_EQ(id.data<int>(), nullptr);
  EXPECT_EQ(id.expiration(), exp);
  ASSERT_NE(id.property<ozm_tolvek_runtime_api::AccountId>(), nullptr);
  EXPECT_EQ(id.property<ozm_tolvek_runtime_api::AccountId>()->inner, "42");
  auto text = debug_string(id);
  EXPECT_NE(text.find("** redacted **"), std::string::npos);
  EXPECT_EQ(text.find("S3CR3T"), std::string::npos);
  // The account is the identity's only property here, hence index 0. Its box is marked as not
  // cloneable, unlike the boxes inside `Credentials`.
  EXPECT_NE(text.find("property_0: TypeErasedBox[!Clone]:AccountId { inner: \"42\" }"),
            std::string::npos);

  // Without an account, features or an expiry, the identity must carry neither properties nor an
  // expiration.
  auto plain = identity_from_credentials(make(std::nullopt));
  EXPECT_EQ(plain.property_count(), 0u);
  EXPECT_FALSE(plain.expiration());
}

namespace {
using Features = CredentialFeatures;
// Goes through the builder with own keys, so these credentials hold their keys as `Secret` objects
// and not in the record's buffer.
Credentials built(std::optional<std::string> account = std::nullopt) {
  return CredentialsBuilder{}
      .access_key_id(std::string("AKID"))
      .secret_access_key(std::string("S3CR3T-value"))
      .session_token(std::string("T0KEN-value"))
      .provider_name("Test")
      .account_id(std::move(account))
      .build();
}
}  // namespace

namespace credentials_probe {
// A second property type next to the feature list. It is copyable, so credentials holding it can
// be copied, and it has a `debug` method for the printed form.
struct Label {
  std::string text;
  void debug(ozm_tolvek_types::DebugWriter& w) const {
    w.record("Label").field("text", text).finish();
  }
};
}  // namespace credentials_probe

// Each case leaves out exactly one required field, so the message can only come from that field's
// check.
TEST(Credentials, BuilderStopsOnTheFirstMissingRequiredField) {
  EXPECT_DEATH(
      (void)CredentialsBuilder{}.secret_access_key(std::string("s")).provider_name("P").build(),
      "required field `access_key_id` missing");
  EXPECT_DEATH(
      (void)CredentialsBuilder{}.access_key_id(std::string("a")).provider_name("P").build(),
      "required field `secret_access_key` missing");
  EXPECT_DEATH((void)CredentialsBuilder{}
                   .access_key_id(std::string("a"))
                   .secret_access_key(std::string("s"))
                   .build(),
               "required field `provider_name` missing");
}

// The token is set twice to show that the later value replaces the earlier one, while the first
// caller's optional is still reset.
TEST(Credentials, BuilderWipesWhatItIsGiven) {
  std::string akid = "AKID", secret = "SECRET";
  std::optional<std::string> token = std::string("TOKEN");
  auto c = CredentialsBuilder{}
               .access_key_id(std::move(akid))
               .secret_access_key(std::move(secret))
               .session_token(std::move(token))
               .session_token(std::string("SECOND"))
               .provider_name("P")
               .build();
  EXPECT_TRUE(akid.empty());
  EXPECT_TRUE(secret.empty());
  EXPECT_FALSE(token);
  EXPECT_EQ(c.session_token(), "SECOND");
  EXPECT_EQ(c.provider_name(), "P");
}

TEST(Credentials, BuilderCopiesKeysFromTextItLeavesAlone) {
  struct Case {
    std::string akid, secret;
  };
  // Keys that fit the record together, that fill it exactly, and that do not.
  Case cases[] = {{"A", "S"},
                  {std::string(20, 'a'), std::string(40, 's')},
                  {std::string(24, 'a'), std::string(40, 's')},
                  {std::string(25, 'a'), std::string(40, 's')},
                  {std::string(3, 'a'), std::string(300, 's')}};
  // The combined key lengths are 2, 60, 64, 65 and 303 bytes. The step from 64 to 65 crosses the
  // limit of the inline buffer, so both branches of `copy_keys` run.
  for (const auto& c : cases) {
    auto creds = CredentialsBuilder{}
                     .keys_copied_from(c.akid, c.secret)
                     .account_id("42")
                     .provider_name("P")
                     .build();
    EXPECT_EQ(creds.access_key_id(), c.akid);
    EXPECT_EQ(creds.secret_access_key(), c.secret);
    // A different address proves that the key was copied and does not refer to the test's own
    // string.
    EXPECT_NE(creds.secret_access_key().data(), c.secret.data());
    EXPECT_EQ(creds.session_token(), std::nullopt);
    EXPECT_EQ(creds.account_id(), "42");
    // In the first case the secret is the single letter "S", so the printed form must contain no
    // capital S at all. A provider name such as "Static" would make this check fail.
    EXPECT_EQ(debug_string(creds).find(c.secret), std::string::npos);
    // A copy shares the record, keys and all, however they are held.
    Credentials copy = creds;
    EXPECT_EQ(copy.secret_access_key().data(), creds.secret_access_key().data());
  }
  std::string kept = "KEPT-AKID";
  // A key given on its own afterwards replaces just that key.
  auto mixed = CredentialsBuilder{}
                   .keys_copied_from(kept, "COPIED-SECRET")
                   .access_key_id(std::string("OWN-AKID"))
                   .provider_name("P")
                   .build();
  // The own key must win over the copied one, the copied secret must survive, and the source text
  // must stay unchanged.
  EXPECT_EQ(mixed.access_key_id(), "OWN-AKID");
  EXPECT_EQ(mixed.secret_access_key(), "COPIED-SECRET");
  EXPECT_EQ(kept, "KEPT-AKID");
  // The path that takes only copied keys has its own check for the provider name, apart from the
  // one at the end of `build`.
  EXPECT_DEATH((void)CredentialsBuilder{}.keys_copied_from("a", "s").build(),
               "required field `provider_name` missing");
}

// Compares the direct function with the builder field by field, so the two ways of copying text
// can't drift apart unnoticed.
TEST(Credentials, CopiedFromTextAreWhatTheBuilderMakes) {
  struct Case {
    std::string akid, secret;
    std::optional<std::string> token, account;
  };
  // The key pairs total 2, 64, 65 and 304 bytes, again on both sides of the inline limit. The last
  // case has an empty account, which must come out of both paths alike and not turn into a missing
  // one on one side.
  Case cases[] = {{"A", "S", std::nullopt, std::nullopt},
                  {std::string(24, 'a'), std::string(40, 's'), "TOKEN", std::nullopt},
                  {std::string(25, 'a'), std::string(40, 's'), std::nullopt, "42"},
                  {"AKID", std::string(300, 's'), std::string(500, 't'), ""}};
  for (const auto& c : cases) {
    // The parameter is a reference so that the returned view points into the test case, which
    // outlives the call. A by-value parameter would leave the view dangling.
    auto view = [](const std::optional<std::string>& v) -> std::optional<std::string_view> {
      if (v) return *v;
      return std::nullopt;
    };
    auto got = credentials_copied_from(c.akid, c.secret, view(c.token), view(c.account), "P");
    auto want = CredentialsBuilder{}
                    .keys_copied_from(c.akid, c.secret)
                    .session_token(std::optional<std::string>(c.token))
                    .account_id(c.account)
                    .provider_name("P")
                    .build();
    EXPECT_EQ(got.access_key_id(), want.access_key_id());
    EXPECT_EQ(got.secret_access_key(), want.secret_access_key());
    EXPECT_NE(got.secret_access_key().data(), c.secret.data());
    EXPECT_EQ(got.session_token(), want.session_token());
    // The guard is needed because both dereferences below require a token to be present.
    if (c.token) {
      EXPECT_NE(got.session_token()->data(), c.token->data());
    }
    EXPECT_EQ(got.account_id(), want.account_id());
    EXPECT_EQ(got.expiry(), std::nullopt);
    EXPECT_EQ(got.provider_name(), "P");
    EXPECT_EQ(got.property_count(), 0u);
    EXPECT_EQ(debug_string(got), debug_string(want));
  }
}

TEST(Credentials, CopiesOwnTheirProperties) {
  auto a = built();
  // `property_entry` creates the list on first use, so no earlier `set_property` is needed.
  a.property_entry<Features>().push_back(CredentialFeature::CredentialsEnvVars);
  auto b = a;
  b.property_entry<Features>().push_back(CredentialFeature::CredentialsZoqs);
  // The push into `b` came after the copy and must not show up in `a`; `b` keeps the entry it was
  // copied with and adds its own.
  EXPECT_EQ(*a.property<Features>(), Features{CredentialFeature::CredentialsEnvVars});
  EXPECT_EQ(*b.property<Features>(),
            (Features{CredentialFeature::CredentialsEnvVars, CredentialFeature::CredentialsZoqs}));
  // The record itself stays shared.
  EXPECT_EQ(a.secret_access_key().data(), b.secret_access_key().data());
  a.set_property(credentials_probe::Label{"x"});
  a.set_property(credentials_probe::Label{"y"});
  EXPECT_EQ(a.property<credentials_probe::Label>()->text, "y");
  // The second `Label` replaces the first, since a type has one slot. The feature list and one
  // label make two.
  EXPECT_EQ(a.property_count(), 2u);
  // The labels were set on `a` after the copy, so `b` must not have one.
  EXPECT_EQ(b.property<credentials_probe::Label>(), nullptr);
}

TEST(Credentials, DebugNamesPropertiesByIndex) {
  auto c = built();
  auto plain = debug_string(c);
  EXPECT_EQ(plain.find("account_id"), std::string::npos);
  c.property_entry<Features>().push_back(CredentialFeature::CredentialsSso);
  c.set_property(credentials_probe::Label{"x"});
  auto text = debug_string(c);
  // The leading comma and space make sure that the match is a field of the printed form, and the
  // box marker shows that the value can be cloned.
  auto p0 = text.find(", property_0: TypeErasedBox[Clone]:");
  auto p1 = text.find(", property_1: TypeErasedBox[Clone]:");
  ASSERT_NE(p0, std::string::npos) << text;
  ASSERT_NE(p1, std::string::npos) << text;
  // Indexes follow the order in which the properties were added: the feature list first, then the
  // label.
  EXPECT_LT(p0, p1);
  EXPECT_EQ(text.find("property_2"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" }"));
}

TEST(Credentials, RandomSecretsNeverReachTheDebugForm) {
  std::mt19937_64 rng(std::random_device{}());
  for (int round = 0; round < 50; ++round) {
    // Lengths run from 8 to 47 and characters from code 33 to 126, which are printable and exclude
    // the space. At least eight random characters make a chance match with the fixed text very
    // unlikely.
    std::string secret(8 + rng() % 40, ' ');
    for (auto& ch : secret) ch = static_cast<char>(33 + rng() % 94);
    // The builder wipes the string it is given, so a copy is kept to search for.
    std::string kept = secret;
    auto c = CredentialsBuilder{}
                 .access_key_id(std::string("AKID"))
                 .secret_access_key(std::move(secret))
                 .provider_name("P")
                 .build();
    c.property_entry<Features>().push_back(CredentialFeature::CredentialsCode);
    auto id = identity_from_credentials(c);
    // Covers the three ways to a printed form: the credentials directly, the identity that wraps
    // them, and the generic debug writer. The text is shown on failure, since the random seed
    // differs between runs.
    for (const auto& text : {debug_string(c), debug_string(id), ozm_tolvek_types::to_debug(c)}) {
      EXPECT_EQ(text.find(kept), std::string::npos) << text;
      EXPECT_NE(text.find("** redacted **"), std::string::npos);
    }
  }
}

TEST(Credentials, FeatureListBecomesAFrozenLayerOfTheIdentity) {
  auto c = built("123");
  auto& list = c.property_entry<Features>();
  list = {CredentialFeature::CredentialsProfile, CredentialFeature::CredentialsStsAssumeRole,
          CredentialFeature::CredentialsHttp};
  // Passes a copy, so the list in `c` stays as it was set.
  auto id = identity_from_credentials(c);
  // The two properties are the account and the frozen feature layer.
  EXPECT_EQ(id.property_count(), 2u);
  ASSERT_NE(id.property<ozm_tolvek_runtime_api::AccountId>(), nullptr);
  const auto* layer = id.property<ozm_tolvek_types::FrozenLayer>();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->layer().name(), "IdentityResolutionFeatureIdTracking");
  ozm_tolvek_types::ConfigBag bag;
  bag.push_shared_layer(*layer);
  auto items = bag.load_items<CredentialFeature>();  // newest first
  ASSERT_EQ(items.size(), 3u);
  // Loading gives the newest first, so the entry appended first sits at index 2. This confirms
  // that the list order was kept when the layer was filled.
  EXPECT_EQ(*items[2], CredentialFeature::CredentialsProfile);
  EXPECT_EQ(*items[1], CredentialFeature::CredentialsStsAssumeRole);
  EXPECT_EQ(*items[0], CredentialFeature::CredentialsHttp);
  // The identity's credentials keep their own property map.
  EXPECT_EQ(id.data<Credentials>()->property<Features>()->size(), 3u);
}

TEST(Credentials, AProviderOfItselfAnswersACopyAtOnce) {
  auto c = built();
  auto answer = c.provide_credentials();
  // `take` is called only after the answer is known to be ready, which is the state this test
  // expects without any executor.
  ASSERT_TRUE(answer.is_ready());
  auto r = answer.take();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->access_key_id(), "AKID");
  // `Credentials` gives no fallback of its own, so the provider default of nothing applies.
  EXPECT_FALSE(c.fallback_on_interrupt());
}
