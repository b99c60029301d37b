#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace corvala::platform {

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one per
// maximal ill-formed subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string_view bytes);

// The start of `text` of at most `max_bytes` bytes that does not end inside a
// character: a cut goes back to the start of the character that does not fit.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace corvala::platform
