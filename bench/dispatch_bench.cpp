// Command-name recognition: nanoseconds per name, and no allocation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "lib/command_names.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

static void BM_FindCommand(benchmark::State& state) {
  static constexpr std::string_view names[] = {
      "greet", "ollama_generate_stream", "store_validated_api_key", "call_mcp_tool", "Greet", "unknown_command_x",
      "check_for_updates", "get_memory_status"};
  const std::size_t before = allocations.load();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(corvala::lib::find_command(names[i++ % std::size(names)]));
  }
  state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}
BENCHMARK(BM_FindCommand);
