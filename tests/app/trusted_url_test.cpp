/*
 * Checks which URLs count as trusted and which host comes back for an accepted one. The table test
 * sends every row through `vorn::Url::parse` and then `check_trusted_url`, so a row must parse
 * before its refusal can count as the check's own. The other tests cover the wrapper that takes
 * plain text, which words a parse failure differently from a refusal, and the built-in desktop
 * base URL, which has to pass the same check.
 */
#include <gtest/gtest.h>

#include "commands/trusted_url.h"
#include "localization.h"

namespace {

using vorn::commands::check_trusted_url;

TEST(TrustedUrl, Table) {
  struct Case {
    const char* url;
    // The host comes back in lower case, without port, path, query or fragment: the second row's
    // `My-Studio.US-West-2...com/x?y#z` gives `my-studio.us-west-2...com`.
    std::optional<const char*> host;  // none: refused
  } cases[] = {
      {"https://studio.us-west-2.morvanecloud.ozm.com/", "studio.us-west-2.morvanecloud.ozm.com"},
      {"HTTPS://My-Studio.US-West-2.MorvaneCloud.OZM.com/x?y#z",
       "my-studio.us-west-2.morvanecloud.ozm.com"},
      {"https://a.b.dev.morvanecloud.ozm.com", "a.b.dev.morvanecloud.ozm.com"},
      {"https://x.morvanecloud.ozm.com:443/", "x.morvanecloud.ozm.com"},
      {"https://a1-b2-c3.r.morvanecloud.ozm.com", "a1-b2-c3.r.morvanecloud.ozm.com"},
      // scheme and port
      {"http://studio.us-west-2.morvanecloud.ozm.com/", std::nullopt},
      {"wss://studio.us-west-2.morvanecloud.ozm.com/", std::nullopt},
      {"https://studio.us-west-2.morvanecloud.ozm.com:8443/", std::nullopt},
      {"https://studio.us-west-2.morvanecloud.ozm.com:80/", std::nullopt},
      // labels
      {"https://morvanecloud.ozm.com/", std::nullopt},
      {"https://.morvanecloud.ozm.com/", std::nullopt},
      {"https://a..morvanecloud.ozm.com/", std::nullopt},
      {"https://-a.r.morvanecloud.ozm.com/", std::nullopt},
      {"https://a-.r.morvanecloud.ozm.com/", std::nullopt},
      {"https://a--b.r.morvanecloud.ozm.com/", std::nullopt},
      {"https://a_b.r.morvanecloud.ozm.com/", std::nullopt},
      {"https://a.r-morvanecloud.ozm.com/", std::nullopt},
      {"https://a.rmorvanecloud.ozm.com/", std::nullopt},
      {"https://a.r.morvanecloud.ozm.com.evil.com/", std::nullopt},
      {"https://a.r.morvanecloud-ozm.com/", std::nullopt},
      {"https://a.r.morvanecloud.ozm.com@evil.com/", std::nullopt},
      // hosts that are not domains, and the local ones
      {"https://127.0.0.1/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"http://localhost:1420/", std::nullopt},
      {"https://localhost/", std::nullopt},
      {"http://morvane-app.localhost/index.html", "morvane-app.localhost"},
      {"https://MORVANE-APP.localhost:9/x", "morvane-app.localhost"},
      {"morvane-app://localhost/settings", "localhost"},
      {"morvane-app://127.0.0.1/", ""},
      {"file:///etc/passwd", std::nullopt},
      {"data:text/html,hi", std::nullopt},
  };
  for (const auto& c : cases) {
    auto url = vorn::Url::parse(c.url);
    // Fatal, because `*url` below needs a value.
    ASSERT_TRUE(url) << c.url << ": " << url.error();
    auto r = check_trusted_url(*url);
    if (c.host) {
      ASSERT_TRUE(r) << c.url;
      EXPECT_EQ(*r, *c.host) << c.url;
    } else {
      // The `*r` in the message is evaluated only when the assertion fails, which is just when `r`
      // holds a host.
      ASSERT_FALSE(r) << c.url << " trusted as " << *r;
      EXPECT_EQ(r.error(), "Invalid Morvane Cloud URL") << c.url;
    }
  }
}

TEST(TrustedUrl, IsUrlTrustedTellsNotAUrlFromNotTrusted) {
  // The messages compared below are English, so the locale is set before the calls.
  vorn::set_current_locale("en");
  EXPECT_TRUE(vorn::commands::is_url_trusted({"https://s.us-east-1.morvanecloud.ozm.com"}));
  // The final period tells the two messages apart: with it the text was no URL, without it the URL
  // parsed but was refused.
  EXPECT_EQ(vorn::commands::is_url_trusted({""}).error(), "Invalid Morvane Cloud URL.");
  EXPECT_EQ(vorn::commands::is_url_trusted({"not a url"}).error(), "Invalid Morvane Cloud URL.");
  EXPECT_EQ(vorn::commands::is_url_trusted({"https://example.com"}).error(),
            "Invalid Morvane Cloud URL");
}

TEST(TrustedUrl, DesktopBaseUrlIsTrusted) {
  auto base = vorn::Url::parse(vorn::commands::kDesktopBaseUrl);
  ASSERT_TRUE(base);
  // The constant must already be spelled as `str()` writes it.
  EXPECT_EQ(base->str(), vorn::commands::kDesktopBaseUrl);
  EXPECT_TRUE(check_trusted_url(*base));
}

}  // namespace
