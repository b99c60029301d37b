/*
 * Checks an OpenAI key by listing the models with the key as bearer token. create builds the HTTP
 * client, and check_key hands the reply to judge_reply.
 */
#include "llm/openai/openai_client.hpp"

#include <fmt/format.h>

#include "llm/provider_reply.hpp"
#include "runtime/try.hpp"

namespace corvala::llm {

std::expected<OpenAiClient, LlmError> OpenAiClient::create(std::string base_url,
                                                           http::ClientOptions options) {
  auto http = http::Client::create(std::move(options));
  if (!http) return std::unexpected(LlmError::client_init(http.error().display()));
  return OpenAiClient(std::move(base_url), std::move(*http));
}

Task<std::expected<void, LlmError>> OpenAiClient::check_key(std::string key) const {
  http::Request request;
  request.method = "GET";
  request.url = fmt::format("{}/v1/models", base_url_);
  // The key travels only in this header, as "Bearer <key>"; the GET carries no body.
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", key)});
  // Time-outs and connection failures return here, before any judgement is made.
  CORVALA_CO_TRY(response, co_await send_check(http_, std::move(request)));
  co_return co_await judge_reply(credentials::Provider::OpenAi, std::move(response));
}

}  // namespace corvala::llm
