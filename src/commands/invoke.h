// The table of webview commands and the dispatch of one call from a page.
//
//   builder.invoke_handler(vorn::commands::invoke_handler);     // at start-up
//
//   // or without the framework, as the tests do:
//   vorn::commands::dispatch(ctx, "get_qvlt_config", {{"input", {}}}, [](Answer a) { ... });
//
// Sync commands answer before `dispatch` returns; async ones run as a task
// on the async runtime and answer from there, argument errors included. An
// unknown name is "command <name> not found"; a missing or unreadable
// argument is "invalid args `<key>` for command `<name>`: <reason>".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host.h"
#include "managed_state.h"
#include "platform/async_runtime.h"

namespace framework {
class App;
struct InvokeRequest;
class Responder;
}  // namespace framework

namespace vorn::commands {

// What a body gets: the application (through its host) and the managed state.
struct CommandContext {
  std::shared_ptr<CommandHost> host;
  std::shared_ptr<ConfigState> config;
  std::shared_ptr<LocalCredentialsState> credentials;
  std::shared_ptr<HandlerState> handler;
};

// A JSON value (null for nothing) or an error text.
using Answer = std::expected<nlohmann::ordered_json, std::string>;
using Reply = std::function<void(Answer)>;

enum class Runs { Sync, Async };

struct CommandSpec {
  std::string_view name;
  Runs runs;
  // In the order they are taken: "appHandle", state names, JSON keys.
  std::vector<std::string_view> arguments;
  std::function<Answer(const CommandContext&, const nlohmann::json& args)> sync;
  std::function<platform::Task<Answer>(CommandContext, nlohmann::json args)> async;
};

const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

void dispatch(CommandContext ctx, const std::string& name, nlohmann::json args, Reply reply);

// The framework's hook: the calling window's application and its states.
void invoke_handler(framework::App& app, framework::InvokeRequest request,
                    framework::Responder responder);

}  // namespace vorn::commands
