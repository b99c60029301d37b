/*
 * Checks an Anthropic key by posting a minimal message. create builds the HTTP client once, and
 * check_key sends the request through send_check and leaves the verdict to judge_reply.
 */
#include "llm/anthropic/anthropic_client.hpp"

#include <fmt/format.h>

#include "llm/anthropic/anthropic_request.hpp"
#include "llm/provider_reply.hpp"
#include "runtime/try.hpp"

namespace corvala::llm {

std::expected<AnthropicClient, LlmError> AnthropicClient::create(std::string base_url,
                                                                 http::ClientOptions options) {
  auto http = http::Client::create(std::move(options));
  // A client that cannot be built becomes a ClientInit error that carries the client's own text.
  if (!http) return std::unexpected(LlmError::client_init(http.error().display()));
  return AnthropicClient(std::move(base_url), std::move(*http));
}

Task<std::expected<void, LlmError>> AnthropicClient::check_key(std::string key) const {
  http::Request request;
  request.method = "POST";
  request.url = fmt::format("{}/v1/messages", base_url_);
  request.headers.push_back({"x-api-key", std::move(key)});
  // The request uses this fixed API version, and the body is the one-token ping from
  // key_check_request.
  request.headers.push_back({"anthropic-version", "2023-06-01"});
  request.headers.push_back({"content-type", "application/json"});
  request.body = write_anthropic_request(key_check_request());
  // A transport failure returns here as Timeout or Network; only a reply reaches judge_reply.
  CORVALA_CO_TRY(response, co_await send_check(http_, std::move(request)));
  co_return co_await judge_reply(credentials::Provider::Anthropic, std::move(response));
}

}  // namespace corvala::llm
