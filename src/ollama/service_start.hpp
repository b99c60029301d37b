#pragma once
// Making sure a local server answers: probe, else start "ollama serve" and
// probe at growing intervals until it answers or the waiting ends.
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "ollama/ollama_client.hpp"
#include "ollama/records.hpp"
#include "runtime/task.hpp"

namespace corvala::ollama {

struct ServiceStartTimings {
  std::chrono::steady_clock::duration initial_pause = std::chrono::seconds(2);
  std::chrono::steady_clock::duration pause_step = std::chrono::milliseconds(500);  // attempt n pauses n steps
  int attempts = 5;
};

// What the start does to the world, replaceable in tests.
struct ServiceStartSteps {
  std::function<Task<std::expected<OllamaStatus, OllamaError>>()> probe;
  std::function<std::expected<void, std::string>()> launch;  // error: the system's description
  std::function<Task<void>(std::chrono::steady_clock::duration)> pause;
};

Task<std::expected<void, OllamaError>> start_service(const ServiceStartSteps& steps,
                                                     const ServiceStartTimings& timings = {});

// Starts `program` (found through PATH) with `argument`, with our environment,
// working directory and standard streams and no other descriptor of ours, an
// empty signal mask and every signal's default disposition; never waited for
// nor stopped (not even when the program quits), only reaped in the
// background once it exits.
std::expected<void, std::string> launch_detached(const std::string& program, const std::string& argument);

}  // namespace corvala::ollama
