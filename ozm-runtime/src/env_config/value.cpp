/*
 * Looks up one setting in the environment and in the selected profile, and returns the value
 * together with where it was found. Within each of the two places a service-specific value wins
 * over a global one. Between them the environment wins, so even a global variable beats a
 * service-specific profile entry. The source record beside the value holds key, origin and scope,
 * which the trace events print.
 */
#include "ozm_runtime/env_config/value.h"

#include "ozm_tolvek_types/event.h"
#include "platform/ascii.h"

namespace ozm_runtime::env_config {

namespace ev = ozm_tolvek_types;

void ValueOrigin::debug(ozm_tolvek_types::DebugWriter& w) const {
  if (!profile)
    w.raw("Environment");
  else
    w.record("Profile").field("name", *profile).finish();
}

void ValueScope::debug(ozm_tolvek_types::DebugWriter& w) const {
  if (!service_id)
    w.raw("Global");
  else
    w.record("Service").field("service_id", *service_id).finish();
}

void EnvConfigSource::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("EnvConfigSource")
      .field("key", key)
      .field("location", location)
      .field("scope", scope)
      .finish();
}

// Service ids are ASCII words; other letters keep their case.
std::string service_env_form(std::string_view id) {
  // Only spaces are replaced, so "my svc-a" gives "MY_SVC-A" with its hyphen kept.
  std::string out;
  for (char c : id) out += c == ' ' ? '_' : platform::ascii_upper(c);
  return out;
}

// Lower case with '-' for a space: "My Svc" is looked up in the profile as "my-svc".
std::string service_profile_form(std::string_view id) {
  std::string out;
  for (char c : id) out += c == ' ' ? '-' : platform::ascii_lower(c);
  return out;
}

namespace {

std::string found_text(const FoundValue& f) {
  std::string out = "(";
  ozm_tolvek_types::DebugWriter w(out);
  w.quoted(f.first).raw(", ").value(f.second).raw(")");
  return out;
}

// Any lookup result other than a string counts as no value, while an empty string still counts as
// found.
std::optional<std::string> env_value(const ozm_types::Env& env, std::string_view name) {
  auto v = env.get(name);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

// The query must have an environment key, which is dereferenced here unchecked.
std::optional<FoundValue> from_env(const ConfigValueQuery& q, const ozm_types::Env& env) {
  const std::string& name = *q.env_key();
  std::optional<FoundValue> service, global;
  if (q.service_id()) {
    // Key "OZM_X" and service "my svc" give "OZM_X_MY_SVC".
    std::string var = name + "_" + service_env_form(*q.service_id());
    if (auto v = env_value(env, var))
      service = FoundValue{std::move(*v), EnvConfigSource{var, {}, ValueScope{*q.service_id()}}};
  }
  if (auto v = env_value(env, name))
    global = FoundValue{std::move(*v), EnvConfigSource{name, {}, {}}};
  if (service) {
    ev::event(ev::Level::Trace, kValueTarget,
              [&] { return "(service env) " + name + " = " + found_text(*service); });
    return service;
  }
  if (global) {
    ev::event(ev::Level::Trace, kValueTarget,
              [&] { return "(global env) " + name + " = " + found_text(*global); });
    return global;
  }
  ev::event(ev::Level::Trace, kValueTarget, [&] { return "(env) no value set for " + name; });
  return std::nullopt;
}

std::optional<FoundValue> from_profile(const ConfigValueQuery& q, const EnvConfigSections& set) {
  const std::string& key = *q.profile_key();
  ValueOrigin origin{set.selected_profile()};
  std::optional<FoundValue> service, global;
  if (q.service_id()) {
    // Two steps: the selected profile's `services` property names a section, then the entry is
    // sought in that section. With `services` set to "dev", service "My Svc" and key "url", the
    // lookup key is "services", "dev", "my-svc", "url".
    if (const std::string* section = set.selected_property("services")) {
      PropertiesKey k{"services", *section, service_profile_form(*q.service_id()), key};
      auto it = set.other_sections().find(k);
      if (it != set.other_sections().end())
        service = FoundValue{it->second, EnvConfigSource{key, origin, ValueScope{*q.service_id()}}};
    }
  }
  if (const std::string* v = set.selected_property(key))
    global = FoundValue{*v, EnvConfigSource{key, origin, {}}};
  if (service) {
    ev::event(ev::Level::Trace, kValueTarget,
              [&] { return "(service profile) " + key + " = " + found_text(*service); });
    return service;
  }
  if (global) {
    ev::event(ev::Level::Trace, kValueTarget,
              [&] { return "(global profile) " + key + " = " + found_text(*global); });
    return global;
  }
  ev::event(ev::Level::Trace, kValueTarget,
            [&] { return "(service profile) no value set for " + key; });
  return std::nullopt;
}

}  // namespace

std::optional<FoundValue> load_standard_property(const ConfigValueQuery& query,
                                                 const ozm_types::Env& env,
                                                 const EnvConfigSections* sections) {
  std::optional<FoundValue> e, p;
  if (query.env_key()) e = from_env(query, env);
  // Runs even when the environment gave a value, so the profile's trace event is issued either
  // way; null `sections` skips it.
  if (query.profile_key() && sections) p = from_profile(query, *sections);
  return e ? e : p;
}

}  // namespace ozm_runtime::env_config
