/*
 * Decides which base URL the ZOQS client talks to. A resolver with an explicit URI answers at
 * once; otherwise it reads the environment and the profile and passes what it found to
 * choose_endpoint. A set endpoint beats a mode, and a mode merely selects one of two default
 * addresses. The settings are read again on each such resolution, and bad text comes back as a
 * BuildError inside the result.
 */
#include "ozm_config/zoqs/endpoint.h"

#include "ozm_tolvek_runtime_api/http/uri.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::zoqs {

using ozm_tolvek_types::BoxError;

void BuildError::display(std::string& out) const {
  out += "failed to build ZOQS client: ";
  out += kind_ == Kind::InvalidEndpointMode ? "invalid endpoint mode" : "invalid URI";
}

void BuildError::debug(DebugWriter& w) const {
  std::string kind(kind_ == Kind::InvalidEndpointMode ? "InvalidEndpointMode("
                                                      : "InvalidEndpointUri(");
  kind += ozm_tolvek_types::to_debug(source_) + ")";
  w.record("BuildError").field_raw("kind", kind).finish();
}

// The environment goes before the profile, for the endpoint and for the mode alike. For example,
// with no endpoint and no override, an environment mode of "IPv6" and a profile mode of "IPv4"
// give the IPv6 default.
std::expected<std::string, BuildError> choose_endpoint(const EndpointSettings& s,
                                                       std::optional<EndpointMode> mode_override) {
  // Only the winning text is parsed: a malformed environment value is an error and does not fall
  // back to the profile.
  const auto& endpoint = s.env_endpoint ? s.env_endpoint : s.profile_endpoint;
  if (endpoint) {
    auto uri = ozm_tolvek_runtime_api::Uri::parse(*endpoint);
    if (!uri)
      return std::unexpected(
          BuildError(BuildError::Kind::InvalidEndpointUri, BoxError(std::move(uri.error()))));
    // Returns before the mode is looked at, so an unparsable mode text goes unreported when an
    // endpoint is set.
    return uri->as_string();
  }
  // Applies when neither an override nor a mode text is present.
  EndpointMode mode = EndpointMode::IpV4;
  if (mode_override) {
    mode = *mode_override;
  } else if (const auto& text = s.env_mode ? s.env_mode : s.profile_mode) {
    auto parsed = parse_endpoint_mode(*text);
    if (!parsed)
      return std::unexpected(
          BuildError(BuildError::Kind::InvalidEndpointMode, BoxError(std::move(parsed.error()))));
    mode = *parsed;
  }
  return std::string(default_endpoint(mode));
}

void EndpointSource::debug(DebugWriter& w) const {
  // A source holds either a URI or a provider config, so a null URI means that config() can be
  // dereferenced.
  if (const auto* u = uri())
    w.tuple("Explicit").field(*u).finish();
  else
    w.tuple("Env").field(*config()).finish();
}

namespace {

std::optional<std::string> env_text(const ozm_types::Env& env, std::string_view name) {
  auto v = env.get(name);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::string> profile_text(const SharedSections& sections, std::string_view key) {
  // The pointer is null when there is no profile data; its settings then count as unset.
  if (!sections) return std::nullopt;
  if (const std::string* v = sections->selected_property(key)) return *v;
  return std::nullopt;
}

using EndpointResult = ozm_tolvek_runtime_api::Result<ozm_tolvek_types::Endpoint>;

// The source is shared into the coroutine frame, so it stays alive while the settings are being
// read, even if the resolver is gone.
ozm_tolvek_async::Future<EndpointResult> resolve_from_env(
    std::shared_ptr<const EndpointSource> source, std::optional<EndpointMode> mode_override) {
  auto reading = read_endpoint_settings(*source->config());
  auto settings = co_await std::move(reading);
  auto url = choose_endpoint(settings, mode_override);
  if (!url) co_return std::unexpected(BoxError(std::move(url.error())));
  ozm_tolvek_types::Endpoint e;
  e.url = std::move(*url);
  co_return e;
}

}  // namespace

// Takes the config by value, because it is used again for the environment lookups after the await.
// Values are gathered as raw text; choose_endpoint does the parsing.
ozm_tolvek_async::Future<EndpointSettings> read_endpoint_settings(ProviderConfig config) {
  auto loading = provider_config_profile(config);
  SharedSections sections = co_await std::move(loading);
  co_return EndpointSettings{
      .env_endpoint = env_text(config.env, kEndpointVar),
      .profile_endpoint = profile_text(sections, kEndpointProperty),
      .env_mode = env_text(config.env, kEndpointModeVar),
      .profile_mode = profile_text(sections, kEndpointModeProperty),
  };
}

void ZoqsEndpointResolver::debug(DebugWriter& w) const {
  w.record("ZoqsEndpointResolver")
      .field("endpoint_source", *source_)
      .field("mode_override", mode_override_)
      .finish();
}

ozm_tolvek_async::NowOrLater<EndpointResult> ZoqsEndpointResolver::resolve_endpoint(
    const ozm_tolvek_types::EndpointResolverParams&) const {
  namespace ev = ozm_tolvek_types;
  // With an explicit URI there is nothing to wait for, so the future is ready at once and neither
  // environment nor profile is read. A mode override has no effect here and is reported, not
  // treated as an error.
  if (const auto* uri = source_->uri()) {
    if (mode_override_)
      ev::event(ev::Level::Warn, kClientTarget,
                "Endpoint mode override was set in combination with an explicit endpoint. The "
                "mode override will be ignored.",
                ev::field("endpoint", *uri), ev::field("mode", *mode_override_));
    ozm_tolvek_types::Endpoint e;
    e.url = uri->as_string();
    return ozm_tolvek_async::NowOrLater<EndpointResult>::ready(std::move(e));
  }
  return ozm_tolvek_async::NowOrLater<EndpointResult>::later(
      resolve_from_env(source_, mode_override_));
}

}  // namespace ozm_config::zoqs
