#pragma once
#include <string>
#include <string_view>

namespace corvala::platform {

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

}  // namespace corvala::platform
