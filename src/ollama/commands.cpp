/*
 * Runs the local model service's commands as tasks. Each builds a fresh client from settings, runs
 * one operation and turns the outcome into a command result: the record on success, or the error's
 * shown text on failure. The forms without arguments build the product's default settings, timings
 * and program name, or take the system's host memory, and await the forms that take them. The
 * memory commands need no client at all.
 */
#include "ollama/commands.hpp"

#include "ollama/memory_status.hpp"
#include "ollama/model_list.hpp"
#include "ollama/service_start.hpp"
#include "runtime/runtime.hpp"

namespace corvala::ollama {

Task<CommandResult> ollama_detect(const OllamaClientSettings& settings) {
  auto client = new_ollama_client(settings);
  // A client that cannot be built ends the command with its error's shown text; every later step
  // follows the same pattern.
  if (!client) co_return std::unexpected(client.error().display());
  auto status = co_await probe_ollama(*client);
  if (!status) co_return std::unexpected(status.error().display());
  co_return to_record(*status);
}

Task<CommandResult> ollama_list_models(const OllamaClientSettings& settings) {
  auto client = new_ollama_client(settings);
  if (!client) co_return std::unexpected(client.error().display());
  auto models = co_await list_local_models(*client);
  if (!models) co_return std::unexpected(models.error().display());
  co_return to_record(*models);
}

Task<CommandResult> ollama_start_service(const OllamaClientSettings& settings, const ServiceStartTimings& timings,
                                         std::string program) {
  auto client = new_ollama_client(settings);
  if (!client) co_return std::unexpected(client.error().display());
  const OllamaClient& c = *client;
  // The probe and launch lambdas capture the client and the program by reference. This holds
  // because start_service is awaited here, so both outlive every call of the steps.
  ServiceStartSteps steps{
      [&c] { return probe_ollama(c); },
      [&program] { return launch_detached(program, "serve"); },
      [](std::chrono::steady_clock::duration d) { return runtime::sleep(d); },
  };
  auto started = co_await start_service(steps, timings);
  if (!started) co_return std::unexpected(started.error().display());
  // A service that was started, or was already running, answers with a JSON null.
  co_return json::Record(nullptr);
}

Task<CommandResult> get_memory_status(platform::HostMemory& memory) {
  co_return to_record(read_memory_status(memory));
}

Task<CommandResult> check_memory_warning(platform::HostMemory& memory) {
  auto status = read_memory_status(memory);
  // Two snapshots are read: the first is what the answer shows, and the second decides whether
  // memory is low.
  auto latest = read_memory_status(memory);
  co_return memory_warning(status, latest);
}

// Named locals, not temporaries, are handed to the inner tasks: they run
// after these frames have started and live as long as they do.
Task<CommandResult> ollama_detect() {
  const OllamaClientSettings settings;
  co_return co_await ollama_detect(settings);
}
Task<CommandResult> ollama_list_models() {
  const OllamaClientSettings settings;
  co_return co_await ollama_list_models(settings);
}
Task<CommandResult> ollama_start_service() {
  const OllamaClientSettings settings;
  const ServiceStartTimings timings;
  std::string program = "ollama";
  co_return co_await ollama_start_service(settings, timings, std::move(program));
}
Task<CommandResult> get_memory_status() { co_return co_await get_memory_status(platform::system_host_memory()); }
Task<CommandResult> check_memory_warning() { co_return co_await check_memory_warning(platform::system_host_memory()); }
Task<CommandResult> detect_oom_error(std::string error_message) { co_return oom_detection(error_message); }

}  // namespace corvala::ollama
