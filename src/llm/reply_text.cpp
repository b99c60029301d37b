/*
 * Decodes a reply body to UTF-8 text. charset_of pulls the unquoted charset parameter out of the
 * content type, and text::charset_to_utf8 does the decoding. With no content type, or no charset
 * parameter, an empty name is passed on.
 */
#include "llm/reply_text.hpp"

#include <cctype>

#include "text/unicode.hpp"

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
  // Here `at` is the position of the ';' before the parameter being read. For example, in
  // `text/plain; Charset="utf-8"` the ';' is at 10, the name lowers to "charset", and the value
  // comes back as utf-8.
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    std::string_view rest = content_type.substr(at + 1);
    const std::size_t end = rest.find(';');
    std::string_view parameter = trim_blanks(rest.substr(0, end));
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos &&
        lower_ascii(trim_blanks(parameter.substr(0, equals))) == "charset") {
      std::string_view value = trim_blanks(parameter.substr(equals + 1));
      // Quotes are stripped only when both ends carry one; a lone quote stays in the value.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
    // `end` counts from `rest`, which starts at at+1, so the next ';' sits at at+1+end. npos ends
    // the loop.
    at = end == std::string_view::npos ? end : at + 1 + end;
  }
  return {};
}

}  // namespace

std::string decode_reply_text(std::string_view body, std::optional<std::string_view> content_type) {
  // An empty body gives empty text whatever the content type names.
  if (body.empty()) return {};
  return text::charset_to_utf8(body, content_type ? charset_of(*content_type) : std::string());
}

}  // namespace corvala::llm
