#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace framework::detail {
namespace {

// window.__MORVANE__.invoke(name, args) resolves with the command's JSON
// answer or rejects with its error (a string); listen(event, handler)
// calls handler(payload) for each event and returns the function that
// removes the handler. The key ties every call to
// this script, so a frame without it cannot speak to the program.
constexpr const char* kScript = R"JS((function () {
  if (window.__MORVANE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  var key = @KEY@;
  var listeners = Object.create(null);
  var nextId = 1;
  function invoke(cmd, args) {
    if (!channel) return Promise.reject("the application bridge is not available");
    var message;
    try {
      message = JSON.stringify({ key: key, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  function listen(event, handler) {
    var id = nextId++;
    var name = String(event);
    (listeners[name] = listeners[name] || Object.create(null))[id] = handler;
    return function () {
      if (listeners[name]) delete listeners[name][id];
    };
  }
  function dispatch(event, payload) {
    var set = listeners[event];
    if (!set) return;
    Object.keys(set).forEach(function (id) {
      try {
        set[id](payload);
      } catch (e) {
        console.error(e);
      }
    });
  }
  Object.defineProperty(window, "__MORVANE__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __dispatch: dispatch }),
    writable: false,
    configurable: false,
  });
})();
)JS";

void replace(std::string& s, const std::string& what, const std::string& with) {
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& channel, const std::string& key) {
  std::string s = kScript;
  replace(s, "@CHANNEL@", nlohmann::json(channel).dump());
  replace(s, "@KEY@", nlohmann::json(key).dump());
  return s;
}

std::string dispatch_script(const std::string& event, const std::string& payload_json) {
  return "window.__MORVANE__ && window.__MORVANE__.__dispatch(" + nlohmann::json(event).dump() +
         ", " + payload_json + ");";
}

}  // namespace framework::detail
