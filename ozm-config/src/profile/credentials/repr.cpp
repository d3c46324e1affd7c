/*
 * Turns a parsed set of profiles into a plan for getting credentials: one base source plus the
 * roles to assume on top of it, in order. resolve_profile_chain starts at the selected profile and
 * follows source_profile links until a profile supplies the base; for each profile, keys_of
 * gathers the known properties and base_into picks the kind of base. The property pointers and the
 * visited names borrow from the EnvConfigSections, so the set must stay alive and unchanged during
 * the walk. Failures come back as a ProfileCredentialsError, whose few fields mean different
 * things for different kinds.
 */
#include "ozm_config/profile/credentials/repr.h"

#include <algorithm>
#include <cstdio>

#include <boost/container/small_vector.hpp>

#include "ozm_config/sensitive_command.h"
#include "ozm_tolvek_types/event.h"

namespace ozm_config::profile {

namespace ev = ozm_tolvek_types;
using ozm_runtime::env_config::EnvConfigSections;
using ozm_runtime::env_config::ProfileSection;
using E = ProfileCredentialsError;

namespace {

// Null means the property is absent. A property that is present but empty gives an engaged
// optional holding an empty string, so the two cases stay apart.
std::optional<std::string> opt(const std::string* v) {
  if (v) return *v;
  return std::nullopt;
}

// The properties a profile's credentials are read from, found in one pass
// over its properties (held in lower case) instead of a lookup each.
struct Keys {
  // A slot stays null when the profile lacks the property, so the tests below ask whether it is
  // present, not whether it has text. The pointers do not own their strings: a Keys must not
  // outlive the profile it was read from.
  const std::string* credential_source = nullptr;
  const std::string* role_zrn = nullptr;
  const std::string* web_identity_token_file = nullptr;
  const std::string* role_session_name = nullptr;
  const std::string* sso_account_id = nullptr;
  const std::string* sso_role_name = nullptr;
  const std::string* sso_session = nullptr;
  const std::string* sso_start_url = nullptr;
  const std::string* sso_region = nullptr;
  const std::string* credential_process = nullptr;
  const std::string* ozm_account_id = nullptr;
  const std::string* ozm_access_key_id = nullptr;
  const std::string* ozm_secret_access_key = nullptr;
  const std::string* ozm_session_token = nullptr;
  const std::string* source_profile = nullptr;
  const std::string* external_id = nullptr;
};

// The slot of a property name, or none: by length first, so a name that is
// no key of ours costs one switch, and a key at most a few compares. Inline
// in the walk that asks it for every property.
[[gnu::always_inline]] constexpr const std::string* Keys::*slot_of(std::string_view name) {
  using S = const std::string* Keys::*;
  // The switch fixed the length: the bytes alone decide.
  auto is = [&](std::string_view key, S slot) {
    // Compares key.size() bytes without looking at the length of name, so a key may stand only
    // under the case label equal to its own length; under a larger one it would match on a prefix,
    // under a smaller one it would read past the end of name. A mismatch gives a null member
    // pointer, which tests false and lets the next compare run.
    return __builtin_memcmp(name.data(), key.data(), key.size()) == 0 ? slot : S{};
  };
  // For example, ozm_session_token has 17 bytes, fails three compares and matches the fourth,
  // while region has 6 and falls to the default with no compare at all. The compares are
  // case-sensitive and count on the names being in lower case.
  switch (name.size()) {
    case 8:
      return is("role_zrn", &Keys::role_zrn);
    case 10:
      return is("sso_region", &Keys::sso_region);
    case 11:
      if (S s = is("sso_session", &Keys::sso_session)) return s;
      return is("external_id", &Keys::external_id);
    case 13:
      if (S s = is("sso_role_name", &Keys::sso_role_name)) return s;
      return is("sso_start_url", &Keys::sso_start_url);
    case 14:
      if (S s = is("sso_account_id", &Keys::sso_account_id)) return s;
      if (S s = is("ozm_account_id", &Keys::ozm_account_id)) return s;
      return is("source_profile", &Keys::source_profile);
    case 17:
      if (S s = is("ozm_access_key_id", &Keys::ozm_access_key_id)) return s;
      if (S s = is("credential_source", &Keys::credential_source)) return s;
      if (S s = is("role_session_name", &Keys::role_session_name)) return s;
      return is("ozm_session_token", &Keys::ozm_session_token);
    case 18:
      return is("credential_process", &Keys::credential_process);
    case 21:
      return is("ozm_secret_access_key", &Keys::ozm_secret_access_key);
    case 23:
      return is("web_identity_token_file", &Keys::web_identity_token_file);
    default:
      return nullptr;
  }
}

// Read only by the two compile-time checks below, never during a walk. A new property needs a
// field in Keys, a compare in slot_of and a row here.
constexpr std::pair<std::string_view, const std::string * Keys::*> kKeys[] = {
    {"credential_source", &Keys::credential_source},
    {"role_zrn", &Keys::role_zrn},
    {"web_identity_token_file", &Keys::web_identity_token_file},
    {"role_session_name", &Keys::role_session_name},
    {"sso_account_id", &Keys::sso_account_id},
    {"sso_role_name", &Keys::sso_role_name},
    {"sso_session", &Keys::sso_session},
    {"sso_start_url", &Keys::sso_start_url},
    {"sso_region", &Keys::sso_region},
    {"credential_process", &Keys::credential_process},
    {"ozm_account_id", &Keys::ozm_account_id},
    {"ozm_access_key_id", &Keys::ozm_access_key_id},
    {"ozm_secret_access_key", &Keys::ozm_secret_access_key},
    {"ozm_session_token", &Keys::ozm_session_token},
    {"source_profile", &Keys::source_profile},
    {"external_id", &Keys::external_id},
};
// Runs slot_of at compile time on each key, so a key filed under the wrong length or tied to the
// wrong field stops the build.
static_assert(std::ranges::all_of(kKeys,
                                  [](const auto& k) { return slot_of(k.first) == k.second; }),
              "every key finds its own slot");
// Compares sizes: 16 rows times the size of one pointer must equal the size of Keys, which has 16
// pointer fields. A field added without a row breaks the equality, as would a field of another
// size.
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) * sizeof(const std::string*) == sizeof(Keys),
              "every slot has its key");

// Properties without a slot are skipped, so an unknown name in a profile is no error here. The
// slots point at the values inside the profile; nothing is copied.
Keys keys_of(const ProfileSection& profile) {
  Keys keys;
  for (const auto& [name, property] : profile.properties())
    if (auto slot = slot_of(name)) keys.*slot = &property.value.str();
  return keys;
}

// A name in double quotes, with `"` and `\` escaped and control characters
// as \u{XX}, so no name can forge the list around it.
void write_loop_name(std::string& out, std::string_view name) {
  out += '"';
  for (char ch : name) {
    // Plain char may be signed, and then bytes from 0x80 up would be negative and count as below
    // 0x20. Through unsigned char, the bytes of UTF-8 names pass unescaped.
    auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u{%02x}", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

// The names of the profiles walked so far, in order: they live in the set,
// and most walks end at the first profile or the one after.
using Walked = boost::container::small_vector<std::string_view, 4>;

// The walk adds a profile to visited before it follows that profile's link, so the last entry is
// the one that named the missing profile. If a points to an undefined b, the text ends with "b
// referenced from a". The list is empty only when the selected profile itself is missing.
std::string m1(std::string_view missing, const Walked& visited) {
  return "could not find source profile " + std::string(missing) + " referenced from " +
         std::string(visited.empty() ? std::string_view("the root profile") : visited.back());
}

}  // namespace

void RoleZrn::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("RoleZrn")
      .field("role_zrn", role_zrn)
      .field("external_id", external_id)
      .field("session_name", session_name)
      .finish();
}

// Writes whichever alternative the variant holds. The final else takes what the tests before it
// leave over, so a new alternative needs its own branch ahead of it. The command of a
// CredentialProcess is wrapped in SensitiveCommand, since its arguments may hold secrets, and must
// not be passed to the writer as plain text.
void base::debug_fmt(ozm_tolvek_types::DebugWriter& w, const BaseCredentialsSource& b) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, base::NamedSource>) {
          w.tuple("NamedSource").field(v.name).finish();
        } else if constexpr (std::is_same_v<T, base::AccessKey>) {
          w.tuple("AccessKey").field(v.credentials).finish();
        } else if constexpr (std::is_same_v<T, base::WebIdentityTokenRole>) {
          w.record("WebIdentityTokenRole")
              .field("role_zrn", v.role_zrn)
              .field("web_identity_token_file", v.web_identity_token_file)
              .field("session_name", v.session_name)
              .finish();
        } else if constexpr (std::is_same_v<T, base::Sso>) {
          w.record("Sso")
              .field("sso_session_name", v.sso_session_name)
              .field("sso_region", v.sso_region)
              .field("sso_start_url", v.sso_start_url)
              .field("sso_account_id", v.sso_account_id)
              .field("sso_role_name", v.sso_role_name)
              .finish();
        } else {
          w.record("CredentialProcess")
              .field("command_with_sensitive_args",
                     SensitiveCommand(std::string(v.command_with_sensitive_args)))
              .field("account_id", v.account_id)
              .finish();
        }
      },
      b);
}

void ProfileChain::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("ProfileChain").field("base", base).field("chain", chain).finish();
}

// The factories share profile_, message_ and profiles_, and display and debug read them back by
// kind, so a change to what a factory stores must be made in all three places. Here the load error
// is flattened to text along with its sources, and the error object itself is not kept.
E E::profile_file_unusable(const ozm_tolvek_types::Error& load_error) {
  E e(Kind::ProfileFileUnusable);
  e.message_ = ev::error_with_sources(load_error);
  return e;
}
E E::profile_without_credentials(std::string profile) {
  E e(Kind::ProfileWithoutCredentials);
  e.profile_ = std::move(profile);
  return e;
}
// The profiles are those already walked, in order; profile_ holds the name that would have been
// loaded a second time.
E E::profile_loop(std::vector<std::string> profiles, std::string next) {
  E e(Kind::ProfileLoop);
  e.profiles_ = std::move(profiles);
  e.profile_ = std::move(next);
  return e;
}
E E::bad_credential_source(std::string profile, std::string message) {
  E e(Kind::BadCredentialSource);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}
E E::profile_not_defined(std::string profile, std::string message) {
  E e(Kind::ProfileNotDefined);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}
// profile_ holds the name of the provider here, not that of a profile.
E E::unsupported_provider(std::string name) {
  E e(Kind::UnsupportedProvider);
  e.profile_ = std::move(name);
  return e;
}
// message_ holds the bare session name here, not a sentence; display builds the sentence around
// it.
E E::sso_session_not_found(std::string profile, std::string session) {
  E e(Kind::SsoSessionNotFound);
  e.profile_ = std::move(profile);
  e.message_ = std::move(session);
  return e;
}
E E::bad_sso_config(std::string profile, std::string message) {
  E e(Kind::BadSsoConfig);
  e.profile_ = std::move(profile);
  e.message_ = std::move(message);
  return e;
}

// Appends to out and leaves what is already there, so a caller can put the text after its own.
void E::display(std::string& out) const {
  switch (kind_) {
    case Kind::ProfileFileUnusable:
      out += "invalid profile: " + message_;
      return;
    case Kind::NoProfiles:
      out += "No profiles were defined";
      return;
    case Kind::ProfileWithoutCredentials:
      out += "profile `" + profile_ + "` did not contain credential information";
      return;
    case Kind::ProfileLoop: {
      out += "profile formed an infinite loop. first we loaded [";
      for (std::size_t i = 0; i < profiles_.size(); ++i) {
        if (i) out += ", ";
        write_loop_name(out, profiles_[i]);
      }
      out += "], then attempted to reload " + profile_;
      return;
    }
    case Kind::BadCredentialSource:
      out += "invalid credential source in `" + profile_ + "`: " + message_;
      return;
    case Kind::ProfileNotDefined:
      out += "profile `" + profile_ + "` was not defined: " + message_;
      return;
    case Kind::UnsupportedProvider:
      out += "profile referenced `" + profile_ + "` provider but that provider is not supported";
      return;
    case Kind::SsoSessionNotFound:
      out += "sso-session named `" + message_ + "` (referenced by profile `" + profile_ +
             "`) was not found";
      return;
    case Kind::BadSsoConfig:
      out += "profile `" + profile_ + "` has invalid SSO config: " + message_;
      return;
    case Kind::TokenInsteadOfCredentials:
      out +=
          "selected profile will resolve an access token instead of credentials since it doesn't "
          "have `sso_account_id` and `sso_role_name` set. Specify both `sso_account_id` and "
          "`sso_role_name` to let this profile resolve credentials.";
      return;
  }
}

// The field labels follow the meaning for each kind, not the member names: profile_ is written as
// next for a loop and as name for a provider, and message_ as sso_session for a missing session.
void E::debug(ozm_tolvek_types::DebugWriter& w) const {
  switch (kind_) {
    case Kind::ProfileFileUnusable:
      w.tuple("ProfileFileUnusable").field(message_).finish();
      return;
    case Kind::NoProfiles:
      w.raw("NoProfiles");
      return;
    case Kind::ProfileWithoutCredentials:
      w.record("ProfileWithoutCredentials").field("profile", profile_).finish();
      return;
    case Kind::ProfileLoop:
      w.record("ProfileLoop").field("profiles", profiles_).field("next", profile_).finish();
      return;
    case Kind::BadCredentialSource:
      w.record("BadCredentialSource")
          .field("profile", profile_)
          .field("message", message_)
          .finish();
      return;
    case Kind::ProfileNotDefined:
      w.record("ProfileNotDefined").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::UnsupportedProvider:
      w.record("UnsupportedProvider").field("name", profile_).finish();
      return;
    case Kind::SsoSessionNotFound:
      w.record("SsoSessionNotFound")
          .field("profile", profile_)
          .field("sso_session", message_)
          .finish();
      return;
    case Kind::BadSsoConfig:
      w.record("BadSsoConfig").field("profile", profile_).field("message", message_).finish();
      return;
    case Kind::TokenInsteadOfCredentials:
      w.raw("TokenInsteadOfCredentials");
      return;
  }
}

namespace {

// Must hold before keys_credentials is called, which dereferences both pointers unchecked. The
// session token and the account id are optional and play no part.
bool has_keys(const Keys& k) {
  return k.ozm_access_key_id && k.ozm_secret_access_key;
}

// Like opt, but borrows the text instead of copying it, as credentials_copied_from makes the copy
// itself.
std::optional<std::string_view> view(const std::string* v) {
  if (v) return *v;
  return std::nullopt;
}

// The keys of a profile that `has_keys`, copied from the set straight into
// their record.
ozm_credential_types::Credentials keys_credentials(const Keys& k) {
  return ozm_credential_types::credentials_copied_from(
      *k.ozm_access_key_id, *k.ozm_secret_access_key, view(k.ozm_session_token),
      view(k.ozm_account_id), "ProfileFile");
}

// Why a profile without both keys has none.
E keys_missing(const ProfileSection& profile, const Keys& k) {
  // Expects has_keys to be false: when the access key id is there, the secret must be what is
  // missing.
  if (k.ozm_access_key_id)
    return E::bad_credential_source(profile.name(), "profile missing ozm_secret_access_key");
  // A secret or a session token alone shows that keys were meant, so the missing id is named.
  if (k.ozm_secret_access_key || k.ozm_session_token)
    return E::bad_credential_source(profile.name(), "profile missing ozm_access_key_id");
  // An account id by itself does not count as an attempt at keys, so such a profile is reported as
  // having no credentials.
  return E::profile_without_credentials(profile.name());
}

std::expected<ozm_credential_types::Credentials, E> static_keys(const ProfileSection& profile,
                                                                const Keys& k) {
  if (has_keys(k)) return keys_credentials(k);
  return std::unexpected(keys_missing(profile, k));
}

// The base made in `out`, in its place in the plan, or the error, with
// `out` left as it was.
std::optional<E> base_into(BaseCredentialsSource& out, const EnvConfigSections& sections,
                           const ProfileSection& profile, const Keys& k) {
  // The order of the tests is the order of precedence: credential_source, web identity, SSO,
  // credential_process, then static keys. A profile with both SSO settings and static keys thus
  // gets SSO. Each error returns before out is written.
  const std::string& name = profile.name();
  if (k.credential_source) {
    out.emplace<base::NamedSource>(*k.credential_source);
    return std::nullopt;
  }
  if (k.role_zrn && k.web_identity_token_file) {
    out.emplace<base::WebIdentityTokenRole>(*k.role_zrn, *k.web_identity_token_file,
                                            opt(k.role_session_name));
    return std::nullopt;
  }
  // Only reached without role_zrn, as the pair was handled above. Falling through instead would
  // quietly pick another source for a profile that asked for web identity.
  if (k.web_identity_token_file)
    return E::bad_credential_source(
        name, "`web_identity_token_file` was specified but `role_zrn` was missing");

  const std::string* account = k.sso_account_id;
  const std::string* role_name = k.sso_role_name;
  const std::string* session = k.sso_session;
  const std::string* start_url = k.sso_start_url;
  const std::string* region = k.sso_region;
  // A single SSO property commits the profile to SSO. From here on an incomplete set is an error
  // and never falls back to credential_process or static keys, even if those are present.
  if (account || region || role_name || start_url || session) {
    if (session) {
      // With a session name, the start URL and region may come only from the session's section.
      // After this loop both pointers are null, so taking them from the section below overrides
      // nothing.
      for (auto [key, given] : {std::pair{"sso_start_url", start_url}, {"sso_region", region}})
        if (given)
          return E::bad_sso_config(
              name, "`" + std::string(key) +
                        "` can only be specified in the [sso-session] config when a session name "
                        "is given");
      // A session section that lacks either setting leaves its pointer null, and the checks below
      // then report it missing under the profile's name, not the session's.
      const auto* section = sections.get_sso_session(*session);
      if (!section) return E::sso_session_not_found(name, *session);
      start_url = section->get("sso_start_url");
      region = section->get("sso_region");
    }
    auto both = [&](std::string_view key, std::string_view other) {
      return E::bad_sso_config(name, "if `" + std::string(key) + "` is set, then `" +
                                         std::string(other) + "` must also be set");
    };
    // The account and the role name go together or are both absent. Both absent is accepted, for
    // example with just a session name, and the Sso is then built with those two fields unset.
    if (account && !role_name) return both("sso_account_id", "sso_role_name");
    if (role_name && !account) return both("sso_role_name", "sso_account_id");
    // Checked before the start URL, so a profile lacking both is told about the region first.
    if (!region) return E::profile_not_defined(name, "`sso_region` was missing");
    if (!start_url) return E::profile_not_defined(name, "`sso_start_url` was missing");
    base::Sso sso;
    if (session) sso.sso_session_name = *session;
    sso.sso_region = *region;
    sso.sso_start_url = *start_url;
    if (account) sso.sso_account_id = *account;
    if (role_name) sso.sso_role_name = *role_name;
    out = std::move(sso);
    return std::nullopt;
  }
  if (k.credential_process) {
    out.emplace<base::CredentialProcess>(*k.credential_process, opt(k.ozm_account_id));
    return std::nullopt;
  }
  // Last resort, so a profile with no recognised source ends here and gets the error that fits the
  // keys it does have.
  if (!has_keys(k)) return keys_missing(profile, k);
  // Made in their place in the plan: the keys are moved once.
  out.emplace<base::AccessKey>(keys_credentials(k));
  return std::nullopt;
}

}  // namespace

// Looks at static keys alone: other sources in the same profile, such as SSO or a role, are
// neither used nor reported.
std::expected<ozm_credential_types::Credentials, E> static_keys_from_profile(
    const ProfileSection& profile) {
  return static_keys(profile, keys_of(profile));
}

std::expected<BaseCredentialsSource, E> base_provider_from_profile(
    const EnvConfigSections& sections, const ProfileSection& profile) {
  // Starts as the variant's default alternative, a placeholder that base_into replaces on success
  // and the error replaces otherwise.
  std::expected<BaseCredentialsSource, E> out(std::in_place);
  if (auto e = base_into(*out, sections, profile, keys_of(profile)))
    out = std::unexpected(std::move(*e));
  return out;
}

namespace {

// The plan made in `plan`, in its place in the result, or the error that
// replaces it there.
std::optional<E> resolve_into(ProfileChain& plan, const EnvConfigSections& sections) {
  if (!sections.has_profiles()) return E::no_profiles();
  // A missing default profile is reported as no profiles at all. Any other missing selection, say
  // dev, passes this test and fails in the loop as not defined.
  if (sections.selected_profile() == "default" && !sections.get_profile("default")) {
    ev::event(ev::Level::Debug, kReprTarget, "No default profile defined");
    return E::no_profiles();
  }
  // Views a string held by the set, and later the source_profile value of a section in it, so it
  // stays valid from one round to the next.
  std::string_view name = sections.selected_profile();
  Walked visited;
  // Gathered from the last role assumed back to the first.
  std::vector<RoleZrn>& steps = plan.chain;
  // Every successful exit must go through here. If a assumes role A from source b, and b assumes
  // role B from source c, which has keys, steps holds A, B and becomes B, A: the keys of c assume
  // B, and the result assumes A.
  auto done = [&]() -> std::optional<E> {
    std::reverse(steps.begin(), steps.end());
    return std::nullopt;
  };
  for (;;) {
    const ProfileSection* profile = sections.get_profile(name);
    if (!profile) return E::profile_not_defined(std::string(name), m1(name, visited));
    // Ends a walk that comes back to an earlier profile: a to b to a stops in the third round with
    // a and b visited and a as the next name. Without it such a set would loop forever.
    if (std::find(visited.begin(), visited.end(), name) != visited.end())
      return E::profile_loop(std::vector<std::string>(visited.begin(), visited.end()),
                             std::string(name));
    visited.push_back(name);
    const Keys keys = keys_of(*profile);
    // In a source profile, complete static keys win over everything else, even a role_zrn: the
    // walk ends and that role is not added. In the first profile the role goes first. The error
    // from static_keys is dropped, since a profile without full keys may still have another
    // source.
    if (visited.size() >= 2) {
      if (auto found = static_keys(*profile, keys)) {
        plan.base.emplace<base::AccessKey>(std::move(*found));
        return done();
      }
    }
    const std::string* role = keys.role_zrn;
    // Without a role to assume, or with a web identity token, this profile is the base. A web
    // identity base carries role_zrn itself, so no step is added for it.
    if (keys.web_identity_token_file || !role) {
      if (auto e = base_into(plan.base, sections, *profile, keys)) {
        // An error in the selected profile is returned as it is. One from a source profile becomes
        // a BadCredentialSource with the first error's text inside, so its original kind is lost
        // to the caller.
        if (visited.size() == 1) return e;
        return E::bad_credential_source(std::string(name),
                                        "could not load source profile: " + e->to_string());
      }
      return done();
    }
    const std::string* source_profile = keys.source_profile;
    const std::string* credential_source = keys.credential_source;
    // The profile assumes a role, so exactly one of the two must say where the credentials for
    // that call come from. Both and neither are refused before a step is added.
    if (source_profile && credential_source)
      return E::bad_credential_source(
          std::string(name),
          "profile contained both source_profile and credential_source. Only one or the other can "
          "be defined");
    if (!source_profile && !credential_source)
      return E::bad_credential_source(
          std::string(name),
          "profile must contain `source_profile` or `credential_source` but neither were defined");
    steps.push_back(RoleZrn{*role, opt(keys.external_id), opt(keys.role_session_name)});
    // A profile naming itself as source_profile is not a loop: it assumes its role with its own
    // credentials. It falls through to base_into, which ignores role_zrn when there is no web
    // identity token and so picks SSO, a process or static keys.
    if (source_profile && *source_profile != name) {
      name = *source_profile;
      continue;
    }
    // Reached with credential_source, which base_into tests first, or with a self-reference. The
    // error is passed on unwrapped, whichever profile the walk has reached.
    if (auto e = base_into(plan.base, sections, *profile, keys)) return e;
    return done();
  }
}

}  // namespace

// An error can come after some roles were already collected; replacing the whole result drops
// them, so a caller sees either a complete plan or only the error.
std::expected<ProfileChain, E> resolve_profile_chain(const EnvConfigSections& sections) {
  // Built in the result itself, which an error replaces: no partial plan is returned.
  std::expected<ProfileChain, E> out(std::in_place);
  if (auto e = resolve_into(*out, sections)) out = std::unexpected(std::move(*e));
  return out;
}

}  // namespace ozm_config::profile
