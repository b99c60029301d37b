// Recognition of a page message, the path the shell takes before a command
// runs: the bridge message read from its JSON text (key, frame, id, name,
// arguments), the sender's address, the built-in map, the permission table by
// window label, then the program's own command table. Nanoseconds per message
// and allocations per message; after the read, the path allocates nothing.
// Run it from the release build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/config/permission_table.hpp"
#include "shell/bridge.hpp"
#include "shell/page_origin.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Out of line, like the library's own: inlined into this file's callers, the
// compiler would see a pointer from operator new handed to free() and warn.
[[gnu::noinline]] void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace corvala;

constexpr std::string_view kKey = "00112233445566778899aabbccddeeff";
constexpr std::string_view kPage = "corvala://localhost/index.html";

enum class Route { dropped, builtin, refused, not_implemented, program, not_found };

struct Shell {
  shell::PermissionTable permissions = app::build_permission_table();
  // Stands in for the shell's map of implemented built-ins: every name the
  // catalogue knows (a superset, so each lookup costs at least as much).
  std::map<std::string, int, std::less<>> builtins = [this] {
    std::map<std::string, int, std::less<>> names;
    for (const auto& entry : permissions.catalogue()) {
      for (const auto& command : entry.commands) names.emplace(command, 0);
    }
    return names;
  }();

  // In the order the shell's handling of a message takes the steps.
  Route route(std::string_view name, std::string_view label) const {
    const auto builtin = builtins.find(name);
    if (builtin != builtins.end() || permissions.is_builtin(name)) {
      if (!permissions.allows(name, label)) return Route::refused;
      return builtin == builtins.end() ? Route::not_implemented : Route::builtin;
    }
    return app::find_command(name) ? Route::program : Route::not_found;
  }

  Route recognise(std::string_view text, std::string_view uri, std::string_view label) const {
    auto message = shell::read_bridge_message(text, kKey);
    if (!message || !message->call || !shell::is_page_url(uri)) return Route::dropped;
    return route(message->call->cmd, label);
  }
};

struct Message {
  std::string_view label;
  std::string text;
  std::string name;
};

const Message messages[] = {
    {"main", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":41,"cmd":"greet","args":{"name":"bench"}})", "greet"},
    {"main", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":42,"cmd":"ollama_generate_stream","args":{"model":"llama3.2:1b","prompt":"Why is the sky blue?","streamId":"s-1"}})", "ollama_generate_stream"},
    {"main", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":43,"cmd":"event:listen","args":{"event":"ollama-stream:s-1"}})", "event:listen"},
    {"corvala-mini", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":44,"cmd":"opener:open_url","args":{"url":"https://example.com"}})", "opener:open_url"},
    {"main", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":45,"cmd":"window:show","args":{}})", "window:show"},
    {"main", R"({"key":"00112233445566778899aabbccddeeff","top":true,"id":46,"cmd":"no_such_command","args":{}})", "no_such_command"},
    {"main", R"({"key":"ffeeddccbbaa99887766554433221100","top":true,"id":47,"cmd":"greet","args":{"name":"bench"}})", "greet"},
};

void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs/msg"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                    benchmark::Counter::kAvgIterations);
}

}  // namespace

// The whole path, from the JSON text the page posted.
static void BM_RecognisePageMessage(benchmark::State& state) {
  const Shell shell;
  const std::size_t before = allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& m = messages[i++ % std::size(messages)];
    benchmark::DoNotOptimize(shell.recognise(m.text, kPage, m.label));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_RecognisePageMessage);

// The same without the read: built-in map, permission table, command table.
static void BM_RouteReadMessage(benchmark::State& state) {
  const Shell shell;
  const std::size_t before = allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& m = messages[i++ % std::size(messages)];
    benchmark::DoNotOptimize(shell.route(m.name, m.label));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_RouteReadMessage);

// The program's command table alone.
static void BM_FindCommand(benchmark::State& state) {
  static constexpr std::string_view names[] = {
      "greet", "ollama_generate_stream", "store_validated_api_key", "call_mcp_tool", "Greet", "unknown_command_x",
      "check_for_updates", "get_memory_status"};
  const std::size_t before = allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvala::app::find_command(names[i++ % std::size(names)]));
  }
  report_allocations(state, before);
}
BENCHMARK(BM_FindCommand);
