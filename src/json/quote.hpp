#pragma once
// JSON strings written straight into a buffer, for text written many times
// over (a stream's events), without a value and a serializer each time; and
// the scan that finds where a string's plain run of bytes ends.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvala::json {

// Appends `text` as a JSON string, byte for byte as a value's dump() writes
// it: '"', '\' and the control characters escaped (\b \f \n \r \t, the rest as
// \u00xx), everything else as it is. `text` must be valid UTF-8; dump() would
// replace what is not.
void append_quoted(std::string& out, std::string_view text);

// Where the first byte at or after `from` is that a JSON string does not hold
// as it is ('"', '\' or a control character) or, with `NonAscii`, that is not
// ASCII; text.size() when there is none. Sixteen bytes at a time with SSE2,
// else eight.
template <bool NonAscii>
inline std::size_t special_at(std::string_view text, std::size_t from) {
  auto special = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || (NonAscii && c >= 0x80); };
#if defined(__SSE2__)
  for (; text.size() - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    // Signed, below 0x20 is a control character or, when NonAscii, any byte of 0x80 or more.
    const __m128i low = NonAscii ? _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))
                                 : _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
    const __m128i marks = _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                         _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    if (const int mask = _mm_movemask_epi8(marks)) return from + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    // A mark in the high bit of each special byte. The lowest mark is exact
    // (the first byte is in the lowest bits); those above it may come from a
    // borrow, and nothing reads them.
    auto zero_marks = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    for (; text.size() - from >= 8; from += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + from, sizeof word);
      std::uint64_t marks = ((word - 0x20 * ones) & ~word & highs) | zero_marks(word ^ ('"' * ones)) |
                            zero_marks(word ^ ('\\' * ones));
      if constexpr (NonAscii) marks |= word & highs;
      if (marks) return from + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  while (from < text.size() && !special(static_cast<unsigned char>(text[from]))) ++from;
  return from;
}

}  // namespace corvala::json
