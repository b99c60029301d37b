#include "text/utf8.hpp"

namespace corvala::text {

std::string utf8_lossy(std::string_view bytes, Replace replace) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      // The bytes of a maximal ill-formed subpart after its first are
      // continuation bytes, none of which starts a character of its own.
      const std::size_t count = replace == Replace::each_byte ? d.length : 1;
      for (std::size_t k = 0; k < count; ++k) out.append(kReplacementCharacter);
    }
    i += d.length;
  }
  return out;
}

}  // namespace corvala::text
