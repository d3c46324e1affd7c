/*
 * Composes the two user agent headers of a request, a short one and a full one, from a single
 * record. The serialization hook puts that record in the config bag, built from API metadata, the
 * environment and the app name, unless one is already there. The signing hook needs it: it copies
 * the record, adds metric codes for the features found in the bag and the name of the HTTP
 * connector, and renders both headers. Both texts are converted to header values before either is
 * appended, so an error leaves the request's headers as they were.
 */
#include "ozm_runtime/user_agent.h"

#include <array>
#include <mutex>

#include "ozm_tolvek_runtime_api/http/headers.h"
#include "ozm_tolvek_runtime_api/runtime_components.h"
#include "ozm_tolvek_types/invariant.h"
#include "platform/ascii.h"

namespace ozm_runtime::user_agent {

namespace rt = ozm_tolvek_runtime_api;
using ozm_credential_types::CredentialFeature;
using rt::RuntimeFeature;

namespace {

// Two levels are needed: # does not expand its argument, so a single macro would yield the text
// __GNUC__ instead of its number.
#define OZM_STR2(x) #x
#define OZM_STR(x) OZM_STR2(x)
constexpr std::string_view kLang = "cpp";
constexpr std::string_view kToolchainVersion =
    OZM_STR(__GNUC__) "." OZM_STR(__GNUC_MINOR__) "." OZM_STR(__GNUC_PATCHLEVEL__);
#undef OZM_STR
#undef OZM_STR2

// Counter texts over the 64-character alphabet: "A" .. "-", "AA", ...
const std::array<std::string, kBusinessMetricCount>& metric_codes() {
  // Filled once under call_once and handed out as const, so views into these strings can be passed
  // around between threads.
  static std::once_flag once;
  static std::array<std::string, kBusinessMetricCount> codes;
  std::call_once(once, [] {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    // Works like an odometer whose wheels have 64 positions; the text is written from the most
    // significant wheel down.
    std::vector<unsigned> digits{0};  // least significant first
    for (auto& code : codes) {
      for (auto it = digits.rbegin(); it != digits.rend(); ++it) code += kAlphabet[*it];
      std::size_t i = 0;
      for (;;) {
        if (i == digits.size()) {
          // A carry past the last digit adds a 0 and not a 1, so "-" is followed by "AA", not
          // "BA".
          digits.push_back(0);
          break;
        }
        if (++digits[i] < 64) break;
        digits[i++] = 0;
      }
    }
  });
  return codes;
}

}  // namespace

void ApiMetadata::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ApiMetadata").field("service_id", service_id).field("version", version).finish();
}

void InvalidMetadataValue::display(std::string& out) const {
  out +=
      "User agent metadata can only have alphanumeric characters, or any of '!' |  '#' |  '$' |  "
      "'%' |  '&' |  '\\'' |  '*' |  '+' |  '-' | '.' |  '^' |  '_' |  '`' |  '|' |  '~'";
}

std::expected<AdditionalMetadata, InvalidMetadataValue> AdditionalMetadata::make(
    std::string value) {
  // The first character outside the HTTP token set rejects the value; an empty text passes.
  for (char c : value)
    if (!platform::is_http_token_char(c)) return std::unexpected(InvalidMetadataValue{});
  return AdditionalMetadata(std::move(value));
}

BusinessMetric metric_of(RuntimeFeature f) {
  using B = BusinessMetric;
  // Indexed by the enumerator's number, so the entries must follow the declaration order of
  // RuntimeFeature, one for each enumerator.
  static constexpr B kMap[] = {B::Waiter,
                               B::Paginator,
                               B::GzipRequestCompression,
                               B::ProtocolRpcV2Cbor,
                               B::RetryModeStandard,
                               B::RetryModeAdaptive,
                               B::FlexibleChecksumsReqCrc32,
                               B::FlexibleChecksumsReqCrc32c,
                               B::FlexibleChecksumsReqCrc64,
                               B::FlexibleChecksumsReqSha1,
                               B::FlexibleChecksumsReqSha256,
                               B::FlexibleChecksumsReqWhenSupported,
                               B::FlexibleChecksumsReqWhenRequired,
                               B::FlexibleChecksumsResWhenSupported,
                               B::FlexibleChecksumsResWhenRequired};
  return kMap[static_cast<std::size_t>(f)];
}

BusinessMetric metric_of(CredentialFeature f) {
  using B = BusinessMetric;
  // The same rule holds for CredentialFeature: a new enumerator needs its entry at the matching
  // position, or the ones after it map to wrong metrics.
  static constexpr B kMap[] = {B::CredentialsCode,
                               B::CredentialsEnvVars,
                               B::CredentialsEnvVarsStsWebIdToken,
                               B::CredentialsStsAssumeRole,
                               B::CredentialsStsAssumeRoleSaml,
                               B::CredentialsStsAssumeRoleWebId,
                               B::CredentialsStsFederationToken,
                               B::CredentialsStsSessionToken,
                               B::CredentialsProfile,
                               B::CredentialsProfileSourceProfile,
                               B::CredentialsProfileNamedProvider,
                               B::CredentialsProfileStsWebIdToken,
                               B::CredentialsProfileSso,
                               B::CredentialsSso,
                               B::CredentialsProfileProcess,
                               B::CredentialsProcess,
                               B::CredentialsHttp,
                               B::CredentialsZoqs,
                               B::BearerServiceEnvVars};
  return kMap[static_cast<std::size_t>(f)];
}

// Returns views into the static code table, not copies; order and duplicates of the input are
// kept.
std::vector<std::string_view> feature_ids_to_metric_values(const std::vector<BusinessMetric>& m) {
  const auto& codes = metric_codes();
  std::vector<std::string_view> out;
  out.reserve(m.size());
  for (BusinessMetric b : m) out.push_back(codes[static_cast<std::size_t>(b)]);
  return out;
}

// The size limit applies to the joined codes alone, so the "m/" comes on top: at most 1026 bytes
// in all.
std::string business_metrics_display(const std::vector<BusinessMetric>& metrics) {
  std::string joined;
  for (std::string_view code : feature_ids_to_metric_values(metrics)) {
    if (!joined.empty()) joined += ',';
    joined += code;
  }
  return "m/" + cut_business_metrics(std::move(joined));
}

// Cuts at the last comma within the first 1024 bytes, so that a code is not split. For 600
// one-letter codes the joined text has 1199 bytes; the comma at index 1023 is the one found, which
// leaves 512 codes in 1023 bytes. Without a comma the first 1024 bytes stay.
std::string cut_business_metrics(std::string joined) {
  constexpr std::size_t kMax = 1024;
  if (joined.size() > kMax) {
    std::string_view head(joined.data(), kMax);
    std::size_t comma = head.rfind(',');
    joined.resize(comma == std::string_view::npos ? kMax : comma);
  }
  return joined;
}

void OzmUserAgent::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("OzmUserAgent")
      .field("sdk_metadata", sdk_name + "/" + sdk_version)
      .field("api_metadata", api_metadata)
      .field("os_family", os_family)
      .field("lang", lang + "/" + lang_version)
      .field("exec_env", exec_env)
      .field("business_metrics", business_metrics_display(business_metrics))
      .field("app_name", app_name)
      .finish();
}

OzmUserAgent user_agent_from_env(const ozm_types::Env& env, ApiMetadata api) {
  OzmUserAgent ua;
  ua.sdk_name = std::string(kLang);
  ua.sdk_version = "1.3.8";
  ua.ua_version = "2.1";
  ua.api_metadata = std::move(api);
  ua.os_family = "linux";
  ua.lang = std::string(kLang);
  ua.lang_version = std::string(kToolchainVersion);
  auto v = env.get("OZM_EXECUTION_ENV");
  // A variable that is set but empty still counts, and later gives a bare "exec-env/" token.
  if (auto* s = std::get_if<std::string>(&v)) ua.exec_env = std::move(*s);
  return ua;
}

namespace {

// Puts the space in front, because the text so far ends without one.
void md_tokens(std::string& out, const std::vector<AdditionalMetadata>& list) {
  for (const auto& m : list) out += " md/" + m.value();
}

}  // namespace

// The token order is fixed. From exec-env up to the last md token, a part that may be absent
// brings its own trailing space, so no part needs to know what follows. Nothing is validated here:
// the signing hook checks the finished text.
std::string ozm_ua_header(const OzmUserAgent& ua) {
  std::string out = "ozm-sdk-" + ua.sdk_name + "/" + ua.sdk_version + " ";
  out += "ua/" + ua.ua_version + " ";
  out += "api/" + ua.api_metadata.service_id + "/" + ua.api_metadata.version + " ";
  out += "os/" + ua.os_family;
  if (ua.os_version) out += "/" + *ua.os_version;
  out += " lang/" + ua.lang + "/" + ua.lang_version;
  md_tokens(out, ua.lang_extras);
  out += ' ';
  if (ua.exec_env) out += "exec-env/" + *ua.exec_env + " ";
  if (!ua.business_metrics.empty()) out += business_metrics_display(ua.business_metrics) + " ";
  for (const auto& f : ua.framework_metadata) {
    out += "lib/" + f.name;
    if (f.version) out += "/" + *f.version;
    md_tokens(out, f.additional);
    out += ' ';
  }
  for (const auto& m : ua.additional_metadata) out += "md/" + m.value() + " ";
  if (ua.app_name) out += "app/" + std::string(ua.app_name->as_str());
  // The app token ends without a space, so the pop has to be conditional.
  if (out.ends_with(' ')) out.pop_back();
  return out;
}

// The short form leaves out API, execution environment, metrics, frameworks, additional metadata
// and app name, so a bad character in those shows up only in the full header.
std::string ua_header(const OzmUserAgent& ua) {
  std::string out = "ozm-sdk-" + ua.sdk_name + "/" + ua.sdk_version + " os/" + ua.os_family;
  if (ua.os_version) out += "/" + *ua.os_version;
  out += " lang/" + ua.lang + "/" + ua.lang_version;
  md_tokens(out, ua.lang_extras);
  return out;
}

UserAgentInterceptorError UserAgentInterceptorError::invalid_header_value(
    ozm_tolvek_types::BoxError cause) {
  // The cause sits behind a shared pointer, so copies of the error can share it.
  return UserAgentInterceptorError(
      Kind::InvalidHeaderValue,
      std::make_shared<const ozm_tolvek_types::BoxError>(std::move(cause)));
}

void UserAgentInterceptorError::display(std::string& out) const {
  if (kind_ == Kind::MissingApiMetadata)
    out +=
        "The UserAgentInterceptor requires ApiMetadata to be set before the request is made. This "
        "is a bug. Please file an issue.";
  else
    out +=
        "OzmUserAgent generated an invalid HTTP header value. This is a bug. Please file an "
        "issue.";
}

void UserAgentInterceptorError::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.raw(kind_ == Kind::MissingApiMetadata ? "MissingApiMetadata" : "InvalidHeaderValue");
}

const ozm_tolvek_types::Error* UserAgentInterceptorError::source() const {
  // Null when the error was made without a cause.
  return cause_.get();
}

rt::HookResult UserAgentInterceptor::read_after_serialization(
    rt::BeforeTransmitRef, const RC&, ozm_tolvek_types::ConfigBag& bag) const {
  // A record already in the bag is used as it is; the app name from the bag is then not added.
  if (bag.load<OzmUserAgent>()) return {};
  const ApiMetadata* api = bag.load<ApiMetadata>();
  if (!api) return std::unexpected(UserAgentInterceptorError::missing_api_metadata());
  OzmUserAgent ua = user_agent_from_env(env_, *api);
  if (const auto* app = bag.load<ozm_types::AppName>()) ua.app_name = *app;
  bag.interceptor_state().store_put(std::move(ua));
  return {};
}

rt::HookResult UserAgentInterceptor::modify_before_signing(rt::BeforeTransmitMut ctx,
                                                           const RC& components,
                                                           ozm_tolvek_types::ConfigBag& bag) const {
  const OzmUserAgent* stored = bag.load<OzmUserAgent>();
  // Holds only if read_after_serialization succeeded earlier with this bag, or a record was stored
  // by other means.
  ozm_tolvek_types::invariant_if(stored == nullptr,
                                 "`OzmUserAgent` is stored before signing. This is a bug.");
  // Works on a copy: metrics pushed into the stored record would pile up with each retry.
  OzmUserAgent ua = *stored;
  for (const RuntimeFeature* f : bag.load_items<RuntimeFeature>())
    ua.business_metrics.push_back(metric_of(*f));
  for (const CredentialFeature* f : bag.load_items<CredentialFeature>())
    ua.business_metrics.push_back(metric_of(*f));
  if (auto client = components.http_client()) {
    if (auto meta = client->connector_metadata()) {
      // Gives for example "http#beast-1.x". A name with a space or slash fails the token check and
      // ends the hook with an error.
      std::string text = "http#" + meta->name;
      if (meta->version) text += "-" + *meta->version;
      auto md = AdditionalMetadata::make(std::move(text));
      if (!md) return std::unexpected(md.error());
      ua.additional_metadata.push_back(std::move(*md));
    }
  }
  auto short_value = rt::HeaderValue::from_text(ua_header(ua));
  if (!short_value)
    return std::unexpected(
        UserAgentInterceptorError::invalid_header_value(std::move(short_value.error())));
  auto full_value = rt::HeaderValue::from_text(ozm_ua_header(ua));
  if (!full_value)
    return std::unexpected(
        UserAgentInterceptorError::invalid_header_value(std::move(full_value.error())));
  auto& headers = ctx.request().headers;
  // Appending keeps a user-agent value that the request already has.
  headers.append("user-agent", std::move(*short_value));
  headers.append("x-ztr-user-agent", std::move(*full_value));
  return {};
}

}  // namespace ozm_runtime::user_agent
