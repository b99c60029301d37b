/*
 * Lower-cases and trims UTF-8 text with ICU. Lower-casing converts to UTF-16, where u_strToLower
 * works, and back again. Trimming walks the UTF-8 bytes directly from both ends.
 */
#include "credentials/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace corvala::credentials {

namespace {

std::u16string to_utf16(std::string_view text) {
  std::u16string result(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  // On any conversion failure the result is empty rather than partial.
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

std::string to_utf8(const std::u16string& text) {
  // A surrogate pair is two units and four bytes, so it fits too.
  std::string result(text.size() * 3, '\0');  // each UTF-16 unit gives at most 3 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &length,
              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
              &status);
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

// U8_NEXT and U8_PREV yield a negative code point for an ill-formed sequence; it counts as
// non-white-space, so trimming stops there.
bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

std::string lower_case(std::string_view text) {
  const std::u16string source = to_utf16(text);
  // Lower-casing can lengthen a text (U+0130 becomes two code points); ask for the size first.
  std::u16string lowered(source.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto lower_into = [&] {
    // ICU calls do nothing when status already holds a failure, so each attempt starts from
    // U_ZERO_ERROR.
    status = U_ZERO_ERROR;
    return u_strToLower(reinterpret_cast<UChar*>(lowered.data()),
                        static_cast<int32_t>(lowered.size()),
                        reinterpret_cast<const UChar*>(source.data()),
                        static_cast<int32_t>(source.size()), "", &status);
  };
  int32_t length = lower_into();
  // On overflow the first call returned the needed length, so the second attempt gets a buffer of
  // exactly that size.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<std::size_t>(length), u'\0');
    length = lower_into();
  }
  // If lowering still fails, the input comes back unchanged.
  if (U_FAILURE(status)) return std::string(text);
  lowered.resize(static_cast<std::size_t>(length));
  return to_utf8(lowered);
}

std::string_view trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  int32_t end = length;
  // This loop is bounded by begin, so a text of only white space gives an empty view; e.g. "
  // ab\t" yields begin 2, end 4, "ab".
  while (end > begin) {
    int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, previous, c);
    if (!is_white_space(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace corvala::credentials
