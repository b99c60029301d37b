#pragma once
// The error body of the OpenAI API.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvala::llm {

struct OpenAiError {
  std::string message;
  std::optional<std::string> type;
  std::optional<std::string> code;
};

struct OpenAiErrorEnvelope {
  OpenAiError error;
};

// The whole text must be one envelope (white space around it allowed);
// otherwise the reader's message.
std::expected<OpenAiErrorEnvelope, std::string> read_openai_error(std::string_view body);

}  // namespace corvala::llm
