/*
 * Translates between the program's command names and CommandId, both ways. find_command switches
 * on the name's length, so a name is compared only with the few names of exactly that length. Any
 * length not listed, including zero, yields no command. command_name is the inverse: each
 * enumerator returns the same literal that find_command matches for it. A command that is added or
 * renamed must therefore be changed in both switches, or the round trip breaks.
 */
#include "app/commands/command_names.hpp"

namespace corvala::app {

// Matching is exact and case-sensitive. "Greet" differs in its bytes and "greet " differs in its
// length, so both return nullopt. For example, "get_api_key" is 11 bytes long: it enters case 11,
// fails the first comparison and matches the second.
std::optional<CommandId> find_command(std::string_view name) noexcept {
  switch (name.size()) {
    case 5:
      if (name == "greet") return CommandId::greet;
      return std::nullopt;
    case 11:
      if (name == "get_session") return CommandId::get_session;
      if (name == "get_api_key") return CommandId::get_api_key;
      return std::nullopt;
    // Five names share length 13, the most of any case. A new 13-byte name goes here, under the
    // same length as the others.
    case 13:
      if (name == "store_session") return CommandId::store_session;
      if (name == "clear_session") return CommandId::clear_session;
      if (name == "store_api_key") return CommandId::store_api_key;
      if (name == "ollama_detect") return CommandId::ollama_detect;
      if (name == "call_mcp_tool") return CommandId::call_mcp_tool;
      return std::nullopt;
    case 14:
      if (name == "delete_api_key") return CommandId::delete_api_key;
      if (name == "list_mcp_tools") return CommandId::list_mcp_tools;
      return std::nullopt;
    case 16:
      if (name == "validate_api_key") return CommandId::validate_api_key;
      if (name == "detect_oom_error") return CommandId::detect_oom_error;
      if (name == "list_mcp_servers") return CommandId::list_mcp_servers;
      return std::nullopt;
    case 17:
      if (name == "get_memory_status") return CommandId::get_memory_status;
      if (name == "remove_mcp_server") return CommandId::remove_mcp_server;
      if (name == "check_for_updates") return CommandId::check_for_updates;
      return std::nullopt;
    case 18:
      if (name == "ollama_list_models") return CommandId::ollama_list_models;
      if (name == "trigger_screenshot") return CommandId::trigger_screenshot;
      return std::nullopt;
    case 19:
      if (name == "register_mcp_server") return CommandId::register_mcp_server;
      if (name == "context_menu_action") return CommandId::context_menu_action;
      return std::nullopt;
    case 20:
      if (name == "ollama_start_service") return CommandId::ollama_start_service;
      if (name == "check_memory_warning") return CommandId::check_memory_warning;
      if (name == "ollama_cancel_stream") return CommandId::ollama_cancel_stream;
      return std::nullopt;
    case 22:
      if (name == "ollama_generate_stream") return CommandId::ollama_generate_stream;
      return std::nullopt;
    case 23:
      if (name == "store_validated_api_key") return CommandId::store_validated_api_key;
      return std::nullopt;
    case 24:
      if (name == "toggle_clipboard_monitor") return CommandId::toggle_clipboard_monitor;
      return std::nullopt;
    // Lengths with no command land here: 0 to 4, 6 to 10, 12, 15, 21, and anything above 24.
    default:
      return std::nullopt;
  }
}

// The result views a string literal, so it stays valid for the whole run and needs no owner.
std::string_view command_name(CommandId id) noexcept {
  switch (id) {
    case CommandId::greet: return "greet";
    case CommandId::store_session: return "store_session";
    case CommandId::get_session: return "get_session";
    case CommandId::clear_session: return "clear_session";
    case CommandId::store_api_key: return "store_api_key";
    case CommandId::get_api_key: return "get_api_key";
    case CommandId::delete_api_key: return "delete_api_key";
    case CommandId::validate_api_key: return "validate_api_key";
    case CommandId::store_validated_api_key: return "store_validated_api_key";
    case CommandId::ollama_detect: return "ollama_detect";
    case CommandId::ollama_list_models: return "ollama_list_models";
    case CommandId::ollama_start_service: return "ollama_start_service";
    case CommandId::get_memory_status: return "get_memory_status";
    case CommandId::check_memory_warning: return "check_memory_warning";
    case CommandId::detect_oom_error: return "detect_oom_error";
    case CommandId::ollama_generate_stream: return "ollama_generate_stream";
    case CommandId::ollama_cancel_stream: return "ollama_cancel_stream";
    case CommandId::list_mcp_servers: return "list_mcp_servers";
    case CommandId::register_mcp_server: return "register_mcp_server";
    case CommandId::remove_mcp_server: return "remove_mcp_server";
    case CommandId::list_mcp_tools: return "list_mcp_tools";
    case CommandId::call_mcp_tool: return "call_mcp_tool";
    case CommandId::trigger_screenshot: return "trigger_screenshot";
    case CommandId::toggle_clipboard_monitor: return "toggle_clipboard_monitor";
    case CommandId::context_menu_action: return "context_menu_action";
    case CommandId::check_for_updates: return "check_for_updates";
  }
  // Reached only for a value outside the named enumerators, such as one cast from an out-of-range
  // integer. The empty view it returns matches no command in find_command.
  return {};
}

}  // namespace corvala::app
