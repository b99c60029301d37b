#pragma once
#include <string_view>

namespace corvala::mcp {

// Trims Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace corvala::mcp
