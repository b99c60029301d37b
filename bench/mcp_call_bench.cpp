// Wall time of one call_mcp_tool of "echo" on the npm "everything" server
// with the product's waits (start pause, reply limit, stop pause). Needs
// MCP_EVERYTHING (the server's script) and optionally MCP_NODE; run through
// bench/mcp_call_bench.sh, which compares it with the SDK's own client.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace corvala;

std::shared_ptr<mcp::McpManager> everything_server() {
  const char* script = std::getenv("MCP_EVERYTHING");
  const char* node = std::getenv("MCP_NODE");
  mcp::McpServerConfig config;
  config.id = "everything";
  config.name = "Everything";
  config.command = node ? node : "/usr/bin/node";
  config.args = {script ? script : "", "stdio"};
  return std::make_shared<mcp::McpManager>("/nonexistent/mcp_servers.json", std::vector{config});
}

void BM_CallMcpToolEcho(benchmark::State& state) {
  auto manager = everything_server();
  for (auto _ : state) {
    auto answer = boost::asio::co_spawn(runtime::io(),
                                        mcp::call_mcp_tool(manager, "everything", "echo", {{"message", "bench"}}),
                                        boost::asio::use_future)
                      .get();
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CallMcpToolEcho)->Iterations(1)->Repetitions(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
