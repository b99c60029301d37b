#include "llm/reply_text.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cctype>
#include <memory>

namespace corvala::llm {

namespace {

std::string lower_ascii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of the `charset` parameter of a media type, unquoted; empty when none.
std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t end = rest.find(';');
    std::string_view parameter = trim_blanks(rest.substr(0, end));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        lower_ascii(trim_blanks(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_blanks(parameter.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  return {};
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
  status = U_ZERO_ERROR;
  return Converter(ucnv_open("UTF-8", &status));
}

}  // namespace

std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type) {
  if (body.empty()) return {};
  Converter converter = open_converter(content_type ? charset_of(*content_type) : std::string());
  if (!converter) return {};
  UErrorCode status = U_ZERO_ERROR;
  const auto source_length = static_cast<int32_t>(body.size());
  int32_t length = ucnv_toUChars(converter.get(), nullptr, 0, body.data(), source_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return {};
  std::u16string text(static_cast<std::size_t>(length), u'\0');
  status = U_ZERO_ERROR;
  ucnv_resetToUnicode(converter.get());
  ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(text.data()), length, body.data(),
                source_length, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return {};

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

}  // namespace corvala::llm
