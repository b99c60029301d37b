#include "shell/event_name.hpp"

#include <cstdint>
#include <cwctype>

#include <locale.h>

#include <fmt/format.h>

namespace corvala::shell {
namespace {

// Decodes one UTF-8 character; false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return true;
}

// Unicode letters and digits. The C library's wide classification answers for
// every script once a UTF-8 locale's tables are loaded; "C.UTF-8" is always
// there on glibc.
bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
  }
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (!utf8) return false;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

}  // namespace

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  while (i < name.size()) {
    char32_t cp = 0;
    if (!next_code_point(name, i, cp)) return false;
    if (cp == '-' || cp == '/' || cp == ':' || cp == '_') continue;
    if (!is_alphanumeric(cp)) return false;
  }
  return true;
}

std::string invalid_event_name(std::string_view event) {
  return fmt::format("invalid event name `{}`: only alphanumeric characters, `-`, `/`, `:` and `_` are allowed",
                     event);
}

}  // namespace corvala::shell
