/*
 * Refuses a key that is empty, or shorter than ten bytes, once it is trimmed; no request is made.
 */
#include "llm/key_format.hpp"
#include "text/unicode.hpp"


namespace corvala::llm {

namespace {
constexpr std::size_t kShortestKey = 10;
}

std::expected<void, LlmError> check_api_key_format(std::string_view key) {
  const std::string_view trimmed = text::trim_white_space(key);
  if (trimmed.empty()) return std::unexpected(LlmError::invalid_key_format("API key is empty"));
  // Size counts bytes, so a key of 9 bytes after trimming is refused.
  if (trimmed.size() < kShortestKey) {
    return std::unexpected(LlmError::invalid_key_format("API key is too short to be valid"));
  }
  return {};
}

}  // namespace corvala::llm
