#pragma once
// Asking a provider whether it accepts an API key: one request, no retry.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "llm/validation_result.hpp"
#include "runtime/task.hpp"

namespace corvala::llm {

// Where the checks go. The commands always use fixed(); tests point the
// bases at loopback servers.
struct ProviderEndpoints {
  std::string openai_base;     // scheme and host, no trailing slash
  std::string anthropic_base;  // the same
  std::chrono::milliseconds time_limit{15'000};
  std::vector<std::string> extra_root_certificates;  // PEM, trusted besides the system store

  // The providers' public HTTPS endpoints with the 15 s limit.
  static ProviderEndpoints fixed();
};

// The judgement of `key` by the provider named `provider` (any capitals): a
// ValidationResult when the key was judged, otherwise the error text (refused
// provider name, no HTTP client, network failure, time-out). Google keys are
// not tried.
Task<std::expected<ValidationResult, std::string>> validate_provider_key(
    std::string provider, std::string key, ProviderEndpoints endpoints = ProviderEndpoints::fixed());

}  // namespace corvala::llm
