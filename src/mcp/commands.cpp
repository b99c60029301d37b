/*
 * Implements the MCP commands. The server-list commands copy or edit McpManager::servers while
 * holding its async lock, then write the list through save_servers after the lock is released.
 * Each tool command looks its server up, connects a fresh client process for that one call, and
 * closes it on success. Errors from the manager and from the client reach the caller only as their
 * display text. init_mcp_manager loads the list and hands the manager to the app as managed state.
 */
#include "mcp/commands.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "mcp/manager.hpp"
#include "mcp/mcp_client.hpp"
#include "runtime/try.hpp"
#include "shell/args.hpp"

namespace corvala::mcp {
namespace {

using Kind = McpManagerError::Kind;

std::unexpected<std::string> refuse(const McpManagerError& error) { return std::unexpected(error.display()); }
std::unexpected<std::string> refuse(const McpClientError& error) { return std::unexpected(error.display()); }

// Looks the server up and connects a fresh client, or gives the answer's error text.
Task<std::expected<std::unique_ptr<McpClient>, std::string>> connect_to(McpManager& manager, std::string server_id,
                                                                      McpTimings timings) {
  // find_server returns a copy, so the client is built from the record as it stood at lookup time.
  auto config = co_await find_server(manager, server_id);
  if (!config) co_return refuse(config.error());
  if (!config->enabled) co_return std::unexpected(fmt::format("server '{}' is disabled", server_id));
  auto client = std::make_unique<McpClient>(*config, timings);
  auto connected = co_await client->connect_server();
  if (!connected) co_return refuse(connected.error());  // releasing the client kills the server
  co_return std::move(client);
}

Task<CommandResult> list_tools_call(std::shared_ptr<McpManager> manager, std::string server_id, McpTimings timings) {
  CORVALA_CO_TRY(client, co_await connect_to(*manager, std::move(server_id), timings));
  auto tools = co_await client->list_tools();
  // On failure the client leaves scope here without close_server.
  if (!tools) co_return refuse(tools.error());
  co_await client->close_server();
  co_return tool_list_record(std::move(*tools));
}

Task<CommandResult> tool_call(std::shared_ptr<McpManager> manager, std::string server_id, std::string tool_name,
                              json::Value arguments, McpTimings timings) {
  CORVALA_CO_TRY(client, co_await connect_to(*manager, std::move(server_id), timings));
  auto result = co_await client->call_tool(std::move(tool_name), std::move(arguments));
  if (!result) co_return refuse(result.error());
  co_await client->close_server();
  co_return call_tool_result_record(*result);
}

}  // namespace

Task<CommandResult> list_mcp_servers(std::shared_ptr<McpManager> manager) {
  // The copies are taken under the lock so that the record can be built after the lock is
  // released.
  std::vector<McpServerConfig> copies;
  {
    auto held = co_await manager->lock.lock();
    copies.reserve(manager->servers.size());
    for (const auto& server : manager->servers) copies.push_back(clone_server_config(server));
  }
  co_return server_list_record(copies);
}

Task<CommandResult> register_mcp_server(std::shared_ptr<McpManager> manager, json::Value config) {
  auto record = json::read_value(config, read_mcp_server_config);
  // A config that does not read as a server record is reported as an invalid `config` argument of
  // register_mcp_server.
  if (!record) co_return std::unexpected(shell::invalid_args("register_mcp_server", "config", record.error()));
  {
    auto held = co_await manager->lock.lock();
    for (const auto& server : manager->servers) {
      // A duplicate id leaves the list untouched and reports ServerAlreadyExists with that id.
      if (server.id == record->id) co_return refuse({Kind::ServerAlreadyExists, record->id});
    }
    manager->servers.push_back(std::move(*record));
  }
  // save_servers takes manager->lock itself, so the block above must close first. If the save
  // fails, the new server stays in memory and only the error is returned.
  auto saved = co_await save_servers(*manager);
  if (!saved) co_return refuse(saved.error());
  // Success answers with an empty record.
  co_return json::Record();
}

Task<CommandResult> remove_mcp_server(std::shared_ptr<McpManager> manager, std::string server_id) {
  {
    auto held = co_await manager->lock.lock();
    auto& servers = manager->servers;
    auto it = std::find_if(servers.begin(), servers.end(), [&](const auto& s) { return s.id == server_id; });
    // Only the first record with the id is erased. An unknown id reports ServerNotFound and saves
    // nothing.
    if (it == servers.end()) co_return refuse({Kind::ServerNotFound, server_id});
    servers.erase(it);
  }
  auto saved = co_await save_servers(*manager);
  if (!saved) co_return refuse(saved.error());
  co_return json::Record();
}

// Both run on the caller's executor, the strand of the task (runtime.hpp): the
// halves of the reply's time limit stay on one strand, and no cancellation has
// to cross into another executor.
Task<CommandResult> list_mcp_tools(std::shared_ptr<McpManager> manager, std::string server_id, McpTimings timings) {
  co_return co_await list_tools_call(std::move(manager), std::move(server_id), timings);
}

Task<CommandResult> call_mcp_tool(std::shared_ptr<McpManager> manager, std::string server_id, std::string tool_name,
                                  json::Value arguments, McpTimings timings) {
  co_return co_await tool_call(std::move(manager), std::move(server_id), std::move(tool_name), std::move(arguments),
                               timings);
}

Task<CommandResult> list_mcp_tools(std::shared_ptr<McpManager> manager, std::string server_id) {
  // A default-constructed McpTimings is used here; tests call the overload that takes timings.
  const McpTimings product;
  co_return co_await list_mcp_tools(std::move(manager), std::move(server_id), product);
}

Task<CommandResult> call_mcp_tool(std::shared_ptr<McpManager> manager, std::string server_id, std::string tool_name,
                                  json::Value arguments) {
  const McpTimings product;
  co_return co_await call_mcp_tool(std::move(manager), std::move(server_id), std::move(tool_name),
                                   std::move(arguments), product);
}

Task<void> init_mcp_manager(std::shared_ptr<shell::AppHandle> app) {
  // When the app data folder is unavailable, config_folder falls back to HOME (if it is valid
  // UTF-8), then to "/tmp". A null getenv result is handled there.
  auto folder = config_folder(app->app_data_dir(), std::getenv("HOME"));
  auto manager = co_await load_manager(std::move(folder));
  // On failure the error is only printed, and no manager is installed.
  if (!manager) {
    std::fprintf(stderr, "[mcp] failed to init server manager: %s\n", manager.error().display().c_str());
    co_return;
  }
  app->manage(std::move(*manager));
}

}  // namespace corvala::mcp
