#pragma once
// The Anthropic API as far as a key check needs it: a one-token message.
#include <expected>
#include <string>

#include "http/client.hpp"
#include "llm/llm_error.hpp"
#include "runtime/task.hpp"

namespace corvala::llm {

class AnthropicClient {
 public:
  // Fails with ClientInit when the HTTP client cannot be built.
  static std::expected<AnthropicClient, LlmError> create(std::string base_url,
                                                         http::ClientOptions options);

  // POST {base}/v1/messages with the key in "x-api-key".
  Task<std::expected<void, LlmError>> check_key(std::string key) const;

 private:
  AnthropicClient(std::string base_url, http::Client http)
      : base_url_(std::move(base_url)), http_(std::move(http)) {}

  std::string base_url_;
  http::Client http_;
};

}  // namespace corvala::llm
