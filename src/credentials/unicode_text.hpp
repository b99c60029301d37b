#pragma once
// Unicode-aware text steps on UTF-8: full lower-casing (locale-independent)
// and trimming of Unicode white space.
#include <string>
#include <string_view>

namespace corvala::credentials {

// Full Unicode lower-casing, the same in every locale; ill-formed bytes become U+FFFD.
std::string lower_case(std::string_view text);

// `text` without the Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

}  // namespace corvala::credentials
