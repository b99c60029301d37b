#include "llm/provider_reply.hpp"

#include <fmt/format.h>

#include "llm/refusal.hpp"
#include "llm/reply_text.hpp"

namespace corvala::llm {

using credentials::Provider;

Task<std::expected<http::Response, LlmError>> send_check(const http::Client& client, http::Request request) {
  // The client refuses a header value that would break the request (a line
  // break inside a key) before connecting.
  auto response = co_await client.send(std::move(request));
  if (!response) co_return std::unexpected(transport_error(response.error()));
  co_return std::move(*response);
}

LlmError transport_error(const http::Failure& failure) {
  switch (failure.kind) {
    case http::FailureKind::Timeout:
      return LlmError::timeout();
    case http::FailureKind::Connect:
      return LlmError::network(fmt::format("connection error: {}", failure.display()));
    case http::FailureKind::Other:
      break;
  }
  return LlmError::network(failure.display());
}

Task<std::expected<void, LlmError>> judge_reply(Provider provider, http::Response response) {
  if (response.is_success()) co_return std::expected<void, LlmError>{};
  const auto status = static_cast<std::uint16_t>(response.status());
  if (status == 401 || status == 403) co_return std::unexpected(LlmError::authentication_failed());
  // A body that cannot be read counts as empty.
  auto body = co_await response.text();
  const std::string text =
      body ? decode_reply_text(*body, response.header("content-type")) : std::string();
  co_return std::unexpected(judge_refusal(provider, status, text));
}

}  // namespace corvala::llm
