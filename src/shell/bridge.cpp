/*
 * Both ends of the page's command channel: the script injected into the page with the launch key
 * written in, the shell's reading of what that script posts, and the writing of what goes back. A
 * posted message is parsed whole. When it does not parse, a SAX pass (Envelope) still recovers
 * key, top and id, so the call is answered with the parse error. Answers and events go back as
 * array items of JSON text, and the script's batch function tells them apart by whether the first
 * element is a number.
 */
#include "shell/bridge.hpp"

#include <openssl/crypto.h>

#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "json/parse.hpp"
#include "json/quote.hpp"
#include "text/utf8.hpp"

namespace corvala::shell {
namespace {

// The script does nothing in a subframe or when __CORVALA__ already exists. It binds its own
// copies of postMessage and JSON.stringify at start, so later changes the page makes to those
// globals do not reach the channel. Both globals it defines are frozen, non-writable and
// non-configurable.
constexpr std::string_view kScript = R"js((function () {
  'use strict';
  if (window !== window.top || Object.prototype.hasOwnProperty.call(window, '__CORVALA__')) return;
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvala;
  if (!channel) return;
  var key = '@KEY@';
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;
  var nextListener = 1;
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        // As JSON text, the envelope first: arguments JSON cannot hold (a
        // BigInt, a cycle) fail here, and the shell reads the id of a call
        // whose arguments it cannot read.
        post(stringify({ key: key, top: window === window.top, id: id, cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }
  // The page names its listener and holds the handler before the call goes
  // out: an event that the shell sends with the answer, or before it, already
  // finds its handler.
  function listen(event, handler) {
    var id = nextListener++;
    handlers.set(id, handler);
    return invoke('event:listen', { event: event, id: id }).then(function () {
      return function () {
        handlers.delete(id);
        return invoke('event:unlisten', { event: event, id: id });
      };
    }, function (e) {
      handlers.delete(id);
      throw e;
    });
  }
  function answer(id, ok, value) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  }
  function deliver(ids, event, payload) {
    for (var i = 0; i < ids.length; i++) {
      var handler = handlers.get(ids[i]);
      if (!handler) continue;
      try { handler({ event: event, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    }
  }
  // What the shell hands over in one go, as JSON text, in its order: an
  // answer [call id, ok, value], or a run of one event's payloads
  // [[listener ids], name, payload, ...].
  function batch(text) {
    var items = JSON.parse(text);
    for (var i = 0; i < items.length; i++) {
      var item = items[i];
      if (typeof item[0] === 'number') {
        answer(item[0], item[1], item[2]);
        continue;
      }
      for (var j = 2; j < item.length; j++) deliver(item[0], item[1], item[j]);
    }
  }
  function fixed(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), enumerable: false, configurable: false, writable: false });
  }
  fixed('__CORVALA__', { invoke: invoke, listen: listen });
  fixed('__CORVALA_IPC__', { batch: batch });
})();
)js";

bool is_launch_key(std::string_view sent, std::string_view launch_key) {
  // Length is compared first, then the bytes with CRYPTO_memcmp, whose running time does not
  // depend on where the first difference lies.
  return sent.size() == launch_key.size() && CRYPTO_memcmp(sent.data(), launch_key.data(), sent.size()) == 0;
}

// The top-level members "key", "top" and "id" of a text that does not read as
// a whole, as far as the text goes; nothing else is kept. Stops once it has
// all three.
class Envelope final : public json::Value::json_sax_t {
 public:
  std::optional<std::string> sent_key;
  std::optional<bool> top;
  std::optional<std::uint64_t> id;

  bool null() override { return value(); }
  bool boolean(bool v) override {
    if (at_member("top")) top = v;
    return value();
  }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (at_member("id")) id = v;
    return value();
  }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t& v) override {
    if (at_member("key")) sent_key = std::move(v);
    return value();
  }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    ++depth_;
    return true;
  }
  bool key(string_t& name) override {
    // Only names in the top-level object are remembered, so {"a":{"id":1}} sets no id.
    if (depth_ == 1) member_ = std::move(name);
    return true;
  }
  bool end_object() override {
    --depth_;
    return value();
  }
  // A top-level array returns false and stops the pass with nothing recovered; a nested array
  // raises the depth so that its contents are not taken for members.
  bool start_array(std::size_t) override { return ++depth_ > 1; }  // a message is an object
  bool end_array() override {
    --depth_;
    return value();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool at_member(std::string_view name) const { return depth_ == 1 && member_ == name; }
  // After a value: go on unless the three are known.
  bool value() {
    // The member name is cleared after each top-level value, including a nested object or array
    // that just closed, so a later value is not taken for that member.
    if (depth_ == 1) member_.clear();
    return !(sent_key && top && id);
  }

  int depth_ = 0;
  std::string member_;
};

std::optional<BridgeMessage> read_unreadable_message(std::string_view json_text, std::string_view launch_key,
                                                     std::string error) {
  Envelope envelope;
  json::Value::sax_parse(json_text, &envelope);
  // The same rules as for a readable message apply: the key must match, top must be true, and an
  // id is needed to address the answer. A cmd is not needed, since the answer is the error.
  if (!envelope.sent_key || !is_launch_key(*envelope.sent_key, launch_key) || !envelope.top.value_or(false) || !envelope.id) {
    return std::nullopt;
  }
  return BridgeMessage{*envelope.id, std::unexpected(std::move(error))};
}

}  // namespace

std::string script_text(const json::Record& value) {
  // JSON text is a JavaScript expression; invalid UTF-8 is replaced, not thrown.
  return value.dump(-1, ' ', false, json::Record::error_handler_t::replace);
}

// Writes straight into `out` with the settings script_text uses: compact, no ASCII escaping, and
// invalid UTF-8 replaced.
void append_script_text(std::string& out, const json::Record& value) {
  // What dump() writes, without a string of its own on the way.
  nlohmann::detail::serializer<json::Record> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                    json::Record::error_handler_t::replace);
  writer.dump(value, false, false, 0);
}

void append_script_string(std::string& out, std::string_view text) {
  // Valid UTF-8 is quoted directly; other text goes through a JSON value so that its invalid bytes
  // are replaced as script_text replaces them.
  if (text::is_valid_utf8(text)) {
    json::append_quoted(out, text);
  } else {
    append_script_text(out, json::Record(std::string(text)));
  }
}

std::string bridge_script(std::string_view launch_key) {
  std::string script(kScript);
  // Replaces the 5-character placeholder "@KEY@" inside the script's quoted string literal with
  // the key as given.
  script.replace(script.find("@KEY@"), 5, launch_key);
  return script;
}

std::optional<BridgeMessage> read_bridge_message(std::string_view json_text, std::string_view launch_key) {
  auto parsed = json::parse(json_text);
  // A text that does not parse may still carry key, top and id before the point of failure; the
  // parse error then becomes the answer.
  if (!parsed) return read_unreadable_message(json_text, launch_key, std::move(parsed.error()));
  json::Value& message = *parsed;
  if (!message.is_object()) return std::nullopt;
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || !is_launch_key(key->get_ref<const std::string&>(), launch_key)) {
    return std::nullopt;
  }
  auto top = message.find("top");
  if (top == message.end() || !top->is_boolean() || !top->get<bool>()) return std::nullopt;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  // Without a non-negative integer id there is nothing to address an answer to, so the message
  // goes unanswered.
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() || !cmd->is_string()) {
    return std::nullopt;
  }
  BridgeCall call;
  call.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = message.find("args");
  // Absent args become an empty object, matching what the script sends for undefined.
  call.args = args == message.end() ? json::Value::object() : std::move(*args);
  return BridgeMessage{id->get<std::uint64_t>(), std::move(call)};
}

std::string answer_item(std::uint64_t id, const CommandResult& result) {
  // A failure sends its error text as a JSON string with ok false: id 7 with error "boom" gives
  // [7,false,"boom"].
  const json::Record value = result ? *result : json::Record(result.error());
  return fmt::format("[{},{},{}]", id, result ? "true" : "false", script_text(value));
}

std::string event_item(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                       const json::Record& payload) {
  // Listener ids [3,5], event "tick" and payload {"n":1} give [[3,5],"tick",{"n":1}]. The script
  // delivers every payload from index 2 onward to each listed listener; this writes one payload
  // per item.
  std::string item = fmt::format("[[{}],", fmt::join(listener_ids, ","));
  append_script_string(item, event);
  item += ',';
  append_script_text(item, payload);
  item += ']';
  return item;
}

}  // namespace corvala::shell
