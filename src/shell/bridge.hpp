#pragma once
// The page's side of the command channel: the script injected at document
// start, and the shell's reading of the messages it posts.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "shell/command.hpp"

namespace corvala::shell {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "corvala";

// window.__CORVALA__ = { invoke(cmd, args), listen(event, handler) }, carrying `launch_key`.
std::string bridge_script(std::string_view launch_key);

struct BridgeCall {
  std::string cmd;
  json::Value args;
};

struct BridgeMessage {
  std::uint64_t id = 0;
  // The call, or, when its text cannot be read, the reader's error: that is
  // the call's answer, so that the page never waits for one.
  std::expected<BridgeCall, std::string> call;
};

// The call in a posted message, or nothing when the message is not one the
// shell answers: not an object of the bridge's shape, without the launch key,
// or posted from a frame that is not the top frame. The bridge writes the key,
// the frame and the id first, so a message whose later text does not read
// (a lone surrogate in an argument, nesting past the reader's limit) is still
// answered.
std::optional<BridgeMessage> read_bridge_message(std::string_view json_text, std::string_view launch_key);

// The page reads what the shell hands it in one go as one JSON array of
// items, run by window.__CORVALA_IPC__.batch (kBatchCall, its text the
// argument kBatchArgument). An item is the answer of call `id`, or a run of
// one event's payloads for the given listeners.
inline constexpr std::string_view kBatchCall = "window.__CORVALA_IPC__.batch(items);";
inline constexpr std::string_view kBatchArgument = "items";
std::string answer_item(std::uint64_t id, const CommandResult& result);
std::string event_item(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                       const json::Record& payload);
// A value as the page reads it: its JSON text, invalid UTF-8 replaced (a
// JavaScript expression too).
std::string script_text(const json::Record& value);
// The same, appended to `out`.
void append_script_text(std::string& out, const json::Record& value);
// A string as JSON text, appended to `out`: what script_text
// writes for it, without a value on the way when the text is valid UTF-8.
void append_script_string(std::string& out, std::string_view text);

}  // namespace corvala::shell
