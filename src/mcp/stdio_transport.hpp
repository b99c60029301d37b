#pragma once
// One MCP server as a child process: one JSON text per line over its standard
// input and output. Releasing the transport kills a process that still runs.
#include <sys/types.h>

#include <array>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "mcp/json_rpc_request.hpp"
#include "mcp/timings.hpp"
#include "mcp/transport_error.hpp"
#include "runtime/child_process.hpp"
#include "runtime/task.hpp"

namespace corvala::mcp {

class StdioTransport {
 public:
  StdioTransport(std::string command, std::vector<std::string> args, std::map<std::string, std::string> env,
                 McpTimings timings = {});

  // Checks the command line, spawns, waits the start pause, checks liveness.
  Task<std::expected<void, TransportError>> start_process();
  bool is_running();
  Task<std::expected<void, TransportError>> write_message(const JsonRpcRequest& request);
  Task<std::expected<void, TransportError>> write_message(const JsonRpcNotification& notification);
  // The value on the next line that is not blank; nothing at the end of the stream.
  Task<std::expected<std::optional<json::Value>, TransportError>> read_message();
  // Kills and reaps the server; reports no failure.
  Task<void> stop_process();

  // The server's process id while `child` is held (for tests and diagnostics).
  std::optional<pid_t> pid() const;

 private:
  std::optional<TransportError> check_command_line() const;
  Task<std::expected<std::string, TransportError>> read_line();
  Task<std::expected<void, TransportError>> write_line(std::expected<std::string, std::string> line);

  std::string command_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> env_;
  McpTimings timings_;
  std::unique_ptr<runtime::ChildProcess> child_;
  std::unique_ptr<runtime::PipeReader> reader_;
  std::array<char, 8192> buffer_{};
  std::size_t buffered_begin_ = 0;
  std::size_t buffered_end_ = 0;
};

StdioTransport new_stdio_transport(std::string command, std::vector<std::string> args,
                                   std::map<std::string, std::string> env, McpTimings timings = {});

}  // namespace corvala::mcp
