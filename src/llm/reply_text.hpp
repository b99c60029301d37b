#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvala::llm {

// A reply body as UTF-8 text: decoded from the character set that the content
// type names (UTF-8 when it names none, or one that is not known), bytes that
// cannot be decoded replaced.
std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace corvala::llm
