#pragma once
#include <expected>
#include <string_view>

#include "llm/llm_error.hpp"

namespace corvala::llm {

// The only local test of a key: its length in UTF-8 bytes once Unicode white
// space is trimmed from both ends (empty, or shorter than 10 bytes, is refused).
std::expected<void, LlmError> check_api_key_format(std::string_view key);

}  // namespace corvala::llm
