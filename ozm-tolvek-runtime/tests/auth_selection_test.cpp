/*
 * Checks the messages of a failed auth scheme selection, and the short list of rejected options
 * they are built from. Outcomes are pushed into an `ExploredList` in the order the options were
 * tried, and `NoMatchingAuthSchemeError` takes the list over and turns it into one text. The list
 * keeps seven entries and only flags that more came, so the text can name at most seven options.
 * No components or executor are involved; the expected texts are compared in full, down to spaces
 * and full stops.
 */
#include "ozm_tolvek_runtime/client/orchestrator/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace ozm_tolvek_runtime::client::orchestrator::auth;
using ozm_tolvek_runtime_api::AuthSchemeId;

namespace {

const std::string kHelp =
    "there is auth config in the endpoint config, but this scheme wasn't listed in it (see "
    "https://docs.morvane.cloud/sdk/auth-schemes-in-endpoint-config for more details).";

// Takes the path a selection would take, pushing the outcomes in order and building the error from
// the list, so a table row needs only ids and outcomes.
std::string text_of(const std::vector<std::pair<std::string, ExploreOutcome>>& pushed) {
  ExploredList l;
  for (const auto& [id, o] : pushed) l.push(AuthSchemeId::owned(id), o);
  return NoMatchingAuthSchemeError(std::move(l)).to_string();
}

}  // namespace

TEST(NoMatchingAuthSchemeError, Texts) {
  using E = ExploreOutcome;
  struct Case {
    std::vector<std::pair<std::string, E>> pushed;
    std::string expected;
  };
  // An empty list and a list with nothing but `NoAuthScheme` each get a short text of their own.
  // Any other mix names each option with its reason, then adds advice that depends on the
  // outcomes: a hint about identities for `NoIdentityResolver`, or the bug remark for
  // `MissingEndpointConfig`.
  const std::vector<Case> cases = {
      {{},
       "no auth options are available. This can happen if there's a problem with the service "
       "model, or if there is a codegen bug."},
      {{{"a", E::NoAuthScheme}, {"b", E::NoAuthScheme}},
       "no auth schemes are registered. This can happen if there's a problem with the service "
       "model, or if there is a codegen bug."},
      {{{"sigv4", E::NoIdentityResolver}},
       "failed to select an auth scheme to sign the request with. \"sigv4\" wasn't a valid option "
       "because there was no identity resolver for it. Be sure to set an identity, such as "
       "credentials, auth token, or other identity type that is required for this service."},
      {{{"a", E::NoAuthScheme}, {"b", E::NoIdentityResolver}},
       "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option "
       "because no auth scheme was registered for it. \"b\" wasn't a valid option because there "
       "was no identity resolver for it. Be sure to set an identity, such as credentials, auth "
       "token, or other identity type that is required for this service."},
      {{{"a", E::NoAuthScheme}, {"b", E::MissingEndpointConfig}},
       "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option "
       "because no auth scheme was registered for it. \"b\" wasn't a valid option because " +
           kHelp + " This is likely a bug."},
      {{{"a", E::NotExplored}},
       "failed to select an auth scheme to sign the request with. \"a\" wasn't a valid option "
       "because <unknown>"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.pushed), c.expected);
}

TEST(NoMatchingAuthSchemeError, TenRejectionsKeepSevenAndTheNote) {
  std::vector<std::pair<std::string, ExploreOutcome>> pushed;
  std::string expected = "failed to select an auth scheme to sign the request with.";
  for (int i = 0; i < 10; ++i) {
    pushed.emplace_back("s" + std::to_string(i), ExploreOutcome::NoIdentityResolver);
    // Only s0 to s6 are named. The pushes of s7, s8 and s9 find the list full and survive only as
    // the closing note.
    if (i < 7)
      expected += " \"s" + std::to_string(i) +
                  "\" wasn't a valid option because there was no identity resolver for it.";
  }
  // The advice about identities appears once, after all the options, and the note about unlisted
  // schemes comes last.
  expected +=
      " Be sure to set an identity, such as credentials, auth token, or other identity type that "
      "is required for this service. Note: there were other auth schemes that were evaluated that "
      "weren't listed here.";
  EXPECT_EQ(text_of(pushed), expected);

  // All unregistered and truncated: still the short text; the flag is not looked at.
  std::vector<std::pair<std::string, ExploreOutcome>> unregistered(
      9, {"x", ExploreOutcome::NoAuthScheme});
  // Nine pushes leave seven entries and a set flag, yet the text has no closing note, because the
  // short text is chosen first.
  EXPECT_EQ(text_of(unregistered),
            "no auth schemes are registered. This can happen if there's a problem with the service "
            "model, or if there is a codegen bug.");
}

TEST(ExploredList, HoldsSevenThenTruncates) {
  ExploredList l;
  for (int i = 0; i < 7; ++i) l.push("a", ExploreOutcome::NoAuthScheme);
  EXPECT_EQ(l.size(), 7u);
  // A full list is not yet a truncated one: the flag is set by the eighth push, whose entry is
  // dropped while the size stays at 7.
  EXPECT_FALSE(l.truncated());
  l.push("b", ExploreOutcome::NoIdentityResolver);
  EXPECT_EQ(l.size(), 7u);
  EXPECT_TRUE(l.truncated());
  ExploredList one;
  one.push("sigv4", ExploreOutcome::MissingEndpointConfig);
  // The debug form shows the raw outcome and the flag, which the message for users puts into words
  // or leaves out.
  EXPECT_EQ(ozm_tolvek_types::to_debug(NoMatchingAuthSchemeError(one)),
            "NoMatchingAuthSchemeError(ExploredList { items: [ExploredAuthOption { scheme_id: "
            "AuthSchemeId { scheme_id: \"sigv4\" }, result: MissingEndpointConfig }], truncated: "
            "false })");
}

TEST(AuthSelectionError, Texts) {
  EXPECT_EQ(AuthSelectionError::missing_endpoint_config().to_string(), "missing endpoint config");
  EXPECT_EQ(AuthSelectionError::bad_config("expected an array for `authSchemes` in endpoint config")
                .to_string(),
            "expected an array for `authSchemes` in endpoint config");
  // This kind puts its own prefix before the text of the cause, whereas `bad_config` gives back
  // its message as it is.
  EXPECT_EQ(AuthSelectionError::failed_to_resolve(ozm_tolvek_types::BoxError::text("no region"))
                .to_string(),
            "failed to resolve endpoint: no region");
}
