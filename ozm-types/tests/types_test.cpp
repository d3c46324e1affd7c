/*
 * Checks the value types and lookups of ozm_types one group at a time: environment reads, file
 * sources, request ids taken from headers, the shared SDK config and some short display texts.
 * Most tests build a value through its factory or builder, query it, and compare either the answer
 * or its debug text. The environment tests change the variables of the test process itself, so
 * they set a name before reading it and unset most of them again at the end. The file tests put
 * fake, real, path-mapped and custom sources behind one interface and expect the same notion of a
 * missing file from each.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "ozm_types/env.h"
#include "ozm_types/fs.h"
#include "ozm_types/sdk_config.h"
#include "support/temp_dir.h"

using namespace ozm_types;
using namespace std::chrono_literals;
using ozm_tolvek_types::to_debug;

namespace types_probe {
// Used only for its identity: the config tests compare pointers to it and never ask it for a
// connector. A call to http_connector aborts the process, so a change that makes config code
// connect shows up at once.
class NullClient final : public ozm_tolvek_runtime_api::HttpClient {
 public:
  void debug(DebugWriter& w) const override { w.raw("NullClient"); }
  ozm_tolvek_runtime_api::SharedHttpConnector http_connector(
      const ozm_tolvek_runtime_api::HttpConnectorSettings&,
      const ozm_tolvek_runtime_api::RuntimeComponents&) const override {
    std::abort();
  }
};
}  // namespace types_probe

// Case matters, and a name held with an empty value is present, which is a different answer from
// NotPresent. The debug text lists names in sorted order, so EMPTY comes before OZM_REGION
// although it was given second.
TEST(Env, FakeLooksUpExactNamesOnly) {
  auto env = Env::fake({{"OZM_REGION", "eu-west-1"}, {"EMPTY", ""}});
  EXPECT_EQ(env.get("OZM_REGION"), EnvValue(std::string("eu-west-1")));
  EXPECT_EQ(env.get("ozm_region"), EnvValue(NotPresent{}));
  EXPECT_EQ(env.get("EMPTY"), EnvValue(std::string()));
  EXPECT_EQ(env.get("PATH"), EnvValue(NotPresent{}));  // never the process's
  EXPECT_EQ(to_debug(env), "Env(Fake({\"EMPTY\": \"\", \"OZM_REGION\": \"eu-west-1\"}))");
  EXPECT_EQ(to_debug(Env::real()), "Env(Real)");
}

TEST(Env, FakesOfAnySizeFindEachNameAndNoNeighbour) {
  // Names of one length that differ in one place, a prefix and an extension
  // of a held name: a lookup must compare the whole name whatever the size.
  for (std::size_t count : {1u, 3u, 8u, 9u, 40u}) {
    // The sizes run from one entry to forty, so that a lookup that works differently for small and
    // large sets is tried on both.
    std::map<std::string, std::string> vars;
    // Starting at 100 keeps every number at three digits: with 40 entries the names run from
    // OZM_V100 to OZM_V139, all eight characters long.
    for (std::size_t i = 0; i < count; ++i)
      vars.emplace("OZM_V" + std::to_string(100 + i), "value " + std::to_string(i));
    auto env = Env::fake(vars);
    // The same map given as overrides must give the same hits. The misses below are asked of the
    // fake alone, since this one would turn to the process for them.
    auto over = Env::real_with(vars);
    for (const auto& [name, value] : vars) {
      EXPECT_EQ(env.get(name), EnvValue(value)) << count << " " << name;
      EXPECT_EQ(over.get(name), EnvValue(value)) << count << " " << name;
    }
    // The first miss is the number just after the last one held, OZM_V101 for one entry and
    // OZM_V140 for forty. The others are OZM_V100 cut short, lengthened and in lower case, and the
    // empty name.
    for (std::string miss : {"OZM_V" + std::to_string(100 + count), std::string("OZM_V10"),
                             std::string("OZM_V1000"), std::string("ozm_v100"), std::string()})
      EXPECT_EQ(env.get(miss), EnvValue(NotPresent{})) << count << " " << miss;
  }
}

TEST(Env, RealWithOverridesAnswersTheGivenNamesAndTheProcessForTheRest) {
  ::setenv("OZM_TYPES_TEST_KEPT", "kept", 1);
  ::setenv("OZM_TYPES_TEST_HIDDEN", "process", 1);
  // HIDDEN is also set in the process with another value, so the answer shows which side wins; NEW
  // exists only here and KEPT only in the process.
  auto env = Env::real_with({{"OZM_TYPES_TEST_HIDDEN", "given"}, {"OZM_TYPES_TEST_NEW", "new"}});
  EXPECT_EQ(env.get("OZM_TYPES_TEST_HIDDEN"), EnvValue(std::string("given")));
  EXPECT_EQ(env.get("OZM_TYPES_TEST_NEW"), EnvValue(std::string("new")));
  EXPECT_EQ(env.get("OZM_TYPES_TEST_KEPT"), EnvValue(std::string("kept")));
  EXPECT_EQ(env.get("OZM_TYPES_TEST_UNSET_TOO"), EnvValue(NotPresent{}));
  // Overrides do not make it a fake: names that are not given still reach the process.
  EXPECT_FALSE(env.is_fake());
  EXPECT_EQ(to_debug(env),
            "Env(Real + {\"OZM_TYPES_TEST_HIDDEN\": \"given\", \"OZM_TYPES_TEST_NEW\": \"new\"})");
  ::unsetenv("OZM_TYPES_TEST_KEPT");
  ::unsetenv("OZM_TYPES_TEST_HIDDEN");
}

TEST(Env, NamesOfAnyLengthAreFoundInEveryForm) {
  // This makes 15 + 70 = 85 characters, so a lookup must not depend on the name fitting some small
  // fixed size.
  const std::string long_name = "OZM_TYPES_TEST_" + std::string(70, 'L');
  auto fake = Env::fake({{"OZM_SHARED_CREDENTIALS_FILE", "/c"}, {long_name, "long"}});
  EXPECT_EQ(fake.get("OZM_SHARED_CREDENTIALS_FILE"), EnvValue(std::string("/c")));
  EXPECT_EQ(fake.get(long_name), EnvValue(std::string("long")));
  // One character short of the name held, so a match on a prefix would wrongly find it.
  EXPECT_EQ(fake.get("OZM_SHARED_CREDENTIALS_FIL"), EnvValue(NotPresent{}));
  ::setenv(long_name.c_str(), "from the process", 1);
  ::setenv("OZM_TYPES_TEST_SIXTY_THREE_CHARACTERS_IN_ALL_OF_THIS_ONE_NAME_X", "63", 1);
  // The long name and the one of 63 characters, which takes 64 bytes with its terminator, must
  // both reach the process whole.
  EXPECT_EQ(Env::real().get(long_name), EnvValue(std::string("from the process")));
  EXPECT_EQ(Env::real().get("OZM_TYPES_TEST_SIXTY_THREE_CHARACTERS_IN_ALL_OF_THIS_ONE_NAME_X"),
            EnvValue(std::string("63")));
  auto over = Env::real_with({{long_name, "given"}});
  EXPECT_EQ(over.get(long_name), EnvValue(std::string("given")));
  ::unsetenv(long_name.c_str());
  ::unsetenv("OZM_TYPES_TEST_SIXTY_THREE_CHARACTERS_IN_ALL_OF_THIS_ONE_NAME_X");
  // The variable is gone by now, so an answer remembered from the read above would fail here.
  EXPECT_EQ(Env::real().get(long_name), EnvValue(NotPresent{}));
  // A view that is part of a longer text names only its own characters.
  std::string_view part = std::string_view("OZM_TYPES_TEST_PARTXYZ").substr(0, 19);
  ::setenv("OZM_TYPES_TEST_PART", "part", 1);
  // The view covers 19 characters and is followed by XYZ, not by a terminator. A lookup that
  // passed its data on as a C string would ask for OZM_TYPES_TEST_PARTXYZ instead.
  EXPECT_EQ(Env::real().get(part), EnvValue(std::string("part")));
  ::unsetenv("OZM_TYPES_TEST_PART");
}

TEST(Env, RealReadsTheProcessAndFlagsBadText) {
  ::setenv("OZM_TYPES_TEST_PLAIN", "v\xC3\xA9", 1);
  ::setenv("OZM_TYPES_TEST_BAD",
           "a\xFF"
           "b",
           1);
  ::setenv("OZM_TYPES_TEST_OVERLONG", "\xC0\xAF", 1);
  ::unsetenv("OZM_TYPES_TEST_UNSET");
  auto env = Env::real();
  EXPECT_EQ(env.get("OZM_TYPES_TEST_PLAIN"), EnvValue(std::string("v\xC3\xA9")));
  // NotUnicode carries the raw bytes unchanged, so a caller can still report or use them. The
  // literal is split in two because a hex escape would otherwise take the b as one more digit.
  EXPECT_EQ(env.get("OZM_TYPES_TEST_BAD"), EnvValue(NotUnicode{"a\xFF"
                                                               "b"}));
  EXPECT_EQ(env.get("OZM_TYPES_TEST_OVERLONG"), EnvValue(NotUnicode{"\xC0\xAF"}));
  EXPECT_EQ(env.get("OZM_TYPES_TEST_UNSET"), EnvValue(NotPresent{}));
  // Strict UTF-8 past the first bytes too, the same read or given instead.
  struct Case {
    // The text is used both as the value set and, when it is not valid, as the bytes expected back
    // inside NotUnicode.
    std::string text;
    bool valid;
  };
  // The run of plain letters puts the sequence under test at offset 20, 40, 64 or 70, and in one
  // case the letters follow it. A check that takes ASCII in blocks must still judge what comes
  // after or before such a run. The two cases with 64 letters differ only in whether the last
  // character is complete.
  const Case cases[] = {
      {std::string(40, 'a') + "\xF0\x9F\x98\x80", true},
      {std::string(70, 'a') + "\xED\xA0\x80", false},     // a surrogate
      {"\xF4\x90\x80\x80" + std::string(9, 'a'), false},  // past U+10FFFF
      {std::string(20, 'a') + "\xE0\x80\x80", false},     // overlong
      {std::string(64, 'a') + "\xC3", false},             // cut short
      {std::string(64, 'a') + "\xC3\xA9", true},
  };
  for (const Case& c : cases) {
    ::setenv("OZM_TYPES_TEST_CASE", c.text.c_str(), 1);
    const EnvValue want = c.valid ? EnvValue(c.text) : EnvValue(NotUnicode{c.text});
    EXPECT_EQ(Env::real().get("OZM_TYPES_TEST_CASE"), want) << c.text;
    // An override is held to the same check as a process value: bad bytes given by the caller come
    // back as NotUnicode too, not as plain text.
    EXPECT_EQ(Env::real_with({{"OZM_TYPES_TEST_CASE", c.text}}).get("OZM_TYPES_TEST_CASE"), want)
        << c.text;
  }
  ::unsetenv("OZM_TYPES_TEST_CASE");
}

TEST(Fs, TheBuiltInSourcesReadOnTheCallingThread) {
  Fs fake = Fs::fake({{"/h/.ozm/config", "[default]\n"}});
  ASSERT_TRUE(fake.reads_now());
  // The fallback text turns a failed read into an ordinary mismatch, where taking the value of a
  // failed result would not be allowed.
  EXPECT_EQ(fake.read_now("/h/.ozm/config").value_or("?"), "[default]\n");
  auto missing = fake.read_now("/h/.ozm/credentials");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found());
  EXPECT_EQ(missing.error().path(), "/h/.ozm/credentials");

  testsupport::TempDir dir;
  const std::string real_dir = dir.path().string();
  testsupport::write_file(dir / "config", "on disk");
  EXPECT_TRUE(Fs::real().reads_now());
  EXPECT_EQ(Fs::real().read_now(real_dir + "/config").value_or("?"), "on disk");
  // Paths under /home/u are answered from the temporary directory, so /home/u/config reads the
  // file config written above.
  Fs seen = Fs::namespaced("/home/u", real_dir);
  ASSERT_TRUE(seen.reads_now());
  EXPECT_EQ(seen.read_now("/home/u/config").value_or("?"), "on disk");
  // This path starts with the text /home/u but lies in another directory. The mapping must compare
  // whole path components, and anything outside it counts as not found rather than being read from
  // the real disk.
  auto outside = seen.read_now("/home/uv/config");
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().not_found());
  EXPECT_EQ(outside.error().path(), "/home/uv/config");
  auto absent = seen.read_now("/home/u/none");
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().not_found());
  EXPECT_EQ(absent.error().path(), "/home/u/none");  // the path asked for, not the real one
}

TEST(Fs, AMissingFileReadIfPresentIsNoneAndEveryOtherReadAsReadNowGivesIt) {
  // A source of its own answers through its read_now: what that counts as
  // missing, and only that, is none.
  struct Counted final : FsSource {
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Counted"); }
    ozm_tolvek_async::Future<FsRead> read_to_end(std::string path) const override {
      co_return read_now(path);
    }
    // Needed for a custom source to be read directly: one that leaves this out reports false, as
    // the next test shows.
    bool reads_now() const override { return true; }
    FsRead read_now(const std::string& path) const override {
      // Counts every read, failed ones included; the total is checked at the end of the test.
      ++reads;
      if (path == "/h/denied")
        return std::unexpected(FsError(path, std::make_error_code(std::errc::permission_denied)));
      if (path != "/h/cfg")
        return std::unexpected(
            FsError(path, std::make_error_code(std::errc::no_such_file_or_directory)));
      return std::string("text");
    }
    // Mutable because read_now is const. The test keeps its own pointer to the source, so it sees
    // the count that reads through the Fs add up.
    mutable int reads = 0;
  };
  testsupport::TempDir dir;
  const std::string real_dir = dir.path().string();
  testsupport::write_file(dir / "cfg", "text");
  auto counted = std::make_shared<Counted>();
  struct Case {
    std::string name;
    Fs fs;
    std::string present, missing, failing;  // failing empty where none can fail
  };
  // On the real and mapped sources the failing path goes below cfg, which is a regular file. That
  // fails for another reason than a missing name, so it must come back as an error and not as
  // none.
  const Case cases[] = {
      {"fake", Fs::fake({{"/h/cfg", "text"}}), "/h/cfg", "/h/none", ""},
      {"real", Fs::real(), real_dir + "/cfg", real_dir + "/none", real_dir + "/cfg/below"},
      {"namespaced", Fs::namespaced("/h", real_dir), "/h/cfg", "/h/none", "/h/cfg/below"},
      {"custom", Fs::custom(counted), "/h/cfg", "/h/none", "/h/denied"},
  };
  for (const auto& c : cases) {
    auto present = c.fs.read_now_if_present(c.present);
    // Two layers are checked before the text is taken: the optional says the file is there, the
    // expected inside it says the read worked.
    ASSERT_TRUE(present && *present) << c.name;
    EXPECT_EQ(**present, "text") << c.name;
    EXPECT_FALSE(c.fs.read_now_if_present(c.missing).has_value()) << c.name;
    if (c.failing.empty()) continue;
    auto failing = c.fs.read_now_if_present(c.failing);
    ASSERT_TRUE(failing) << c.name;
    ASSERT_FALSE(*failing) << c.name;
    EXPECT_FALSE(failing->error().not_found()) << c.name;
    // Reads the same path again with read_now, so the error code is compared with what the source
    // itself gives and no code is written into the test.
    EXPECT_EQ(failing->error().code(), c.fs.read_now(c.failing).error().code()) << c.name;
    EXPECT_EQ(failing->error().path(), c.failing) << c.name;
  }
  // Three calls of read_now_if_present and the one read_now for the comparison make four. A higher
  // count would mean that it probes for the file before reading it.
  EXPECT_EQ(counted->reads, 4);
}

TEST(Fs, ACustomSourceReadsOnlyThroughItsFuture) {
  // Overrides neither reads_now nor read_now, so the defaults of FsSource are what is tested.
  struct Custom final : FsSource {
    void debug(ozm_tolvek_types::DebugWriter& w) const override { w.raw("Custom"); }
    ozm_tolvek_async::Future<FsRead> read_to_end(std::string) const override {
      co_return std::string("x");
    }
  };
  Fs fs = Fs::custom(std::make_shared<Custom>());
  EXPECT_FALSE(fs.reads_now());
  auto r = fs.read_now("/a");
  ASSERT_FALSE(r);
  // The default read_now refuses with an error instead of running the future to its end, although
  // the future would give x.
  EXPECT_EQ(r.error().code(), std::make_error_code(std::errc::not_supported));
}

TEST(RequestId, PrefersTheFirstHeaderAndAddsToMetadata) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> id;
  };
  // In the first case the preferred header is inserted last and still wins, so the choice goes by
  // header name and not by order of arrival.
  const Case cases[] = {
      {{{"x-ztr-request-id", "second"}, {"x-ztrn-requestid", "first"}}, "first"},
      {{{"x-ztr-request-id", "second"}}, "second"},
      {{{"x-other", "v"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    ozm_tolvek_runtime_api::Headers h;
    for (const auto& [k, v] : c.headers) h.insert(k, v);
    auto got = request_id_from_headers(h);
    // Copied into an optional string so that both sides of the comparison have one type, none
    // included.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.id);
    ozm_tolvek_types::ErrorMetadataBuilder b;
    auto m = add_request_id_to_error_metadata(b, h).build();
    if (c.id) {
      ASSERT_TRUE(m.extras);
      EXPECT_EQ(m.extras->at("ozm_request_id"), *c.id);
    } else {
      EXPECT_FALSE(m.extras);  // no map made for nothing
    }
  }
  ozm_tolvek_runtime_api::Headers h;
  h.insert("x-ztrn-requestid", "new");
  ozm_tolvek_types::ErrorMetadataBuilder b;
  // The id set beforehand is replaced by the one from the headers, while the error code set on the
  // same builder stays as it was.
  b.custom("ozm_request_id", "old").code("Throttled");
  auto m = add_request_id_to_error_metadata(b, h).build();
  EXPECT_EQ(m.extras->at("ozm_request_id"), "new");
  EXPECT_EQ(m.code, "Throttled");
}

TEST(SdkConfig, OriginsDefaultToUnknown) {
  auto fresh = SdkConfigBuilder{}.build();
  // Asked through the free function here and through the member below; names without a recorded
  // origin give unknown in both.
  for (auto name : {"endpoint_url", "region", "retry_config"})
    EXPECT_TRUE(sdk_config_get_origin(fresh, name).is_unknown());
  auto c = SdkConfigBuilder{}
               .endpoint_url("https://127.0.0.1:1")
               .origin("endpoint_url", Origin::programmatic(OriginKind::Shared))
               .build();
  EXPECT_EQ(c.get_origin("endpoint_url"), Origin::programmatic(OriginKind::Shared));
  EXPECT_EQ(to_debug(c.get_origin("endpoint_url")), "Origin { inner: Programmatic(Shared) }");
  EXPECT_EQ(to_debug(Origin::zoqs()), "Origin { inner: Zoqs }");
  // Origins are kept per field name, so recording one for endpoint_url says nothing about region.
  EXPECT_TRUE(c.get_origin("region").is_unknown());
}

TEST(SdkConfig, CopiesShareComponentsAndOwnTexts) {
  auto creds =
      ozm_credential_types::SharedCredentialsProvider::make<ozm_credential_types::Credentials>(
          ozm_credential_types::credentials_from_keys(std::string("A"), std::string("S"),
                                                      std::nullopt));
  auto client = ozm_tolvek_runtime_api::SharedHttpClient::make<types_probe::NullClient>();
  auto a = SdkConfigBuilder{}
               .credentials_provider(creds)
               .http_client(client)
               .endpoint_url("https://127.0.0.1:2")
               .region(Region("eu-west-1"))
               .build();
  auto b = a;
  // Equal addresses show that the copy holds the same client object and not a second one; the
  // credentials provider is checked the same way.
  EXPECT_EQ(b.http_client()->ptr(), client.ptr());
  EXPECT_EQ(&b.credentials_provider()->provider(), &creds.provider());
  EXPECT_EQ(b.credentials_provider()->partition(), creds.partition());
  // The texts are equal but lie in different buffers, so each config owns its own.
  EXPECT_NE(a.endpoint_url()->data(), b.endpoint_url()->data());
  EXPECT_EQ(*b.endpoint_url(), "https://127.0.0.1:2");
  EXPECT_EQ(region_display(*b.region()), "eu-west-1");
  // A rebuilt copy keeps everything.
  auto c = b.to_builder().set_region(std::nullopt).build();
  // Passing none clears the one field, while the client carried over by the builder is still the
  // same object.
  EXPECT_FALSE(c.region());
  EXPECT_EQ(c.http_client()->ptr(), client.ptr());
}

TEST(SdkConfig, DebugListsEveryFieldInOrder) {
  auto c = SdkConfigBuilder{}
               .retry_config(RetryConfig::standard())
               .behavior_version(BehaviorVersion(BehaviorVersion::Version::V2024_03_28))
               .app_name(AppName("monitor"))
               .build();
  auto text = to_debug(c);
  // Entries with a value pin the exact text, bare names only the position. No origins are listed
  // although three fields were set, because the builder calls above record none. The last entry
  // includes the closing brace, so a field added after it fails the test.
  const char* order[] = {"app_name: Some(AppName(\"monitor\"))",
                         "auth_scheme_preference: None",
                         "identity_cache",
                         "credentials_provider",
                         "token_provider",
                         "region: None",
                         "account_id_endpoint_mode",
                         "endpoint_url",
                         "retry_config: Some(RetryConfig { mode: Standard, max_attempts: 3, "
                         "initial_backoff: 1s, max_backoff: 20s, reconnect_mode: "
                         "ReconnectOnTransientError, use_static_exponential_base: false })",
                         "sleep_impl",
                         "time_source",
                         "timeout_config",
                         "stalled_stream_protection_config",
                         "http_client",
                         "use_fips",
                         "use_dual_stack",
                         "behavior_version: Some(BehaviorVersion(V2024_03_28))",
                         "service_config: None",
                         "config_origins: {}",
                         "disable_request_compression",
                         "request_min_compression_size_bytes",
                         "request_checksum_calculation",
                         "response_checksum_validation: None }"};
  std::size_t at = 0;
  for (auto part : order) {
    // The search starts where the previous entry was found, so a field printed too early is no
    // longer seen and the lookup fails.
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << " in " << text;
    at = found;
  }
  EXPECT_TRUE(text.starts_with("SdkConfig { "));
}

TEST(Values, SmallTexts) {
  // The dash belongs to the version: without one, the text ends after the name.
  EXPECT_EQ(http_client_metadata_display({"tolvek", "1.2"}), "http#tolvek-1.2");
  EXPECT_EQ(http_client_metadata_display({"tolvek", std::nullopt}), "http#tolvek");
  ResolveDnsError e(ozm_tolvek_types::BoxError::text("no such host"));
  // The source's text follows the error's own after a colon, so the cause is not lost in a
  // one-line message.
  EXPECT_EQ(ozm_tolvek_types::error_with_sources(e), "failed to perform DNS lookup: no such host");
  EXPECT_EQ(to_debug(StalledStreamProtectionConfig::enabled()),
            "StalledStreamProtectionConfig { upload_enabled: true, download_enabled: true, "
            "grace_period: 5s }");
  // The count includes the first try, so disabled retries mean one attempt and not zero.
  EXPECT_EQ(RetryConfig::disabled().max_attempts, 1u);
}
