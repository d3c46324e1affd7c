/*
 * Signs an outgoing HTTP request with the caller's credentials. SigV4Signer::sign_http_request
 * gathers the signing name, region and options from the endpoint's auth scheme entry, the config
 * bag and the operation's config, chooses how the body is signed, and has the signer library
 * compute instructions. These are written into the request through SdkRequestView as the very last
 * step, so an error before that leaves the URI and headers as they were. Errors of the signer are
 * wrapped in SDK error types, and the endpoint helpers report a property of the wrong type instead
 * of passing over it.
 */
#include "ozm_runtime/auth/sigv4.h"

#include <chrono>

#include "ozm_credential_types/credentials.h"
#include "ozm_sigv4/sign.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/invariant.h"

namespace ozm_runtime::auth::sigv4 {

namespace api = ozm_tolvek_runtime_api;
namespace tt = ozm_tolvek_types;
using ozm_sigv4::SignableBody;

namespace {

// The signer's own errors as SDK errors, so their cause chain stays walkable.
class CanonicalCause final : public tt::Error {
 public:
  // The cause text is read from the stored e_, because e has already been moved from in the
  // initializer list. It is boxed as an error of its own so that source() has an object to point
  // to.
  explicit CanonicalCause(ozm_sigv4::CanonicalRequestError e) : e_(std::move(e)) {
    if (auto s = e_.source_message()) reason_.emplace(tt::BoxError::text(std::move(*s)));
  }
  void display(std::string& out) const override { out += e_.message(); }
  void debug(tt::DebugWriter& w) const override { w.raw(e_.debug()); }
  // The pointer leads into this object, so it is valid only as long as the error that holds it.
  const tt::Error* source() const override { return reason_ ? &*reason_ : nullptr; }

 private:
  ozm_sigv4::CanonicalRequestError e_;
  std::optional<tt::BoxError> reason_;
};

// The outer link of the chain: source() leads from here to the CanonicalCause, if the signer gave
// a cause, and from there to the boxed reason text, if there is one.
class SigningFailure final : public tt::Error {
 public:
  explicit SigningFailure(ozm_sigv4::SigningError e) : e_(std::move(e)) {
    // The cause is copied out of e_ into a CanonicalCause, since the signer's own type is not a
    // tt::Error and could not be returned from source().
    if (const auto* s = e_.source()) cause_.emplace(*s);
  }
  void display(std::string& out) const override { out += e_.message(); }
  void debug(tt::DebugWriter& w) const override { w.raw(e_.debug()); }
  const tt::Error* source() const override { return cause_ ? &*cause_ : nullptr; }

 private:
  ozm_sigv4::SigningError e_;
  std::optional<CanonicalCause> cause_;
};

// The SDK request as the signer sees it. Header and URI failures are kept
// for the caller: the view's setters cannot report them.
class SdkRequestView final : public ozm_sigv4::RequestView {
 public:
  // The view keeps a reference and writes straight into the request, so the request must outlive
  // it.
  explicit SdkRequestView(api::Request& r) : r_(r) {}
  std::string_view method() const override { return r_.method; }
  std::string_view uri() const override { return r_.uri.as_string(); }
  std::vector<ozm_sigv4::HeaderPair> headers() const override { return r_.headers.iter(); }
  // The new URI is parsed before the old one is touched: text that does not parse leaves the
  // request's URI as it was and records a failure.
  void set_uri(std::string uri) override {
    auto parsed = api::Uri::parse(uri);
    if (!parsed) {
      // Only the first failure is kept. If the URI and then a header are both rejected, the caller
      // is told about the URI.
      if (!failure_) failure_.emplace(tt::BoxError(std::move(parsed.error())));
      return;
    }
    r_.uri = std::move(*parsed);
  }
  void insert_header(std::string_view name, std::string value, bool sensitive) override {
    auto v = api::HeaderValue::from_text(std::move(value));
    if (!v) {
      if (!failure_) failure_.emplace(tt::BoxError(std::move(v.error())));
      return;
    }
    // The flag belongs to the value, so it has to be set before the value is moved into the header
    // map.
    v->set_sensitive(sensitive);
    r_.headers.insert(name, std::move(*v));
  }
  // Meant to be called once, after the instructions are applied: moving out of an optional does
  // not empty it, so a second call would return a moved-from error.
  std::optional<tt::BoxError> take_failure() { return std::move(failure_); }

 private:
  api::Request& r_;
  std::optional<tt::BoxError> failure_;
};

// The object of the endpoint's scheme entry, when it has entries.
const tt::DocumentValue::Object* config_object(api::EndpointAuthConfig c) {
  // This test must come first, because get() is dereferenced on the next line. An object without
  // entries is treated like no config, so callers have a single "nothing set" case.
  if (c.empty()) return nullptr;
  const auto* o = c.get()->as_object();
  return o && !o->empty() ? o : nullptr;
}

// Keeps three outcomes apart: a missing property gives nullopt, a string gives its copy, and any
// other type is an error. With signingName set to 5 the request therefore fails with an error
// naming that property, and does not fall back to the name in the config.
std::expected<std::optional<std::string>, SigV4SigningError> string_property(
    api::EndpointAuthConfig c, std::string_view name) {
  const auto* o = config_object(c);
  if (!o) return std::nullopt;
  auto it = o->find(std::string(name));
  if (it == o->end()) return std::nullopt;
  const auto* s = it->second.as_string();
  if (!s) return std::unexpected(SigV4SigningError::bad_type_in_endpoint_config(name));
  return *s;
}

// Follows the same three outcomes as string_property. Only a real boolean counts: the string
// "true" is a type error, not true.
std::expected<std::optional<bool>, SigV4SigningError> bool_property(api::EndpointAuthConfig c,
                                                                    std::string_view name) {
  const auto* o = config_object(c);
  if (!o) return std::nullopt;
  auto it = o->find(std::string(name));
  if (it == o->end()) return std::nullopt;
  const auto* b = std::get_if<bool>(&it->second.value);
  if (!b) return std::unexpected(SigV4SigningError::bad_type_in_endpoint_config(name));
  return *b;
}

// Seconds and nanoseconds are added into one duration before printing, so 1 second and 500000000
// nanoseconds print as a single length of one and a half seconds.
void debug_duration(tt::DebugWriter& w, const ozm_sigv4::Duration& d) {
  w.raw(tt::duration_text(std::chrono::seconds(d.secs) + std::chrono::nanoseconds(d.nanos)));
}

}  // namespace

void debug_fmt(tt::DebugWriter& w, HttpSignatureType t) {
  w.raw(t == HttpSignatureType::HttpRequestHeaders ? "HttpRequestHeaders"
                                                   : "HttpRequestQueryParams");
}

void SigningOptions::debug(tt::DebugWriter& w) const {
  auto r = w.record("SigningOptions");
  r.field("double_uri_encode", double_uri_encode)
      .field("content_sha256_header", content_sha256_header)
      .field("normalize_uri_path", normalize_uri_path)
      .field("omit_session_token", omit_session_token);
  // The body is printed by a free function of the signer library, so its text is added raw, with
  // "Some(...)" and "None" written by hand to match the other optional fields.
  if (payload_override)
    r.field_raw("payload_override",
                "Some(" + ozm_sigv4::debug_signable_body(*payload_override) + ")");
  else
    r.field_raw("payload_override", "None");
  r.field("signature_type", signature_type).field("signing_optional", signing_optional);
  if (expires_in) {
    std::string text = "Some(";
    tt::DebugWriter inner(text);
    debug_duration(inner, *expires_in);
    r.field_raw("expires_in", text + ")");
  } else {
    r.field_raw("expires_in", "None");
  }
  r.finish();
}

void SigV4OperationSigningConfig::debug(tt::DebugWriter& w) const {
  w.record("SigV4OperationSigningConfig")
      .field("region", region)
      .field("region_set", region_set)
      .field("name", name)
      .field("signing_options", signing_options)
      .finish();
}

// The last branch takes whatever is not matched above it, so an alternative added to the variant
// needs a branch of its own here and in sign_http_request.
void PayloadSigningOverride::debug(tt::DebugWriter& w) const {
  if (std::holds_alternative<UnsignedPayload>(value))
    w.raw("UnsignedPayload");
  else if (const auto* p = std::get_if<Precomputed>(&value))
    w.tuple("Precomputed").field(p->hash).finish();
  else
    w.raw("StreamingUnsignedPayloadTrailer");
}

// display() and debug() dereference identity_ without a check for this kind, so an error of this
// kind has to be built here, where the identity is filled in.
SigV4SigningError SigV4SigningError::wrong_identity_type(api::Identity identity) {
  SigV4SigningError e(Kind::WrongIdentityType);
  e.identity_.emplace(std::move(identity));
  return e;
}

SigV4SigningError SigV4SigningError::bad_type_in_endpoint_config(std::string_view property) {
  SigV4SigningError e(Kind::BadTypeInEndpointAuthSchemeConfig);
  // Only our own fixed property names reach here.
  e.property_ = property;
  return e;
}

// There is no default case, so a compiler that checks switches can point out a kind that was added
// without a text.
void SigV4SigningError::display(std::string& out) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig:
      out += "missing operation signing config";
      return;
    case Kind::MissingSigningRegion:
      out += "missing signing region";
      return;
    case Kind::MissingSigningName:
      out += "missing signing name";
      return;
    case Kind::WrongIdentityType:
      out += "wrong identity type for SigV4/sigV4a. Expected OZM credentials but got `";
      out += api::debug_string(*identity_);
      out += '`';
      return;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      out += "unexpected type for `";
      out += property_;
      out += "` in endpoint auth scheme config";
      return;
  }
}

void SigV4SigningError::debug(tt::DebugWriter& w) const {
  switch (kind_) {
    case Kind::MissingOperationSigningConfig:
      w.raw("MissingOperationSigningConfig");
      return;
    case Kind::MissingSigningRegion:
      w.raw("MissingSigningRegion");
      return;
    case Kind::MissingSigningName:
      w.raw("MissingSigningName");
      return;
    case Kind::WrongIdentityType:
      w.raw("WrongIdentityType(").raw(api::debug_string(*identity_)).raw(")");
      return;
    case Kind::BadTypeInEndpointAuthSchemeConfig:
      w.tuple("BadTypeInEndpointAuthSchemeConfig").field(property_).finish();
      return;
  }
}

// Starts from the library's defaults and replaces the fields the options control, so a setting not
// named here keeps its default. The session token name is added later by the signer, once these
// settings exist for the override function to look at.
ozm_sigv4::SigningSettings settings_from_operation_config(const SigV4OperationSigningConfig& c) {
  using namespace ozm_sigv4;
  const SigningOptions& o = c.signing_options;
  SigningSettings s = signing_settings_default();
  s.percent_encoding_mode =
      o.double_uri_encode ? PercentEncodingMode::Double : PercentEncodingMode::Single;
  s.payload_checksum_kind =
      o.content_sha256_header ? PayloadChecksumKind::XZtrSha256 : PayloadChecksumKind::NoHeader;
  s.uri_path_normalization_mode =
      o.normalize_uri_path ? UriPathNormalizationMode::Enabled : UriPathNormalizationMode::Disabled;
  s.session_token_mode =
      o.omit_session_token ? SessionTokenMode::Exclude : SessionTokenMode::Include;
  s.signature_location = o.signature_type == HttpSignatureType::HttpRequestHeaders
                             ? SignatureLocation::Headers
                             : SignatureLocation::QueryParams;
  s.expires_in = o.expires_in;
  return s;
}

// The result has two layers: the outer one fails when the property has the wrong type, the inner
// one is empty when it is absent. Both are tested before the double dereference.
// endpoint_signing_region works the same way.
std::expected<std::optional<SigningName>, SigV4SigningError> endpoint_signing_name(
    api::EndpointAuthConfig config) {
  auto v = string_property(config, "signingName");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return SigningName{std::move(**v)};
}

std::expected<std::optional<SigningRegion>, SigV4SigningError> endpoint_signing_region(
    api::EndpointAuthConfig config) {
  auto v = string_property(config, "signingRegion");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!*v) return std::nullopt;
  return SigningRegion{std::move(**v)};
}

// Returns nullopt when the endpoint sets neither flag, which lets the caller go on with the
// operation's config without copying it.
std::expected<std::optional<SigningOptions>, SigV4SigningError> endpoint_signing_options(
    api::EndpointAuthConfig config, const SigningOptions& options) {
  auto double_off = bool_property(config, "disableDoubleEncoding");
  if (!double_off) return std::unexpected(std::move(double_off.error()));
  auto normalize_off = bool_property(config, "disableNormalizePath");
  if (!normalize_off) return std::unexpected(std::move(normalize_off.error()));
  if (!*double_off && !*normalize_off) return std::nullopt;
  SigningOptions changed = options;
  // The endpoint's flags say "disable" while the options say "enable", hence the negation. With
  // disableDoubleEncoding true and disableNormalizePath absent, double_uri_encode becomes false
  // and normalize_uri_path keeps the operation's value.
  if (*double_off) changed.double_uri_encode = !**double_off;
  if (*normalize_off) changed.normalize_uri_path = !**normalize_off;
  return changed;
}

api::VoidResult apply_signing_instructions_to_sdk_request(
    ozm_sigv4::SigningInstructions instructions, api::Request& request) {
  SdkRequestView view(request);
  auto applied = ozm_sigv4::apply_signing_instructions(std::move(instructions), view);
  if (!applied) return std::unexpected(tt::BoxError::text(applied.error().message()));
  // Rejected values show up only here, as the library knows nothing of them and reports success.
  // Header values accepted before the failure are already in the request by then, so a failed call
  // can leave it partly changed.
  if (auto failure = view.take_failure()) return std::unexpected(std::move(*failure));
  return {};
}

api::VoidResult SigV4Signer::sign_http_request(api::Request& request, const api::Identity& identity,
                                               api::EndpointAuthConfig auth_config,
                                               const api::RuntimeComponents& components,
                                               const tt::ConfigBag& bag) const {
  // The identity must carry credentials of exactly this type. Any other identity ends the call
  // with an error that includes it.
  const auto* creds = identity.data<ozm_credential_types::Credentials>();
  if (!creds) return std::unexpected(SigV4SigningError::wrong_identity_type(identity));

  const auto* config = bag.load<SigV4OperationSigningConfig>();
  if (!config) return std::unexpected(SigV4SigningError::missing_operation_signing_config());

  // All three endpoint lookups run before any fallback, so a badly typed property fails the call
  // even if the bag has a usable value.
  auto endpoint_name = endpoint_signing_name(auth_config);
  if (!endpoint_name) return std::unexpected(std::move(endpoint_name.error()));
  auto endpoint_region = endpoint_signing_region(auth_config);
  if (!endpoint_region) return std::unexpected(std::move(endpoint_region.error()));
  auto changed_options = endpoint_signing_options(auth_config, config->signing_options);
  if (!changed_options) return std::unexpected(std::move(changed_options.error()));

  // The endpoint's entry wins over a SigningName in the bag, which wins over the operation's
  // config. With "a" from the endpoint, "b" in the bag and "c" in the config, "a" is used. The
  // pointer leads into one of those owners, so endpoint_name has to stay alive until the builder
  // has run.
  const std::string* name = nullptr;
  if (*endpoint_name)
    name = &(*endpoint_name)->inner;
  else if (const auto* n = bag.load<SigningName>())
    name = &n->inner;
  else if (config->name)
    name = &config->name->inner;
  // Chosen in the same order as the name. If it points into config, that is the bag's own object,
  // so it stays valid when config is switched to the changed copy below.
  const std::string* region = nullptr;
  if (*endpoint_region)
    region = &(*endpoint_region)->inner;
  else if (const auto* r = bag.load<SigningRegion>())
    region = &r->inner;
  else if (config->region)
    region = &config->region->inner;

  // Only the options are read below; a copy is made only when they change.
  std::optional<SigV4OperationSigningConfig> changed_config;
  if (*changed_options) {
    changed_config.emplace(*config);
    changed_config->signing_options = std::move(**changed_options);
    config = &*changed_config;
  }

  auto clock = components.time_source();
  // The time is read once, so that the expiry check and the signature refer to the same moment.
  const auto now = clock ? clock->now() : std::chrono::system_clock::now();

  ozm_sigv4::SigningSettings settings = settings_from_operation_config(*config);
  // Runs after the settings are derived, because the function is given them and may decide by
  // them. An error from it ends the signing.
  if (const auto* o = bag.load<SessionTokenNameOverride>(); o && o->fn) {
    auto token_name = (*o->fn)(settings, bag);
    if (!token_name) return std::unexpected(std::move(token_name.error()));
    settings.session_token_name_override = std::move(*token_name);
  }

  // Warns when the signature would outlive the credentials. At 12:00, with expires_in at 900
  // seconds and credentials that expire at 12:10, the signature would end at 12:15, so the event
  // is sent. Signing goes on regardless.
  if (settings.expires_in && creds->expiry()) {
    const auto valid = std::chrono::seconds(settings.expires_in->secs) +
                       std::chrono::nanoseconds(settings.expires_in->nanos);
    if (now + std::chrono::duration_cast<std::chrono::system_clock::duration>(valid) >
        *creds->expiry())
      tt::event(tt::Level::Warn, kTarget, "",
                tt::field("EXPIRATION_WARNING", tt::Verbatim{kExpirationWarning}));
  }

  // The region is tested first, so when both are missing the error speaks of the region.
  if (!region) return std::unexpected(SigV4SigningError::missing_signing_region());
  if (!name) return std::unexpected(SigV4SigningError::missing_signing_name());
  auto params = ozm_sigv4::SigningParamsBuilder{}
                    .identity(identity)
                    .region(*region)
                    .name(*name)
                    .time(now)
                    .settings(std::move(settings))
                    .build();
  // Identity, region, name, time and settings are all given above, so an empty result would be a
  // programming error and not something a caller can cause.
  if (!params) tt::invariant("every signing parameter is set");

  const auto& options = config->signing_options;
  // Without an override, a body held in memory is signed by its bytes. One that cannot give its
  // bytes, such as a stream, is signed as an unsigned payload. Every path fills the optional,
  // which is why it can be dereferenced below.
  std::optional<SignableBody> body;
  if (options.payload_override)
    body.emplace(*options.payload_override);
  else if (auto bytes = request.body.bytes())
    body.emplace(SignableBody::bytes(*bytes));
  else
    body.emplace(SignableBody::unsigned_payload());
  // Checked last so that it replaces whatever was chosen above, even the payload_override of the
  // operation's options.
  if (const auto* o = bag.load<PayloadSigningOverride>()) {
    tt::event(tt::Level::Trace, kTarget,
              [&] { return "payload signing was overridden, now set to " + tt::to_debug(*o); });
    if (std::holds_alternative<PayloadSigningOverride::UnsignedPayload>(o->value))
      body.emplace(SignableBody::unsigned_payload());
    else if (const auto* p = std::get_if<PayloadSigningOverride::Precomputed>(&o->value))
      body.emplace(SignableBody::precomputed(p->hash));
    else
      body.emplace(SignableBody::streaming_unsigned_payload_trailer());
  }

  // The signer works on the request as it stands now, so headers that are to be signed must be in
  // place before this call.
  auto signable = ozm_sigv4::signable_request_new(request.method, request.uri.as_string(),
                                                  request.headers.iter(), std::move(*body));
  if (!signable) return std::unexpected(SigningFailure(std::move(signable.error())));
  auto out = ozm_sigv4::sign(std::move(*signable), *params);
  if (!out) return std::unexpected(SigningFailure(std::move(out.error())));
  return apply_signing_instructions_to_sdk_request(std::move(out->output), request);
}

}  // namespace ozm_runtime::auth::sigv4
