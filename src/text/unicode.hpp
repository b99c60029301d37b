#pragma once
// Unicode steps on UTF-8 text, from ICU's tables: white space, full
// lower-casing (locale-independent), conversion from a named charset.
#include <string>
#include <string_view>

namespace corvala::text {

// True for the characters with the White_Space property.
bool is_white_space(char32_t code_point);

// `text` without the Unicode white space at either end; ill-formed bytes are
// not white space.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, the same in every locale; ill-formed bytes become U+FFFD.
std::string lower_case(std::string_view text);

// `bytes` in the charset named `charset` (UTF-8 when empty or unknown to ICU)
// as UTF-8, bytes that do not convert replaced by U+FFFD; empty when the
// conversion fails.
std::string charset_to_utf8(std::string_view bytes, const std::string& charset);

}  // namespace corvala::text
