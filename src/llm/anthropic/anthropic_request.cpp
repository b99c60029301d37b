/*
 * Writes an AnthropicRequest as the JSON body that the messages endpoint takes, and builds the
 * smallest such request, which is used to test a key.
 */
#include "llm/anthropic/anthropic_request.hpp"

#include "json/json.hpp"

namespace corvala::llm {

std::string write_anthropic_request(const AnthropicRequest& request) {
  json::Record body = json::Record::object();
  body["model"] = request.model;
  body["max_tokens"] = request.max_tokens;
  json::Record messages = json::Record::array();
  for (const auto& message : request.messages) {
    json::Record item = json::Record::object();
    item["role"] = message.role;
    item["content"] = message.content;
    messages.push_back(std::move(item));
  }
  body["messages"] = std::move(messages);
  // system is written only when it is set, so a key-check body carries model, max_tokens and
  // messages alone.
  if (request.system) body["system"] = *request.system;
  return body.dump();
}

AnthropicRequest key_check_request() {
  return AnthropicRequest{"claude-3-haiku-20240307", 1, {{"user", "ping"}}, std::nullopt};
}

}  // namespace corvala::llm
