/*
 * Turns a command name and JSON arguments from a page into a typed call, and the result back into
 * JSON. Each row of the table pairs a body with an Input type; the body's return type decides
 * whether run_sync or run_async wraps it, and both decode with input_of and encode with to_answer.
 * invoke_handler builds the context and calls dispatch, which finds the row and answers on the
 * spot or spawns a task. The table does not change once built, so running tasks may point into it.
 */
#include "commands/invoke.h"

#include <type_traits>
#include <variant>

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

// Returns the reader's own result type, so `read` must give an expected with a string error.
// Without "profileName", delete_qvlt_profile answers "invalid args `profileName` for command
// `delete_qvlt_profile`: command delete_qvlt_profile missing required key profileName".
template <class Read>
auto take(const json& args, std::string_view key, std::string_view name, Read&& read)
    -> decltype(read(std::declval<const json&>())) {
  // Arguments that are not an object, such as null or an array, count as a missing key. A key that
  // is present with a null value does reach the reader, which decides what null means.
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

// A successful answer holding JSON null, which the page can tell apart from an error.
Answer nothing() {
  return ojson(nullptr);
}

// How a command's input comes out of its arguments: a record under
// "input", one plain value under its own key, or nothing.
template <class R>
struct RecordInput {
  using Value = R;
  static constexpr std::string_view key = "input";
  static std::expected<R, std::string> read(const json& v) { return read_record<R>(v); }
};
struct AutoLoginInput {
  using Value = bool;
  static constexpr std::string_view key = "autoLogin";
  static std::expected<bool, std::string> read(const json& v) { return read_bool(v); }
};
struct ProfileNameInput {
  using Value = std::string;
  static constexpr std::string_view key = "profileName";
  static std::expected<std::string, std::string> read(const json& v) { return read_string(v); }
};
struct NoInput {
  using Value = std::monostate;
};

// The general case has no Value, so asking for the result type of something that is not a task
// fails to compile.
template <class T>
struct TaskOf {
  static constexpr bool is_task = false;
};
template <class T>
struct TaskOf<platform::Task<T>> {
  static constexpr bool is_task = true;
  using Value = T;
};

// Only string errors match. An expected with another error type would fall through to to_json in
// to_answer.
template <class T>
struct IsExpected : std::false_type {};
template <class T>
struct IsExpected<std::expected<T, std::string>> : std::true_type {};

// What a body gives back, as the page receives it: an error stays an
// error, nothing is null, a record goes out as its JSON.
template <class T>
Answer to_answer(T&& value) {
  using V = std::remove_cvref_t<T>;
  // JSON that is already built passes unchanged, so it must be tested before the to_json branch.
  // An expected is opened and its value sent round again: one holding false becomes the JSON value
  // false, not an error, and an Answer comes out as it went in.
  if constexpr (std::is_same_v<V, ojson>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, bool>) {
    return ojson(value);
  } else if constexpr (IsExpected<V>::value) {
    if (!value) return std::unexpected(std::move(value.error()));
    if constexpr (std::is_void_v<typename V::value_type>)
      return nothing();
    else
      return to_answer(std::move(*value));
  } else {
    return to_answer(to_json(value));
  }
}

template <class Input>
std::expected<typename Input::Value, std::string> input_of(const json& args,
                                                           std::string_view name) {
  // A command without input never looks at its arguments, so whatever the page sent along is
  // accepted.
  if constexpr (std::is_same_v<Input, NoInput>)
    return std::monostate{};
  else
    return take(args, Input::key, name, Input::read);
}

// A body takes the context and, unless it has none, its input.
template <class Input, class Fn, class Context>
decltype(auto) call(const Fn& fn, Context&& c, typename Input::Value&& in) {
  // With decltype(auto) the body's exact return type comes through, void and tasks included;
  // run_sync, run_async and command all choose their path by it.
  if constexpr (std::is_same_v<Input, NoInput>)
    return fn(std::forward<Context>(c));
  else
    return fn(std::forward<Context>(c), std::move(in));
}

template <class Input, class Fn>
Answer run_sync(const Fn& fn, std::string_view name, const CommandContext& c, const json& args) {
  // The arguments are only read here; dispatch owns them and wipes them after this returns.
  auto in = input_of<Input>(args, name);
  if (!in) return std::unexpected(std::move(in.error()));
  // A void call cannot be passed to to_answer as a value, so it is made first and answered with
  // null.
  if constexpr (std::is_void_v<decltype(call<Input>(fn, c, std::move(*in)))>) {
    call<Input>(fn, c, std::move(*in));
    return nothing();
  } else {
    return to_answer(call<Input>(fn, c, std::move(*in)));
  }
}

// Every value the run needs is a parameter, so its frame owns them.
template <class Input, class Fn>
platform::Task<Answer> run_async(Fn fn, std::string_view name, CommandContext c, json args) {
  // The input must be read before the wipe below, which would otherwise leave nothing to decode.
  auto in = input_of<Input>(args, name);
  // The input holds what the body needs, secrets included.
  framework::wipe_strings(args);
  // Tested only after the wipe, so arguments that failed to decode are cleared as well.
  if (!in) co_return std::unexpected(std::move(in.error()));
  // `c` is passed as an lvalue, so a body that takes a Context refers to this frame's copy. That
  // copy lives until the answer is ready, however often the body's task suspends.
  auto running = call<Input>(fn, c, std::move(*in));
  using Value = typename TaskOf<decltype(running)>::Value;
  if constexpr (std::is_void_v<Value>) {
    co_await std::move(running);
    co_return nothing();
  } else {
    Value out = co_await std::move(running);
    co_return to_answer(std::move(out));
  }
}

// One row of the table: a body that returns a task runs on the async
// runtime, any other answers at once. `arguments` lists what the body takes,
// in order ("appHandle", state names, JSON keys).
template <class Input, class Fn>
CommandSpec command(std::string_view name, std::vector<std::string_view> arguments, Fn fn) {
  using Result = decltype(call<Input>(fn, std::declval<CommandContext>(),
                                      std::declval<typename Input::Value>()));
  // The result type is worked out without calling the body. Just one of the two functions is
  // filled in and the other stays empty, so a caller must look at `runs` before it calls either.
  if constexpr (TaskOf<Result>::is_task) {
    // `name` is captured as a view, so it must refer to text that lives as long as the table; the
    // string literals in make_table do.
    return {name, Runs::Async, std::move(arguments), nullptr,
            [fn, name](CommandContext c, json args) {
              return run_async<Input>(fn, name, std::move(c), std::move(args));
            }};
  } else {
    return {name, Runs::Sync, std::move(arguments),
            [fn, name](const CommandContext& c, const json& args) {
              return run_sync<Input>(fn, name, c, args);
            },
            nullptr};
  }
}

using Context = const CommandContext&;

// An async body hands back its task; the run keeps the context alive for it.
std::vector<CommandSpec> make_table() {
  // Decoding follows the Input type, not the argument list beside it, and dispatch does not read
  // that list. When a body's input changes, change both.
  return {
      command<RecordInput<ResetUI>>(
          "reset_ui", {"appHandle", "aggConfigLock", "localCredentialsLock", "input"},
          [](Context c, ResetUI in) {
            return reset_ui(*c.host, *c.config, *c.credentials, std::move(in));
          }),
      command<RecordInput<Download>>(
          "download", {"appHandle", "input"},
          [](Context c, Download in) { return download(host_emitter(c.host), std::move(in)); }),
      command<RecordInput<SaveLog>>(
          "save_log", {"appHandle", "input"},
          [](Context c, SaveLog in) { return save_log(host_emitter(c.host), std::move(in)); }),
      command<RecordInput<OpenFolder>>("open_folder", {"input"},
                                       [](Context, const OpenFolder& in) { open_folder(in); }),
      command<AutoLoginInput>(
          "set_autologin", {"autoLogin", "configLock"},
          [](Context c, bool value) { return set_autologin(*c.config, value); }),
      command<RecordInput<LaunchPortalInput>>(
          "launch_portal",
          {"appHandle", "input", "aggConfigLock", "handlerLock", "localCredentialsLock"},
          [](Context c, LaunchPortalInput in) {
            return launch_portal(c.host, std::move(in), c.config, c.handler, c.credentials);
          }),
      command<RecordInput<IsURLTrusted>>(
          "is_url_trusted", {"input"},
          [](Context, const IsURLTrusted& in) { return is_url_trusted(in); }),
      // Writes the settings and credentials files: off the page's thread.
      command<RecordInput<SetCredentialsInput>>(
          "set_credentials", {"appHandle", "aggConfigLock", "input"},
          [](CommandContext c, SetCredentialsInput in) -> platform::Task<Answer> {
            // set_credentials is an ordinary call; the coroutine around it is what makes `command`
            // pick the async path. Both parameters are taken by value so that the coroutine's
            // frame owns them.
            co_return to_answer(set_credentials(*c.host, *c.config, in));
          }),
      command<RecordInput<GetQVLTConfig>>(
          "get_qvlt_config", {"configLock", "input"},
          [](Context c, const GetQVLTConfig& in) { return get_qvlt_config(*c.config, in); }),
      command<RecordInput<ValidateStudio>>(
          "validate_studio", {"input"},
          [](Context, ValidateStudio in) { return validate_studio(std::move(in)); }),
      command<NoInput>("get_ozm_profiles", {}, [](Context) { return get_ozm_profiles(); }),
      command<NoInput>("submit_job_bundle", {"appHandle"},
                       [](Context c) { return submit_job_bundle(host_submit_ui(c.host)); }),
      command<RecordInput<LogoutAndClearDataInput>>(
          "clear_data_and_exit", {"appHandle", "input", "aggConfigLock"},
          [](Context c, const LogoutAndClearDataInput& in) {
            // There is no return here, so this is a void body and the page gets null if the call
            // comes back at all.
            clear_data_and_exit(*c.host, in, *c.config);
          }),
      command<ProfileNameInput>(
          "delete_qvlt_profile", {"profileName", "aggConfigLock"},
          [](Context c, const std::string& name) { return delete_qvlt_profile(name, *c.config); }),
      command<RecordInput<StartAnimation>>(
          "set_start_animation", {"configLock", "input"},
          [](Context c, const StartAnimation& in) { return set_start_animation(*c.config, in); }),
      command<NoInput>("check_network_status", {"aggConfigLock"},
                       [](Context c) { return check_network_status(c.config, c.host); }),
      command<NoInput>("open_download_folder", {}, [](Context) { open_download_folder(); }),
      command<RecordInput<GetLocalCredentialsInput>>(
          "get_local_credentials", {"appHandle", "aggConfigLock", "localCredentialsLock", "input"},
          [](Context c, GetLocalCredentialsInput in) {
            return get_local_credentials(*c.host, *c.config, *c.credentials, std::move(in));
          }),
      command<RecordInput<ProfileSettings>>("update_qvlt_profile_settings",
                                            {"input", "aggConfigLock"},
                                            [](Context c, const ProfileSettings& in) {
                                              return update_qvlt_profile_settings(in, *c.config);
                                            }),
      command<RecordInput<ApplicationSettings>>(
          "update_qvlt_application_settings", {"appHandle", "input", "aggConfigLock"},
          [](Context c, const ApplicationSettings& in) {
            return update_qvlt_application_settings(*c.host, in, *c.config);
          }),
  };
}

}  // namespace

// Built on first use; the language makes that initialisation safe when several threads arrive
// together. The addresses of the rows then stay valid until the program ends.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

// An exact, case-sensitive match from the top: if two rows had the same name, the second would
// never be reached. Null means there is no such command.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& command : command_table())
    if (command.name == name) return &command;
  return nullptr;
}

// An unknown name and a sync command call `reply` on the calling thread, before this returns. An
// async command calls it from the runtime, so `reply` must own whatever it needs by then.
void dispatch(CommandContext ctx, const std::string& name, json args, Reply reply) {
  const CommandSpec* command = find_command(name);
  if (command == nullptr) return reply(std::unexpected(fmt::format("command {} not found", name)));
  // The arguments may carry a page's secrets: a sync body's are wiped here,
  // an async run wipes its own once the input is read.
  if (command->runs == Runs::Sync) {
    Answer answer = command->sync(ctx, args);
    framework::wipe_strings(args);
    return reply(std::move(answer));
  }
  // Decoding, files and network all happen off the calling thread.
  platform::runtime().spawn([command, ctx = std::move(ctx), args = std::move(args),
                             reply = std::move(reply)]() mutable -> platform::Task<void> {
    // The arguments are moved, not copied, so no second set stays behind here when run_async wipes
    // its own. What a coroutine lambda captures lives in the closure and not in the frame, so the
    // closure has to last until this task ends.
    auto running = command->async(ctx, std::move(args));
    Answer answer = co_await std::move(running);
    reply(std::move(answer));
  });
}

void invoke_handler(framework::App& app, framework::InvokeRequest request,
                    framework::Responder responder) {
  // A new context for each call; its shared pointers keep the host and the states alive for an
  // async run that goes on after this returns.
  CommandContext ctx{framework_host(app), app.state<ConfigState>(),
                     app.state<LocalCredentialsState>(), app.state<HandlerState>()};
  // The responder is captured by copy because an async answer may come after this function has
  // returned. An error text rejects the page's call; a value, null included, resolves it.
  dispatch(std::move(ctx), request.command, std::move(request.args), [responder](Answer answer) {
    if (!answer) return responder.reject(std::move(answer.error()));
    responder.resolve(std::move(*answer));
  });
}

}  // namespace vorn::commands
