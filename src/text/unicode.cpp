/*
 * Wraps ICU for white space, lower-casing and charset conversion. Text travels UTF-8 → UTF-16 →
 * ICU → UTF-8, and every conversion buffer is sized from the worst case. Each step falls back
 * rather than reporting an error: an empty string for a failed conversion, the unchanged text for
 * a failed lower-casing, and UTF-8 for an unknown charset. The white-space trim uses the local
 * UTF-8 decoder, so ill-formed bytes stop it.
 */
#include "text/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>

#include "text/utf8.hpp"

namespace corvala::text {

namespace {

std::u16string to_utf16(std::string_view text) {
  // Ill-formed UTF-8 is replaced by U+FFFD. A failed conversion yields an empty string, not a
  // partial one.
  std::u16string result(text.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(result.data()), static_cast<int32_t>(result.size()),
                       &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

std::string to_utf8(const std::u16string& text) {
  // A surrogate pair is two units and four bytes, so three bytes per unit covers every case.
  std::string result(text.size() * 3, '\0');  // each UTF-16 unit gives at most 3 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(result.data(), static_cast<int32_t>(result.size()), &length,
              reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
              &status);
  result.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return result;
}

struct ConverterClose {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_converter(const std::string& charset) {
  UErrorCode status = U_ZERO_ERROR;
  if (!charset.empty()) {
    Converter named(ucnv_open(charset.c_str(), &status));
    if (U_SUCCESS(status) && named) return named;
  }
  // ICU calls do nothing when status already holds an error, so it is reset before the UTF-8
  // fallback is opened.
  status = U_ZERO_ERROR;
  return Converter(ucnv_open("UTF-8", &status));
}

// Whether `text[at]` starts a well-formed white-space character; `length` is
// the bytes of that step either way.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  const Decoded d = decode(text, at);
  length = d.length;
  return d.valid && is_white_space(d.code_point);
}

}  // namespace

bool is_white_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)); }

std::string_view trim_white_space(std::string_view text) {
  // The leading scan steps one decoded character at a time and stops at the first ill-formed or
  // non-white-space character.
  std::size_t begin = 0;
  std::size_t length = 0;
  while (begin < text.size() && white_space_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    // The last character starts at the nearest byte before `end` that is not
    // a continuation byte, at most three bytes back.
    std::size_t at = end - 1;
    while (at > begin && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
    // Decoding is limited to text before `end`, so a character cannot run past the part already
    // kept. For "a" followed by C2 A0 (U+00A0), the back scan finds C2 at 1, decodes two bytes
    // ending at 3, and trims to "a".
    if (!white_space_at(text.substr(0, end), at, length) || at + length != end) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

std::string lower_case(std::string_view text) {
  const std::u16string source = to_utf16(text);
  // Lower-casing can lengthen a text (U+0130 becomes two code points); ask for the size first.
  std::u16string lowered(source.size() + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto lower_into = [&] {
    status = U_ZERO_ERROR;
    return u_strToLower(reinterpret_cast<UChar*>(lowered.data()),
                        static_cast<int32_t>(lowered.size()),
                        reinterpret_cast<const UChar*>(source.data()),
                        static_cast<int32_t>(source.size()), "", &status);
  };
  // The first attempt uses the source size plus 8 units. When ICU reports an overflow, it also
  // returns the length it needs, so the buffer is resized and the call repeated once.
  int32_t length = lower_into();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.assign(static_cast<std::size_t>(length), u'\0');
    length = lower_into();
  }
  // When lower-casing fails, the input is returned unchanged. Its ill-formed bytes are then not
  // replaced.
  if (U_FAILURE(status)) return std::string(text);
  lowered.resize(static_cast<std::size_t>(length));
  return to_utf8(lowered);
}

std::string charset_to_utf8(std::string_view bytes, const std::string& charset) {
  Converter converter = open_converter(charset);
  if (!converter) return {};
  UErrorCode status = U_ZERO_ERROR;
  const auto source_length = static_cast<int32_t>(bytes.size());
  // This call only measures: with no buffer, ICU returns the UTF-16 length and reports a buffer
  // overflow, which is the expected outcome here.
  int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, bytes.data(), source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  // The measuring pass leaves conversion state in the converter, which would disturb the real pass
  // over the same bytes.
  ucnv_resetToUnicode(converter.get());
  ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), length, bytes.data(),
                source_length, &status);
  // The buffer holds exactly `length` units with no room for a terminator, so ICU's not-terminated
  // warning is expected.
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};

  // Three bytes per UTF-16 unit bound the UTF-8 output, and unpaired surrogates become U+FFFD.
  std::string result(text.size() * 3, '\0');
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(result.data(), static_cast<int32_t>(result.size()), &written,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  result.resize(static_cast<std::size_t>(written));
  return result;
}

}  // namespace corvala::text
