#pragma once
// The body of a request to the Anthropic messages endpoint.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvala::llm {

struct AnthropicMessage {
  std::string role;
  std::string content;
};

struct AnthropicRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::vector<AnthropicMessage> messages;
  std::optional<std::string> system;  // left out of the JSON when absent
};

// Compact JSON with the keys in field order.
std::string write_anthropic_request(const AnthropicRequest& request);

// The smallest request that proves a key: one output token for "ping".
AnthropicRequest key_check_request();

}  // namespace corvala::llm
