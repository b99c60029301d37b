/*
 * Makes sure the local server answers. It probes once, and if the server is not running it
 * launches it detached, pauses, then makes up to `attempts` probes, with attempt n pausing n steps
 * after a miss. With the defaults, probes come 2, 2.5, 3.5, 5 and 7 s after the launch, and the
 * start fails at 9.5 s.
 */
#include "ollama/service_start.hpp"

#include <fmt/format.h>

#include "runtime/child_process.hpp"
#include "runtime/try.hpp"

namespace corvala::ollama {

Task<std::expected<void, OllamaError>> start_service(const ServiceStartSteps& steps,
                                                     const ServiceStartTimings& timings) {
  // A probe error, unlike a not-running answer, ends the start at once; the same holds for the
  // probes in the loop.
  CORVALA_CO_TRY(first, co_await steps.probe());
  if (first.running) co_return std::expected<void, OllamaError>();

  if (auto launched = steps.launch(); !launched) {
    co_return std::unexpected(OllamaError::start_failed(fmt::format("{}. Is Ollama installed?", launched.error())));
  }
  co_await steps.pause(timings.initial_pause);
  for (int attempt = 1; attempt <= timings.attempts; ++attempt) {
    CORVALA_CO_TRY(status, co_await steps.probe());
    if (status.running) co_return std::expected<void, OllamaError>();
    co_await steps.pause(attempt * timings.pause_step);
  }
  co_return std::unexpected(OllamaError::start_failed("Service did not start within expected time"));
}

std::expected<void, std::string> launch_detached(const std::string& program, const std::string& argument) {
  runtime::SpawnSpec spec;
  spec.program = program;
  spec.args = {argument};
  spec.search_path = true;
  spec.streams = runtime::SpawnSpec::Streams::Inherited;
  // Detached: the server is meant to outlive the call and the program and is
  // never ended by us, only reaped once it exits.
  spec.lifetime = runtime::SpawnSpec::Lifetime::Detached;
  auto started = runtime::ChildProcess::spawn(spec);
  if (!started) return std::unexpected(std::move(started.error().text));
  return {};
}

}  // namespace corvala::ollama
