#include "app/commands/dispatcher.hpp"

#include <fmt/format.h>

#include "credentials/commands.hpp"
#include "app/commands/command_names.hpp"
#include "app/config/app_config.hpp"
#include "desktop/clipboard/clipboard_monitor.hpp"
#include "desktop/commands.hpp"
#include "llm/commands.hpp"
#include "mcp/commands.hpp"
#include "ollama/commands.hpp"
#include "runtime/runtime.hpp"
#include "shell/args.hpp"
#include "update/update_check.hpp"

namespace corvala::app {
namespace {

using shell::AppHandle;
using shell::Arguments;
using shell::CommandResult;

// Unwraps an argument or ends the command with its error text.
#define CORVALA_ARG(var, expr)                                         \
  auto var##_read = (expr);                                            \
  if (!var##_read) co_return std::unexpected(std::move(var##_read.error())); \
  auto var = std::move(*var##_read)

// Reads the arguments in the order of the command table, then runs the command.
Task<CommandResult> run_command(CommandId id, std::shared_ptr<AppHandle> app, const Arguments& args) {
  const std::string_view name = args.command();
  switch (id) {
    case CommandId::greet:
      break;  // answered inline
    case CommandId::store_session: {
      CORVALA_ARG(token, args.text("token"));
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::store_session(std::move(keychain), std::move(token));
    }
    case CommandId::get_session: {
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::get_session(std::move(keychain));
    }
    case CommandId::clear_session: {
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::clear_session(std::move(keychain));
    }
    case CommandId::store_api_key: {
      CORVALA_ARG(provider, args.text("provider"));
      CORVALA_ARG(key, args.text("key"));
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::store_api_key(std::move(keychain), std::move(provider), std::move(key));
    }
    case CommandId::get_api_key: {
      CORVALA_ARG(provider, args.text("provider"));
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::get_api_key(std::move(keychain), std::move(provider));
    }
    case CommandId::delete_api_key: {
      CORVALA_ARG(provider, args.text("provider"));
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await credentials::delete_api_key(std::move(keychain), std::move(provider));
    }
    case CommandId::validate_api_key: {
      CORVALA_ARG(provider, args.text("provider"));
      CORVALA_ARG(key, args.text("key"));
      co_return co_await llm::validate_api_key(std::move(provider), std::move(key));
    }
    case CommandId::store_validated_api_key: {
      CORVALA_ARG(provider, args.text("provider"));
      CORVALA_ARG(key, args.text("key"));
      CORVALA_ARG(keychain, app->state<credentials::Keychain>("keychain", name));
      co_return co_await llm::store_validated_api_key(std::move(keychain), std::move(provider), std::move(key));
    }
    case CommandId::ollama_detect:
      co_return co_await ollama::ollama_detect();
    case CommandId::ollama_list_models:
      co_return co_await ollama::ollama_list_models();
    case CommandId::ollama_start_service:
      co_return co_await ollama::ollama_start_service();
    case CommandId::get_memory_status:
      co_return co_await ollama::get_memory_status();
    case CommandId::check_memory_warning:
      co_return co_await ollama::check_memory_warning();
    case CommandId::detect_oom_error: {
      CORVALA_ARG(message, args.text("errorMessage"));
      co_return co_await ollama::detect_oom_error(std::move(message));
    }
    case CommandId::ollama_generate_stream: {
      CORVALA_ARG(registry, app->state<ollama::StreamRegistry>("registry", name));
      CORVALA_ARG(model, args.text("model"));
      CORVALA_ARG(prompt, args.text("prompt"));
      CORVALA_ARG(request_id, args.text("requestId"));
      co_return co_await ollama::ollama_generate_stream(app, std::move(registry), std::move(model),
                                                        std::move(prompt), std::move(request_id));
    }
    case CommandId::ollama_cancel_stream: {
      CORVALA_ARG(registry, app->state<ollama::StreamRegistry>("registry", name));
      CORVALA_ARG(request_id, args.text("requestId"));
      co_return co_await ollama::ollama_cancel_stream(std::move(registry), std::move(request_id));
    }
    case CommandId::list_mcp_servers: {
      CORVALA_ARG(manager, app->state<mcp::McpManager>("manager", name));
      co_return co_await mcp::list_mcp_servers(std::move(manager));
    }
    case CommandId::register_mcp_server: {
      CORVALA_ARG(manager, app->state<mcp::McpManager>("manager", name));
      CORVALA_ARG(config, args.any("config"));
      co_return co_await mcp::register_mcp_server(std::move(manager), std::move(config));
    }
    case CommandId::remove_mcp_server: {
      CORVALA_ARG(manager, app->state<mcp::McpManager>("manager", name));
      CORVALA_ARG(server_id, args.text("serverId"));
      co_return co_await mcp::remove_mcp_server(std::move(manager), std::move(server_id));
    }
    case CommandId::list_mcp_tools: {
      CORVALA_ARG(manager, app->state<mcp::McpManager>("manager", name));
      CORVALA_ARG(server_id, args.text("serverId"));
      co_return co_await mcp::list_mcp_tools(std::move(manager), std::move(server_id));
    }
    case CommandId::call_mcp_tool: {
      CORVALA_ARG(manager, app->state<mcp::McpManager>("manager", name));
      CORVALA_ARG(server_id, args.text("serverId"));
      CORVALA_ARG(tool_name, args.text("toolName"));
      CORVALA_ARG(arguments, args.any("arguments"));
      co_return co_await mcp::call_mcp_tool(std::move(manager), std::move(server_id), std::move(tool_name),
                                            std::move(arguments));
    }
    case CommandId::trigger_screenshot:
      co_return co_await desktop::trigger_screenshot(app);
    case CommandId::toggle_clipboard_monitor: {
      CORVALA_ARG(enabled, args.boolean("enabled"));
      CORVALA_ARG(monitor, app->state<desktop::ClipboardMonitor>("monitor", name));
      co_return co_await desktop::toggle_clipboard_monitor(app, std::move(monitor), enabled);
    }
    case CommandId::context_menu_action: {
      CORVALA_ARG(file_path, args.text("filePath"));
      CORVALA_ARG(skill_id, args.text("skillId"));
      co_return co_await desktop::context_menu_action(app, std::move(file_path), std::move(skill_id));
    }
    case CommandId::check_for_updates:
      co_return co_await update::check_for_updates(app, {kPackageName, kVersion});
  }
  co_return std::unexpected(command_not_found(name));
}

#undef CORVALA_ARG

}  // namespace

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

bool dispatch_command(const std::shared_ptr<AppHandle>& app, shell::Call& call) {
  const auto id = find_command(call.name);
  if (!id) return false;

  if (*id == CommandId::greet) {
    Arguments args(call.name, call.arguments);
    auto name = args.text("name");
    if (name) {
      call.reply(json::Record(fmt::format("Hello, {}! Welcome to Corvala Desktop!", *name)));
    } else {
      call.reply(std::unexpected(std::move(name.error())));
    }
    return true;
  }

  runtime::spawn([id = *id, app, call = std::move(call)]() mutable -> Task<void> {
    Arguments args(call.name, call.arguments);
    auto result = co_await run_command(id, app, args);
    call.reply(std::move(result));
  });
  return true;
}

}  // namespace corvala::app
