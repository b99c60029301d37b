#pragma once
// The OpenAI API as far as a key check needs it: listing the models.
#include <expected>
#include <string>

#include "http/client.hpp"
#include "llm/llm_error.hpp"
#include "runtime/task.hpp"

namespace corvala::llm {

class OpenAiClient {
 public:
  // Fails with ClientInit when the HTTP client cannot be built.
  static std::expected<OpenAiClient, LlmError> create(std::string base_url, http::ClientOptions options);

  // GET {base}/v1/models with the key as bearer token.
  Task<std::expected<void, LlmError>> check_key(std::string key) const;

 private:
  OpenAiClient(std::string base_url, http::Client http) : base_url_(std::move(base_url)), http_(std::move(http)) {}

  std::string base_url_;
  http::Client http_;
};

}  // namespace corvala::llm
