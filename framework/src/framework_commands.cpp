// The commands the framework answers itself ("framework:..."), for pages
// given the application interface.
#include <future>
#include <memory>
#include <thread>

#include "framework/app.h"

namespace framework {

// Checks access, matches the name, validates the arguments, then answers through responder. Each
// path answers once; all but a started shell.execute do so before returning.
void App::framework_command(const InvokeRequest& req, PageAccess access, Responder responder) {
  if (access != PageAccess::CommandsAndFramework)
    return responder.reject("the application interface is not enabled for this page");
  const auto& args = req.args;
  if (req.command == "framework:shell.execute") {
    // The order matters: contains() must pass before args["program"] is read, because operator[]
    // on a const json requires the key to exist.
    if (!args.is_object() || !args.contains("program") || !args["program"].is_string())
      return responder.reject("shell.execute needs a program name");
    // Stays empty when the page sends no args; one non-string entry rejects the call before any
    // program is started.
    std::vector<std::string> argv;
    if (args.contains("args")) {
      if (!args["args"].is_array())
        return responder.reject("shell.execute needs its arguments as a list");
      for (auto& a : args["args"]) {
        if (!a.is_string()) return responder.reject("shell.execute arguments must be strings");
        argv.push_back(a.get<std::string>());
      }
    }
    // get() is not const, so the future sits behind a shared pointer that the non-mutable lambda
    // can use.
    auto result = std::make_shared<std::future<std::expected<ShellOutput, std::string>>>(
        shell_execute(args["program"].get<std::string>(), argv));
    // Waiting for the result here would block the caller, so a detached thread waits and answers
    // from there.
    std::thread([result, responder = std::move(responder)] {
      auto r = result->get();
      if (!r) return responder.reject(r.error());
      responder.resolve(
          {{"code", r->code}, {"stdout", r->stdout_text}, {"stderr", r->stderr_text}});
    }).detach();
    return;
  }
  if (req.command == "framework:open") {
    if (!args.is_object() || !args.contains("target") || !args["target"].is_string())
      return responder.reject("open needs a target");
    if (auto r = open(args["target"].get<std::string>()); !r) return responder.reject(r.error());
    return responder.resolve(nullptr);
  }
  if (req.command == "framework:app_version") return responder.resolve(ctx_.version);
  // Desktop notifications need no permission here.
  if (req.command == "framework:notification_permission" ||
      req.command == "framework:request_notification_permission")
    return responder.resolve("granted");
  if (req.command == "framework:notify") {
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
      return responder.reject("notify needs a title");
    // A missing or non-string body becomes empty text instead of a rejection, unlike the title.
    std::string body =
        args.contains("body") && args["body"].is_string() ? args["body"].get<std::string>() : "";
    if (auto r = notify(args["title"].get<std::string>(), body); !r)
      return responder.reject(r.error());
    return responder.resolve(nullptr);
  }
  responder.reject("command " + req.command + " not found");
}

}  // namespace framework
