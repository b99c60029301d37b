#pragma once
// The page's side of the command channel: the script injected at document
// start, and the shell's reading of the messages it posts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "shell/command.hpp"

namespace corvala::shell {

// Name of the script message handler the bridge posts to.
inline constexpr std::string_view kBridgeHandler = "corvala";

// window.__CORVALA__ = { invoke(cmd, args), listen(event, handler) }, carrying `launch_key`.
std::string bridge_script(std::string_view launch_key);

struct BridgeMessage {
  std::uint64_t id = 0;
  std::string cmd;
  json::Value args;
};

// The call in a posted message, or nothing when the message is not one the
// shell answers: not an object of the bridge's shape, without the launch key,
// or posted from a frame that is not the top frame.
std::optional<BridgeMessage> read_bridge_message(std::string_view json_text, std::string_view launch_key);

// Scripts the shell evaluates in the page: the answer of call `id`, and an
// event for the given listeners.
std::string answer_script(std::uint64_t id, const CommandResult& result);
std::string event_script(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                         const json::Record& payload);
// The same for a payload already written as script text (script_text below),
// so that an event crossing to the GUI thread carries text, not a tree.
std::string event_script_with_text(const std::vector<std::uint64_t>& listener_ids, std::string_view event,
                                   std::string_view payload_text);
// A value as a JavaScript expression (its JSON text; invalid UTF-8 replaced).
std::string script_text(const json::Record& value);

}  // namespace corvala::shell
