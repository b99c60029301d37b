#pragma once
// Turning a provider's answer to a key check into a judgement.
#include <cstdint>
#include <expected>
#include <string_view>

#include "credentials/provider.hpp"
#include "http/client.hpp"
#include "llm/llm_error.hpp"
#include "runtime/task.hpp"

namespace corvala::llm {

// A request that got no reply: time-out, failure to connect, or anything else.
LlmError transport_error(const http::Failure& failure);

// Sends one check request and waits for the reply head. A header value that
// HTTP cannot carry (a control character such as a line break) is refused
// before anything is sent.
Task<std::expected<http::Response, LlmError>> send_check(const http::Client& client, http::Request request);

// The judgement of a reply head: accepted for 2xx (the body is not read),
// otherwise refused, reading the body only where its message matters.
Task<std::expected<void, LlmError>> judge_reply(credentials::Provider provider, http::Response response);

}  // namespace corvala::llm
