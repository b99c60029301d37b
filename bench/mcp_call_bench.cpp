// MCP calls as the page makes them, timed:
// - BM_CallMcpToolEcho: one call_mcp_tool of "echo" on the npm "everything"
//   server with the product's waits (start pause, reply limit, stop pause).
//   Needs MCP_EVERYTHING (the server's script) and optionally MCP_NODE.
// - BM_ListManyTools: list_mcp_tools of the scripted server listing
//   MCP_TOOL_COUNT tools (it starts at once), with the fixed pauses set to 0,
//   timed whole and in its phases: spawn to the initialize reply, the request
//   (tools/list read into the answer), close. Needs MCP_SCRIPTED_SERVER.
// Run through bench/mcp_call_bench.sh, which compares both with the SDK's own
// client, one sample of each in turn (MCP_REPETITIONS=1; 10 when unset).
// C++ allocations go through mimalloc, as in the product (src/main.cpp).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#include <mimalloc-new-delete.h>
#endif

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp/commands.hpp"
#include "mcp/manager.hpp"
#include "mcp/mcp_client.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace corvala;
using Clock = std::chrono::steady_clock;

template <class T>
T run(Task<T> task) {
  return boost::asio::co_spawn(runtime::task_executor(), std::move(task), boost::asio::use_future).get();
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::shared_ptr<mcp::McpManager> manager_of(mcp::McpServerConfig config) {
  return std::make_shared<mcp::McpManager>("/nonexistent/mcp_servers.json", std::vector{std::move(config)});
}

mcp::McpServerConfig everything_server() {
  mcp::McpServerConfig config;
  config.id = "everything";
  config.name = "Everything";
  config.command = env_or("MCP_NODE", "/usr/bin/node");
  config.args = {env_or("MCP_EVERYTHING", ""), "stdio"};
  return config;
}

mcp::McpServerConfig tool_list_server() {
  mcp::McpServerConfig config;
  config.id = "tools";
  config.name = "Tools";
  config.command = env_or("MCP_SCRIPTED_SERVER", "");
  config.args = {"tools:" + env_or("MCP_TOOL_COUNT", "10000")};
  return config;
}

// Read when the benchmarks are registered, before main.
int repetitions() {
  const char* text = std::getenv("MCP_REPETITIONS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 10;
}

mcp::McpTimings without_pauses() {
  mcp::McpTimings timings;
  timings.start_pause = std::chrono::milliseconds(0);
  timings.stop_pause = std::chrono::milliseconds(0);
  return timings;
}

void BM_CallMcpToolEcho(benchmark::State& state) {
  auto manager = manager_of(everything_server());
  for (auto _ : state) {
    auto answer = run(mcp::call_mcp_tool(manager, "everything", "echo", {{"message", "bench"}}));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CallMcpToolEcho)->Iterations(1)->Repetitions(repetitions())->UseRealTime()->Unit(benchmark::kMillisecond);

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Phases {
  double connect = 0, request = 0, close = 0;
  std::string error;
};

// The steps of list_mcp_tools, one by one, with a clock between them.
Task<Phases> list_in_phases(mcp::McpServerConfig config, mcp::McpTimings timings) {
  Phases phases;
  const auto start = Clock::now();
  mcp::McpClient client(config, timings);
  auto connected = co_await client.connect_server();
  const auto initialized = Clock::now();
  if (!connected) {
    phases.error = connected.error().display();
    co_return phases;
  }
  auto tools = co_await client.list_tools();
  if (!tools) {
    phases.error = tools.error().display();
    co_return phases;
  }
  auto answer = mcp::tool_list_record(std::move(*tools));
  benchmark::DoNotOptimize(answer);
  const auto listed = Clock::now();
  co_await client.close_server();
  const auto closed = Clock::now();
  phases.connect = ms_between(start, initialized);
  phases.request = ms_between(initialized, listed);
  phases.close = ms_between(listed, closed);
  co_return phases;
}

// Timed until the answer is there, as the page gets it; freeing the answer
// afterwards (on this thread, not the one that built it) is not timed.
void BM_ListManyTools(benchmark::State& state) {
  auto manager = manager_of(tool_list_server());
  for (auto _ : state) {
    auto answer = run(mcp::list_mcp_tools(manager, "tools", without_pauses()));
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      break;
    }
    state.PauseTiming();
    answer = mcp::CommandResult();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ListManyTools)->Iterations(1)->Repetitions(repetitions())->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ListManyToolsPhases(benchmark::State& state) {
  const auto config = tool_list_server();
  for (auto _ : state) {
    auto phases = run(list_in_phases(config, without_pauses()));
    if (!phases.error.empty()) {
      state.SkipWithError(phases.error.c_str());
      break;
    }
    state.counters["connect_ms"] = phases.connect;
    state.counters["request_ms"] = phases.request;
    state.counters["close_ms"] = phases.close;
  }
}
BENCHMARK(BM_ListManyToolsPhases)->Iterations(1)->Repetitions(repetitions())->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
