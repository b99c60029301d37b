#pragma once
#include <optional>
#include <string_view>

namespace corvala::app {

// The program's own commands.
enum class CommandId {
  greet,
  store_session,
  get_session,
  clear_session,
  store_api_key,
  get_api_key,
  delete_api_key,
  validate_api_key,
  store_validated_api_key,
  ollama_detect,
  ollama_list_models,
  ollama_start_service,
  get_memory_status,
  check_memory_warning,
  detect_oom_error,
  ollama_generate_stream,
  ollama_cancel_stream,
  list_mcp_servers,
  register_mcp_server,
  remove_mcp_server,
  list_mcp_tools,
  call_mcp_tool,
  trigger_screenshot,
  toggle_clipboard_monitor,
  context_menu_action,
  check_for_updates,
};

inline constexpr int kCommandCount = 26;

// Exact, case-sensitive recognition. Selects by length first, then compares the
// bytes with the few names of that length; allocates nothing.
std::optional<CommandId> find_command(std::string_view name) noexcept;

std::string_view command_name(CommandId id) noexcept;

}  // namespace corvala::app
