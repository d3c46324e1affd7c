// The "sigv4" auth scheme's signer called directly: where the name, region
// and options come from, its errors, the body it signs, the expiry warning.
#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "hook_kit.h"
#include "ozm_credential_types/credentials.h"
#include "ozm_runtime/auth/sigv4.h"
#include "ozm_tolvek_types/testing/recording_sink.h"

using namespace std::chrono_literals;
namespace api = ozm_tolvek_runtime_api;
namespace sv = ozm_runtime::auth::sigv4;
using ozm_tolvek_types::ConfigBag;
using ozm_tolvek_types::DocumentValue;
using ozm_tolvek_types::Layer;

namespace {

// 2026-01-02T03:04:05Z
const auto kNow = std::chrono::system_clock::time_point{} + 1767323045s;

// The expiry is counted from kNow, not from the real clock, so the lifetime the signer sees is
// exact: creds(600s) runs out at 03:14:05. Without an argument the credentials carry no expiry at
// all.
ozm_credential_types::Credentials creds(std::optional<std::chrono::seconds> expires_in = {}) {
  std::optional<ozm_credential_types::Instant> expiry;
  if (expires_in) expiry = kNow + *expires_in;
  return ozm_credential_types::credentials_new(
      ozm_credential_types::Secret(std::string("AKIDEXAMPLE")),
      ozm_credential_types::Secret(std::string("secret")),
      ozm_credential_types::Secret(std::string("token")), expiry, "Test");
}

// One signing: the bag's layer, the endpoint entry, the identity and the
// request, each changed by a case before the call.
struct Signing {
  // Stays open for a case to put or unset entries until sign() moves it into the bag.
  Layer layer{"test"};
  // Unset means a default EndpointAuthConfig. That is a different input from an entry that is an
  // empty object, which has a case of its own.
  std::optional<DocumentValue> endpoint;
  // These credentials include a session token, which is why a signed request also carries a token
  // header.
  api::Identity identity = ozm_credential_types::identity_from_credentials(creds());
  api::Request request = api::Request::make("POST", *api::Uri::parse("https://h.example/a/b"),
                                            ozm_tolvek_types::SdkBody::from_string("hello"));

  // Stores what a signing needs to succeed, so each case states only what it changes. The bag
  // names differ from the names used in endpoint entries and in the operation's config, so the
  // credential scope shows which source won.
  Signing() {
    layer.store_put(sv::SigningName{"bag-name"});
    layer.store_put(sv::SigningRegion{"bag-region"});
    layer.store_put(sv::SigV4OperationSigningConfig{});
  }
  // Dereferences the stored config, so it may be called only while the layer still holds one: not
  // after a case has unset it, and not after sign().
  sv::SigV4OperationSigningConfig& config() {
    return *layer.load_mut<sv::SigV4OperationSigningConfig>();
  }
  // Good for one call per Signing, because the layer is moved away. The request stays in the
  // struct, and the tests read the signed headers and uri from it afterwards.
  api::VoidResult sign() {
    ConfigBag bag;
    bag.push_layer(std::move(layer));
    // The clock stands still at kNow, which makes the date header, the scope's date and the
    // signature repeatable.
    auto rc = hook_kit::components(
        api::SharedTimeSource(std::make_shared<ozm_tolvek_async::ManualTimeSource>(kNow)));
    api::EndpointAuthConfig c =
        endpoint ? api::EndpointAuthConfig(*endpoint) : api::EndpointAuthConfig();
    return sv::SigV4AuthScheme().signer().sign_http_request(request, identity, c, rc, bag);
  }
  std::string header(std::string_view name) const {
    return std::string(request.headers.get(name).value_or("<none>"));
  }
};

DocumentValue entry(DocumentValue::Object props) {
  props.emplace("name", DocumentValue::string("sigv4"));
  return DocumentValue::object(std::move(props));
}

// Cuts out what lies between "Credential=", 11 characters long, and the next comma. From
// "Credential=AKIDEXAMPLE/20260102/r-2/sts-x/ozm4_request, ..." it returns
// "AKIDEXAMPLE/20260102/r-2/sts-x/ozm4_request". Both positions are checked before substr, since
// adding 11 to npos would wrap round to a small index.
std::string scope_of(const std::string& authorization) {
  auto from = authorization.find("Credential=");
  auto to = authorization.find(',', from);
  if (from == std::string::npos || to == std::string::npos) return "<no credential>";
  return authorization.substr(from + 11, to - from - 11);
}

}  // namespace

TEST(SigV4AuthScheme, Cases) {
  struct Case {
    std::string name;
    std::function<void(Signing&)> arrange;
    std::string error;  // display text; empty: signs
    std::string scope;  // the authorization's credential scope when it signs
  };
  // Name and region are looked up in the endpoint entry first, then in the bag, then in the
  // operation's config. The error rows also pin the order of the checks: with both missing the
  // region is reported, and with two badly typed endpoint properties the name is.
  const Case cases[] = {
      {"bag name and region", [](Signing&) {}, "",
       "AKIDEXAMPLE/20260102/bag-region/bag-name/ozm4_request"},
      {"endpoint entry beats the bag",
       [](Signing& r) {
         // The bag still holds "bag-name" and "bag-region" here, so the expected scope can come
         // only from the entry.
         r.endpoint = entry({{"signingName", DocumentValue::string("sts-x")},
                             {"signingRegion", DocumentValue::string("r-2")}});
       },
       "", "AKIDEXAMPLE/20260102/r-2/sts-x/ozm4_request"},
      {"the operation's own name and region come last",
       [](Signing& r) {
         // Both bag entries have to go, as either one would win over the operation's value.
         r.layer.unset<sv::SigningName>().unset<sv::SigningRegion>();
         r.config().name = sv::SigningName{"op-name"};
         r.config().region = sv::SigningRegion{"op-region"};
       },
       "", "AKIDEXAMPLE/20260102/op-region/op-name/ozm4_request"},
      {"the bag beats the operation",
       [](Signing& r) { r.config().region = sv::SigningRegion{"op-region"}; }, "",
       "AKIDEXAMPLE/20260102/bag-region/bag-name/ozm4_request"},
      {"an empty endpoint object is ignored",
       [](Signing& r) { r.endpoint = DocumentValue::object({}); }, "",
       "AKIDEXAMPLE/20260102/bag-region/bag-name/ozm4_request"},
      {"an endpoint entry that is no object is ignored",
       [](Signing& r) { r.endpoint = DocumentValue::string("sigv4"); }, "",
       "AKIDEXAMPLE/20260102/bag-region/bag-name/ozm4_request"},
      {"signingRegion a number",
       [](Signing& r) {
         // The entry has no signingName, and that is no error, since the bag can supply it. A
         // signingRegion that is present with the wrong type is one, and the bag's region does not
         // stand in for it.
         r.endpoint = entry(
             {{"signingRegion", DocumentValue::number(ozm_tolvek_types::Number::pos_int(2))}});
       },
       "unexpected type for `signingRegion` in endpoint auth scheme config", ""},
      {"signingName checked before signingRegion",
       [](Signing& r) {
         // Both properties are wrong, so the one named in the error shows which was checked first.
         r.endpoint = entry({{"signingName", DocumentValue::boolean(true)},
                             {"signingRegion", DocumentValue::boolean(true)}});
       },
       "unexpected type for `signingName` in endpoint auth scheme config", ""},
      {"disableDoubleEncoding as text",
       [](Signing& r) {
         // The text "true" is not converted to a boolean; it is refused like any other wrong type.
         r.endpoint = entry({{"disableDoubleEncoding", DocumentValue::string("true")}});
       },
       "unexpected type for `disableDoubleEncoding` in endpoint auth scheme config", ""},
      {"disableNormalizePath as text",
       [](Signing& r) {
         r.endpoint = entry({{"disableNormalizePath", DocumentValue::string("true")}});
       },
       "unexpected type for `disableNormalizePath` in endpoint auth scheme config", ""},
      {"no region anywhere, no name either",
       [](Signing& r) { r.layer.unset<sv::SigningName>().unset<sv::SigningRegion>(); },
       "missing signing region", ""},
      {"no name anywhere", [](Signing& r) { r.layer.unset<sv::SigningName>(); },
       "missing signing name", ""},
      {"no operation config", [](Signing& r) { r.layer.unset<sv::SigV4OperationSigningConfig>(); },
       "missing operation signing config", ""},
      {"the token-name function fails",
       [](Signing& r) {
         // The signer calls this function while it prepares the settings. An error from it ends
         // the signing, and its text comes through unchanged.
         r.layer.store_put(
             sv::SessionTokenNameOverride{std::make_shared<sv::SessionTokenNameOverride::Fn>(
                 [](const ozm_sigv4::SigningSettings&, const ConfigBag&) {
                   return std::expected<std::optional<std::string>, ozm_tolvek_types::BoxError>(
                       std::unexpected(ozm_tolvek_types::BoxError::text("no token name today")));
                 })});
       },
       "no token name today", ""},
      {"an identity that is no credentials",
       [](Signing& r) {
         // The identity holds a plain string, not credentials. The expected message is built from
         // the debug form of an identity made the same way, so it follows that form if it changes.
         r.identity = api::identity_new(std::string("bearer-token"), std::nullopt);
       },
       "wrong identity type for SigV4/sigV4a. Expected OZM credentials but got `" +
           api::debug_string(api::identity_new(std::string("bearer-token"), std::nullopt)) + "`",
       ""},
      {"an identity error comes before a missing config",
       [](Signing& r) {
         // Two faults at once: the expected text shows that the identity is checked before the
         // operation config is looked up.
         r.identity = api::identity_new(std::string("bearer-token"), std::nullopt);
         r.layer.unset<sv::SigV4OperationSigningConfig>();
       },
       "wrong identity type for SigV4/sigV4a. Expected OZM credentials but got `" +
           api::debug_string(api::identity_new(std::string("bearer-token"), std::nullopt)) + "`",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Signing for each case, because sign() uses up the layer and a case may alter the
    // request.
    Signing run;
    c.arrange(run);
    auto result = run.sign();
    // An empty error text marks a case that must sign.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().to_string();
      EXPECT_EQ(scope_of(run.header("authorization")), c.scope);
      EXPECT_EQ(run.header("x-ztr-date"), "20260102T030405Z");
      // The session token is marked sensitive, which keeps it out of debug output, while the
      // authorization header is not.
      EXPECT_TRUE(run.request.headers.get_value("x-ztr-security-token")->is_sensitive());
      EXPECT_FALSE(run.request.headers.get_value("authorization")->is_sensitive());
    } else {
      // The assertion must come first, as error() may be read only from a failed result.
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().to_string(), c.error);
      // Nothing is put on a request that fails before signing.
      EXPECT_FALSE(run.request.headers.contains("authorization"));
      EXPECT_FALSE(run.request.headers.contains("x-ztr-date"));
    }
  }
}

TEST(SigV4AuthScheme, EndpointOptionsAndSettings) {
  struct Case {
    DocumentValue::Object props;
    bool changed;
    ozm_sigv4::PercentEncodingMode encoding;
    ozm_sigv4::UriPathNormalizationMode normalization;
  };
  using ozm_sigv4::PercentEncodingMode;
  using ozm_sigv4::UriPathNormalizationMode;
  // `changed` tells whether the entry carries either option, not whether the settings end up
  // different. With both options false the result counts as changed although the settings equal
  // those of the first row. The options are also inverted on the way: disableDoubleEncoding true
  // turns double encoding off and gives Single.
  const Case cases[] = {
      {{}, false, PercentEncodingMode::Double, UriPathNormalizationMode::Enabled},
      {{{"disableDoubleEncoding", DocumentValue::boolean(true)}},
       true,
       PercentEncodingMode::Single,
       UriPathNormalizationMode::Enabled},
      {{{"disableNormalizePath", DocumentValue::boolean(true)}},
       true,
       PercentEncodingMode::Double,
       UriPathNormalizationMode::Disabled},
      {{{"disableDoubleEncoding", DocumentValue::boolean(false)},
        {"disableNormalizePath", DocumentValue::boolean(false)}},
       true,
       PercentEncodingMode::Double,
       UriPathNormalizationMode::Enabled},
      {{{"signingName", DocumentValue::string("x")}, {"other", DocumentValue::null()}},
       false,
       PercentEncodingMode::Double,
       UriPathNormalizationMode::Enabled},
  };
  for (const auto& c : cases) {
    DocumentValue doc = entry(c.props);
    sv::SigV4OperationSigningConfig config;
    // Two layers of result: the outer one fails on a badly typed option, and the inner one is
    // empty when the entry has neither option.
    auto changed =
        sv::endpoint_signing_options(api::EndpointAuthConfig(doc), config.signing_options);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->has_value(), c.changed) << ozm_tolvek_types::to_debug(doc);
    // An empty inner result leaves the operation's own options in force.
    if (*changed) config.signing_options = **changed;
    auto s = sv::settings_from_operation_config(config);
    EXPECT_EQ(s.percent_encoding_mode, c.encoding);
    EXPECT_EQ(s.uri_path_normalization_mode, c.normalization);
  }

  // Every option flag reaches its setting.
  sv::SigV4OperationSigningConfig config;
  // Encoding and normalisation are set against the defaults seen in the first row above, so a flag
  // that was not carried over would show.
  auto& o = config.signing_options;
  o.double_uri_encode = false;
  o.content_sha256_header = true;
  o.normalize_uri_path = false;
  o.omit_session_token = true;
  o.signature_type = sv::HttpSignatureType::HttpRequestQueryParams;
  // The nanoseconds are not zero, so a conversion that kept whole seconds only would fail below.
  o.expires_in = ozm_sigv4::Duration{900, 7};
  auto s = sv::settings_from_operation_config(config);
  EXPECT_EQ(s.percent_encoding_mode, PercentEncodingMode::Single);
  EXPECT_EQ(s.payload_checksum_kind, ozm_sigv4::PayloadChecksumKind::XZtrSha256);
  EXPECT_EQ(s.uri_path_normalization_mode, UriPathNormalizationMode::Disabled);
  EXPECT_EQ(s.session_token_mode, ozm_sigv4::SessionTokenMode::Exclude);
  EXPECT_EQ(s.signature_location, ozm_sigv4::SignatureLocation::QueryParams);
  ASSERT_TRUE(s.expires_in);
  EXPECT_EQ(s.expires_in->secs, 900u);
  EXPECT_EQ(s.expires_in->nanos, 7u);
  // No option governs the excluded headers; they stay those of the signer's defaults.
  EXPECT_EQ(s.excluded_headers, ozm_sigv4::signing_settings_default().excluded_headers);
  // The token name is not part of this conversion. It comes from the bag's function, which is
  // called later with these settings.
  EXPECT_FALSE(s.session_token_name_override);
}

TEST(SigV4AuthScheme, BodyThatIsSigned) {
  // The payload-hash header shows which body was signed.
  const std::string kHelloHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  struct Case {
    std::string name;
    std::function<void(Signing&)> arrange;
    std::string hash;
  };
  // Static storage lets the captureless lambdas below use it and keeps the bytes alive for the
  // whole test, whether or not a body copies them.
  static const std::string kOverrideBytes = "abc";
  const Case cases[] = {
      {"in memory", [](Signing&) {}, kHelloHash},
      {"a stream",
       [](Signing& r) {
         // Ends at its first poll. The expected value is a fixed marker and not a hash, so the
         // content of the stream plays no part.
         struct Stream final : ozm_tolvek_types::StreamingBody {
           ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData> poll_data(
               const ozm_tolvek_types::Waker&) override {
             return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyData>::ready(std::nullopt);
           }
           ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers> poll_trailers(
               const ozm_tolvek_types::Waker&) override {
             return ozm_tolvek_types::Poll<ozm_tolvek_types::BodyTrailers>::ready(std::nullopt);
           }
         };
         r.request.body = ozm_tolvek_types::SdkBody::from_streaming(std::make_unique<Stream>());
       },
       "UNSIGNED-PAYLOAD"},
      {"the options' override",
       [](Signing& r) {
         // The request body is still "hello"; the expected hash is that of "abc", so the override
         // is what gets signed.
         r.config().signing_options.payload_override =
             ozm_sigv4::SignableBody::bytes(kOverrideBytes);
       },
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"the bag's override beats the options'",
       [](Signing& r) {
         r.config().signing_options.payload_override =
             ozm_sigv4::SignableBody::bytes(kOverrideBytes);
         // Both overrides are present, so only their precedence decides. The precomputed text goes
         // into the header as it stands and is not hashed again.
         r.layer.store_put(
             sv::PayloadSigningOverride{sv::PayloadSigningOverride::Precomputed{"feed"}});
       },
       "feed"},
      {"the bag's unsigned override",
       [](Signing& r) {
         r.layer.store_put(
             sv::PayloadSigningOverride{sv::PayloadSigningOverride::UnsignedPayload{}});
       },
       "UNSIGNED-PAYLOAD"},
      {"the bag's trailer override",
       [](Signing& r) {
         r.layer.store_put(sv::PayloadSigningOverride{
             sv::PayloadSigningOverride::StreamingUnsignedPayloadTrailer{}});
       },
       "STREAMING-UNSIGNED-PAYLOAD-TRAILER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Created before the signing so that it is in place when the trace event is emitted.
    ozm_tolvek_types::test_support::RecordingSink sink;
    Signing run;
    run.config().signing_options.content_sha256_header = true;
    c.arrange(run);
    // Has to be read before sign(), which moves the layer out.
    bool overridden = run.layer.load<sv::PayloadSigningOverride>() != nullptr;
    ASSERT_TRUE(run.sign());
    EXPECT_EQ(run.header("x-ztr-content-sha256"), c.hash);
    bool traced = false;
    for (const auto& e : sink.events())
      if (e.target == sv::kTarget && e.level == ozm_tolvek_types::Level::Trace &&
          e.message.starts_with("payload signing was overridden, now set to "))
        traced = true;
    // Holds in both directions: an override from the bag is traced, while one from the operation's
    // options is not.
    EXPECT_EQ(traced, overridden);
  }
  // The trace names the override's form.
  ozm_tolvek_types::test_support::RecordingSink sink;
  Signing run;
  run.layer.store_put(sv::PayloadSigningOverride{sv::PayloadSigningOverride::Precomputed{"feed"}});
  ASSERT_TRUE(run.sign());
  EXPECT_TRUE(sink.find("payload signing was overridden, now set to Precomputed(\"feed\")"));
}

TEST(SigV4AuthScheme, QuerySigningAndExpiryWarning) {
  struct Case {
    std::optional<std::chrono::seconds> creds_expire_in;
    bool warned;
  };
  // The signature is valid for 900 seconds. Credentials that end sooner, at 600, bring the
  // warning; at exactly 900 they do not, nor do credentials without an expiry.
  const Case cases[] = {{600s, true}, {900s, false}, {3600s, false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    ozm_tolvek_types::test_support::RecordingSink sink;
    Signing run;
    run.identity = ozm_credential_types::identity_from_credentials(creds(c.creds_expire_in));
    run.config().signing_options.signature_type = sv::HttpSignatureType::HttpRequestQueryParams;
    run.config().signing_options.expires_in = ozm_sigv4::Duration{900, 0};
    ASSERT_TRUE(run.sign());
    const std::string uri = run.request.uri.as_string();
    EXPECT_TRUE(uri.starts_with("https://h.example/a/b?X-Ztr-Algorithm=OZM4-HMAC-SHA256&")) << uri;
    EXPECT_NE(uri.find("&X-Ztr-Expires=900&"), std::string::npos) << uri;
    EXPECT_NE(uri.find("&X-Ztr-Signature="), std::string::npos) << uri;
    // With query signing the signature travels in the uri, so no authorization header may appear
    // as well.
    EXPECT_FALSE(run.request.headers.contains("authorization"));
    // Counted, not just searched for, so a warning given twice also fails.
    int warnings = 0;
    for (const auto& e : sink.events())
      if (e.target == sv::kTarget && e.level == ozm_tolvek_types::Level::Warn) {
        ++warnings;
        EXPECT_EQ(e.field("EXPIRATION_WARNING"), std::string(sv::kExpirationWarning));
      }
    // On failure, -1 stands for credentials without an expiry.
    EXPECT_EQ(warnings, c.warned ? 1 : 0) << (c.creds_expire_in ? c.creds_expire_in->count() : -1);
  }
}

TEST(SigV4AuthScheme, SessionTokenNameAndRepeatability) {
  Signing named;
  named.layer.store_put(
      sv::SessionTokenNameOverride{std::make_shared<sv::SessionTokenNameOverride::Fn>(
          [](const ozm_sigv4::SigningSettings& s, const ConfigBag& bag) {
            // It sees the settings computed so far and the bag.
            EXPECT_EQ(s.percent_encoding_mode, ozm_sigv4::PercentEncodingMode::Double);
            // The function runs while the bag is still complete, so it can base the name on other
            // entries.
            EXPECT_NE(bag.load<sv::SigningName>(), nullptr);
            return std::expected<std::optional<std::string>, ozm_tolvek_types::BoxError>(
                std::optional<std::string>("x-custom-token"));
          })});
  ASSERT_TRUE(named.sign());
  EXPECT_EQ(named.header("x-custom-token"), "token");
  EXPECT_TRUE(named.request.headers.get_value("x-custom-token")->is_sensitive());
  // The custom name replaces the usual header; the token is not sent under both.
  EXPECT_FALSE(named.request.headers.contains("x-ztr-security-token"));
  // The name also appears in the authorization header, which means the token header is covered by
  // the signature.
  EXPECT_NE(named.header("authorization").find("x-custom-token"), std::string::npos);

  // Same inputs at the same second: the same headers.
  Signing a, b;
  ASSERT_TRUE(a.sign());
  ASSERT_TRUE(b.sign());
  EXPECT_EQ(a.request.headers.iter(), b.request.headers.iter());
  // A second signing of the same request replaces its signing headers.
  Signing again;
  // `a` cannot sign twice, as its layer is gone. Its signed request moves into a fresh Signing
  // instead, and `b` stays behind as the reference.
  again.request = std::move(a.request);
  ASSERT_TRUE(again.sign());
  EXPECT_EQ(again.request.headers.get_all("authorization").size(), 1u);
  // Equal to a first signing: the old authorization, date and token headers were replaced and did
  // not feed into the new signature.
  EXPECT_EQ(again.request.headers.get_all("authorization"),
            b.request.headers.get_all("authorization"));
}

TEST(SigV4AuthScheme, SchemeAndErrorForms) {
  sv::SigV4AuthScheme scheme;
  EXPECT_EQ(scheme.scheme_id(), sv::kSchemeId);
  EXPECT_EQ(ozm_tolvek_types::to_debug(scheme), "SigV4AuthScheme { signer: SigV4Signer }");
  EXPECT_EQ(ozm_tolvek_types::to_debug(scheme.signer()), "SigV4Signer");
  // The resolver is the one registered under "sigv4".
  auto rc = hook_kit::components(std::nullopt);
  // These components have no resolver registered under that name, so the lookup comes back empty
  // instead of failing.
  EXPECT_FALSE(scheme.identity_resolver(rc));

  // The debug form names the variant and its property, unlike the sentence that to_string() gives
  // in the cases above.
  EXPECT_EQ(ozm_tolvek_types::to_debug(
                sv::SigV4SigningError::bad_type_in_endpoint_config("signingRegion")),
            "BadTypeInEndpointAuthSchemeConfig(\"signingRegion\")");
  EXPECT_EQ(ozm_tolvek_types::to_debug(sv::SigV4SigningError::missing_signing_name()),
            "MissingSigningName");
  // This error arises in the scheme itself, so there is no underlying cause to report.
  EXPECT_EQ(sv::SigV4SigningError::missing_signing_name().source(), nullptr);
}

TEST(SigV4AuthScheme, SignerErrorsKeepTheirCause) {
  Signing run;
  // A bare path parses as a uri but names no host, so the failure comes from the signer and not
  // from the parser.
  run.request.uri = *api::Uri::parse("/no/authority");
  auto r = run.sign();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "failed to create canonical request");
  ASSERT_NE(r.error().source(), nullptr);
  // The outer text says which step failed and source() says why; both levels must survive the
  // conversion to the general error type.
  EXPECT_EQ(r.error().source()->to_string(), "the uri was invalid");
  EXPECT_FALSE(run.request.headers.contains("authorization"));
}
