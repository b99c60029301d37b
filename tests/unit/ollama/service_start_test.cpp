/*
 * Drives start_service through scripted probe, launch and pause steps, so its order of calls can
 * be checked without a real service and without real waiting. Each Script lists probe outcomes and
 * whether launching fails. run wires three lambdas into ServiceStartSteps: they replay those
 * outcomes, count launches and record each requested pause instead of sleeping. The cases then
 * compare the final outcome text, the launch count and the list of pauses against what
 * start_service asks for.
 */
#include <gtest/gtest.h>

#include "ollama/service_start.hpp"
#include "support/run_task.hpp"

namespace corvala::ollama {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

enum class Probe { NotRunning, Running, Fails };

// The implicit constructor lets a case write its script as {{P::Running}} or {{P::NotRunning},
// true}.
struct Script {
  // A constructor, not an aggregate: GCC 12 at -O2 misreads the clean-up of
  // nested aggregates in the table below as a use of uninitialised vectors.
  Script(std::vector<Probe> probes, bool launch_fails = false)
      : probes(std::move(probes)), launch_fails(launch_fails) {}
  std::vector<Probe> probes;  // the last repeats
  bool launch_fails = false;
};

struct Trace {
  std::string outcome;  // "null" or the shown text
  int launches = 0;
  std::vector<Duration> pauses;
  int probes = 0;
};

Trace run(const Script& script) {
  Trace trace;
  ServiceStartSteps steps{
      [&]() -> Task<std::expected<OllamaStatus, OllamaError>> {
        // Clamping the index to the last entry makes the final outcome repeat, so {P::NotRunning}
        // alone answers NotRunning to every probe.
        auto p = script.probes[std::min<std::size_t>(trace.probes, script.probes.size() - 1)];
        ++trace.probes;
        if (p == Probe::Fails) co_return std::unexpected(OllamaError::http("HTTP 500 Internal Server Error"));
        co_return OllamaStatus{p == Probe::Running, std::nullopt, {}};
      },
      [&]() -> std::expected<void, std::string> {
        ++trace.launches;
        if (script.launch_fails) return std::unexpected("No such file or directory (os error 2)");
        return {};
      },
      [&](Duration d) -> Task<void> {
        trace.pauses.push_back(d);
        co_return;
      },
  };
  auto result = testing::run_task(start_service(steps));  // the product's timings
  // A successful start is recorded as the text "null", so success and each error message compare
  // as one string.
  trace.outcome = result ? "null" : result.error().display();
  return trace;
}

// Traced example: [NotRunning, NotRunning, Fails] probes once and then launches. It pauses 2s and
// probes NotRunning, then pauses 500ms, and the failing probe ends the start with the HTTP error,
// so the pauses are {2s, 500ms}.
TEST(ServiceStart, ProbesAndPausesInOrder) {
  using P = Probe;
  struct Case {
    const char* name;
    Script script;
    const char* outcome;
    int launches;
    std::vector<Duration> pauses;
  } cases[] = {
      {"already running", {{P::Running}}, "null", 0, {}},
      {"first probe fails", {{P::Fails}}, "HTTP request failed: HTTP 500 Internal Server Error", 0, {}},
      {"tool missing", {{P::NotRunning}, true},
       "Failed to start Ollama: No such file or directory (os error 2). Is Ollama installed?", 1, {}},
      {"answers at the third attempt", {{P::NotRunning, P::NotRunning, P::NotRunning, P::Running}}, "null", 1,
       {2s, 500ms, 1000ms}},
      {"answers at the first attempt", {{P::NotRunning, P::Running}}, "null", 1, {2s}},
      {"never answers", {{P::NotRunning}}, "Failed to start Ollama: Service did not start within expected time", 1,
       {2s, 500ms, 1000ms, 1500ms, 2000ms, 2500ms}},
      {"a later probe fails", {{P::NotRunning, P::NotRunning, P::Fails}},
       "HTTP request failed: HTTP 500 Internal Server Error", 1, {2s, 500ms}},
  };
  for (const auto& c : cases) {
    auto trace = run(c.script);
    EXPECT_EQ(trace.outcome, c.outcome) << c.name;
    EXPECT_EQ(trace.launches, c.launches) << c.name;
    EXPECT_EQ(trace.pauses, c.pauses) << c.name;
  }
}

}  // namespace
}  // namespace corvala::ollama
