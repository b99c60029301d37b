#pragma once
// What a provider's refusal of a key means.
#include <cstdint>
#include <string_view>

#include "credentials/provider.hpp"
#include "llm/llm_error.hpp"

namespace corvala::llm {

// A reply outside 2xx, given its body text: authentication failure (401 and
// 403; for Anthropic also a 400 whose message says so) or the provider's error
// with its status and message (the envelope's, else the trimmed body).
LlmError judge_refusal(credentials::Provider provider, std::uint16_t status, std::string_view body_text);

}  // namespace corvala::llm
