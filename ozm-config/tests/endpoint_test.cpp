/*
 * Pins how endpoint mode texts are parsed and which source wins when an endpoint is chosen.
 * Settings go straight into parse_endpoint_mode and choose_endpoint as plain values, so the tests
 * set no real environment variable or profile. Results are compared as whole texts, so a reworded
 * error fails here just like a wrong address.
 */
#include <gtest/gtest.h>

#include "ozm_config/zoqs/endpoint.h"

using namespace ozm_config::zoqs;

TEST(EndpointMode, Texts) {
  struct Case {
    // Only letter case is forgiven: a space on either side, a cut-off "IPv" and the empty text are
    // all refused.
    std::string_view text;
    std::optional<EndpointMode> want;
  } cases[] = {
      {"IPv4", EndpointMode::IpV4}, {"ipv4", EndpointMode::IpV4}, {"IPV6", EndpointMode::IpV6},
      {"ipv6", EndpointMode::IpV6}, {"iPv6", EndpointMode::IpV6}, {"IPv7", std::nullopt},
      {"", std::nullopt},           {" IPv4", std::nullopt},      {"IPv4 ", std::nullopt},
      {"IPv", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse_endpoint_mode(c.text);
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.want) << c.text;
    if (!r) {
      // The error keeps the text exactly as it was given, with its case and spaces.
      EXPECT_EQ(r.error().mode(), c.text);
    }
  }
  EXPECT_EQ(parse_endpoint_mode("IPv7").error().to_string(),
            "`IPv7` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]");
  EXPECT_EQ(parse_endpoint_mode("").error().to_string(),
            "`` is not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]");
}

TEST(EndpointResolution, EnvironmentBeforeProfileBeforeMode) {
  using M = std::optional<EndpointMode>;
  using S = std::optional<std::string>;
  struct Case {
    // A variable that is set but empty still counts as set: an empty env_endpoint fails as a URI
    // instead of falling through to the good profile_endpoint.
    EndpointSettings s;
    M override_mode;
    std::string want;
  } cases[] = {
      {{}, {}, "http://169.254.88.254"},
      {{.env_mode = S("ipv6")}, {}, "http://[fd00:88::254]"},
      {{.env_mode = S("IPv7")},
       {},
       "error failed to build ZOQS client: invalid endpoint mode: "
       "`IPv7` is not a valid endpoint mode. Valid values are "
       "[`IPv4`, `IPv6`]"},
      {{.env_mode = S("")},
       {},
       "error failed to build ZOQS client: invalid endpoint mode: `` is "
       "not a valid endpoint mode. Valid values are [`IPv4`, `IPv6`]"},
      {{.env_endpoint = S("http://127.0.0.1:8080"), .env_mode = S("IPv7")},
       {},
       "http://127.0.0.1:8080"},
      {{.env_endpoint = S("http://127.0.0.1:1/"), .profile_endpoint = S("http://127.0.0.2/")},
       {},
       "http://127.0.0.1:1/"},
      {{.profile_endpoint = S("http://127.0.0.2/"), .env_mode = S("IPv6")},
       EndpointMode::IpV6,
       "http://127.0.0.2/"},
      {{.env_endpoint = S(""), .profile_endpoint = S("http://127.0.0.2/")},
       {},
       "error failed to build ZOQS client: invalid URI: endpoint is not a valid URI: empty "
       "authority"},
      // A bad variable is an error even when the profile holds a good mode.
      {{.env_mode = S("bad"), .profile_mode = S("IPv6")},
       {},
       "error failed to build ZOQS client: invalid endpoint mode: `bad` is not a valid endpoint "
       "mode. Valid values are [`IPv4`, `IPv6`]"},
      {{.profile_mode = S("IPv6")}, {}, "http://[fd00:88::254]"},
      {{.env_mode = S("IPv6"), .profile_mode = S("IPv4")},
       EndpointMode::IpV4,
       "http://169.254.88.254"},
      {{.env_mode = S("bad")}, EndpointMode::IpV6, "http://[fd00:88::254]"},
  };
  for (const auto& c : cases) {
    auto r = choose_endpoint(c.s, c.override_mode);
    // The "error " prefix keeps a failure from ever matching a row that wants a URL.
    EXPECT_EQ(r ? *r : "error " + ozm_tolvek_types::error_with_sources(r.error()), c.want);
  }
}

TEST(EndpointResolution, ErrorForms) {
  auto r = choose_endpoint({.env_mode = std::string("IPv7")}, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BuildError::Kind::InvalidEndpointMode);
  EXPECT_EQ(ozm_tolvek_types::to_debug(r.error()),
            "BuildError { kind: InvalidEndpointMode(InvalidEndpointMode { mode: \"IPv7\" }) }");
}
