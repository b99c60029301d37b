// The two commands that drive a local chat message.
#include "ollama/commands.hpp"
#include "ollama/ollama_client.hpp"
#include "ollama/streaming/stream_registry.hpp"
#include "ollama/streaming/stream_task.hpp"
#include "runtime/runtime.hpp"
#include "shell/event_name.hpp"

namespace corvala::ollama {

// Checks the id, builds the client, registers the flag and spawns the stream's task, then returns
// null at once; the outcome reaches the page only through the stream's events.
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle> app,
                                           std::shared_ptr<StreamRegistry> registry, std::string model,
                                           std::string prompt, std::string request_id,
                                           const OllamaClientSettings& settings, const StreamTimings& timings) {
  // An empty id is refused before any other check, with its own message.
  if (request_id.empty()) co_return std::unexpected(std::string("request_id must not be empty"));
  // The id names the stream's events: one that no event name may hold would
  // make every event fail, and the page would never hear of the stream again.
  if (!shell::is_valid_event_name(request_id)) {
    co_return std::unexpected(std::string("request_id may hold only letters, digits, '-', '/', ':' and '_'"));
  }
  auto client = new_ollama_client(settings);
  // A client that cannot be built is the command's error; nothing is registered or spawned then.
  if (!client) co_return std::unexpected(client.error().display());
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Registered before the spawn, so a cancel sent as soon as this returns finds the flag; an
  // earlier stream under the same id loses its entry.
  registry->insert(request_id, flag);
  runtime::spawn(run_stream(std::move(app), std::move(*client), std::move(model), std::move(prompt),
                            std::move(request_id), std::move(flag), std::move(registry), timings));
  co_return json::Record(nullptr);
}

// Default settings and timings; they live in this frame, which outlasts the awaited call.
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle> app,
                                           std::shared_ptr<StreamRegistry> registry, std::string model,
                                           std::string prompt, std::string request_id) {
  const OllamaClientSettings settings;
  const StreamTimings timings;
  co_return co_await ollama_generate_stream(std::move(app), std::move(registry), std::move(model), std::move(prompt),
                                            std::move(request_id), settings, timings);
}

Task<CommandResult> ollama_cancel_stream(std::shared_ptr<StreamRegistry> registry, std::string request_id) {
  // True only when the id is registered; a stream that already ended, or never started, gives
  // false.
  co_return json::Record(registry->cancel(request_id));
}

}  // namespace corvala::ollama
