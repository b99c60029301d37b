/*
 * Declares the local model service's commands as tasks that yield a command result, in two sets.
 * One set builds its own defaults or uses the system's memory. The other takes settings, timings,
 * a program name or a memory source from the caller.
 */
#pragma once
// The local model service's commands. The overloads with settings let tests
// point at their own servers and shorten the waits.
#include <memory>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace corvala::platform {
class HostMemory;
}

namespace corvala::ollama {

// These are only declared: each appears here by reference or inside a shared pointer, so declaring
// the commands needs no definition.
class StreamRegistry;
struct OllamaClientSettings;
struct ServiceStartTimings;
struct StreamTimings;

using shell::CommandResult;

Task<CommandResult> ollama_detect();
Task<CommandResult> ollama_list_models();
Task<CommandResult> ollama_start_service();
Task<CommandResult> get_memory_status();
Task<CommandResult> check_memory_warning();
Task<CommandResult> detect_oom_error(std::string error_message);
// The app handle and the registry are taken as shared pointers by value, so the task holds a share
// of each for as long as it runs.
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle> app,
                                           std::shared_ptr<StreamRegistry> registry, std::string model,
                                           std::string prompt, std::string request_id);
Task<CommandResult> ollama_cancel_stream(std::shared_ptr<StreamRegistry> registry, std::string request_id);

// The same with injected settings (every reference must outlive the task).
Task<CommandResult> ollama_detect(const OllamaClientSettings& settings);
Task<CommandResult> ollama_list_models(const OllamaClientSettings& settings);
Task<CommandResult> ollama_start_service(const OllamaClientSettings& settings, const ServiceStartTimings& timings,
                                         std::string program);
Task<CommandResult> get_memory_status(platform::HostMemory& memory);
Task<CommandResult> check_memory_warning(platform::HostMemory& memory);
Task<CommandResult> ollama_generate_stream(std::shared_ptr<shell::AppHandle> app,
                                           std::shared_ptr<StreamRegistry> registry, std::string model,
                                           std::string prompt, std::string request_id,
                                           const OllamaClientSettings& settings, const StreamTimings& timings);

}  // namespace corvala::ollama
