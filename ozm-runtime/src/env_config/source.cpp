#include "ozm_runtime/env_config/source.h"

#include <cstring>
#include <vector>

#include "ozm_runtime/fs_util.h"
#include "platform/wipe.h"
#include "ozm_tolvek_types/event.h"
#include "ozm_tolvek_types/utf8.h"

namespace ozm_runtime::env_config {

namespace ev = ozm_tolvek_types;
using ozm_tolvek_async::Future;

ConfigFileKind ConfigFileSource::kind() const {
  return std::visit([](const auto& s) { return s.kind; }, v);
}

void ConfigFileSource::debug(ozm_tolvek_types::DebugWriter& w) const {
  ev::Verbatim kind{config_file_kind_name(this->kind())};
  if (std::holds_alternative<Default>(v)) {
    w.record("Default").field("kind", kind).finish();
  } else if (auto* p = std::get_if<FilePath>(&v)) {
    w.record("FilePath").field("kind", kind).field("path", p->path).finish();
  } else {
    w.record("FileContents")
        .field("kind", kind)
        .field_raw("contents", "\"** redacted **\"")
        .finish();
  }
}

ConfigFileSources default_env_config_sources() {
  return {ConfigFileSource{ConfigFileSource::Default{ConfigFileKind::Config}},
          ConfigFileSource{ConfigFileSource::Default{ConfigFileKind::Credentials}}};
}

const SharedConfigFileSources& shared_default_env_config_sources() {
  // Never freed, so the handle owns nothing and copies of it count no
  // references; it stays good for statics destroyed after this one.
  static const SharedConfigFileSources sources(
      std::shared_ptr<const void>(), new const ConfigFileSources(default_env_config_sources()));
  return sources;
}

void CouldNotReadConfigFile::display(std::string& out) const {
  out += "could not read file `";
  out += path_;
  out += '`';
}

void CouldNotReadConfigFile::debug(ozm_tolvek_types::DebugWriter& w) const {
  w.record("CouldNotReadConfigFile").field("path", path_).field("cause", *cause_).finish();
}

void ConfigFileLoadError::display(std::string& out) const {
  if (auto* e = could_not_read())
    e->display(out);
  else
    out += "could not parse profile file";
}

void ConfigFileLoadError::debug(ozm_tolvek_types::DebugWriter& w) const {
  if (auto* e = could_not_read())
    w.tuple("CouldNotReadFile").field(*e).finish();
  else
    w.tuple("ParseError").field(*parse_error()).finish();
}

const ozm_tolvek_types::Error* ConfigFileLoadError::source() const {
  if (auto* e = could_not_read()) return e->source();
  return parse_error();
}

namespace {

// True when no component after the leading '/' is empty or ".": the path
// is already in the form the component walk gives.
bool tidy_components(std::string_view rest) {
  const char* p = rest.data();
  const char* const end = p + rest.size();
  for (; p != end; ++p) {
    if (*p != '/') continue;
    if (p + 1 == end || p[1] == '/') return false;
    if (p[1] == '.' && (p + 2 == end || p[2] == '/')) return false;
  }
  return true;
}

// `out`, empty, becomes `home` and then `rest`, with one allocation.
void join(std::string& out, std::string_view home, std::string_view rest) {
  const std::size_t size = home.size() + rest.size();
  // The size is returned as such: the room handed over may be larger.
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    home.copy(p, home.size());
    rest.copy(p + home.size(), rest.size());
    return size;
  });
}

// `out` becomes `text`, in the room it has when that is enough. Cheaper
// than assign, which allows for `text` within `out`: here it never is.
void put_text(std::string& out, std::string_view text) {
  out.resize_and_overwrite(text.size(), [&](char* p, std::size_t) {
    text.copy(p, text.size());
    return text.size();
  });
}

// The debug events of a load are checked before the call: with them off, as
// they are in the program, an event costs no call and no fields.
bool debug_enabled() {
  // The sink is read here, so that no path of a load makes a call to ask.
  ev::EventSink* sink = ev::event_sink();
  return sink && sink->enabled(ev::Level::Debug, kSourceTarget);
}

void substitution_event(const std::string& home, std::string_view path) {
  ev::event(ev::Level::Debug, kSourceTarget, "performing home directory substitution",
            ev::field("home", home), ev::field("path", path));
}

// `out`, empty, becomes the tidy "~/..." `path` under `home`.
void put_under_home(std::string& out, std::string_view path, const std::string& home) {
  if (debug_enabled()) substitution_event(home, path);
  join(out, home, path.substr(home.ends_with('/') ? 2 : 1));
}

// The general walk, apart so that the usual path pays for none of it.
[[gnu::noinline]] std::string expand_by_components(std::string_view path, bool path_is_default,
                                                   const std::string* home) {
  std::size_t pos = 0;
  auto next = [&]() -> std::optional<std::string_view> {
    while (pos <= path.size()) {
      std::size_t slash = path.find('/', pos);
      if (slash == std::string_view::npos) slash = path.size();
      std::string_view c = path.substr(pos, slash - pos);
      pos = slash + 1;
      if (!c.empty() && c != ".") return c;
    }
    return std::nullopt;
  };
  if (next() != std::optional<std::string_view>("~")) return std::string(path);
  std::string out;
  if (home) {
    substitution_event(*home, path);
    // Room for the whole result at once.
    out.reserve(home->size() + path.size());
    out = *home;
  } else {
    out = "~";
    if (!path_is_default)
      ev::event(ev::Level::Warn, kSourceTarget, "",
                ev::field("HOME_EXPANSION_FAILURE_WARNING",
                          std::string_view("home directory expansion was requested (via `~` "
                                           "character) for the profile config file path, but no "
                                           "home directory could be determined")));
  }
  while (auto c = next()) {
    if (!out.ends_with('/')) out += '/';
    out += *c;
  }
  return out;
}

// The home is read where it was looked up: nullptr without one.
std::string expand_under(std::string_view path, bool path_is_default, const std::string* home) {
  // Components as the platform's path rules give them: empty and "."
  // components vanish, a leading '/' is its own root component. Walked in
  // place: this runs for every profile file of every load.
  if (path.starts_with('/')) return std::string(path);
  // The usual "~/a/b" is tidy already: the home and the rest, in one go.
  if (home && path.starts_with("~/") && tidy_components(path.substr(1))) {
    std::string out;
    put_under_home(out, path, *home);
    return out;
  }
  return expand_by_components(path, path_is_default, home);
}

}  // namespace

std::string expand_home_dir(std::string_view path, bool path_is_default,
                            const std::optional<std::string>& home) {
  return expand_under(path, path_is_default, home ? &*home : nullptr);
}

namespace {

// `out` becomes `base` and then the default path of kind `K` after its "~".
// That rest is of a size known here, so it is copied without a call.
template <ConfigFileKind K>
void put_default_rest(std::string& out, std::string_view base) {
  static constexpr std::string_view kRest = default_path(K).substr(1);
  static_assert(default_path(K).starts_with("~/"));
  const std::size_t size = base.size() + kRest.size();
  out.resize_and_overwrite(size, [&](char* p, std::size_t) {
    base.copy(p, base.size());
    std::memcpy(p + base.size(), kRest.data(), kRest.size());
    return size;
  });
}

// `out` becomes what expand_home_dir gives for a default path, which is
// "~/" and tidy: no walk over it. Without a home the "~" stays, and a
// default path warns of nothing.
void put_default_path(std::string& out, ConfigFileKind kind, const std::string* home) {
  const std::string_view path = default_path(kind);
  if (!home) {
    out.assign(path);
    return;
  }
  if (debug_enabled()) substitution_event(*home, path);
  // The home without one trailing '/' and then "/...": the same text as the
  // home and then the path after its "~/" when the home ends so.
  std::string_view base = *home;
  if (base.ends_with('/')) base.remove_suffix(1);
  if (kind == ConfigFileKind::Config)
    put_default_rest<ConfigFileKind::Config>(out, base);
  else
    put_default_rest<ConfigFileKind::Credentials>(out, base);
}

}  // namespace

namespace {

class Utf8DecodeError final : public ozm_tolvek_types::Error {
 public:
  Utf8DecodeError(std::size_t at, std::size_t len) : at_(at), len_(len) {}
  void display(std::string& out) const override {
    out += "invalid utf-8 sequence starting at index ";
    out += std::to_string(at_);
  }
  void debug(ozm_tolvek_types::DebugWriter& w) const override {
    w.record("FromUtf8Error").field("valid_up_to", at_).field("length", len_).finish();
  }

 private:
  std::size_t at_;
  std::size_t len_;
};

void loaded_event(const LoadedConfigFile& f) {
  if (debug_enabled())
    ev::event(ev::Level::Debug, kSourceTarget, "config file loaded", ev::field("path", f.path),
              ev::field("size", f.contents.size()));
}

}  // namespace

namespace {

// Apart, so that the check before it is all a load pays for valid text.
[[gnu::noinline, gnu::cold]] void drop_non_utf8(std::string_view path, std::size_t size,
                                                std::size_t bad) {
  Utf8DecodeError err(bad, size);
  ev::event(ev::Level::Warn, kSourceTarget, "config file did not contain utf-8 encoded data",
            ev::field("path", path), ev::field("error", ev::ErrorContext{err}));
}

// Empties `text`, with a warning, when it is not UTF-8.
template <class Text>
void keep_utf8_text(std::string_view path, Text& text) {
  if (auto bad = ozm_tolvek_types::first_invalid_utf8(std::string_view(text))) {
    drop_non_utf8(path, text.size(), *bad);
    platform::wipe(text);
  }
}

}  // namespace

std::string config_text_from_bytes(std::string_view path, std::string bytes) {
  keep_utf8_text(path, bytes);
  return bytes;
}

namespace {

// How a source's file is to be read; the path itself goes straight into
// the loaded file, which is built in place.
struct PendingRead {
  bool is_default = false;
  std::string_view var;                   // a default source's override variable
  std::optional<std::string> overridden;  // the path that variable gives

  // A default source's path before expansion.
  std::string_view given(ConfigFileKind kind) const {
    return overridden ? *overridden : default_path(kind);
  }
};

// Sets the kind and the path to read; false for text given in memory,
// which needs no read.
bool start_read(const ConfigFileSource& source, const std::string* home, const ozm_types::Env& env,
                PendingRead& r, LoadedConfigFile& out) {
  if (auto* d = std::get_if<ConfigFileSource::Default>(&source.v)) {
    out.kind = d->kind;
    r.is_default = true;
    r.var = override_variable(d->kind);
    auto set = env.get(r.var);
    if (auto* value = std::get_if<std::string>(&set)) r.overridden = std::move(*value);
    // Built where it is kept, in the room a reused file already has.
    std::string& path = out.path ? *out.path : out.path.emplace();
    path.clear();
    if (r.overridden)
      path = expand_under(*r.overridden, false, home);
    else
      put_default_path(path, d->kind, home);
    if (debug_enabled() && path != r.given(d->kind))
      ev::event(ev::Level::Debug, kSourceTarget, "home directory expanded",
                ev::field("before", r.given(d->kind)), ev::field("after", path));
    return true;
  }
  if (auto* p = std::get_if<ConfigFileSource::FilePath>(&source.v)) {
    out.kind = p->kind;
    if (out.path)
      out.path->assign(p->path);
    else
      out.path.emplace(p->path);
    return true;
  }
  out.path.reset();
  return false;
}

// The contents from the read of `out.path`, whose result is null for a
// missing file; a default source's file that cannot be read reads as empty.
std::optional<ConfigFileLoadError> finish_read(const PendingRead& r, ozm_types::FsRead* bytes,
                                               LoadedConfigFile& out) {
  const std::string& path = *out.path;
  const bool missing = !bytes || (!*bytes && bytes->error().not_found());
  if (bytes && *bytes) {
    out.contents = platform::WipingString(std::move(**bytes));
    keep_utf8_text(path, out.contents);
  } else if (!r.is_default) {
    // Only a default source's read may leave out a missing file's error.
    return ConfigFileLoadError(CouldNotReadConfigFile(
        path, std::make_shared<const ozm_types::FsError>(std::move(bytes->error()))));
  } else if (missing && (!r.overridden || *r.overridden == default_path(out.kind))) {
    if (debug_enabled())
      ev::event(ev::Level::Debug, kSourceTarget, "config file not found",
                ev::field("path", r.given(out.kind)));
  } else if (missing) {
    ev::event(ev::Level::Warn, kSourceTarget,
              "config file overridden via environment variable not found",
              ev::field("path", r.given(out.kind)), ev::field("env", r.var));
  } else {
    ev::event(ev::Level::Warn, kSourceTarget, "failed to read config file",
              ev::field("path", r.given(out.kind)),
              ev::field("error", ev::ErrorContext{bytes->error()}));
  }
  loaded_event(out);
  return std::nullopt;
}

void given_text(const ConfigFileSource& source, LoadedConfigFile& out) {
  out.kind = source.kind();
  out.contents.assign(std::get<ConfigFileSource::FileContents>(source.v).contents);
  loaded_event(out);
}

std::string selected_profile(const ozm_types::Env& env) {
  auto profile = env.get("OZM_PROFILE");
  if (auto* s = std::get_if<std::string>(&profile)) return std::move(*s);
  return "default";
}

}  // namespace

Future<std::expected<LoadedConfigFile, ConfigFileLoadError>> load_env_config_file(
    const ConfigFileSource& source, const std::optional<std::string>& home, const ozm_types::Fs& fs,
    const ozm_types::Env& env) {
  LoadedConfigFile out;
  PendingRead pending;
  if (!start_read(source, home ? &*home : nullptr, env, pending, out)) {
    given_text(source, out);
    co_return std::move(out);
  }
  auto read = fs.read_to_end(*out.path);
  auto bytes = co_await std::move(read);
  if (auto err = finish_read(pending, &bytes, out)) co_return std::unexpected(std::move(*err));
  co_return std::move(out);
}

Future<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files(
    ozm_types::Env env, ozm_types::Fs fs, ConfigFileSources sources) {
  return load_profile_files(std::move(env), std::move(fs),
                            std::make_shared<const ConfigFileSources>(std::move(sources)));
}

Future<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files(
    ozm_types::Env env, ozm_types::Fs fs, SharedConfigFileSources sources) {
  LoadedProfileFiles out;
  auto home = fs_util::home_dir(env);
  for (const auto& source : *sources) {
    ev::Span span(ev::Level::Debug, kSourceTarget, "load_config_file", ev::field("file", source));
    auto entered = span.entered();
    auto load = load_env_config_file(source, home, fs, env);
    auto r = co_await std::move(load);
    if (!r) co_return std::unexpected(std::move(r.error()));
    out.files.push_back(std::move(*r));
  }
  out.profile = selected_profile(env);
  co_return out;
}

bool load_profile_files_now_into(const ozm_types::Env& env, const ozm_types::Fs& fs,
                                 const ConfigFileSources& sources,
                                 std::optional<std::string_view> profile, LoadedProfileFiles& out,
                                 std::optional<ConfigFileLoadError>& error) {
  if (!fs.reads_now()) return false;
  // Read where the lookup left it: the load copies the home only into paths.
  const ozm_types::EnvValue home_value = fs_util::home_dir_value(env);
  const std::string* home = std::get_if<std::string>(&home_value);
  // Counted once: the list is not changed while it loads.
  const std::size_t count = sources.size();
  if (out.files.size() != count) out.files.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const ConfigFileSource& source = sources[i];
    ev::Span span(ev::Level::Debug, kSourceTarget, "load_config_file", ev::field("file", source));
    auto entered = span.entered();
    LoadedConfigFile& file = out.files[i];
    platform::wipe(file.contents);
    PendingRead pending;
    if (!start_read(source, home, env, pending, file)) {
      given_text(source, file);
      continue;
    }
    // A default source's missing file is no error: none is built for it.
    std::optional<ozm_types::FsRead> bytes =
        pending.is_default ? fs.read_now_if_present(*file.path) : fs.read_now(*file.path);
    if (auto err = finish_read(pending, bytes ? &*bytes : nullptr, file)) {
      error = std::move(err);
      return true;
    }
  }
  if (profile)
    put_text(out.profile, *profile);
  else
    out.profile = selected_profile(env);
  return true;
}

std::optional<std::expected<LoadedProfileFiles, ConfigFileLoadError>> load_profile_files_now(
    const ozm_types::Env& env, const ozm_types::Fs& fs, const ConfigFileSources& sources,
    std::optional<std::string_view> profile) {
  std::optional<std::expected<LoadedProfileFiles, ConfigFileLoadError>> result;
  LoadedProfileFiles out;
  std::optional<ConfigFileLoadError> error;
  if (!load_profile_files_now_into(env, fs, sources, profile, out, error)) return result;
  if (error)
    result.emplace(std::unexpect, std::move(*error));
  else
    result.emplace(std::move(out));
  return result;
}

}  // namespace ozm_runtime::env_config
