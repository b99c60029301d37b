#pragma once
// The error body of the Anthropic API.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvala::llm {

struct AnthropicError {
  std::string message;
  std::optional<std::string> type;
};

struct AnthropicErrorEnvelope {
  AnthropicError error;
};

// The whole text must be one envelope (white space around it allowed);
// otherwise the reader's message.
std::expected<AnthropicErrorEnvelope, std::string> read_anthropic_error(std::string_view body);

}  // namespace corvala::llm
