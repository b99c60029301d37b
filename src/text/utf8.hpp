#pragma once
// UTF-8 on bytes: one decoder, and what is built on it (validation, lossy
// decoding, cuts at a character boundary). No Unicode tables here: see unicode.hpp.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace corvala::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// One step of decoding. When `valid`, `code_point` is the character and
// `length` its bytes; otherwise `code_point` is U+FFFD and `length` is that of
// the maximal ill-formed subpart (at least 1), as the Unicode standard defines
// it: overlong forms, surrogates, code points past U+10FFFF and 5- or 6-byte
// leads are all ill-formed.
struct Decoded {
  char32_t code_point;
  std::uint8_t length;
  bool valid;
};

// The character starting at `text[at]` (`at` < text.size()).
inline Decoded decode(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(at);
  if (b0 < 0x80) return {b0, 1, true};
  std::uint8_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::uint8_t k = 1; k <= need; ++k) {
    if (at + k >= text.size()) return {0xFFFD, k, false};
    const std::uint8_t b = byte(at + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {0xFFFD, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, static_cast<std::uint8_t>(need + 1), true};
}

// Appends the UTF-8 form of code point `cp` (not a surrogate, at most U+10FFFF).
inline void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// True when `text` is well-formed UTF-8. Runs on every line of a stream and
// every string the JSON reader reads, so it is inline and checks runs of ASCII
// eight bytes at a time.
inline bool is_valid_utf8(std::string_view text) {
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    while (size - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == size) break;
    if (static_cast<unsigned char>(data[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(text, i);
    if (!d.valid) return false;
    i += d.length;
  }
  return true;
}

// How ill-formed bytes are replaced by utf8_lossy.
enum class Replace {
  each_subpart,  // one U+FFFD per maximal ill-formed subpart (the standard's recommendation)
  each_byte,     // one U+FFFD per byte that is not part of a character
};

// `bytes` as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes, Replace replace = Replace::each_subpart);

// The start of `text` of at most `max_bytes` bytes that does not end inside a
// character: a cut goes back to the start of the character that does not fit.
inline std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace corvala::text
