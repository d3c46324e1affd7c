#include "commands/invoke.h"

#include <fmt/format.h>

#include "commands/downloads.h"
#include "commands/job_bundle.h"
#include "commands/launch_portal.h"
#include "commands/local_credentials.h"
#include "commands/open_folder.h"
#include "commands/profiles.h"
#include "commands/records.h"
#include "commands/settings.h"
#include "commands/sign_in.h"
#include "commands/trusted_url.h"
#include "commands/validate.h"
#include "framework/app.h"
#include "framework/json_wipe.h"
#include "internet_connection.h"

namespace vorn::commands {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

template <class Read>
auto take(const json& args, std::string_view key, std::string_view name, Read&& read)
    -> decltype(read(std::declval<const json&>())) {
  const json* value = nullptr;
  if (args.is_object())
    if (auto it = args.find(key); it != args.end()) value = &*it;
  if (value == nullptr)
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                    name, name, key));
  auto r = read(*value);
  if (!r)
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", key, name, r.error()));
  return r;
}

template <class R>
std::expected<R, std::string> input(const json& args, std::string_view name) {
  return take(args, "input", name, [](const json& v) { return read_record<R>(v); });
}

Answer nothing() {
  return ojson(nullptr);
}

Answer from(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nothing();
}

// A failing argument answers with its error; the body does not run.
#define TAKE(var, expr)                                          \
  auto var##_taken = (expr);                                     \
  if (!var##_taken) return std::unexpected(var##_taken.error()); \
  auto& var = *var##_taken;

std::vector<CommandSpec> make_table() {
  std::vector<CommandSpec> t;
  auto sync = [&t](std::string_view name, std::vector<std::string_view> arguments,
                   std::function<Answer(const CommandContext&, const json&)> body) {
    t.push_back({name, Runs::Sync, std::move(arguments), std::move(body), nullptr});
  };
  auto async = [&t](std::string_view name, std::vector<std::string_view> arguments,
                    std::function<platform::Task<Answer>(CommandContext, json)> body) {
    t.push_back({name, Runs::Async, std::move(arguments), nullptr, std::move(body)});
  };

  async("reset_ui", {"appHandle", "aggConfigLock", "localCredentialsLock", "input"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<ResetUI>(args, "reset_ui");
          if (!in) co_return std::unexpected(in.error());
          co_await reset_ui(*c.host, *c.config, *c.credentials, *in);
          co_return nothing();
        });
  async("download", {"appHandle", "input"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<Download>(args, "download");
          if (!in) co_return std::unexpected(in.error());
          auto running = download(host_emitter(c.host), std::move(*in));
          co_await std::move(running);
          co_return nothing();
        });
  async("save_log", {"appHandle", "input"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<SaveLog>(args, "save_log");
          if (!in) co_return std::unexpected(in.error());
          auto running = save_log(host_emitter(c.host), std::move(*in));
          co_await std::move(running);
          co_return nothing();
        });
  sync("open_folder", {"input"}, [](const CommandContext&, const json& args) -> Answer {
    TAKE(in, input<OpenFolder>(args, "open_folder"));
    open_folder(in);
    return nothing();
  });
  sync("set_autologin", {"autoLogin", "configLock"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(value, take(args, "autoLogin", "set_autologin", read_bool));
         return from(set_autologin(*c.config, value));
       });
  async("launch_portal",
        {"appHandle", "input", "aggConfigLock", "handlerLock", "localCredentialsLock"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<LaunchPortalInput>(args, "launch_portal");
          if (!in) co_return std::unexpected(in.error());
          auto running = launch_portal(c.host, std::move(*in), c.config, c.handler, c.credentials);
          auto launched = co_await std::move(running);
          co_return from(std::move(launched));
        });
  sync("is_url_trusted", {"input"}, [](const CommandContext&, const json& args) -> Answer {
    TAKE(in, input<IsURLTrusted>(args, "is_url_trusted"));
    return from(is_url_trusted(in));
  });
  async("set_credentials", {"appHandle", "aggConfigLock", "input"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<SetCredentialsInput>(args, "set_credentials");
          // The record holds the key, secret and token from here on.
          framework::wipe_strings(args);
          if (!in) co_return std::unexpected(in.error());
          auto settings = set_credentials(*c.host, *c.config, *in);
          if (!settings) co_return std::unexpected(settings.error());
          co_return to_json(*settings);
        });
  sync("get_qvlt_config", {"configLock", "input"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(in, input<GetQVLTConfig>(args, "get_qvlt_config"));
         auto j = to_json(get_qvlt_config(*c.config, in));
         if (!j) return std::unexpected(j.error());
         return *j;
       });
  async("validate_studio", {"input"}, [](CommandContext, json args) -> platform::Task<Answer> {
    auto in = input<ValidateStudio>(args, "validate_studio");
    if (!in) co_return std::unexpected(in.error());
    auto known = co_await validate_studio(std::move(*in));
    if (!known) co_return std::unexpected(known.error());
    co_return ojson(*known);
  });
  sync("get_ozm_profiles", {}, [](const CommandContext&, const json&) -> Answer {
    auto out = get_ozm_profiles();
    if (!out) return std::unexpected(out.error());
    return to_json(*out);
  });
  async("submit_job_bundle", {"appHandle"}, [](CommandContext c, json) -> platform::Task<Answer> {
    auto running = submit_job_bundle(host_submit_ui(c.host));
    auto submitted = co_await std::move(running);
    co_return from(std::move(submitted));
  });
  sync("clear_data_and_exit", {"appHandle", "input", "aggConfigLock"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(in, input<LogoutAndClearDataInput>(args, "clear_data_and_exit"));
         clear_data_and_exit(*c.host, in, *c.config);
         return nothing();
       });
  sync("delete_qvlt_profile", {"profileName", "aggConfigLock"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(name, take(args, "profileName", "delete_qvlt_profile", read_string));
         return from(delete_qvlt_profile(name, *c.config));
       });
  sync("set_start_animation", {"configLock", "input"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(in, input<StartAnimation>(args, "set_start_animation"));
         return from(set_start_animation(*c.config, in));
       });
  async("check_network_status", {"aggConfigLock"},
        [](CommandContext c, json) -> platform::Task<Answer> {
          auto running = check_network_status(c.config, c.host);
          NetworkStatus status = co_await std::move(running);
          co_return to_json(status);
        });
  sync("open_download_folder", {}, [](const CommandContext&, const json&) -> Answer {
    open_download_folder();
    return nothing();
  });
  async("get_local_credentials", {"appHandle", "aggConfigLock", "localCredentialsLock", "input"},
        [](CommandContext c, json args) -> platform::Task<Answer> {
          auto in = input<GetLocalCredentialsInput>(args, "get_local_credentials");
          if (!in) co_return std::unexpected(in.error());
          auto out = co_await get_local_credentials(*c.host, *c.config, *c.credentials, *in);
          if (!out) co_return std::unexpected(out.error());
          co_return to_json(*out);
        });
  sync("update_qvlt_profile_settings", {"input", "aggConfigLock"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(in, input<ProfileSettings>(args, "update_qvlt_profile_settings"));
         return from(update_qvlt_profile_settings(in, *c.config));
       });
  sync("update_qvlt_application_settings", {"appHandle", "input", "aggConfigLock"},
       [](const CommandContext& c, const json& args) -> Answer {
         TAKE(in, input<ApplicationSettings>(args, "update_qvlt_application_settings"));
         return from(update_qvlt_application_settings(*c.host, in, *c.config));
       });
  return t;
}

#undef TAKE

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

void dispatch(CommandContext ctx, const std::string& name, json args, Reply reply) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return reply(std::unexpected(fmt::format("command {} not found", name)));
  // The arguments may carry a page's secrets: a sync body's are wiped here,
  // an async body owns its own (the sign-in body wipes them once read).
  if (command->runs == Runs::Sync) {
    Answer answer = command->sync(ctx, args);
    framework::wipe_strings(args);
    return reply(std::move(answer));
  }
  // Decoding, files and network all happen off the calling thread.
  platform::runtime().spawn([command, ctx = std::move(ctx), args = std::move(args),
                             reply = std::move(reply)]() mutable -> platform::Task<void> {
    auto running = command->async(ctx, std::move(args));
    Answer answer = co_await std::move(running);
    reply(std::move(answer));
  });
}

void invoke_handler(framework::App& app, framework::InvokeRequest request,
                    framework::Responder responder) {
  CommandContext ctx{framework_host(app), app.state<ConfigState>(),
                     app.state<LocalCredentialsState>(), app.state<HandlerState>()};
  dispatch(std::move(ctx), request.command, std::move(request.args), [responder](Answer answer) {
    if (!answer) return responder.reject(std::move(answer.error()));
    responder.resolve(std::move(*answer));
  });
}

}  // namespace vorn::commands
