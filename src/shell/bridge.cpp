#include "shell/bridge.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace corvala::shell {
namespace {

constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__CORVALA__')) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvala;
  if (!channel) return;
  var key = '@KEY@';
  var post = channel.postMessage.bind(channel);
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({ key: key, top: window === window.top, id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }
  function listen(event, handler) {
    return invoke('event:listen', { event: event }).then(function (id) {
      handlers.set(id, handler);
      return function () {
        handlers.delete(id);
        return invoke('event:unlisten', { event: event, id: id });
      };
    });
  }
  function answer(id, ok, value) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }
  function deliver(ids, event, payload) {
    ids.forEach(function (id) {
      var handler = handlers.get(id);
      if (!handler) return;
      try { handler({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  function fixed(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), enumerable: false, configurable: false, writable: false });
  }
  fixed('__CORVALA__', { invoke: invoke, listen: listen });
  fixed('__CORVALA_IPC__', { answer: answer, event: deliver });
})();
)js";

}  // namespace

std::string script_text(const json::Record& value) {
  // JSON text is a JavaScript expression; invalid UTF-8 is replaced, not thrown.
  return value.dump(-1, ' ', false, json::Record::error_handler_t::replace);
}

std::string bridge_script(std::string_view launch_key) {
  std::string script(kScript);
  script.replace(script.find("@KEY@"), 5, launch_key);
  return script;
}

std::optional<BridgeMessage> read_bridge_message(std::string_view json_text, std::string_view launch_key) {
  json::Value message = json::Value::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto key = message.find("key");
  if (key == message.end() || !key->is_string()) return std::nullopt;
  const auto& sent = key->get_ref<const std::string&>();
  if (sent.size() != launch_key.size() || CRYPTO_memcmp(sent.data(), launch_key.data(), sent.size()) != 0) {
    return std::nullopt;
  }
  auto top = message.find("top");
  if (top == message.end() || !top->is_boolean() || !top->get<bool>()) return std::nullopt;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) {
    return std::nullopt;
  }
  BridgeMessage out;
  out.id = id->get<std::uint64_t>();
  out.cmd = cmd->get<std::string>();
  auto args = message.find("args");
  out.args = args == message.end() ? json::Value::object() : std::move(*args);
  return out;
}

std::string answer_script(std::uint64_t id, const CommandResult& result) {
  const json::Record value = result ? *result : json::Record(result.error());
  return fmt::format("window.__CORVALA_IPC__.answer({}, {}, {});", id, result ? "true" : "false", script_text(value));
}

std::string event_script(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                         const json::Record& payload) {
  return event_script_with_text(listener_ids, event, script_text(payload));
}

std::string event_script_with_text(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                                   std::string_view payload_text) {
  return fmt::format("window.__CORVALA_IPC__.event([{}], {}, {});", fmt::join(listener_ids, ","),
                     script_text(json::Record(std::string(event))), payload_text);
}

}  // namespace corvala::shell
